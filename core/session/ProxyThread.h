#pragma once

#include "core/base/WinThread.h"
#include "core/net/Socket.h"
#include "core/settings/ProxyContext.h"
#include "core/settings/WindowLink.h"

// Answers a connection that nobody will serve with the service-unavailable page, sent as the mode
// sends error pages, and ends its sending; never waits on the browser. The caller closes s.
void AnswerUnavailable(SOCKET s, const CModePolicy& mode);

// The listener: accepts browser connections on 127.0.0.1:m_nPort (and in the browsers' modes on
// [::1] at the same port, when this machine has it) for as long as the process lives and
// hands each accepted socket to the main window with WM_CLIENT_ACCEPTED. When it cannot listen, or an
// accept fails, it posts WM_LISTEN_FAILED once and ends; the listening socket stays open to the end.
// Asked for port 0, it first posts WM_LISTENING with the port the system chose. While the process has
// no descriptor to spare, each connection is answered with AnswerUnavailable (in the mode's form)
// instead.
class CProxyThread : public CWinThread
{
public:
    CProxyThread(HWND hWndNotify, UINT nPort, CModePolicy mode) : m_hWndNotify(hWndNotify), m_nPort(nPort), m_mode(mode)
    {}

    BOOL InitInstance() override { return TRUE; }
    // Returns -1 after a failure; does not return otherwise.
    int Run() override;

private:
    HWND m_hWndNotify;  // target of WM_LISTEN_FAILED and WM_CLIENT_ACCEPTED
    UINT m_nPort;       // port to listen on (low 16 bits used)
    CModePolicy m_mode; // how the unavailable page is sent
};
