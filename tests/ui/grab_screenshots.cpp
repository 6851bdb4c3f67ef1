// Draws every dialog of the program offscreen and saves it as a PNG, for the documentation and for
// looking at the layout without a display:
//     ui_screenshots OUT_DIR
// The main window shows a few logged requests and one active connection; a second one, as with
// --filter-https before the browsers trust the local authority, the notice above them; a third, as with
// --system-proxy, its window menu open with the desktop's proxy item checked. That item really points
// GNOME's settings at the port, so they are those of gsettings' keyfile backend in a temporary folder,
// put back before the tool ends; the desktop's own are never touched.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdlib>

#include "core/desktop/SystemProxy.h"
#include "core/settings/Notifications.h"
#include "core/tls/HttpsStart.h"
#include "ui/AboutDlg.h"
#include "ui/MainDlg.h"
#include "ui/MessageBox.h"
#include "ui/ProgramIcon.h"
#include "ui/StartDlg.h"
#include "ui/SystemMenu.h"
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

// Confirms the next start dialog, once it runs, for listening port 0 (any free port).
void ConfirmStartDialogForAnyPort()
{
    auto* pTimer = new QTimer;
    QObject::connect(pTimer, &QTimer::timeout, [pTimer] {
        if (auto* pStart = qobject_cast<CStartDlg*>(QApplication::activeModalWidget())) {
            pTimer->stop();
            pTimer->deleteLater();
            pStart->DlgItem<QLineEdit>(IDC_LISTEN_PORT)->setText(QStringLiteral("0"));
            pStart->DlgItem<QPushButton>(IDOK)->click();
        }
    });
    pTimer->start(10);
}

// The window with its menu open over it, as one picture: the menu is a window of its own.
bool SaveWithMenu(CMainDlg* pDlg, const QDir& dir, const QString& strName)
{
    pDlg->show();
    QApplication::processEvents();
    const QPoint ptMenu(12, 12);
    pDlg->SystemMenu().Popup(pDlg->mapToGlobal(ptMenu));
    QApplication::processEvents();
    QPixmap window = pDlg->grab();
    const QPixmap menu = pDlg->SystemMenu().Menu()->grab();
    QPainter(&window).drawPixmap(ptMenu, menu);
    pDlg->SystemMenu().Menu()->hide();
    pDlg->hide();
    const QString strPath = dir.filePath(strName);
    const bool bSaved = window.save(strPath);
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
    // This one runs its start-up (the start dialog confirmed for any free port), as --system-proxy does,
    // so its menu is the program's; its listener keeps a pointer to it, so it is never freed.
    QTemporaryDir desktopFolder;
    qputenv("XDG_CONFIG_HOME", desktopFolder.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("GSETTINGS_BACKEND", "keyfile");
    DesktopFolders desktop;
    desktop.strConfigHome = desktopFolder.filePath(QStringLiteral("config")).toStdString();
    desktop.strStateHome = desktopFolder.filePath(QStringLiteral("state")).toStdString();
    desktop.strCurrentDesktop = "GNOME";
    CSystemProxy systemProxy(desktop);
    auto* pDesktopProxyDlg = new CMainDlg;
    pDesktopProxyDlg->OfferSystemProxy(systemProxy, true);
    CMessageBox::SetAutoAnswer(true); // the "listens on" box
    ConfirmStartDialogForAnyPort();
    pDesktopProxyDlg->InitDialog();
    for (int nWait = 0; nWait < 1000 && !systemProxy.IsApplied(); ++nWait) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
    // https filtered with an authority no store trusts: the notice and "Trust now", after a real start-up
    // on an authority made in a scratch folder (the trust calls are never run here).
    QTemporaryDir caFolder;
    const UserFolders caFolders{caFolder.path().toStdString(), caFolder.filePath(QStringLiteral("data")).toStdString(),
                                caFolder.filePath(QStringLiteral("config")).toStdString()};
    HttpsStart https = StartHttpsFiltering(caFolders, CPassThroughList());
    if (!https.spHttps)
        return 1;
    auto* pHttpsContext = new CProxyContext(CModePolicy(true), TunnelLimits(), https.spHttps);
    auto* pNoticeDlg = new CMainDlg(*pHttpsContext);
    pNoticeDlg->SetLogNotice(UntrustedCaNotice());
    pNoticeDlg->SetTrustCalls({[] { return TrustOutcome(); }, [] { return false; }});
    ConfirmStartDialogForAnyPort();
    pNoticeDlg->InitDialog();
    for (CMainDlg* pDlg : {&mainDlg, pNoticeDlg, pDesktopProxyDlg}) {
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
    bOk = systemProxy.IsApplied() &&
          SaveWithMenu(pDesktopProxyDlg, dir, QStringLiteral("main-window-desktop-proxy.png")) && bOk;
    bOk = systemProxy.Restore().bOk && bOk;
    bOk = Save(pNoticeDlg, dir, QStringLiteral("main-window-https-notice.png")) && bOk;
    bOk = Save(&startDlg, dir, QStringLiteral("start-dialog.png")) && bOk;
    bOk = Save(&aboutDlg, dir, QStringLiteral("about-box.png")) && bOk;
    mainDlg.CloseLink();
    pNoticeDlg->CloseLink();
    pDesktopProxyDlg->CloseLink();
    // The listener is still in accept: end as the program does, without the destructors it would outlive.
    desktopFolder.remove();
    std::fflush(nullptr);
    std::_Exit(bOk ? 0 : 1);
}
