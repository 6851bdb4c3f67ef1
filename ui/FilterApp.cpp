#include "ui/FilterApp.h"

#include <QApplication>

#include "ui/MainDlg.h"
#include "ui/ProgramIcon.h"

BOOL CFilterApp::InitInstance()
{
    QApplication::setWindowIcon(ProgramIcon());
    m_pMainDlg = new CMainDlg;
    // Before the window opens, so before any network thread can read it.
    m_pMainDlg->m_bCurrentBrowsers = m_bCurrentBrowsers ? TRUE : FALSE;
    CDialog::SetMainWindow(m_pMainDlg);
    m_pMainDlg->DoModal();
    m_pMainDlg->CloseLink();
    m_nExitCode = CDialog::QuitRequest().value_or(0);
    return FALSE;
}
