#include "core/base/ChildProgram.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

#include "core/base/UniqueFd.h"

ProgramRun RunProgram(const std::vector<std::string>& lstArgs, const std::vector<std::string>& lstEnv)
{
    ProgramRun run;
    std::vector<char*> argv;
    for (const std::string& strArg : lstArgs)
        argv.push_back(const_cast<char*>(strArg.c_str()));
    argv.push_back(nullptr);
    // The child's environment is made here, before the fork: after it only async-signal-safe calls.
    std::vector<std::string> lstEnvironment;
    for (char** ppVar = environ; *ppVar != nullptr; ++ppVar) {
        const std::string_view strVar = *ppVar;
        const std::string_view strName = strVar.substr(0, strVar.find('='));
        if (std::none_of(lstEnv.begin(), lstEnv.end(), [strName](const std::string& strOver) {
                return strOver.size() > strName.size() && strOver.compare(0, strName.size(), strName) == 0 &&
                       strOver[strName.size()] == '=';
            }))
            lstEnvironment.emplace_back(strVar);
    }
    lstEnvironment.insert(lstEnvironment.end(), lstEnv.begin(), lstEnv.end());
    std::vector<char*> envp;
    for (std::string& strVar : lstEnvironment)
        envp.push_back(strVar.data());
    envp.push_back(nullptr);

    // The child's standard output, its standard error, and the errno of an exec that failed.
    CUniqueFd outRead, outWrite, errRead, errWrite, execRead, execWrite;
    if (!MakePipe(outRead, outWrite, O_CLOEXEC) || !MakePipe(errRead, errWrite, O_CLOEXEC) ||
        !MakePipe(execRead, execWrite, O_CLOEXEC))
        return run;
    pid_t nPid = fork();
    if (nPid == 0) {
        // Only async-signal-safe calls from here to exec: the parent may have threads. The owners are
        // left as they are: exec or _exit ends this copy of them without running a destructor.
        int nullFd = open("/dev/null", O_RDONLY);
        if (nullFd < 0 || dup2(nullFd, 0) < 0 || dup2(outWrite.Get(), 1) < 0 || dup2(errWrite.Get(), 2) < 0)
            _exit(127);
        execvpe(argv[0], argv.data(), envp.data());
        int nError = errno;
        ssize_t nIgnored = write(execWrite.Get(), &nError, sizeof nError);
        (void)nIgnored;
        _exit(127);
    }
    // The child holds the write ends now; ours would keep the reads below from ever seeing the end.
    outWrite.Reset();
    errWrite.Reset();
    execWrite.Reset();
    if (nPid < 0)
        return run;
    CUniqueFd* sources[2] = {&outRead, &errRead};
    pollfd fds[2] = {{outRead.Get(), POLLIN, 0}, {errRead.Get(), POLLIN, 0}};
    std::string* targets[2] = {&run.strOut, &run.strErr};
    int nOpen = 2;
    while (nOpen > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            ssize_t nGot = read(fds[i].fd, buffer, sizeof buffer);
            if (nGot > 0) {
                targets[i]->append(buffer, static_cast<size_t>(nGot));
            } else if (nGot == 0 || errno != EINTR) {
                sources[i]->Reset();
                fds[i].fd = -1;
                --nOpen;
            }
        }
    }
    // Closed before the waits below: a child still writing to a pipe nobody reads then ends on SIGPIPE
    // rather than blocking for ever.
    outRead.Reset();
    errRead.Reset();
    int nExecError = 0;
    ssize_t nGot;
    do
        nGot = read(execRead.Get(), &nExecError, sizeof nExecError);
    while (nGot < 0 && errno == EINTR);
    execRead.Reset();
    int nStatus = 0;
    while (waitpid(nPid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    if (nGot == static_cast<ssize_t>(sizeof nExecError)) {
        run.bMissing = nExecError == ENOENT;
        run.strErr = std::strerror(nExecError);
        return run;
    }
    run.nExitCode = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    return run;
}
