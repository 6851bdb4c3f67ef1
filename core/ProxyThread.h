#pragma once

#include "core/WinThread.h"
#include "core/WindowLink.h"

// The listener: accepts browser connections on 127.0.0.1:m_nPort for as long as the process lives and
// hands each accepted socket to the main window with WM_CLIENT_ACCEPTED. When it cannot listen, or an
// accept fails, it posts WM_LISTEN_FAILED once and ends; the listening socket stays open to the end.
// Asked for port 0, it first posts WM_LISTENING with the port the system chose.
class CProxyThread : public CWinThread
{
public:
    CProxyThread(HWND hWndNotify, UINT nPort) : m_hWndNotify(hWndNotify), m_nPort(nPort) {}

    BOOL InitInstance() override { return TRUE; }
    // Returns -1 after a failure; does not return otherwise.
    int Run() override;

private:
    HWND m_hWndNotify; // target of WM_LISTEN_FAILED and WM_CLIENT_ACCEPTED
    UINT m_nPort;      // port to listen on (low 16 bits used)
};
