// Load and faults, bounded: many requests at once, browsers and origins that give up half-way, idle
// connections that hold threads. After each, every connection has been counted down and the process
// holds no more descriptors and threads than before it. Real nginx and ab; a few lines of scripted
// origin for the server that resets inside a tag.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <poll.h>
#include <sys/resource.h>
#include <thread>

#include "tests/core/TestPages.h"
#include "tests/support/ProxyUnderTest.h"
#include "tests/support/ServerHarness.h"

namespace {

using namespace std::chrono_literals;

constexpr int LOAD_REQUESTS = 20000;
constexpr int LOAD_CONCURRENCY = 100;
constexpr auto LOAD_TIMEOUT = 400s;
constexpr int QUITTING_BROWSERS = 60;
constexpr size_t QUIT_AFTER_BYTES = 16 * 1024;
constexpr int CUT_ORIGIN_REQUESTS = 60;
constexpr int IDLE_CONNECTIONS = 500;
constexpr int REQUESTS_BESIDE_IDLE = 200;
constexpr int BROWSERS_GIVING_UP = 1000;
constexpr rlim_t WANTED_DESCRIPTORS = 8192;
constexpr auto SETTLE_TIMEOUT = 60s;
constexpr int SOCKET_TIMEOUT_SECONDS = 30;

constexpr const char* CUT_TAIL = "<p>cut here:</p><img alt=\"cut\" src=\"http://img.example.net/cut/";

// The process's descriptors and threads at rest.
struct Resources
{
    int nDescriptors;
    int nThreads;
};

// The lowest figures seen while nothing is in flight: a client thread of an earlier request that is
// still on its way out must not count as part of the baseline.
Resources Baseline()
{
    Resources low{CountOpenDescriptors(), CountThreads()};
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(25ms);
        low.nDescriptors = std::min(low.nDescriptors, CountOpenDescriptors());
        low.nThreads = std::min(low.nThreads, CountThreads());
    }
    return low;
}

// Waits until the process is back at the baseline; false (with the figures in the message) if it is
// not within the settle time.
::testing::AssertionResult BackToBaseline(const Resources& base)
{
    const auto deadline = std::chrono::steady_clock::now() + SETTLE_TIMEOUT;
    Resources now{0, 0};
    do {
        now = {CountOpenDescriptors(), CountThreads()};
        if (now.nDescriptors <= base.nDescriptors && now.nThreads <= base.nThreads)
            return ::testing::AssertionSuccess();
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return ::testing::AssertionFailure() << now.nDescriptors << " descriptors (" << base.nDescriptors << " before), "
                                         << now.nThreads << " threads (" << base.nThreads << " before)";
}

SOCKET ConnectTo(unsigned short nPort)
{
    SOCKET s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{SOCKET_TIMEOUT_SECONDS, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr = MakeSocketAddress(htonl(INADDR_LOOPBACK), htons(nPort));
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

// Closes with a reset instead of an orderly end.
void Abort(SOCKET s)
{
    linger lingerNow{1, 0};
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, &lingerNow, sizeof lingerNow);
    closesocket(s);
}

std::string ReadUntilClosed(SOCKET s)
{
    std::string strAll;
    char buf[16384];
    int n;
    while ((n = RecvSome(s, buf, sizeof buf)) > 0)
        strAll.append(buf, static_cast<size_t>(n));
    return strAll;
}

// An origin that answers every request with the head and half a page, then resets the connection in
// the middle of an IMG tag's value.
class CResettingOrigin
{
public:
    CResettingOrigin()
    {
        m_sListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = MakeSocketAddress(htonl(INADDR_LOOPBACK), 0);
        socklen_t nLen = sizeof addr;
        ::bind(m_sListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_sListen, 256);
        ::getsockname(m_sListen, reinterpret_cast<sockaddr*>(&addr), &nLen);
        m_nPort = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~CResettingOrigin()
    {
        m_bStop = true;
        m_thread.join();
        closesocket(m_sListen);
    }

    unsigned short Port() const { return m_nPort; }

private:
    void Serve()
    {
        while (!m_bStop) {
            pollfd pfd{m_sListen, POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0)
                continue;
            SOCKET s = ::accept4(m_sListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (s == INVALID_SOCKET)
                continue;
            timeval tv{SOCKET_TIMEOUT_SECONDS, 0};
            ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            std::string strRequest;
            char buf[4096];
            int n;
            while (strRequest.find("\r\n\r\n") == std::string::npos && (n = RecvSome(s, buf, sizeof buf)) > 0)
                strRequest.append(buf, static_cast<size_t>(n));
            const std::string strAnswer =
                "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body>" + std::string(3000, 'x') + CUT_TAIL;
            SendAll(s, strAnswer.data(), static_cast<int>(strAnswer.size()));
            Abort(s);
        }
    }

    SOCKET m_sListen;
    unsigned short m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

class LoadTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Every connection costs two descriptors here (the test's end and the proxy's).
        rlimit limit;
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < WANTED_DESCRIPTORS) {
            limit.rlim_cur = std::min(limit.rlim_max, WANTED_DESCRIPTORS);
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        s_pPage = std::make_unique<TestPage>(MakeTestPage(6 * 1024));
        s_pLarge = std::make_unique<TestPage>(MakeTestPage(1024 * 1024));
        s_pNginx = std::make_unique<CNginxServer>();
        s_pNginx->AddFile("page.html", s_pPage->strOriginal);
        s_pNginx->AddFile("large.html", s_pLarge->strOriginal);
        s_pNginx->AddFile("cut.html", s_pPage->strOriginal + CUT_TAIL);
        if (!s_pNginx->Start()) {
            s_strSetupError = s_pNginx->LastError();
            return;
        }
        s_pProxy = &CProxyUnderTest::Start();
        s_pProxy->Window().Settings().Apply(TRUE, {}, {});
        if (s_pProxy->Port() == 0)
            s_strSetupError = "the proxy could not listen";
    }

    static void TearDownTestSuite()
    {
        s_pNginx.reset();
        s_pPage.reset();
        s_pLarge.reset();
    }

    void SetUp() override { ASSERT_TRUE(s_strSetupError.empty()) << s_strSetupError; }

    static CommandResult Ab(int nRequests, int nConcurrency, const std::string& strPath)
    {
        return RunCommand({"ab", "-q", "-r", "-n", std::to_string(nRequests), "-c", std::to_string(nConcurrency), "-X",
                           s_pProxy->Address(), s_pNginx->Url(strPath)},
                          LOAD_TIMEOUT);
    }

    static void ExpectAbClean(const CommandResult& r, int nRequests)
    {
        EXPECT_EQ(r.nExitCode, 0) << r.strErr;
        EXPECT_NE(r.strOut.find("Complete requests:      " + std::to_string(nRequests) + "\n"), std::string::npos)
            << r.strOut;
        EXPECT_NE(r.strOut.find("Failed requests:        0\n"), std::string::npos) << r.strOut;
        EXPECT_EQ(r.strOut.find("Non-2xx responses"), std::string::npos) << r.strOut;
    }

    // Waits until every counted connection has been counted down; nNew more must have gone up.
    static void ExpectCountBackAtZero(unsigned nUpsBefore, unsigned nNew)
    {
        FakeMainWindow& wnd = s_pProxy->Window();
        bool bSettled =
            wnd.WaitFor([&] { return wnd.m_nCountUps >= nUpsBefore + nNew && wnd.m_nCountDowns == wnd.m_nCountUps; },
                        SETTLE_TIMEOUT);
        std::lock_guard<std::mutex> lock(wnd.m_mutex);
        EXPECT_TRUE(bSettled) << "up " << wnd.m_nCountUps - nUpsBefore << ", down " << wnd.m_nCountDowns;
        EXPECT_EQ(wnd.m_nCountUps, nUpsBefore + nNew);
        EXPECT_EQ(wnd.m_nConnections, 0u);
    }

    static size_t CountAccepted() { return s_pProxy->Window().CountPosted(WM_CLIENT_ACCEPTED); }

    static inline std::unique_ptr<TestPage> s_pPage;
    static inline std::unique_ptr<TestPage> s_pLarge;
    static inline std::unique_ptr<CNginxServer> s_pNginx;
    static inline CProxyUnderTest* s_pProxy = nullptr;
    static inline std::string s_strSetupError;
};

TEST_F(LoadTest, TwentyThousandRequestsAtConcurrencyHundred)
{
    const Resources base = Baseline();
    const unsigned nUps = s_pProxy->CountUps();
    CommandResult r = Ab(LOAD_REQUESTS, LOAD_CONCURRENCY, "/page.html");
    ExpectAbClean(r, LOAD_REQUESTS);
    ExpectCountBackAtZero(nUps, LOAD_REQUESTS);
    EXPECT_TRUE(BackToBaseline(base));
}

TEST_F(LoadTest, BrowsersThatQuitMidResponseLeaveNothingBehind)
{
    const Resources base = Baseline();
    const unsigned nUps = s_pProxy->CountUps();
    // A third quit before reading anything, a third after some of the page with an orderly close, a
    // third with a reset. The slow page keeps the response going while they quit.
    std::vector<std::thread> browsers;
    std::atomic<int> nReached{0};
    for (int i = 0; i < QUITTING_BROWSERS; ++i) {
        browsers.emplace_back([i, &nReached] {
            SOCKET s = ConnectTo(s_pProxy->Port());
            if (s == INVALID_SOCKET)
                return;
            const std::string strRequest = "GET " + s_pNginx->Url("/slow/large.html") + " HTTP/1.0\r\n\r\n";
            SendAll(s, strRequest.data(), static_cast<int>(strRequest.size()));
            size_t nGot = 0;
            char buf[4096];
            int n;
            while (i % 3 != 0 && nGot < QUIT_AFTER_BYTES && (n = RecvSome(s, buf, sizeof buf)) > 0)
                nGot += static_cast<size_t>(n);
            nReached += (i % 3 == 0 || nGot >= QUIT_AFTER_BYTES) ? 1 : 0;
            if (i % 3 == 2)
                Abort(s);
            else
                closesocket(s);
        });
    }
    for (std::thread& t : browsers)
        t.join();
    EXPECT_EQ(nReached, QUITTING_BROWSERS);
    ExpectCountBackAtZero(nUps, QUITTING_BROWSERS);
    EXPECT_TRUE(BackToBaseline(base));
}

TEST_F(LoadTest, OriginsThatEndInsideATagLeaveNothingBehind)
{
    const Resources base = Baseline();
    const unsigned nUps = s_pProxy->CountUps();
    // nginx sends the whole file and closes after a cut tag; every byte must still arrive, so ab
    // sees each response at its full length.
    CommandResult r = Ab(CUT_ORIGIN_REQUESTS, 20, "/cut.html");
    ExpectAbClean(r, CUT_ORIGIN_REQUESTS);
    EXPECT_NE(r.strOut.find("Document Length:        " +
                            std::to_string(s_pPage->strOriginal.size() + std::string(CUT_TAIL).size())),
              std::string::npos)
        << r.strOut;

    // An origin that resets the connection inside a tag: the browser gets what came before.
    std::atomic<int> nComplete{0};
    {
        CResettingOrigin origin;
        std::vector<std::thread> browsers;
        for (int i = 0; i < CUT_ORIGIN_REQUESTS; ++i) {
            browsers.emplace_back([&origin, &nComplete] {
                SOCKET s = ConnectTo(s_pProxy->Port());
                if (s == INVALID_SOCKET)
                    return;
                const std::string strRequest =
                    "GET http://127.0.0.1:" + std::to_string(origin.Port()) + "/page.html HTTP/1.0\r\n\r\n";
                SendAll(s, strRequest.data(), static_cast<int>(strRequest.size()));
                const std::string strAnswer = ReadUntilClosed(s);
                closesocket(s);
                // The text before the cut tag gets through whatever the reset does to the rest.
                nComplete += strAnswer.find(std::string(3000, 'x')) != std::string::npos ? 1 : 0;
            });
        }
        for (std::thread& t : browsers)
            t.join();
    }
    EXPECT_EQ(nComplete, CUT_ORIGIN_REQUESTS);
    ExpectCountBackAtZero(nUps, 2 * CUT_ORIGIN_REQUESTS);
    EXPECT_TRUE(BackToBaseline(base));
}

// Browsers that give up on a server that never answers must not leave their threads and descriptors
// waiting for it.
TEST_F(LoadTest, BrowsersThatGiveUpOnASilentServerLeaveNothingBehind)
{
    CSilentServer silent;
    ASSERT_NE(silent.Port(), 0);
    const Resources base = Baseline();
    const unsigned nUps = s_pProxy->CountUps();
    FakeMainWindow& wnd = s_pProxy->Window();
    size_t nLoggedBefore = 0;
    {
        std::lock_guard<std::mutex> lock(wnd.m_mutex);
        nLoggedBefore = wnd.m_lstLog.size();
    }
    const std::string strRequest = "GET " + silent.Url("/silent.html") + " HTTP/1.0\r\n\r\n";
    std::vector<SOCKET> browsers;
    for (int i = 0; i < BROWSERS_GIVING_UP; ++i) {
        SOCKET s = ConnectTo(s_pProxy->Port());
        ASSERT_NE(s, INVALID_SOCKET) << "browser " << i;
        browsers.push_back(s);
        SendAll(s, strRequest.data(), static_cast<int>(strRequest.size()));
    }
    // Every request has gone on to the server; the client threads wait for its answer.
    EXPECT_TRUE(wnd.WaitFor([&] { return wnd.m_lstLog.size() >= nLoggedBefore + BROWSERS_GIVING_UP; }, SETTLE_TIMEOUT));
    // The last ones logged are a step away from the relay; an end that came before the relay started
    // would be taken for a client that only ended its sending side.
    std::this_thread::sleep_for(100ms);
    // Half of them close, half reset, as browsers that time out do.
    for (size_t i = 0; i < browsers.size(); ++i) {
        if (i % 2 == 0)
            closesocket(browsers[i]);
        else
            Abort(browsers[i]);
    }
    // The server is still silent, and still listening.
    EXPECT_TRUE(BackToBaseline(base));
    ExpectCountBackAtZero(nUps, BROWSERS_GIVING_UP);
}

TEST_F(LoadTest, FiveHundredIdleConnectionsDoNotStopOtherRequests)
{
    const Resources base = Baseline();
    const size_t nAcceptedBefore = CountAccepted();
    const unsigned nUps = s_pProxy->CountUps();
    // Half send nothing, half stop in the middle of their request line: both keep a client thread
    // waiting for the rest.
    std::vector<SOCKET> idle;
    struct CloseAll
    {
        std::vector<SOCKET>& lst;
        ~CloseAll()
        {
            for (SOCKET s : lst)
                closesocket(s);
        }
    } closeAll{idle};
    const std::string strHalfLine = "GET " + s_pNginx->Url("/page.h");
    for (int i = 0; i < IDLE_CONNECTIONS; ++i) {
        SOCKET s = ConnectTo(s_pProxy->Port());
        ASSERT_NE(s, INVALID_SOCKET) << "connection " << i;
        idle.push_back(s);
        if (i % 2 == 1)
            SendAll(s, strHalfLine.data(), static_cast<int>(strHalfLine.size()));
    }
    // They are held by the proxy, not waiting in the listen queue.
    FakeMainWindow& wnd = s_pProxy->Window();
    ASSERT_TRUE(wnd.WaitFor(
        [&] {
            size_t n = 0;
            for (const FakeMainWindow::Posted& p : wnd.m_lstPosted)
                n += p.nMessage == WM_CLIENT_ACCEPTED ? 1 : 0;
            return n >= nAcceptedBefore + IDLE_CONNECTIONS;
        },
        SETTLE_TIMEOUT));

    CommandResult r = Ab(REQUESTS_BESIDE_IDLE, 10, "/page.html");
    ExpectAbClean(r, REQUESTS_BESIDE_IDLE);
    CommandResult curl = RunCommand(
        {"curl", "-sS", "--http1.0", "--max-time", "60", "-x", s_pProxy->Address(), s_pNginx->Url("/page.html")}, 90s);
    EXPECT_EQ(curl.strOut, s_pPage->strTextOnly) << curl.strErr;
    ExpectCountBackAtZero(nUps, REQUESTS_BESIDE_IDLE + 1);

    for (SOCKET s : idle)
        closesocket(s);
    idle.clear();
    // Closing ends every waiting thread, and none of them ever reached a server.
    EXPECT_TRUE(BackToBaseline(base));
    ExpectCountBackAtZero(nUps, REQUESTS_BESIDE_IDLE + 1);
}

} // namespace
