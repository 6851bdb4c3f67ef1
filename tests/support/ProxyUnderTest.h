#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

#include "core/ClientThread.h"
#include "core/ProxyThread.h"
#include "tests/support/FakeMainWindow.h"

// The proxy as the desktop application runs it, headless: a listener on a free 127.0.0.1 port whose
// window starts one CClientThread per accepted connection, as the main window does.
//
// The window is never freed: the listener thread keeps using it until the process ends, as it keeps
// using the real main window. A pointer to each window stays in a static list so that leak checkers
// see it as reachable.
struct ProxyUnderTest
{
    FakeMainWindow* pWindow = nullptr;
    unsigned short nPort = 0;

    std::string Address() const { return "127.0.0.1:" + std::to_string(nPort); }
};

namespace proxy_under_test_detail {

// Never destroyed, so that the windows stay reachable to the end: listener threads outlive the tests,
// and a leak checker must see the windows of listeners that gave up (a port taken) as held too.
inline std::vector<FakeMainWindow*>& Windows()
{
    static auto* s_pWindows = new std::vector<FakeMainWindow*>;
    return *s_pWindows;
}

inline bool HasPosted(const FakeMainWindow& wnd, UINT nMessage)
{
    for (const FakeMainWindow::Posted& p : wnd.m_lstPosted) {
        if (p.nMessage == nMessage)
            return true;
    }
    return false;
}

} // namespace proxy_under_test_detail

// Starts a proxy; `configure` sets the start-up values (upstream mode, rules) before the listener
// runs. Another process may take the chosen port first: then a new port is tried. An empty result
// (nPort 0) means no listener could be started.
inline ProxyUnderTest StartProxyUnderTest(const std::function<void(FakeMainWindow&)>& configure = {})
{
    constexpr int START_ATTEMPTS = 5;
    for (int nAttempt = 0; nAttempt < START_ATTEMPTS; ++nAttempt) {
        unsigned short nPort = 0;
        {
            SOCKET s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr = MakeSocketAddress(htonl(INADDR_LOOPBACK), 0);
            socklen_t nLen = sizeof addr;
            if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &nLen) == 0)
                nPort = ntohs(addr.sin_port);
            closesocket(s);
        }
        auto* pWnd = new FakeMainWindow;
        proxy_under_test_detail::Windows().push_back(pWnd);
        pWnd->Reset();
        pWnd->m_nListenPort = nPort;
        if (configure)
            configure(*pWnd);
        pWnd->m_onAccepted = [pWnd](SOCKET* pCell) { StartClientThread(pWnd, pCell); };
        auto* pListener = new CProxyThread(pWnd, nPort);
        if (!pListener->CreateThread()) {
            delete pListener;
            return {};
        }
        // One probe connection: either our listener accepts it or it reports that it cannot listen.
        // (Connecting alone would not tell our listener from another process on the same port.)
        bool bStarted = false;
        for (int nTry = 0; nTry < 200 && !bStarted; ++nTry) {
            SOCKET s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr = MakeSocketAddress(htonl(INADDR_LOOPBACK), htons(nPort));
            bool bConnected = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            closesocket(s);
            if (bConnected) {
                pWnd->WaitFor([pWnd] {
                    return proxy_under_test_detail::HasPosted(*pWnd, WM_CLIENT_ACCEPTED) ||
                           proxy_under_test_detail::HasPosted(*pWnd, WM_LISTEN_FAILED);
                });
            }
            std::lock_guard<std::mutex> lock(pWnd->m_mutex);
            if (proxy_under_test_detail::HasPosted(*pWnd, WM_LISTEN_FAILED))
                break;
            bStarted = proxy_under_test_detail::HasPosted(*pWnd, WM_CLIENT_ACCEPTED);
            if (!bStarted && !bConnected)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (bStarted)
            return {pWnd, nPort};
    }
    return {};
}

// Open descriptors and threads of this process, for tests that show that nothing is left behind.
inline int CountEntries(const char* pszDir)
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

// The descriptor of the directory being read is not counted.
inline int CountOpenDescriptors()
{
    return CountEntries("/proc/self/fd") - 1;
}

inline int CountThreads()
{
    return CountEntries("/proc/self/task");
}
