#pragma once

#include <QString>
#include <string>

#include "core/base/Types.h"

class CMainDlg;
class CProxyContext;
class CSystemProxy;

// The desktop's proxy settings as the window offers them: pSystemProxy null in the default mode, which
// shows no item for them; bAtListen for --system-proxy.
struct SystemProxyOffer
{
    CSystemProxy* pSystemProxy = nullptr;
    bool bAtListen = false;
};

// The application object: runs the main window as a modal dialog, and that run is the program.
class CFilterApp
{
public:
    // Runs the main window on the context until its run ends and returns FALSE: the program has nothing
    // more to do. The main window is not destroyed (network threads may still post to it); its link is
    // closed. strLogNotice: the line that heads the window's log, if any (CMainDlg::SetLogNotice);
    // strStartConfig: --config's file (CMainDlg::SetStartConfig).
    BOOL InitInstance(CProxyContext& context, const QString& strLogNotice = QString(),
                      SystemProxyOffer systemProxy = SystemProxyOffer(),
                      const std::string& strStartConfig = std::string());

    // -1 after a quit request (a start dialog not confirmed, a confirmed connection error), else 0.
    int ExitCode() const { return m_nExitCode; }
    CMainDlg* MainWindow() const { return m_pMainDlg; }

private:
    CMainDlg* m_pMainDlg = nullptr; // never deleted
    int m_nExitCode = 0;
};
