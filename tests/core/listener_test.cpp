// The listener on real loopback sockets. Listener threads run until the process ends (nothing stops
// them), so each test's window outlives the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/ProxyThread.h"
#include "tests/support/FakeMainWindow.h"
#include "tests/support/FreePort.h"

namespace {

constexpr int CLIENTS = 20;

// Connects to ip:port; returns the socket or INVALID_SOCKET with errno set.
SOCKET ConnectTo(const char* pszIp, unsigned short nPort)
{
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = MakeSocketAddress(0, htons(nPort));
    inet_pton(AF_INET, pszIp, &addr.sin_addr);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int nErr = errno;
        closesocket(s);
        errno = nErr;
        return INVALID_SOCKET;
    }
    return s;
}

// Starts a listener whose window lives as long as the process, as the real main window does.
FakeMainWindow& StartListener(unsigned short nPort)
{
    // Never freed, and kept reachable to the end so that leak checkers see it held: the listener
    // thread outlives the test.
    static auto* s_pWindows = new std::vector<FakeMainWindow*>;
    auto* pWnd = new FakeMainWindow;
    s_pWindows->push_back(pWnd);
    auto* pListener = new CProxyThread(pWnd, nPort);
    EXPECT_TRUE(pListener->CreateThread());
    return *pWnd;
}

// Waits until a connection to 127.0.0.1:port is accepted by someone (the listener is up).
bool WaitUntilListening(unsigned short nPort)
{
    for (int i = 0; i < 200; ++i) {
        SOCKET s = ConnectTo("127.0.0.1", nPort);
        if (s != INVALID_SOCKET) {
            closesocket(s);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ListenerTest, EveryConnectionIsHandedOnOnceInItsOwnCell)
{
    unsigned short nPort = FindFreePort();
    ASSERT_NE(nPort, 0);
    FakeMainWindow& wnd = StartListener(nPort);
    ASSERT_TRUE(WaitUntilListening(nPort));
    ASSERT_TRUE(wnd.WaitFor([&] { return wnd.m_lstCells.size() == 1; }));

    std::vector<SOCKET> clients;
    for (int i = 0; i < CLIENTS; ++i) {
        SOCKET s = ConnectTo("127.0.0.1", nPort);
        ASSERT_NE(s, INVALID_SOCKET);
        clients.push_back(s);
    }
    ASSERT_TRUE(wnd.WaitFor([&] { return wnd.m_lstCells.size() == CLIENTS + 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    std::lock_guard<std::mutex> lock(wnd.m_mutex);
    EXPECT_EQ(wnd.m_lstCells.size(), static_cast<size_t>(CLIENTS + 1));
    std::set<SOCKET*> cells(wnd.m_lstCells.begin(), wnd.m_lstCells.end());
    std::set<SOCKET> sockets;
    for (SOCKET* pCell : wnd.m_lstCells)
        sockets.insert(*pCell);
    EXPECT_EQ(cells.size(), wnd.m_lstCells.size());
    EXPECT_EQ(sockets.size(), wnd.m_lstCells.size());
    for (const auto& posted : wnd.m_lstPosted) {
        EXPECT_EQ(posted.nMessage, WM_CLIENT_ACCEPTED);
        EXPECT_EQ(posted.wParam, 0u);
    }

    // Each cell holds the server side of one of our connections: a byte written by the client
    // arrives on exactly one accepted socket.
    const char cMark = 'x';
    ASSERT_EQ(::send(clients[3], &cMark, 1, 0), 1);
    int nReceivers = 0;
    for (SOCKET* pCell : wnd.m_lstCells) {
        char c = 0;
        if (::recv(*pCell, &c, 1, MSG_DONTWAIT) == 1 && c == cMark)
            ++nReceivers;
    }
    if (nReceivers == 0) { // the byte may still be on its way
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (SOCKET* pCell : wnd.m_lstCells) {
            char c = 0;
            if (::recv(*pCell, &c, 1, MSG_DONTWAIT) == 1 && c == cMark)
                ++nReceivers;
        }
    }
    EXPECT_EQ(nReceivers, 1);
    for (SOCKET s : clients)
        closesocket(s);
}

// Port 0: the listener says first, once, which port the system gave it, and serves on that port. (A
// typed port posts nothing but accepted connections: see the test above.)
TEST(ListenerTest, PortZeroReportsTheChosenPortOnce)
{
    FakeMainWindow& wnd = StartListener(0);
    ASSERT_TRUE(wnd.WaitFor([&] { return !wnd.m_lstPosted.empty(); }));
    WPARAM nChosen = 0;
    {
        std::lock_guard<std::mutex> lock(wnd.m_mutex);
        ASSERT_EQ(wnd.m_lstPosted.front().nMessage, WM_LISTENING);
        nChosen = wnd.m_lstPosted.front().wParam;
    }
    ASSERT_NE(nChosen, 0u);
    ASSERT_LE(nChosen, 65535u);
    SOCKET s = ConnectTo("127.0.0.1", static_cast<unsigned short>(nChosen));
    ASSERT_NE(s, INVALID_SOCKET);
    ASSERT_TRUE(wnd.WaitFor([&] { return wnd.m_lstCells.size() == 1; }));
    EXPECT_EQ(wnd.CountPosted(WM_LISTENING), 1u);
    EXPECT_EQ(wnd.CountPosted(WM_LISTEN_FAILED), 0u);
    closesocket(s);
}

TEST(ListenerTest, PortInUseIsReportedExactlyOnce)
{
    unsigned short nPort = FindFreePort();
    ASSERT_NE(nPort, 0);
    SOCKET sHolder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = MakeSocketAddress(htonl(INADDR_LOOPBACK), htons(nPort));
    ASSERT_EQ(::bind(sHolder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(sHolder, 4), 0);

    FakeMainWindow& wnd = StartListener(nPort);
    ASSERT_TRUE(wnd.WaitFor([&] { return !wnd.m_lstPosted.empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(wnd.CountPosted(WM_LISTEN_FAILED), 1u);
    EXPECT_EQ(wnd.CountPosted(WM_CLIENT_ACCEPTED), 0u);
    closesocket(sHolder);
}

TEST(ListenerTest, ServesLoopbackOnly)
{
    unsigned short nPort = FindFreePort();
    ASSERT_NE(nPort, 0);
    FakeMainWindow& wnd = StartListener(nPort);
    ASSERT_TRUE(WaitUntilListening(nPort));

    // Another loopback address of this machine is not where the proxy listens.
    SOCKET s = ConnectTo("127.0.0.2", nPort);
    int nErr = errno;
    EXPECT_EQ(s, INVALID_SOCKET);
    EXPECT_EQ(nErr, ECONNREFUSED);
    if (s != INVALID_SOCKET)
        closesocket(s);

    sockaddr_in bound;
    ASSERT_TRUE(wnd.WaitFor([&] { return !wnd.m_lstCells.empty(); }));
    std::lock_guard<std::mutex> lock(wnd.m_mutex);
    socklen_t nLen = sizeof bound;
    ASSERT_EQ(::getsockname(*wnd.m_lstCells.front(), reinterpret_cast<sockaddr*>(&bound), &nLen), 0);
    EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

// The descriptor of this process that listens on 127.0.0.1:nPort, or INVALID_SOCKET.
SOCKET FindListeningSocket(unsigned short nPort)
{
    for (SOCKET s = 0; s < 4096; ++s) {
        int nListening = 0;
        socklen_t nOptLen = sizeof nListening;
        sockaddr_in addr{};
        socklen_t nAddrLen = sizeof addr;
        if (::getsockopt(s, SOL_SOCKET, SO_ACCEPTCONN, &nListening, &nOptLen) == 0 && nListening != 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &nAddrLen) == 0 && addr.sin_family == AF_INET &&
            addr.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && ntohs(addr.sin_port) == nPort)
            return s;
    }
    return INVALID_SOCKET;
}

// An accept that fails for good ends the listener, but its socket stays open: shutting the listening
// socket down from here (it is this process's) makes the blocked accept fail with EINVAL.
TEST(ListenerTest, AcceptFailureIsReportedOnceAndTheSocketStaysOpen)
{
    unsigned short nPort = FindFreePort();
    FakeMainWindow& wnd = StartListener(nPort);
    ASSERT_TRUE(WaitUntilListening(nPort));
    // The probe's hand-over orders the listener's making of its socket before this thread looks at it.
    ASSERT_TRUE(wnd.WaitFor([&] { return wnd.m_lstCells.size() == 1; }));
    SOCKET sListen = FindListeningSocket(nPort);
    ASSERT_NE(sListen, INVALID_SOCKET);
    struct stat before;
    ASSERT_EQ(::fstat(sListen, &before), 0);

    ASSERT_EQ(::shutdown(sListen, SHUT_RDWR), 0);
    ASSERT_TRUE(wnd.WaitFor([&] {
        return std::any_of(wnd.m_lstPosted.begin(), wnd.m_lstPosted.end(),
                           [](const FakeMainWindow::Posted& posted) { return posted.nMessage == WM_LISTEN_FAILED; });
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(wnd.CountPosted(WM_LISTEN_FAILED), 1u);

    // Still open, and still the same socket rather than a new one that took its number.
    struct stat after;
    ASSERT_EQ(::fstat(sListen, &after), 0);
    EXPECT_EQ(after.st_dev, before.st_dev);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST(ListenerTest, UnpostableConnectionIsClosedNotLeaked)
{
    unsigned short nPort = FindFreePort();
    ASSERT_NE(nPort, 0);
    FakeMainWindow& wnd = StartListener(nPort);
    ASSERT_TRUE(WaitUntilListening(nPort));
    {
        std::lock_guard<std::mutex> lock(wnd.m_mutex);
        wnd.m_bAcceptPosts = false;
    }
    SOCKET s = ConnectTo("127.0.0.1", nPort);
    ASSERT_NE(s, INVALID_SOCKET);
    timeval tv{5, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    EXPECT_EQ(::recv(s, &c, 1, 0), 0); // the proxy closed its side
    closesocket(s);
}

} // namespace
