// Child processes for end-to-end tests, started with fork and exec. The test process is
// multi-threaded (listener and client threads run while a command starts), so everything the child
// needs (argument and environment arrays, the program's full path) is prepared before fork, and the
// child makes only system calls between fork and exec. The child closes every descriptor it inherited
// except its standard three: a proxy socket that leaked into a curl or an nginx would keep that
// connection open for as long as the child lives.
#include "tests/support/ServerHarness.h"

#include "core/net/Socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* CHILD_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
constexpr auto STOP_GRACE = std::chrono::seconds(5);
constexpr auto START_TIMEOUT = std::chrono::seconds(15);
constexpr int START_ATTEMPTS = 5;              // ports tried before a server start counts as failed
constexpr size_t MAX_CAPTURE_BYTES = 64 << 20; // per stream; a runaway command must not exhaust memory

using Clock = std::chrono::steady_clock;

// argv/envp arrays that stay valid across fork.
struct ExecImage
{
    std::string strProgram;
    std::vector<std::string> lstArgs;
    std::vector<std::string> lstEnv;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

std::string FindProgram(const std::string& strName)
{
    if (strName.find('/') != std::string::npos)
        return strName;
    std::stringstream path(CHILD_PATH);
    std::string strDir;
    while (std::getline(path, strDir, ':')) {
        std::string strFull = strDir + "/" + strName;
        if (::access(strFull.c_str(), X_OK) == 0)
            return strFull;
    }
    return {};
}

bool PrepareImage(ExecImage& image, const std::vector<std::string>& lstArgs, const std::vector<std::string>& lstEnv)
{
    if (lstArgs.empty())
        return false;
    image.strProgram = FindProgram(lstArgs[0]);
    if (image.strProgram.empty())
        return false;
    image.lstArgs = lstArgs;
    image.lstEnv = {std::string("PATH=") + CHILD_PATH, "HOME=" + std::filesystem::temp_directory_path().string(),
                    "LANG=C", "TERM=dumb"};
    // An entry of the caller's replaces the fixed one of the same name: getenv reads only the first.
    for (const std::string& strEntry : lstEnv) {
        const std::string strName = strEntry.substr(0, strEntry.find('=') + 1);
        auto it = std::find_if(image.lstEnv.begin(), image.lstEnv.end(),
                               [&](const std::string& strFixed) { return strFixed.starts_with(strName); });
        if (it != image.lstEnv.end())
            *it = strEntry;
        else
            image.lstEnv.push_back(strEntry);
    }
    for (std::string& s : image.lstArgs)
        image.argv.push_back(s.data());
    image.argv.push_back(nullptr);
    for (std::string& s : image.lstEnv)
        image.envp.push_back(s.data());
    image.envp.push_back(nullptr);
    return true;
}

// The child's side of fork: only system calls from here on.
[[noreturn]] void ExecChild(const ExecImage& image, pid_t nParent, int nOutFd, int nErrFd)
{
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != nParent) // the parent died before the request above took effect
        ::_exit(127);
    int nNull = ::open("/dev/null", O_RDONLY);
    ::dup2(nNull, 0);
    ::dup2(nOutFd, 1);
    ::dup2(nErrFd, 2);
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(image.strProgram.c_str(), image.argv.data(), image.envp.data());
    ::_exit(127);
}

pid_t SpawnChild(const ExecImage& image, int nOutFd, int nErrFd)
{
    pid_t nParent = ::getpid();
    pid_t nPid = ::fork();
    if (nPid == 0)
        ExecChild(image, nParent, nOutFd, nErrFd);
    if (nPid > 0)
        ::setpgid(nPid, nPid); // also here, so the group exists before the parent signals it
    return nPid;
}

int ExitCodeOf(int nStatus)
{
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

// Reads what is available on fd into strOut; false at end of stream or on error.
bool DrainPipe(int fd, std::string& strOut)
{
    char buf[65536];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (n <= 0)
        return false;
    if (strOut.size() < MAX_CAPTURE_BYTES)
        strOut.append(buf, static_cast<size_t>(n));
    return true;
}

// Sends a GET for strPath to 127.0.0.1:nPort and returns the whole answer (empty on any failure).
std::string FetchRaw(unsigned short nPort, const std::string& strPath)
{
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return {};
    timeval tv{5, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string strAnswer;
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::string strRequest = "GET " + strPath + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(s, strRequest.data(), strRequest.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(strRequest.size())) {
            char buf[4096];
            ssize_t n;
            while ((n = ::recv(s, buf, sizeof buf, 0)) > 0)
                strAnswer.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(s);
    return strAnswer;
}

} // namespace

CommandResult RunCommand(const std::vector<std::string>& lstArgs, std::chrono::milliseconds timeout,
                         const std::vector<std::string>& lstEnv)
{
    CommandResult result;
    ExecImage image;
    if (!PrepareImage(image, lstArgs, lstEnv)) {
        result.strErr = "cannot find program " + (lstArgs.empty() ? std::string() : lstArgs[0]);
        return result;
    }
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        return result;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return result;
    }
    pid_t nPid = SpawnChild(image, outPipe[1], errPipe[1]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (nPid < 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return result;
    }

    const Clock::time_point deadline = Clock::now() + timeout;
    bool bOutOpen = true, bErrOpen = true;
    while (bOutOpen || bErrOpen) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (result.bTimedOut && Clock::now() > deadline + STOP_GRACE)
            break; // something outside the group still holds the pipes; stop listening to it
        if (left.count() <= 0 && !result.bTimedOut) {
            // Kill the whole group: a grandchild holding the pipes would otherwise keep us reading.
            result.bTimedOut = true;
            ::kill(-nPid, SIGKILL);
        }
        pollfd fds[2] = {{bOutOpen ? outPipe[0] : -1, POLLIN, 0}, {bErrOpen ? errPipe[0] : -1, POLLIN, 0}};
        int nWait = result.bTimedOut ? 1000 : static_cast<int>(std::min<long long>(left.count(), 1000));
        if (::poll(fds, 2, nWait) < 0 && errno != EINTR)
            break;
        if (bOutOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            bOutOpen = DrainPipe(outPipe[0], result.strOut);
        if (bErrOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            bErrOpen = DrainPipe(errPipe[0], result.strErr);
    }
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    int nStatus = 0;
    while (::waitpid(nPid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    ::kill(-nPid, SIGKILL); // whatever the command left running in its group
    result.nExitCode = result.bTimedOut ? -1 : ExitCodeOf(nStatus);
    return result;
}

std::string ReadWholeFile(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool WaitForPort(unsigned short nPort, std::chrono::milliseconds timeout, const char* pszAddress)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    if (::inet_pton(AF_INET, pszAddress, &addr.sin_addr) != 1)
        return false;
    do {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool bUp = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(s);
        if (bUp)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < deadline);
    return false;
}

CTempFolder::CTempFolder(const std::string& strPrefix)
{
    std::string strTemplate = (std::filesystem::temp_directory_path() / (strPrefix + "-XXXXXX")).string();
    if (::mkdtemp(strTemplate.data()) != nullptr)
        m_strPath = strTemplate;
}

CTempFolder::~CTempFolder()
{
    if (!m_strPath.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_strPath, ec);
    }
}

std::string CTempFolder::WriteFile(const std::string& strRelPath, const std::string& strBytes) const
{
    std::filesystem::path full = std::filesystem::path(m_strPath) / strRelPath;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
    return full.string();
}

bool CChildProcess::Start(const std::vector<std::string>& lstArgs, const std::string& strLogPath,
                          const std::vector<std::string>& lstEnv)
{
    Stop();
    ExecImage image;
    if (!PrepareImage(image, lstArgs, lstEnv))
        return false;
    int nLog = ::open(strLogPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (nLog < 0)
        return false;
    m_nPid = SpawnChild(image, nLog, nLog);
    ::close(nLog);
    return m_nPid > 0;
}

bool CChildProcess::IsRunning()
{
    if (m_nPid <= 0)
        return false;
    int nStatus = 0;
    pid_t n = ::waitpid(m_nPid, &nStatus, WNOHANG);
    if (n == 0)
        return true;
    ::kill(-m_nPid, SIGKILL);
    m_nPid = -1;
    return false;
}

void CChildProcess::Stop()
{
    if (m_nPid <= 0)
        return;
    ::kill(-m_nPid, SIGTERM);
    const Clock::time_point deadline = Clock::now() + STOP_GRACE;
    int nStatus = 0;
    pid_t n = 0;
    while ((n = ::waitpid(m_nPid, &nStatus, WNOHANG)) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (n == 0) {
        ::kill(-m_nPid, SIGKILL);
        while (::waitpid(m_nPid, &nStatus, 0) < 0 && errno == EINTR) {
        }
    }
    ::kill(-m_nPid, SIGKILL); // any helper the server forked and left in its group
    m_nPid = -1;
}

std::string NginxConfig(const std::string& strRoot, int nWorkerConnections, const std::string& strHttp)
{
    std::ostringstream conf;
    conf << "daemon off;\n"
         // One process: nothing outlives the test process, and nothing runs as another user.
         << "master_process off;\n"
         << "pid " << strRoot << "/nginx.pid;\n"
         << "error_log " << strRoot << "/error.log warn;\n"
         << "events { worker_connections " << nWorkerConnections << "; }\n"
         << "http {\n"
         << "    types { text/html html htm; image/png png; image/gif gif; text/plain txt; }\n"
         << "    default_type application/octet-stream;\n"
         << "    gzip off;\n";
    // nginx's compiled-in temporary folders are the system's, which a test must not need or touch.
    for (const char* pszKind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        conf << "    " << pszKind << "_temp_path " << strRoot << "/tmp/" << pszKind << ";\n";
    conf << strHttp << "}\n";
    return conf.str();
}

bool LayOutNginxRoot(const CTempFolder& folder, const std::map<std::string, std::string>& files, std::string& strError)
{
    if (folder.Path().empty()) {
        strError = "no temporary folder";
        return false;
    }
    for (const auto& [strPath, strBytes] : files)
        folder.WriteFile("www/" + strPath, strBytes);
    std::filesystem::create_directories(folder.Path() + "/tmp");
    return true;
}

bool StartNginx(CChildProcess& process, const CTempFolder& folder, int nWorkerConnections, const std::string& strHttp,
                std::string& strError)
{
    const std::string& strRoot = folder.Path();
    std::string strConf = folder.WriteFile("nginx.conf", NginxConfig(strRoot, nWorkerConnections, strHttp));
    if (process.Start({"nginx", "-p", strRoot, "-e", strRoot + "/error.log", "-c", strConf}, strRoot + "/stdout.log"))
        return true;
    strError = "cannot start nginx";
    return false;
}

std::string CNginxServer::Url(const std::string& strPath) const
{
    return "http://127.0.0.1:" + std::to_string(m_nPort) + strPath;
}

bool CNginxServer::Start()
{
    Stop();
    // A file with a token of this start: the answer proves that our nginx owns the port, not some
    // other server that took it between FindFreePort and our bind.
    std::string strToken =
        "ready " + std::to_string(::getpid()) + " " + std::to_string(Clock::now().time_since_epoch().count());
    m_files[".harness-ready"] = strToken;
    if (!LayOutNginxRoot(m_folder, m_files, m_strError))
        return false;
    const std::string& strRoot = m_folder.Path();

    for (int nAttempt = 0; nAttempt < START_ATTEMPTS; ++nAttempt) {
        m_nPort = FindFreePort();
        std::ostringstream http;
        http << "    access_log off;\n"
             << "    client_max_body_size 64m;\n"
             << "    server {\n"
             << "        listen 127.0.0.1:" << m_nPort << " backlog=4096;\n"
             << "        server_name localhost;\n"
             << "        root " << strRoot << "/www;\n"
             << "        error_page 405 =200 $uri;\n"
             << "        location /slow/ { alias " << strRoot << "/www/; limit_rate 1m; }\n"
             << "    }\n";
        if (!StartNginx(m_process, m_folder, 4096, http.str(), m_strError))
            return false;
        if (WaitForPort(m_nPort, START_TIMEOUT) && m_process.IsRunning() &&
            FetchRaw(m_nPort, "/.harness-ready").find(strToken) != std::string::npos)
            return true;
        m_process.Stop();
    }
    m_strError = "nginx did not start: " + ReadWholeFile(strRoot + "/error.log");
    m_nPort = 0;
    return false;
}

void CNginxServer::Stop()
{
    m_process.Stop();
}

bool CTinyproxyServer::Start()
{
    Stop();
    const std::string& strRoot = m_folder.Path();
    if (strRoot.empty()) {
        m_strError = "no temporary folder";
        return false;
    }
    for (int nAttempt = 0; nAttempt < START_ATTEMPTS; ++nAttempt) {
        m_nPort = FindFreePort();
        // No User line: tinyproxy then keeps our user instead of switching to nobody, which would
        // also cancel the kill-on-parent-death request made for it.
        std::ostringstream conf;
        conf << "Port " << m_nPort << "\n"
             << "Listen 127.0.0.1\n"
             << "Timeout 60\n"
             << "LogFile \"" << strRoot << "/tinyproxy.log\"\n"
             << "LogLevel Notice\n"
             << "PidFile \"" << strRoot << "/tinyproxy.pid\"\n"
             << "MaxClients 200\n"
             << "Allow 127.0.0.1\n"
             << "ViaProxyName \"tinyproxy\"\n";
        std::string strConf = m_folder.WriteFile("tinyproxy.conf", conf.str());
        if (!m_process.Start({"tinyproxy", "-d", "-c", strConf}, strRoot + "/stdout.log")) {
            m_strError = "cannot start tinyproxy";
            return false;
        }
        if (WaitForPort(m_nPort, START_TIMEOUT) && m_process.IsRunning())
            return true;
        m_process.Stop();
    }
    m_strError = "tinyproxy did not start: " + ReadLog();
    m_nPort = 0;
    return false;
}

void CTinyproxyServer::Stop()
{
    m_process.Stop();
}

std::string CTinyproxyServer::ReadLog() const
{
    return ReadWholeFile(m_folder.Path() + "/tinyproxy.log");
}

CSilentServer::CSilentServer() : m_sListen(ListenLoopback(0))
{
    sockaddr_in addr{};
    socklen_t nLength = sizeof addr;
    if (m_sListen != INVALID_SOCKET && ::getsockname(m_sListen, reinterpret_cast<sockaddr*>(&addr), &nLength) == 0)
        m_nPort = ntohs(addr.sin_port);
}

CSilentServer::~CSilentServer()
{
    if (m_sListen != INVALID_SOCKET)
        closesocket(m_sListen);
}

std::string CSilentServer::Url(const std::string& strPath) const
{
    return "http://127.0.0.1:" + std::to_string(m_nPort) + strPath;
}
