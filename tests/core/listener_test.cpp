// The listener on real loopback sockets. Listener threads run until the process ends (nothing stops
// them), so each test's window outlives the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/session/ProxyThread.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"
#include "tests/support/FakeMainWindow.h"
#include "tests/support/FreePort.h"
#include "tests/support/ProxyUnderTest.h"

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
    auto* pListener = new CProxyThread(pWnd, nPort, pWnd->Mode());
    EXPECT_TRUE(pListener->CreateThread());
    return *pWnd;
}

// Waits until the listener on 127.0.0.1:port is up, as its own notice shows: a probe connection is
// handed on (or the listener reports that it cannot listen, and this fails). The port is a
// held one, so a refused probe only means the listener is not there yet.
bool WaitUntilListening(FakeMainWindow& wnd, unsigned short nPort)
{
    for (int i = 0; i < 200; ++i) {
        SOCKET s = ConnectTo("127.0.0.1", nPort);
        if (s != INVALID_SOCKET) {
            closesocket(s);
            return wnd.WaitFor([&] { return !wnd.m_lstPosted.empty(); }) && wnd.CountPosted(WM_LISTEN_FAILED) == 0 &&
                   wnd.CountPosted(WM_CLIENT_ACCEPTED) > 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ListenerTest, EveryConnectionIsHandedOnOnceInItsOwnCell)
{
    const CHeldPort held(CHeldPort::Use::ForListen);
    const unsigned short nPort = held.Port();
    ASSERT_NE(nPort, 0);
    FakeMainWindow& wnd = StartListener(nPort);
    ASSERT_TRUE(WaitUntilListening(wnd, nPort));
    ASSERT_TRUE(wnd.WaitFor([&] { return wnd.m_lstAccepted.size() == 1; }));

    std::vector<SOCKET> clients;
    for (int i = 0; i < CLIENTS; ++i) {
        SOCKET s = ConnectTo("127.0.0.1", nPort);
        ASSERT_NE(s, INVALID_SOCKET);
        clients.push_back(s);
    }
    ASSERT_TRUE(wnd.WaitFor([&] { return wnd.m_lstAccepted.size() == CLIENTS + 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    std::lock_guard<std::mutex> lock(wnd.m_mutex);
    EXPECT_EQ(wnd.m_lstAccepted.size(), static_cast<size_t>(CLIENTS + 1));
    std::set<SOCKET> sockets;
    for (const COwnedSocket& accepted : wnd.m_lstAccepted)
        sockets.insert(accepted.Get());
    EXPECT_EQ(sockets.size(), wnd.m_lstAccepted.size());
    for (const auto& posted : wnd.m_lstPosted) {
        EXPECT_EQ(posted.nMessage, WM_CLIENT_ACCEPTED);
        EXPECT_EQ(posted.wParam, 0u);
    }

    // Each accepted socket is the server side of one of our connections: a byte written by the client
    // arrives on exactly one accepted socket.
    const char cMark = 'x';
    ASSERT_EQ(::send(clients[3], &cMark, 1, 0), 1);
    int nReceivers = 0;
    for (const COwnedSocket& accepted : wnd.m_lstAccepted) {
        char c = 0;
        if (::recv(accepted.Get(), &c, 1, MSG_DONTWAIT) == 1 && c == cMark)
            ++nReceivers;
    }
    if (nReceivers == 0) { // the byte may still be on its way
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const COwnedSocket& accepted : wnd.m_lstAccepted) {
            char c = 0;
            if (::recv(accepted.Get(), &c, 1, MSG_DONTWAIT) == 1 && c == cMark)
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
    ASSERT_TRUE(wnd.WaitFor([&] { return wnd.m_lstAccepted.size() == 1; }));
    EXPECT_EQ(wnd.CountPosted(WM_LISTENING), 1u);
    EXPECT_EQ(wnd.CountPosted(WM_LISTEN_FAILED), 0u);
    closesocket(s);
}

TEST(ListenerTest, PortInUseIsReportedExactlyOnce)
{
    // Another listener has the port: it takes a port the kernel chooses, so nobody can take it first.
    SOCKET sHolder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = MakeSocketAddress(htonl(INADDR_LOOPBACK), 0);
    socklen_t nLen = sizeof addr;
    ASSERT_EQ(::bind(sHolder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(sHolder, 4), 0);
    ASSERT_EQ(::getsockname(sHolder, reinterpret_cast<sockaddr*>(&addr), &nLen), 0);
    const unsigned short nPort = ntohs(addr.sin_port);

    FakeMainWindow& wnd = StartListener(nPort);
    ASSERT_TRUE(wnd.WaitFor([&] { return !wnd.m_lstPosted.empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(wnd.CountPosted(WM_LISTEN_FAILED), 1u);
    EXPECT_EQ(wnd.CountPosted(WM_CLIENT_ACCEPTED), 0u);
    // Which port, and why in the system's words, for standard error.
    EXPECT_EQ(wnd.m_strListenFailure,
              "cannot listen on 127.0.0.1:" + std::to_string(nPort) + ": " + std::strerror(EADDRINUSE));
    closesocket(sHolder);
}

TEST(ListenerTest, ServesLoopbackOnly)
{
    const CHeldPort held(CHeldPort::Use::ForListen);
    const unsigned short nPort = held.Port();
    ASSERT_NE(nPort, 0);
    FakeMainWindow& wnd = StartListener(nPort);
    ASSERT_TRUE(WaitUntilListening(wnd, nPort));

    // Another loopback address of this machine is not where the proxy listens.
    SOCKET s = ConnectTo("127.0.0.2", nPort);
    int nErr = errno;
    EXPECT_EQ(s, INVALID_SOCKET);
    EXPECT_EQ(nErr, ECONNREFUSED);
    if (s != INVALID_SOCKET)
        closesocket(s);

    sockaddr_in bound;
    ASSERT_TRUE(wnd.WaitFor([&] { return !wnd.m_lstAccepted.empty(); }));
    std::lock_guard<std::mutex> lock(wnd.m_mutex);
    socklen_t nLen = sizeof bound;
    ASSERT_EQ(::getsockname(wnd.m_lstAccepted.front().Get(), reinterpret_cast<sockaddr*>(&bound), &nLen), 0);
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
    const CHeldPort held(CHeldPort::Use::ForListen);
    const unsigned short nPort = held.Port();
    FakeMainWindow& wnd = StartListener(nPort);
    ASSERT_TRUE(WaitUntilListening(wnd, nPort));
    // The probe's hand-over orders the listener's making of its socket before this thread looks at it.
    ASSERT_TRUE(wnd.WaitFor([&] { return wnd.m_lstAccepted.size() == 1; }));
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
    const CHeldPort held(CHeldPort::Use::ForListen);
    const unsigned short nPort = held.Port();
    ASSERT_NE(nPort, 0);
    FakeMainWindow& wnd = StartListener(nPort);
    ASSERT_TRUE(WaitUntilListening(wnd, nPort));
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

// Running out of descriptors is passing: a connection that cannot be accepted is no listen failure.
// It is answered with the unavailable page (here raw, the default mode's form) rather than left in the
// queue, each one while the table stays full, and connections are handed on again once a descriptor is free.
TEST(ListenerTest, ExhaustedDescriptorsAnswerUnavailableUntilOneIsFree)
{
    const CHeldPort held(CHeldPort::Use::ForListen);
    const unsigned short nPort = held.Port();
    FakeMainWindow& wnd = StartListener(nPort);
    ASSERT_TRUE(WaitUntilListening(wnd, nPort));
    ASSERT_TRUE(wnd.WaitFor([&] { return wnd.m_lstAccepted.size() == 1; }));

    // Made while there are descriptors to be had. The first is the one an accept that was already
    // waiting may take (it took its descriptor before the table filled); it may be handed on or answered.
    constexpr size_t WHILE_FULL = 2;
    SOCKET sFirst = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(sFirst, INVALID_SOCKET);
    SOCKET clients[WHILE_FULL + 1];
    for (SOCKET& s : clients) {
        s = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_NE(s, INVALID_SOCKET);
        ASSERT_EQ(SetReceiveTimeout(s, 20 * 1000), 0); // a guard: the page comes at once or never
    }
    const sockaddr_in addr = MakeSocketAddress(htonl(INADDR_LOOPBACK), htons(nPort));
    auto connectTo = [&addr](SOCKET s) { return ::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr); };
    std::string strAnswers[WHILE_FULL];
    bool bFull = false;
    {
        const CDescriptorsExhausted exhausted;
        bFull = exhausted.IsFull();
        ASSERT_EQ(connectTo(sFirst), 0);
        for (size_t i = 0; i < WHILE_FULL && bFull; ++i) {
            ASSERT_EQ(connectTo(clients[i]), 0);
            ASSERT_EQ(SendAll(clients[i], "GET / HTTP/1.0\r\n\r\n", 18), 0);
            char buf[4096];
            for (int nGot; (nGot = RecvSome(clients[i], buf, sizeof buf)) > 0;)
                strAnswers[i].append(buf, static_cast<size_t>(nGot));
        }
    }
    ASSERT_TRUE(bFull);
    for (const std::string& strAnswer : strAnswers)
        EXPECT_EQ(strAnswer, LoadStringResource(IDS_ERR_UNAVAILABLE));
    // The listener takes connections in their order: the first was dealt with before the others.
    const size_t nHandedOn = wnd.CountPosted(WM_CLIENT_ACCEPTED);
    EXPECT_LE(nHandedOn, 2u); // the probe, and perhaps the first
    EXPECT_EQ(wnd.CountPosted(WM_LISTEN_FAILED), 0u);

    // Descriptors to spare again: the next connection is handed on, and carries bytes.
    ASSERT_EQ(connectTo(clients[WHILE_FULL]), 0);
    ASSERT_TRUE(wnd.WaitFor([&] { return wnd.m_lstAccepted.size() == nHandedOn + 1; }));
    const char cMark = 'm';
    ASSERT_EQ(::send(clients[WHILE_FULL], &cMark, 1, 0), 1);
    char c = 0;
    std::lock_guard<std::mutex> lock(wnd.m_mutex);
    EXPECT_EQ(::recv(wnd.m_lstAccepted.back().Get(), &c, 1, 0), 1);
    EXPECT_EQ(c, cMark);
    for (SOCKET s : clients)
        closesocket(s);
    closesocket(sFirst);
}

} // namespace

// A notification nobody takes (the window no longer accepts posts) closes the connection it carries,
// so the browser sees the end instead of waiting, and no descriptor is left open.
TEST(NotificationTest, ARefusedPostClosesItsSocket)
{
    FakeMainWindow wnd;
    wnd.m_bAcceptPosts = false;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const int nOpenBefore = CountOpenDescriptors();
    EXPECT_FALSE(PostMessage(&wnd, WM_CLIENT_ACCEPTED, 0, AcceptedSocket{COwnedSocket(fds[1])}));
    EXPECT_FALSE(PostMessage(&wnd, WM_REQUEST_LOGGED, 0, LoggedText{"http://dropped/"}));
    EXPECT_EQ(CountOpenDescriptors(), nOpenBefore - 1);
    char c = 0;
    EXPECT_EQ(::recv(fds[0], &c, 1, 0), 0); // the end of the stream, at once
    EXPECT_TRUE(wnd.m_lstPosted.empty());
    closesocket(fds[0]);
}
