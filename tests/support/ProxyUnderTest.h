#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "core/net/Socket.h"
#include "tests/support/FakeMainWindow.h"

constexpr auto TEST_WAIT = std::chrono::seconds(20); // longest any single wait in the end-to-end tests lasts

// The proxy as the desktop application runs it, headless: the real listener on a free 127.0.0.1 port
// whose window starts a client thread per accepted connection through StartClientThread, as the main
// window does. Client threads are counted, so that a test can wait until none runs.
//
// A proxy is never freed: its listener thread keeps using the window until the process ends (nothing
// stops a listener), as it keeps using the real main window. Every proxy stays in a static list so
// that leak checkers see it and its window as reachable, also when its listener gave up.
class CProxyUnderTest
{
public:
    // The proxy the client-thread tests share one after another (Reset between them): direct, no rules.
    static CProxyUnderTest& Get();
    // A proxy of its own in the given mode; `configure` sets the start-up values (upstream proxy)
    // before the listener runs; spHttps filters https pages; tunnelLimits stand for the command line's
    // (--tunnel-idle, --tunnel-linger). Port() is 0 when no listener could be started.
    static CProxyUnderTest& Start(const std::function<void(StartupSettings&)>& configure = {},
                                  CModePolicy mode = CModePolicy(),
                                  std::shared_ptr<CHttpsInterception> spHttps = nullptr,
                                  TunnelLimits tunnelLimits = TunnelLimits());

    FakeMainWindow& Window() { return *m_pWindow; }
    unsigned short Port() const { return m_nPort; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_nPort); }

    // Waits until no client thread runs, then clears the window's records and puts back the settings
    // of a freshly started direct proxy with no rules and the default request time-out.
    void Reset();
    // Changes the start-up values (upstream proxy, listening port) between connections: the record is
    // published anew, and a client thread takes the one in force when its connection starts.
    void Configure(const std::function<void(StartupSettings&)>& configure);
    // True once every client thread started so far has ended.
    bool WaitForClientThreads();
    // The request time-out given to client threads started from now on.
    void SetRequestTimeout(int nMilliseconds) { m_nRequestTimeoutMs = nMilliseconds; }

    // The window's connection-count posts so far: +1 and -1 separately.
    unsigned CountUps();
    unsigned CountDowns();
    std::vector<std::string> Log();

private:
    CProxyUnderTest(const std::function<void(StartupSettings&)>& configure, CModePolicy mode,
                    std::shared_ptr<CHttpsInterception> spHttps, TunnelLimits tunnelLimits);
    // Tries free ports until a listener of ours answers a probe connection; false if none did.
    bool Listen();
    void OnAccepted(COwnedSocket browser);
    void OnClientThreadEnded();

    FakeMainWindow* m_pWindow;
    unsigned short m_nPort = 0;
    std::atomic<int> m_nRequestTimeoutMs;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_nRunning = 0; // client threads started and not yet ended
};

// Open descriptors and threads of this process, for tests that show that nothing is left behind.
// The descriptor of the directory being read is not counted.
int CountOpenDescriptors();
int CountThreads();

// This process out of descriptors while it lasts: the soft limit lowered to 1024 at most (so that the
// table fills quickly), then every free descriptor taken by a dup. The destructor closes them and puts
// the limit back. Sockets a test needs meanwhile must be made first.
class CDescriptorsExhausted
{
public:
    CDescriptorsExhausted();
    ~CDescriptorsExhausted();
    CDescriptorsExhausted(const CDescriptorsExhausted&) = delete;
    CDescriptorsExhausted& operator=(const CDescriptorsExhausted&) = delete;

    // True when the last dup failed for want of a descriptor, as it should have.
    bool IsFull() const { return m_nLastError == EMFILE; }

private:
    rlimit m_before{};
    bool m_bLowered = false;
    std::vector<int> m_lstFillers;
    int m_nLastError = 0;
};
