/*
 * Sets the program icon, builds the main dialog on the caller's context with its log notice, proxy
 * offer and start config, makes it the main window, runs it, closes its link and keeps the quit
 * code.
 */
#include "ui/FilterApp.h"

#include <QApplication>

#include "ui/MainDlg.h"
#include "ui/ProgramIcon.h"

BOOL CFilterApp::InitInstance(CProxyContext& context, const QString& strLogNotice, SystemProxyOffer systemProxy,
                              const std::string& strStartConfig)
{
    QApplication::setWindowIcon(ProgramIcon());
    m_pMainDlg = new CMainDlg(context);
    m_pMainDlg->SetLogNotice(strLogNotice);
    if (systemProxy.pSystemProxy != nullptr)
        m_pMainDlg->OfferSystemProxy(*systemProxy.pSystemProxy, systemProxy.bAtListen);
    m_pMainDlg->SetStartConfig(strStartConfig);
    CDialog::SetMainWindow(m_pMainDlg);
    m_pMainDlg->DoModal();
    m_pMainDlg->CloseLink();
    m_nExitCode = CDialog::QuitRequest().value_or(0);
    return FALSE;
}
