// Draws every dialog of the program offscreen and saves it as a PNG, for the documentation and for
// looking at the layout without a display:
//     ui_screenshots OUT_DIR
// The main window shows a few logged requests and one active connection; a second one, as with
// --filter-https before the browsers trust the local authority, the notice above them.
#include <QApplication>
#include <QDir>
#include <QLineEdit>

#include "core/settings/Notifications.h"
#include "ui/AboutDlg.h"
#include "ui/MainDlg.h"
#include "ui/ProgramIcon.h"
#include "ui/StartDlg.h"
#include "ui/res/resource.h"

namespace {

bool Save(QWidget* pDialog, const QDir& dir, const QString& strName)
{
    pDialog->show();
    QApplication::processEvents();
    const QString strPath = dir.filePath(strName);
    const bool bSaved = pDialog->grab().save(strPath);
    pDialog->hide();
    std::printf("%s %s\n", bSaved ? "wrote" : "could not write", qPrintable(strPath));
    return bSaved;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setWindowIcon(ProgramIcon());
    const QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    if (!dir.exists() && !QDir().mkpath(dir.path()))
        return 1;

    // The main windows without their start-up (which would run the start dialog and start a listener).
    CMainDlg mainDlg;
    CMainDlg noticeDlg;
    noticeDlg.SetLogNotice(UntrustedCaNotice());
    for (CMainDlg* pDlg : {&mainDlg, &noticeDlg}) {
        for (const char* pszUrl : {"http://example.org/", "http://example.org/style.css", "http://example.org/logo.png",
                                   "http://news.example.net/articles/2024/06/filtering-html-on-the-way-through"}) {
            NotificationPayload logged = LoggedText{pszUrl};
            pDlg->OnRequestLogged(0, logged);
        }
        NotificationPayload none;
        pDlg->OnConnectionCount(1, none);
        pDlg->GetDlgItem(IDOK)->setFocus(); // where the start-up leaves the focus
    }

    CStartDlg startDlg;
    startDlg.InitDialog();
    CAboutDlg aboutDlg;
    aboutDlg.InitDialog();

    bool bOk = Save(&mainDlg, dir, QStringLiteral("main-window.png"));
    bOk = Save(&noticeDlg, dir, QStringLiteral("main-window-https-notice.png")) && bOk;
    bOk = Save(&startDlg, dir, QStringLiteral("start-dialog.png")) && bOk;
    bOk = Save(&aboutDlg, dir, QStringLiteral("about-box.png")) && bOk;
    mainDlg.CloseLink();
    noticeDlg.CloseLink();
    return bOk ? 0 : 1;
}
