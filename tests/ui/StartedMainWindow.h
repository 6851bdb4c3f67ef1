#pragma once

#include <QLineEdit>
#include <QPushButton>

#include "tests/ui/ModalDriver.h"
#include "ui/MainDlg.h"
#include "ui/StartDlg.h"
#include "ui/res/resource.h"

// A main window whose start-up has run with the start dialog confirmed for listening port 0 (any free
// port), with the log's notice given before it. The listener it started keeps a pointer to the window,
// so the caller closes the window's link when done and leaves the window alive, as the program does.
inline CMainDlg* StartedMainWindow(const QString& strLogNotice = QString())
{
    auto* pDlg = new CMainDlg;
    pDlg->SetLogNotice(strLogNotice);
    OnModal<CStartDlg>([](CStartDlg* pStart) {
        pStart->DlgItem<QLineEdit>(IDC_LISTEN_PORT)->setText(QStringLiteral("0"));
        pStart->DlgItem<QPushButton>(IDOK)->click();
    });
    pDlg->InitDialog();
    return pDlg;
}
