/*
 * Starts headless proxies, each with a FakeMainWindow and a real listener thread. The window's
 * accept hook starts one client thread per connection and counts it in m_nRunning, which
 * WaitForClientThreads waits to bring to zero. Listen tries held loopback ports and sends a probe
 * connection, then reads the window's posted messages to tell its own listener's accept from a
 * listen failure. Reset and Configure republish start-up settings between tests. Descriptor and
 * thread counters from /proc, and a guard that fills the descriptor table, sit beside it.
 */
#include "tests/support/ProxyUnderTest.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <dirent.h>
#include <thread>
#include <unistd.h>

#include "core/session/ClientThread.h"
#include "core/session/ProxyThread.h"
#include "tests/support/FreePort.h"

namespace {

// Held ports tried before Listen gives up.
constexpr int START_ATTEMPTS = 5;

// Never destroyed, so that the proxies stay reachable to the end: listener threads outlive the tests.
std::vector<CProxyUnderTest*>& Proxies()
{
    static auto* s_pProxies = new std::vector<CProxyUnderTest*>;
    return *s_pProxies;
}

bool ConnectOnce(unsigned short nPort)
{
    SOCKET s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = MakeSocketAddress(htonl(INADDR_LOOPBACK), htons(nPort));
    bool bConnected = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    closesocket(s);
    return bConnected;
}

// Skips names starting with '.', which leaves out "." and ".."; -1 when the directory cannot be
// opened.
int CountEntries(const char* pszDir)
{
    DIR* pDir = ::opendir(pszDir);
    if (pDir == nullptr)
        return -1;
    int n = 0;
    while (dirent* pEntry = ::readdir(pDir)) {
        if (pEntry->d_name[0] != '.')
            ++n;
    }
    ::closedir(pDir);
    return n;
}

} // namespace

CProxyUnderTest& CProxyUnderTest::Get()
{
    // A function-local static, so the first call starts the shared proxy and every later call
    // returns that same one.
    static CProxyUnderTest& s_proxy = Start();
    return s_proxy;
}

CProxyUnderTest& CProxyUnderTest::Start(const std::function<void(StartupSettings&)>& configure, CModePolicy mode,
                                        std::shared_ptr<CHttpsInterception> spHttps, TunnelLimits tunnelLimits)
{
    // Listed before Listen runs, so a proxy whose listener failed is still kept; its Port() is
    // then 0.
    auto* pProxy = new CProxyUnderTest(configure, mode, std::move(spHttps), tunnelLimits);
    Proxies().push_back(pProxy);
    if (!pProxy->Listen())
        pProxy->m_nPort = 0;
    return *pProxy;
}

CProxyUnderTest::CProxyUnderTest(const std::function<void(StartupSettings&)>& configure, CModePolicy mode,
                                 std::shared_ptr<CHttpsInterception> spHttps, TunnelLimits tunnelLimits)
    : m_pWindow(new FakeMainWindow(mode, std::move(spHttps), tunnelLimits)),
      m_nRequestTimeoutMs(REQUEST_IDLE_TIMEOUT_MS)
{
    m_pWindow->Reset();
    if (configure)
        Configure(configure);
    // Set here, before Listen starts the listener, so the probe connection is already served by a
    // counted client thread.
    m_pWindow->m_onAccepted = [this](COwnedSocket browser) { OnAccepted(std::move(browser)); };
}

bool CProxyUnderTest::Listen()
{
    FakeMainWindow& wnd = *m_pWindow;
    for (int nAttempt = 0; nAttempt < START_ATTEMPTS; ++nAttempt) {
        // Kept bound, with address reuse, until this iteration ends, so the listener can bind the
        // port while no other program can.
        const CHeldPort held(CHeldPort::Use::ForListen); // until our listener has it
        const unsigned short nPort = held.Port();
        const size_t nFailedBefore = wnd.CountPosted(WM_LISTEN_FAILED);
        const size_t nAcceptedBefore = wnd.CountPosted(WM_CLIENT_ACCEPTED);
        Configure([nPort](StartupSettings& start) { start.m_nListenPort = nPort; });
        auto* pListener = new CProxyThread(m_pWindow, nPort, m_pWindow->Mode());
        // A thread that cannot be created ends every attempt, not just this port's.
        if (!pListener->CreateThread()) {
            delete pListener;
            return false;
        }
        auto failed = [&] { return wnd.CountPosted(WM_LISTEN_FAILED) > nFailedBefore; };
        auto accepted = [&] { return wnd.CountPosted(WM_CLIENT_ACCEPTED) > nAcceptedBefore; };
        // One probe connection: either our listener accepts it or it reports that it cannot listen.
        // (Connecting alone would not tell our listener from another process on the same port.)
        bool bStarted = false;
        // At most 200 tries; a refused connection sleeps 10 ms. A connected one waits in WaitFor,
        // up to its default ten seconds, for either message.
        for (int nTry = 0; nTry < 200 && !bStarted && !failed(); ++nTry) {
            const bool bConnected = ConnectOnce(nPort);
            if (bConnected) {
                // Counts m_lstPosted directly because WaitFor already holds wnd.m_mutex; calling
                // CountPosted here would lock that non-recursive mutex a second time.
                wnd.WaitFor([&wnd, nFailedBefore, nAcceptedBefore] {
                    size_t nFailed = 0, nAccepted = 0;
                    for (const FakeMainWindow::Posted& p : wnd.m_lstPosted) {
                        nFailed += p.nMessage == WM_LISTEN_FAILED ? 1 : 0;
                        nAccepted += p.nMessage == WM_CLIENT_ACCEPTED ? 1 : 0;
                    }
                    return nFailed > nFailedBefore || nAccepted > nAcceptedBefore;
                });
            }
            // Started only when our listener posted an accept and no listen failure came.
            bStarted = !failed() && accepted();
            if (!bStarted && !bConnected)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (bStarted) {
            m_nPort = nPort;
            // The probe was a connection too: let its client thread finish, so that the first test
            // starts with nothing under way.
            WaitForClientThreads();
            return true;
        }
    }
    return false;
}

void CProxyUnderTest::OnAccepted(COwnedSocket browser)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counted before the thread starts, so its end callback can never run against a count that
        // has not been raised.
        ++m_nRunning;
    }
    StartClientThread(*m_pWindow, std::move(browser), m_nRequestTimeoutMs, [this] { OnClientThreadEnded(); });
}

void CProxyUnderTest::OnClientThreadEnded()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_nRunning;
    }
    m_cv.notify_all();
}

bool CProxyUnderTest::WaitForClientThreads()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Gives up after TEST_WAIT (20 s) and returns false while threads still run.
    return m_cv.wait_for(lock, TEST_WAIT, [this] { return m_nRunning == 0; });
}

void CProxyUnderTest::Reset()
{
    // Its result is not checked: Reset goes on clearing even when threads are still running.
    WaitForClientThreads();
    FakeMainWindow& wnd = *m_pWindow;
    wnd.Settings().Apply(FALSE, {}, {});
    Configure([this](StartupSettings& start) {
        // Fresh start-up values, except the listening port, which stays the one Listen won.
        start = StartupSettings();
        start.m_nListenPort = m_nPort;
    });
    m_nRequestTimeoutMs = REQUEST_IDLE_TIMEOUT_MS;
    // Held to the end, so every record is cleared under the window's own lock.
    std::lock_guard<std::mutex> lock(wnd.m_mutex);
    wnd.m_lstPosted.clear();
    wnd.m_lstLog.clear();
    wnd.m_lstMessages.clear();
    wnd.m_bHoldMessages = false;
    wnd.m_nMostMessagesOpen = 0;
    wnd.m_nConnections = 0;
    wnd.m_nCountUps = 0;
    wnd.m_nCountDowns = 0;
}

void CProxyUnderTest::Configure(const std::function<void(StartupSettings&)>& configure)
{
    // Copy, edit, publish: client threads started later take the published record.
    StartupSettings start = *m_pWindow->Startup();
    configure(start);
    m_pWindow->PublishStartup(start);
}

unsigned CProxyUnderTest::CountUps()
{
    std::lock_guard<std::mutex> lock(m_pWindow->m_mutex);
    return m_pWindow->m_nCountUps;
}

unsigned CProxyUnderTest::CountDowns()
{
    std::lock_guard<std::mutex> lock(m_pWindow->m_mutex);
    return m_pWindow->m_nCountDowns;
}

std::vector<std::string> CProxyUnderTest::Log()
{
    std::lock_guard<std::mutex> lock(m_pWindow->m_mutex);
    return m_pWindow->m_lstLog;
}

int CountOpenDescriptors()
{
    // Less one for the descriptor opendir holds while /proc/self/fd is read.
    return CountEntries("/proc/self/fd") - 1;
}

int CountThreads()
{
    // One entry per thread of the process.
    return CountEntries("/proc/self/task");
}

CDescriptorsExhausted::CDescriptorsExhausted()
{
    // When the limit cannot be read, nothing is lowered or taken and IsFull stays false.
    if (::getrlimit(RLIMIT_NOFILE, &m_before) != 0)
        return;
    rlimit lowered = m_before;
    // A soft limit of 65536 becomes 1024; one of 256 stays 256.
    lowered.rlim_cur = std::min<rlim_t>(m_before.rlim_cur, 1024);
    m_bLowered = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    if (!m_bLowered)
        return;
    // Each dup takes the lowest free descriptor, until one fails.
    for (int fd = ::dup(STDERR_FILENO); fd >= 0; fd = ::dup(STDERR_FILENO))
        m_lstFillers.push_back(fd);
    // Saved straight after the failing dup, before any other call can overwrite errno.
    m_nLastError = errno;
}

CDescriptorsExhausted::~CDescriptorsExhausted()
{
    // The fillers are closed before the old limit is put back.
    for (int fd : m_lstFillers)
        ::close(fd);
    if (m_bLowered)
        ::setrlimit(RLIMIT_NOFILE, &m_before);
}
