// The main window: its start-up, the four notifications (posted from other threads, handled in order,
// also while a modal box is open), the request log's extent, Clear, and the end of its link.
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "config/ConfigFile.h"
#include "config/StartFile.h"
#include "core/net/Socket.h"
#include "core/settings/Notifications.h"
#include "core/tls/HttpsStart.h"
#include "tests/ui/ModalDriver.h"
#include "tests/ui/StartedMainWindow.h"
#include "tests/ui/UiTest.h"
#include "ui/AboutDlg.h"
#include "ui/MainDlg.h"
#include "ui/MessageBox.h"
#include "ui/RequestLogModel.h"
#include "ui/RequestLogView.h"
#include "ui/StartDlg.h"
#include "ui/res/resource.h"

namespace {

constexpr int SOCKET_WAIT_MS = 10000;

struct Note
{
    UINT nMessage;
    WPARAM wParam;
    const char* pszUrl; // WM_REQUEST_LOGGED: the text, or null for no payload
};

NotificationPayload HeapText(const char* pszText)
{
    if (pszText == nullptr)
        return NoPayload();
    return LoggedText{pszText};
}

// Posts from a thread of its own, as the network threads do, then lets the window handle what was posted.
void PostFromThread(CMainDlg& dlg, const QList<Note>& lstNotes)
{
    std::jthread poster([&dlg, lstNotes] {
        for (const Note& note : lstNotes) {
            dlg.PostNotification(note.nMessage, note.wParam,
                                 note.nMessage == WM_REQUEST_LOGGED ? HeapText(note.pszUrl) : NoPayload());
        }
    });
    poster.join();
    // Also from inside a modal box's run: the queue is shared by every loop of this thread.
    QCoreApplication::processEvents();
}

QString Counter(CMainDlg& dlg)
{
    return dlg.DlgItem<QLineEdit>(IDC_ACTIVE_CONNECTIONS)->text();
}

QStringList Log(CMainDlg& dlg)
{
    QStringList lst;
    for (int i = 0; i < dlg.RequestLog().rowCount(); ++i)
        lst << dlg.RequestLog().Entry(i);
    return lst;
}

int TextWidth(CMainDlg& dlg, const char* pszText)
{
    return dlg.m_lbRequests->fontMetrics().horizontalAdvance(QString::fromLatin1(pszText));
}

} // namespace

using MainWindowTest = DialogTest;

// The start-up empties whatever the settings held, and the window opens with "0", an empty log and
// the focus on Quit.
TEST_F(MainWindowTest, StartUpResets)
{
    auto* pDlg = new CMainDlg;
    CProxyContext& context = pDlg->Context();
    context.Settings().Apply(TRUE, {"IMG SRC"}, {"ads."});
    pDlg->m_strConfigFile = "old.gwk";
    NotificationPayload old = HeapText("http://old/");
    pDlg->OnRequestLogged(0, old);
    OnModal<CStartDlg>([](CStartDlg* pStart) {
        pStart->DlgItem<QLineEdit>(IDC_LISTEN_PORT)->setText(QStringLiteral("0"));
        pStart->DlgItem<QPushButton>(IDOK)->click();
    });
    ASSERT_EQ(pDlg->InitDialog(), TRUE);
    pDlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(pDlg));
    ASSERT_EQ(pDlg->m_strConfigFile, std::string());
    ASSERT_TRUE(context.Settings().Hosts()->empty());
    ASSERT_TRUE(context.Settings().Filter()->m_lstTags.empty());
    ASSERT_EQ(context.Settings().Filter()->m_bTextOnly, FALSE);
    ASSERT_EQ(context.Startup()->m_bUseProxy, FALSE);
    ASSERT_TRUE(Log(*pDlg).isEmpty());
    ASSERT_EQ(Counter(*pDlg), QStringLiteral("0"));
    ASSERT_EQ(QApplication::focusWidget(), pDlg->GetDlgItem(IDOK));
    ASSERT_TRUE(!CDialog::QuitRequest().has_value());
    pDlg->CloseLink();
    pDlg->hide();
}

// --config loads its file at the start as Load would; a file that cannot be read gets Load's message and
// the start goes on with no rules. In the browsers' modes, without --config, the file "Load this file at
// every start" remembers is loaded; the HTTP/1.0 mode loads nothing it was not given.
TEST_F(MainWindowTest, StartLoadsTheGivenOrRememberedConfiguration)
{
    namespace fs = std::filesystem;
    std::string strTemplate = (fs::temp_directory_path() / "gwk-start-XXXXXX").string();
    ASSERT_NE(::mkdtemp(strTemplate.data()), nullptr);
    const fs::path dir = strTemplate;
    const std::string strRules = (dir / "rules.gwk").string();
    const std::string strOther = (dir / "other.gwk").string();
    for (const auto& [strPath, strHost] : {std::pair{strRules, "ads."}, std::pair{strOther, "other."}}) {
        CConfigFileWriter writer(strPath);
        ASSERT_TRUE(writer.Create());
        ASSERT_TRUE(writer.Commit(ConfigData{1, {"A HREF"}, {strHost}}));
    }
    std::ofstream(dir / "bad.gwk") << "not a configuration file";
    const char* pszOldConfigHome = std::getenv("XDG_CONFIG_HOME");
    const std::string strOldConfigHome = pszOldConfigHome ? pszOldConfigHome : "";
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ASSERT_TRUE(WriteStartFile((dir / "config" / "glimmerwhisk").string(), strOther));

    struct Row
    {
        const char* pszName;
        bool bBrowsers;
        std::string strGiven;   // --config
        const char* pszHost;    // the banished host then in force; nullptr: no rules
        const char* pszMessage; // the box shown, if any
    };
    const Row rows[] = {
        {"given", false, strRules, "ads.", nullptr},
        {"missing", false, (dir / "missing.gwk").string(), nullptr, "File could not be opened!"},
        {"no configuration file", false, (dir / "bad.gwk").string(), nullptr, "Invalid Configuration File"},
        {"remembered, browsers' mode", true, "", "other.", nullptr},
        {"remembered, HTTP/1.0 mode", false, "", nullptr, nullptr},
        {"given wins over remembered", true, strRules, "ads.", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        CMessageBox::ClearShown();
        auto* pContext = new CProxyContext(CModePolicy(row.bBrowsers)); // outlives the window, as main's does
        auto* pDlg = new CMainDlg(*pContext);
        pDlg->SetStartConfig(row.strGiven);
        OnModal<CStartDlg>([](CStartDlg* pStart) {
            pStart->DlgItem<QLineEdit>(IDC_LISTEN_PORT)->setText(QStringLiteral("0"));
            pStart->DlgItem<QPushButton>(IDOK)->click();
        });
        pDlg->InitDialog();
        const CStringList lstHosts = *pContext->Settings().Hosts();
        EXPECT_EQ(lstHosts, row.pszHost ? CStringList{row.pszHost} : CStringList{});
        EXPECT_EQ(pContext->Settings().Filter()->m_bTextOnly, row.pszHost ? TRUE : FALSE);
        EXPECT_EQ(pDlg->m_strConfigFile.empty(), row.pszHost == nullptr);
        ASSERT_EQ(CMessageBox::Shown().size(), row.pszMessage ? 1u : 0u);
        if (row.pszMessage) {
            EXPECT_EQ(CMessageBox::Shown()[0].strText, QString::fromUtf8(row.pszMessage));
        }
        pDlg->CloseLink();
    }
    if (pszOldConfigHome)
        ::setenv("XDG_CONFIG_HOME", strOldConfigHome.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(dir);
}

// https pages filtered with an authority no browser trusts yet: the notice heads the log from the
// start-up on, stays above every URL logged after it, shows in the view's top row, and goes with Clear
// like the rest.
TEST_F(MainWindowTest, LogNoticeHeadsTheLogUntilClear)
{
    const QString NOTICE = UntrustedCaNotice();
    ASSERT_TRUE(NOTICE.contains(QStringLiteral("run glimmerwhisk --trust-ca"))) << NOTICE.toStdString();
    CMainDlg* pDlg = StartedMainWindow(NOTICE);
    pDlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(pDlg));
    ASSERT_EQ(Log(*pDlg), QStringList{NOTICE});

    PostFromThread(*pDlg, {{WM_REQUEST_LOGGED, 0, "http://a/"}, {WM_REQUEST_LOGGED, 0, "http://b/"}});
    ASSERT_EQ(Log(*pDlg), (QStringList{NOTICE, "http://b/", "http://a/"}));
    ASSERT_EQ(pDlg->m_lbRequests->HorizontalExtent(), pDlg->m_lbRequests->TextWidth(NOTICE));
    // The command must be in sight without scrolling.
    ASSERT_LE(pDlg->m_lbRequests->TextWidth(NOTICE), pDlg->m_lbRequests->viewport()->width())
        << pDlg->m_lbRequests->TextWidth(NOTICE) << " > " << pDlg->m_lbRequests->viewport()->width();
    ASSERT_EQ(pDlg->m_lbRequests->indexAt(QPoint(1, 1)).data().toString(), NOTICE);
    ASSERT_EQ(pDlg->m_lbRequests->indexAt(QPoint(1, pDlg->m_lbRequests->RowHeight() + 1)).data().toString(),
              QStringLiteral("http://b/"));

    QTest::mouseClick(pDlg->GetDlgItem(IDC_CLEAR), Qt::LeftButton);
    ASSERT_TRUE(Log(*pDlg).isEmpty());
    PostFromThread(*pDlg, {{WM_REQUEST_LOGGED, 0, "http://c/"}});
    ASSERT_EQ(Log(*pDlg), QStringList{"http://c/"});
    pDlg->CloseLink();
    pDlg->hide();
}

// An authority no store trusts: "Trust now" beside the notice runs the trust command; once a store trusts
// it (by the button, or by --trust-ca run meanwhile, asked when the window is activated) the notice says
// that browsers must be restarted and the button goes. A failed trust says why and keeps the button.
TEST_F(MainWindowTest, TrustNowBesideTheUntrustedNotice)
{
    namespace fs = std::filesystem;
    std::string strTemplate = (fs::temp_directory_path() / "gwk-trust-XXXXXX").string();
    ASSERT_NE(::mkdtemp(strTemplate.data()), nullptr);
    const UserFolders folders{strTemplate, strTemplate + "/data", strTemplate + "/config"};
    HttpsStart https = StartHttpsFiltering(folders, CPassThroughList());
    ASSERT_TRUE(https.spHttps) << https.strError;
    auto* pContext = new CProxyContext(CModePolicy(true), TunnelLimits(), https.spHttps); // outlives the windows

    enum class Way
    {
        Button,
        ButtonFails,
        Activated
    };
    for (Way way : {Way::Button, Way::ButtonFails, Way::Activated}) {
        SCOPED_TRACE(static_cast<int>(way));
        CMessageBox::ClearShown();
        int nTrustRuns = 0;
        bool bTrusted = false;
        auto* pDlg = new CMainDlg(*pContext);
        pDlg->SetLogNotice(UntrustedCaNotice());
        pDlg->SetTrustCalls({[&] {
                                 ++nTrustRuns;
                                 TrustOutcome outcome;
                                 outcome.bOk = way != Way::ButtonFails;
                                 outcome.strError = outcome.bOk ? "" : "certutil was not found";
                                 return outcome;
                             },
                             [&] { return bTrusted; }});
        OnModal<CStartDlg>([](CStartDlg* pStart) {
            pStart->DlgItem<QLineEdit>(IDC_LISTEN_PORT)->setText(QStringLiteral("0"));
            pStart->DlgItem<QPushButton>(IDOK)->click();
        });
        pDlg->InitDialog();
        ASSERT_NE(pDlg->TrustButton(), nullptr);
        EXPECT_FALSE(pDlg->TrustButton()->isHidden());
        if (way == Way::Activated) {
            QEvent activate(QEvent::WindowActivate);
            QCoreApplication::sendEvent(pDlg, &activate);
            EXPECT_FALSE(pDlg->TrustButton()->isHidden()); // not trusted yet
            bTrusted = true;
            QCoreApplication::sendEvent(pDlg, &activate);
        } else {
            pDlg->TrustButton()->click();
            EXPECT_EQ(nTrustRuns, 1);
        }
        const bool bNowTrusted = way != Way::ButtonFails;
        EXPECT_EQ(pDlg->TrustButton()->isHidden(), bNowTrusted);
        ASSERT_FALSE(Log(*pDlg).isEmpty());
        if (bNowTrusted) {
            EXPECT_TRUE(Log(*pDlg)[0].contains(QStringLiteral("Restart your browsers"))) << Log(*pDlg)[0].toStdString();
            EXPECT_TRUE(CMessageBox::Shown().empty());
        } else {
            EXPECT_EQ(Log(*pDlg)[0], UntrustedCaNotice());
            ASSERT_EQ(CMessageBox::Shown().size(), 1u);
            EXPECT_TRUE(CMessageBox::Shown()[0].strText.contains(QStringLiteral("certutil was not found")));
        }
        pDlg->CloseLink();
    }
    // Without https filtering, or with a trusted authority (no notice), there is nothing to trust.
    CMainDlg* pPlain = StartedMainWindow();
    EXPECT_EQ(pPlain->TrustButton(), nullptr);
    pPlain->CloseLink();
    fs::remove_all(strTemplate);
}

// Esc in the start dialog: the quit request with -1 ends the window's run; nothing was copied.
TEST_F(MainWindowTest, CancelledStart)
{
    auto* pDlg = new CMainDlg;
    CDialog::SetMainWindow(pDlg);
    OnModal<CStartDlg>([](CStartDlg* pStart) {
        pStart->DlgItem<QLineEdit>(IDC_LISTEN_PORT)->setText(QStringLiteral("3128"));
        QTest::keyClick(pStart->GetDlgItem(IDC_LISTEN_PORT), Qt::Key_Escape);
    });
    ASSERT_EQ(pDlg->DoModal(), -1);
    ASSERT_EQ(CDialog::QuitRequest().value_or(0), -1);
    ASSERT_EQ(pDlg->Context().Startup()->m_nListenPort, 0u);
    CDialog::SetMainWindow(nullptr);
    delete pDlg; // no listener was started: nothing else holds the window
}

TEST_F(MainWindowTest, CopyStartAnswers)
{
    struct Row
    {
        const char* pszName;
        int behindProxy;
        int localhost;
        QList<int> octets;
        int useProxy;
        QString proxyAddr;
        uint proxyPort;
    };
    const QList<int> ADDRESS = {10, 0, 0, 138};
    const Row ROWS[] = {
        {"no upstream proxy: address and port stay 0", 0, 1, ADDRESS, 0, "0.0.0.0", 0u},
        {"upstream proxy by address", 1, 0, ADDRESS, 1, "10.0.0.138", 3128u},
        {"Localhost wins over the fields", 1, 1, ADDRESS, 1, "0.0.0.0", 3128u},
        {"0.0.0.0 means this host", 1, 0, QList<int>{0, 0, 0, 0}, 1, "0.0.0.0", 3128u},
    };
    EachRow(ROWS, [&](const Row& row) {
        CStartDlg start;
        start.m_nLocalPort = 8081;
        start.m_nNextProxyPort = 3128;
        start.m_bBehindProxy = row.behindProxy;
        start.m_bLocalhost = row.localhost;
        for (int i = 0; i < 4; ++i)
            start.m_byProxyIP[i] = static_cast<BYTE>(row.octets[i]);
        CMainDlg dlg;
        dlg.CopyStartAnswers(start);
        const std::shared_ptr<const StartupSettings> spStart = dlg.Context().Startup();
        ASSERT_EQ(spStart->m_nListenPort, 8081u);
        ASSERT_EQ(spStart->m_bUseProxy, row.useProxy);
        in_addr addr;
        addr.s_addr = spStart->m_dwProxyAddr;
        ASSERT_EQ(QString::fromLatin1(inet_ntoa(addr)), row.proxyAddr);
        ASSERT_EQ(spStart->m_nProxyPort, row.proxyPort);
    });
}

TEST_F(MainWindowTest, Notifications)
{
    struct Row
    {
        const char* pszName;
        QList<Note> notes;
        QString counter;
        QStringList log; // newest first
    };
    const UINT C = WM_CONNECTION_COUNT;
    const UINT L = WM_REQUEST_LOGGED;
    const Row ROWS[] = {
        {"nothing", QList<Note>{}, "0", QStringList{}},
        {"two up, one down", QList<Note>{{C, 1, nullptr}, {C, 1, nullptr}, {C, 0, nullptr}}, "1", QStringList{}},
        {"down at 0 stays 0", QList<Note>{{C, 0, nullptr}}, "0", QStringList{}},
        {"down at 0, then up", QList<Note>{{C, 0, nullptr}, {C, 1, nullptr}}, "1", QStringList{}},
        {"any non-zero wParam counts up", QList<Note>{{C, 7, nullptr}}, "1", QStringList{}},
        {"three URLs, newest first", QList<Note>{{L, 0, "http://a/1"}, {L, 0, "http://b/2"}, {L, 0, "http://c/3"}}, "0",
         QStringList{"http://c/3", "http://b/2", "http://a/1"}},
        {"no text is ignored", QList<Note>{{L, 0, "http://a/"}, {L, 0, nullptr}}, "0", QStringList{"http://a/"}},
        {"unknown messages are ignored", QList<Note>{{WM_USER + 1, 1, nullptr}}, "0", QStringList{}},
    };
    EachRow(ROWS, [&](const Row& row) {
        CMainDlg dlg;
        dlg.UpdateData(FALSE);
        PostFromThread(dlg, row.notes);
        ASSERT_EQ(Counter(dlg), row.counter);
        ASSERT_EQ(Log(dlg), row.log);
    });
}

// The extent is the widest entry since the last Clear: it only grows, and Clear sets it to 0.
TEST_F(MainWindowTest, LogExtent)
{
    CMainDlg dlg;
    const char* WIDE = "http://example.org/a/rather/long/path/to/something.html";
    const char* NARROW = "http://x/";
    PostFromThread(dlg, {{WM_REQUEST_LOGGED, 0, NARROW}});
    ASSERT_EQ(dlg.m_lbRequests->HorizontalExtent(), TextWidth(dlg, NARROW));
    PostFromThread(dlg, {{WM_REQUEST_LOGGED, 0, WIDE}, {WM_REQUEST_LOGGED, 0, NARROW}});
    ASSERT_EQ(dlg.m_lbRequests->HorizontalExtent(), TextWidth(dlg, WIDE));
    PostFromThread(dlg, {{WM_CONNECTION_COUNT, 1, nullptr}});

    QTest::mouseClick(dlg.GetDlgItem(IDC_CLEAR), Qt::LeftButton);
    ASSERT_EQ(dlg.m_lbRequests->HorizontalExtent(), 0);
    ASSERT_TRUE(Log(dlg).isEmpty());
    ASSERT_EQ(Counter(dlg), QStringLiteral("1")); // Clear leaves the counter alone
    PostFromThread(dlg, {{WM_REQUEST_LOGGED, 0, NARROW}});
    ASSERT_EQ(dlg.m_lbRequests->HorizontalExtent(), TextWidth(dlg, NARROW));
}

// The connection error, then the quit request with -1, which ends the window's run.
TEST_F(MainWindowTest, ListenFailed)
{
    CMainDlg dlg;
    CDialog::SetMainWindow(&dlg);
    PostFromThread(dlg, {{WM_LISTEN_FAILED, 0, nullptr}});
    ASSERT_EQ(CMessageBox::Shown().size(), size_t(1));
    ASSERT_EQ(CMessageBox::Shown()[0].strText,
              QStringLiteral("CONNECTION ERROR\nTry Another port and check your connections!"));
    ASSERT_EQ(CMessageBox::Shown()[0].strCaption, QStringLiteral("ui_main_window_test"));
    ASSERT_EQ(CDialog::QuitRequest().value_or(0), -1);
    ASSERT_TRUE(WaitUntil([&] { return dlg.IsEnded(); }));
    ASSERT_EQ(dlg.result(), -1);
    CDialog::SetMainWindow(nullptr);
}

// Port 0: the port the system chose is told once in a box; the titles stay as they are and the run goes on.
TEST_F(MainWindowTest, ListeningOnAChosenPort)
{
    CMainDlg dlg;
    CDialog::SetMainWindow(&dlg);
    const QString strTitle = dlg.windowTitle();
    PostFromThread(dlg, {{WM_LISTENING, 41234, nullptr}});
    ASSERT_EQ(CMessageBox::Shown().size(), size_t(1));
    ASSERT_EQ(CMessageBox::Shown()[0].strText, QStringLiteral("Glimmerwhisk listens on 127.0.0.1:41234"));
    ASSERT_EQ(dlg.windowTitle(), strTitle);
    ASSERT_FALSE(CDialog::QuitRequest().has_value());
    ASSERT_FALSE(dlg.IsEnded());
    CDialog::SetMainWindow(nullptr);
}

// In the browsers' modes the title says which mode serves and where, since the launcher starts one of them.
TEST_F(MainWindowTest, BrowsersModesShowTheModeAndAddressInTheTitle)
{
    CProxyContext context{CModePolicy(true)};
    CMainDlg dlg(context);
    CDialog::SetMainWindow(&dlg);
    PostFromThread(dlg, {{WM_LISTENING, 41234, nullptr}});
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Glimmerwhisk: current browsers on 127.0.0.1:41234"));
    CDialog::SetMainWindow(nullptr);
}

// While the connection error (a real box) is open, notifications posted after it are handled.
TEST_F(MainWindowTest, NotificationsWhileMessageBoxIsOpen)
{
    CMessageBox::SetAutoAnswer(false);
    CMainDlg dlg;
    CDialog::SetMainWindow(&dlg);
    dlg.show();
    QString strCounterBehindBox;
    QStringList lstLogBehindBox;
    OnModal<QMessageBox>([&](QMessageBox* pBox) {
        PostFromThread(dlg, {{WM_CONNECTION_COUNT, 1, nullptr}, {WM_REQUEST_LOGGED, 0, "http://behind/"}});
        strCounterBehindBox = Counter(dlg);
        lstLogBehindBox = Log(dlg);
        pBox->button(QMessageBox::Ok)->click();
    });
    PostFromThread(dlg, {{WM_LISTEN_FAILED, 0, nullptr}});
    ASSERT_EQ(strCounterBehindBox, QStringLiteral("1"));
    ASSERT_EQ(lstLogBehindBox, QStringList{"http://behind/"});
    ASSERT_TRUE(WaitUntil([&] { return dlg.IsEnded(); }));
    CDialog::SetMainWindow(nullptr);
}

// While the About box is open the counter and the log go on changing behind it.
TEST_F(MainWindowTest, NotificationsWhileAboutBoxIsOpen)
{
    CMainDlg dlg;
    CDialog::SetMainWindow(&dlg);
    dlg.show();
    QString strCounterBehindBox;
    OnModal<CAboutDlg>([&](CAboutDlg* pAbout) {
        PostFromThread(dlg, {{WM_CONNECTION_COUNT, 1, nullptr}, {WM_CONNECTION_COUNT, 1, nullptr}});
        strCounterBehindBox = Counter(dlg);
        QTest::keyClick(pAbout->GetDlgItem(IDOK), Qt::Key_Escape);
    });
    dlg.OnSysCommand(IDM_ABOUTBOX, 0);
    ASSERT_EQ(strCounterBehindBox, QStringLiteral("2"));
    CDialog::SetMainWindow(nullptr);
}

// One client thread per accepted socket: the browser's end gets an answer and the connection ends.
TEST_F(MainWindowTest, ClientAcceptedStartsAThread)
{
    CMainDlg dlg;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const char REQUEST[] = "DELETE http://127.0.0.1/ HTTP/1.0\r\n\r\n";
    ASSERT_EQ(write(fds[0], REQUEST, sizeof REQUEST - 1), ssize_t(sizeof REQUEST - 1));
    dlg.PostNotification(WM_CLIENT_ACCEPTED, 0, AcceptedSocket{COwnedSocket(fds[1])});
    QCoreApplication::sendPostedEvents(&dlg);

    QByteArray answer;
    for (;;) {
        pollfd pfd = {fds[0], POLLIN, 0};
        ASSERT_TRUE(poll(&pfd, 1, SOCKET_WAIT_MS) == 1) << "no answer from a client thread";
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        answer.append(buf, n);
    }
    close(fds[0]);
    ASSERT_TRUE(answer.contains("<HTML>")) << answer.constData(); // a refused request gets its error page
    // A thread was started for it but the request was refused: nothing to log.
    QCoreApplication::sendPostedEvents(&dlg);
    ASSERT_TRUE(Log(dlg).isEmpty());
    ASSERT_EQ(dlg.m_nConnections, 0u);
}

// A network thread's message box is shown on the window's thread, and the thread waits until the
// user has closed it.
TEST_F(MainWindowTest, ShowMessageAndWaitBlocksTheCaller)
{
    CMessageBox::SetAutoAnswer(false);
    CMainDlg dlg;
    std::atomic<bool> bReturned = false;
    QString strShown;
    bool bWaitedWhileOpen = false;
    OnModal<QMessageBox>([&](QMessageBox* pBox) {
        strShown = pBox->text();
        QTest::qWait(20);
        bWaitedWhileOpen = !bReturned;
        pBox->button(QMessageBox::Ok)->click();
    });
    std::jthread network([&] {
        dlg.ShowMessageAndWait("Cannot send the request on");
        bReturned = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return bReturned.load(); }));
    ASSERT_EQ(strShown, QStringLiteral("Cannot send the request on"));
    ASSERT_TRUE(bWaitedWhileOpen);
}

// After the run: posts are refused (their payloads free themselves), what was queued is dropped, and
// no box appears.
TEST_F(MainWindowTest, ClosedLink)
{
    CMainDlg dlg;
    dlg.UpdateData(FALSE);
    ASSERT_TRUE(dlg.PostNotification(WM_CONNECTION_COUNT, 1, NoPayload()));
    ASSERT_TRUE(dlg.PostNotification(WM_LISTEN_FAILED, 0, NoPayload()));
    ASSERT_TRUE(dlg.PostNotification(WM_REQUEST_LOGGED, 0, HeapText("http://queued/")));
    dlg.CloseLink();
    ASSERT_TRUE(!dlg.PostNotification(WM_CONNECTION_COUNT, 1, NoPayload()));
    std::jthread network([&] { dlg.ShowMessageAndWait("late"); });
    network.join();
    QCoreApplication::sendPostedEvents(&dlg);
    QCoreApplication::processEvents();
    ASSERT_EQ(Counter(dlg), QStringLiteral("0"));
    ASSERT_TRUE(Log(dlg).isEmpty());
    ASSERT_TRUE(CMessageBox::Shown().empty());
    ASSERT_TRUE(!CDialog::QuitRequest().has_value());
}

// Quit, Enter on the log and Esc end the run; Enter on Clear presses Clear.
TEST_F(MainWindowTest, EndingKeys)
{
    struct Row
    {
        const char* pszName;
        int focus;
        int key;
        int endCode; // 0: still running
    };
    const Row ROWS[] = {
        {"Enter on Quit", IDOK, int(Qt::Key_Return), IDOK},
        {"Enter on the log", IDC_REQUEST_LIST, int(Qt::Key_Return), IDOK},
        {"Enter on Clear", IDC_CLEAR, int(Qt::Key_Return), 0},
        {"Esc", IDC_REQUEST_LIST, int(Qt::Key_Escape), IDCANCEL},
    };
    EachRow(ROWS, [&](const Row& row) {
        CMainDlg dlg;
        dlg.UpdateData(FALSE); // the counter shows "0", as after the start-up
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
        NotificationPayload kept = HeapText("http://kept/");
        dlg.OnRequestLogged(0, kept);
        dlg.GetDlgItem(row.focus)->setFocus();
        QTest::keyClick(dlg.GetDlgItem(row.focus), Qt::Key(row.key));
        ASSERT_EQ(dlg.IsEnded() ? dlg.result() : 0, row.endCode);
        ASSERT_EQ(Log(dlg).isEmpty(), row.focus == IDC_CLEAR);
    });
}
