#pragma once

// Real servers and command-line clients for end-to-end tests, all on 127.0.0.1.
//
// Every server runs from its own generated configuration in its own temporary folder, on a port that
// was free when it started, and is stopped by its owner's destructor, so a failing assertion leaves no
// process behind. A test process that dies without running destructors (a crash, a ctest timeout)
// still takes its children with it: each child asks the kernel for SIGKILL when the thread that
// started it ends. Start servers from the test's own thread (SetUp, SetUpTestSuite or the test body),
// never from a helper thread that ends before the server is needed.

#include <chrono>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/FreePort.h"

// What a finished command left behind.
struct CommandResult
{
    int nExitCode = -1;     // exit status; -1 when it was killed by a signal or could not start
    bool bTimedOut = false; // killed because the time given was over
    std::string strOut;     // everything written on standard output
    std::string strErr;     // everything written on standard error
};

// Runs a program (lstArgs[0], looked up in the usual system folders) with standard input from
// /dev/null and a clean environment: a fixed PATH, HOME, LANG=C and the "NAME=value" entries of
// lstEnv (which replace the fixed ones of the same name), nothing inherited (a developer's http_proxy or no_proxy must
// not reroute a test). Waits at most `timeout`, then kills the command and everything it started.
CommandResult RunCommand(const std::vector<std::string>& lstArgs, std::chrono::milliseconds timeout,
                         const std::vector<std::string>& lstEnv = {});

// Tries to connect to 127.0.0.1:nPort until that works or the timeout passes.
bool WaitForPort(unsigned short nPort, std::chrono::milliseconds timeout, const char* pszAddress = "127.0.0.1");
// The file's bytes; empty when it cannot be read.
std::string ReadWholeFile(const std::string& strPath);

// A folder under the system's temporary folder, removed with everything in it by the destructor.
class CTempFolder
{
public:
    explicit CTempFolder(const std::string& strPrefix = "glimmerwhisk-test");
    ~CTempFolder();
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    const std::string& Path() const { return m_strPath; }
    // Writes a file below the folder, creating the folders on its path; returns its full path.
    std::string WriteFile(const std::string& strRelPath, const std::string& strBytes) const;

private:
    std::string m_strPath;
};

// One child process in its own process group; standard output and error go to a log file.
class CChildProcess
{
public:
    CChildProcess() = default;
    ~CChildProcess() { Stop(); }
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // Starts the program as RunCommand would; false when it cannot be started.
    bool Start(const std::vector<std::string>& lstArgs, const std::string& strLogPath,
               const std::vector<std::string>& lstEnv = {});
    // True while the child has not ended (reaps it when it has).
    bool IsRunning();
    // SIGTERM to the whole group, SIGKILL when it has not ended within a few seconds; then reaps it.
    void Stop();
    pid_t Pid() const { return m_nPid; }

private:
    pid_t m_nPid = -1;
};

// A server that never answers: it listens on 127.0.0.1 and never accepts, so connections and requests
// wait in its queue without a thread or a descriptor of this process. Closing it resets them all.
class CSilentServer
{
public:
    CSilentServer();
    ~CSilentServer();
    CSilentServer(const CSilentServer&) = delete;
    CSilentServer& operator=(const CSilentServer&) = delete;

    // 0 when no listener could be made.
    unsigned short Port() const { return m_nPort; }
    // "http://127.0.0.1:PORT" followed by strPath.
    std::string Url(const std::string& strPath) const;

private:
    int m_sListen = -1;
    unsigned short m_nPort = 0;
};

// A whole nginx configuration for a test server that runs from strRoot (the -p folder): one process in
// the foreground, its pid file, error log and temporary files below strRoot (strRoot/tmp must exist),
// the types the tests serve (as CNginxServer lists them), gzip off. strHttp is the rest of the http
// block, the servers included, each line indented and ended.
std::string NginxConfig(const std::string& strRoot, int nWorkerConnections, const std::string& strHttp);

// Lays out a test server's folder below folder's path for NginxConfig: the files (relative path, bytes)
// below www/, and tmp/. False, with strError set, when the temporary folder could not be made.
bool LayOutNginxRoot(const CTempFolder& folder, const std::map<std::string, std::string>& files, std::string& strError);

// Writes NginxConfig's configuration into folder and starts nginx from it in process. False, with
// strError set, when nginx cannot be started at all; whether it serves is the caller's to wait for.
bool StartNginx(CChildProcess& process, const CTempFolder& folder, int nWorkerConnections, const std::string& strHttp,
                std::string& strError);

// nginx as the origin server. Files are added before Start; they are served from "/" and, sent at
// 1 MB/s, from "/slow/". Types: .html/.htm text/html, .png image/png, .gif image/gif, .txt text/plain,
// anything else (a name without a dot included) application/octet-stream. A POST to a file is
// answered like a GET (nginx would refuse it), so a request body can be sent to any page.
class CNginxServer
{
public:
    CNginxServer() = default;
    ~CNginxServer() { Stop(); }

    void AddFile(const std::string& strRelPath, const std::string& strBytes) { m_files[strRelPath] = strBytes; }
    // Starts nginx and waits until it serves its files; false (with the reason in LastError) otherwise.
    bool Start();
    void Stop();

    unsigned short Port() const { return m_nPort; }
    // "http://127.0.0.1:PORT" followed by strPath (which begins with "/").
    std::string Url(const std::string& strPath) const;
    const std::string& LastError() const { return m_strError; }
    pid_t Pid() const { return m_process.Pid(); }

private:
    std::map<std::string, std::string> m_files;
    CTempFolder m_folder{"glimmerwhisk-nginx"};
    CChildProcess m_process;
    unsigned short m_nPort = 0;
    std::string m_strError;
};

// tinyproxy as an upstream proxy: a plain relay that takes requests from 127.0.0.1.
class CTinyproxyServer
{
public:
    CTinyproxyServer() = default;
    ~CTinyproxyServer() { Stop(); }

    bool Start();
    void Stop();

    unsigned short Port() const { return m_nPort; }
    const std::string& LastError() const { return m_strError; }
    // tinyproxy's own log, for a failure message.
    std::string ReadLog() const;

private:
    CTempFolder m_folder{"glimmerwhisk-tinyproxy"};
    CChildProcess m_process;
    unsigned short m_nPort = 0;
    std::string m_strError;
};
