// The main window: its start-up, the four notifications (posted from other threads, handled in order,
// also while a modal box is open), the request log's extent, Clear, and the end of its link.
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "core/Notifications.h"
#include "core/Socket.h"
#include "tests/ui/ModalHelper.h"
#include "tests/ui/UiTestMain.h"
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
    const char* pszUrl; // WM_REQUEST_LOGGED: the text, or null for an lParam of 0
};

LPARAM HeapText(const char* pszText)
{
    if (pszText == nullptr)
        return 0;
    char* pszCopy = new char[std::strlen(pszText) + 1];
    std::strcpy(pszCopy, pszText);
    return reinterpret_cast<LPARAM>(pszCopy);
}

// Posts from a thread of its own, as the network threads do, then lets the window handle what was posted.
void PostFromThread(CMainDlg& dlg, const QList<Note>& lstNotes)
{
    std::jthread poster([&dlg, lstNotes] {
        for (const Note& note : lstNotes) {
            const LPARAM lParam = note.nMessage == WM_REQUEST_LOGGED ? HeapText(note.pszUrl) : 0;
            dlg.PostNotification(note.nMessage, note.wParam, lParam);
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

class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        CMessageBox::ClearShown();
        CMessageBox::SetAutoAnswer(true);
        CDialog::SetMainWindow(nullptr);
        CDialog::ResetQuitRequest();
    }

    // The start-up empties whatever the settings held, and the window opens with "0", an empty log and
    // the focus on Quit.
    void startUpResets()
    {
        auto* pDlg = new CMainDlg;
        pDlg->Apply("old.gwk", TRUE, {"IMG SRC"}, {"ads."});
        pDlg->OnRequestLogged(0, HeapText("http://old/"));
        WhenModal<CStartDlg>([](CStartDlg* pStart) {
            pStart->DlgItem<QLineEdit>(IDC_LISTEN_PORT)->setText(QStringLiteral("0"));
            pStart->DlgItem<QPushButton>(IDOK)->click();
        });
        QCOMPARE(pDlg->InitDialog(), TRUE);
        pDlg->show();
        QVERIFY(QTest::qWaitForWindowActive(pDlg));
        QCOMPARE(pDlg->m_strConfigFile, std::string());
        QVERIFY(pDlg->Hosts()->empty());
        QVERIFY(pDlg->Filter()->m_lstTags.empty());
        QCOMPARE(pDlg->Filter()->m_bTextOnly, FALSE);
        QCOMPARE(pDlg->m_bUseProxy, FALSE);
        QVERIFY(Log(*pDlg).isEmpty());
        QCOMPARE(Counter(*pDlg), QStringLiteral("0"));
        QCOMPARE(QApplication::focusWidget(), pDlg->GetDlgItem(IDOK));
        QVERIFY(!CDialog::QuitRequest().has_value());
        pDlg->CloseLink();
        pDlg->hide();
    }

    // Esc in the start dialog: the quit request with -1 ends the window's run; nothing was copied.
    void cancelledStart()
    {
        auto* pDlg = new CMainDlg;
        CDialog::SetMainWindow(pDlg);
        WhenModal<CStartDlg>([](CStartDlg* pStart) {
            pStart->DlgItem<QLineEdit>(IDC_LISTEN_PORT)->setText(QStringLiteral("3128"));
            QTest::keyClick(pStart->GetDlgItem(IDC_LISTEN_PORT), Qt::Key_Escape);
        });
        QCOMPARE(pDlg->DoModal(), -1);
        QCOMPARE(CDialog::QuitRequest().value_or(0), -1);
        QCOMPARE(pDlg->m_nListenPort, 0u);
        CDialog::SetMainWindow(nullptr);
        delete pDlg; // no listener was started: nothing else holds the window
    }

    void copyStartAnswers_data()
    {
        QTest::addColumn<int>("behindProxy");
        QTest::addColumn<int>("localhost");
        QTest::addColumn<QList<int>>("octets");
        QTest::addColumn<int>("useProxy");
        QTest::addColumn<QString>("proxyAddr");
        QTest::addColumn<uint>("proxyPort");
        const QList<int> ADDRESS = {10, 0, 0, 138};
        QTest::newRow("no upstream proxy: address and port stay 0") << 0 << 1 << ADDRESS << 0 << "0.0.0.0" << 0u;
        QTest::newRow("upstream proxy by address") << 1 << 0 << ADDRESS << 1 << "10.0.0.138" << 3128u;
        QTest::newRow("Localhost wins over the fields") << 1 << 1 << ADDRESS << 1 << "0.0.0.0" << 3128u;
        QTest::newRow("0.0.0.0 means this host") << 1 << 0 << QList<int>{0, 0, 0, 0} << 1 << "0.0.0.0" << 3128u;
    }
    void copyStartAnswers()
    {
        QFETCH(int, behindProxy);
        QFETCH(int, localhost);
        QFETCH(QList<int>, octets);
        QFETCH(int, useProxy);
        QFETCH(QString, proxyAddr);
        QFETCH(uint, proxyPort);
        CStartDlg start;
        start.m_nLocalPort = 8081;
        start.m_nNextProxyPort = 3128;
        start.m_bBehindProxy = behindProxy;
        start.m_bLocalhost = localhost;
        for (int i = 0; i < 4; ++i)
            start.m_byProxyIP[i] = static_cast<BYTE>(octets[i]);
        CMainDlg dlg;
        dlg.CopyStartAnswers(start);
        QCOMPARE(dlg.m_nListenPort, 8081u);
        QCOMPARE(dlg.m_bUseProxy, useProxy);
        in_addr addr;
        addr.s_addr = dlg.m_dwProxyAddr;
        QCOMPARE(QString::fromLatin1(inet_ntoa(addr)), proxyAddr);
        QCOMPARE(dlg.m_nProxyPort, proxyPort);
    }

    void notifications_data()
    {
        QTest::addColumn<QList<Note>>("notes");
        QTest::addColumn<QString>("counter");
        QTest::addColumn<QStringList>("log"); // newest first
        const UINT C = WM_CONNECTION_COUNT;
        const UINT L = WM_REQUEST_LOGGED;
        QTest::newRow("nothing") << QList<Note>{} << "0" << QStringList{};
        QTest::newRow("two up, one down")
            << QList<Note>{{C, 1, nullptr}, {C, 1, nullptr}, {C, 0, nullptr}} << "1" << QStringList{};
        QTest::newRow("down at 0 stays 0") << QList<Note>{{C, 0, nullptr}} << "0" << QStringList{};
        QTest::newRow("down at 0, then up") << QList<Note>{{C, 0, nullptr}, {C, 1, nullptr}} << "1" << QStringList{};
        QTest::newRow("any non-zero wParam counts up") << QList<Note>{{C, 7, nullptr}} << "1" << QStringList{};
        QTest::newRow("three URLs, newest first")
            << QList<Note>{{L, 0, "http://a/1"}, {L, 0, "http://b/2"}, {L, 0, "http://c/3"}} << "0"
            << QStringList{"http://c/3", "http://b/2", "http://a/1"};
        QTest::newRow("no text is ignored")
            << QList<Note>{{L, 0, "http://a/"}, {L, 0, nullptr}} << "0" << QStringList{"http://a/"};
        QTest::newRow("unknown messages are ignored") << QList<Note>{{WM_USER + 1, 1, nullptr}} << "0" << QStringList{};
    }
    void notifications()
    {
        QFETCH(QList<Note>, notes);
        QFETCH(QString, counter);
        QFETCH(QStringList, log);
        CMainDlg dlg;
        dlg.UpdateData(FALSE);
        PostFromThread(dlg, notes);
        QCOMPARE(Counter(dlg), counter);
        QCOMPARE(Log(dlg), log);
    }

    // The extent is the widest entry since the last Clear: it only grows, and Clear sets it to 0.
    void logExtent()
    {
        CMainDlg dlg;
        const char* WIDE = "http://example.org/a/rather/long/path/to/something.html";
        const char* NARROW = "http://x/";
        PostFromThread(dlg, {{WM_REQUEST_LOGGED, 0, NARROW}});
        QCOMPARE(dlg.m_lbRequests->HorizontalExtent(), TextWidth(dlg, NARROW));
        PostFromThread(dlg, {{WM_REQUEST_LOGGED, 0, WIDE}, {WM_REQUEST_LOGGED, 0, NARROW}});
        QCOMPARE(dlg.m_lbRequests->HorizontalExtent(), TextWidth(dlg, WIDE));
        PostFromThread(dlg, {{WM_CONNECTION_COUNT, 1, nullptr}});

        QTest::mouseClick(dlg.GetDlgItem(IDC_CLEAR), Qt::LeftButton);
        QCOMPARE(dlg.m_lbRequests->HorizontalExtent(), 0);
        QVERIFY(Log(dlg).isEmpty());
        QCOMPARE(Counter(dlg), QStringLiteral("1")); // Clear leaves the counter alone
        PostFromThread(dlg, {{WM_REQUEST_LOGGED, 0, NARROW}});
        QCOMPARE(dlg.m_lbRequests->HorizontalExtent(), TextWidth(dlg, NARROW));
    }

    // The connection error, then the quit request with -1, which ends the window's run.
    void listenFailed()
    {
        CMainDlg dlg;
        CDialog::SetMainWindow(&dlg);
        PostFromThread(dlg, {{WM_LISTEN_FAILED, 0, nullptr}});
        QCOMPARE(CMessageBox::Shown().size(), size_t(1));
        QCOMPARE(CMessageBox::Shown()[0].strText,
                 QStringLiteral("CONNECTION ERROR\nTry Another port and check your connections!"));
        QCOMPARE(CMessageBox::Shown()[0].strCaption, QStringLiteral("ui_main_window_test"));
        QCOMPARE(CDialog::QuitRequest().value_or(0), -1);
        QTRY_VERIFY(dlg.IsEnded());
        QCOMPARE(dlg.result(), -1);
        CDialog::SetMainWindow(nullptr);
    }

    // While the connection error (a real box) is open, notifications posted after it are handled.
    void notificationsWhileMessageBoxIsOpen()
    {
        CMessageBox::SetAutoAnswer(false);
        CMainDlg dlg;
        CDialog::SetMainWindow(&dlg);
        dlg.show();
        QString strCounterBehindBox;
        QStringList lstLogBehindBox;
        WhenModal<QMessageBox>([&](QMessageBox* pBox) {
            PostFromThread(dlg, {{WM_CONNECTION_COUNT, 1, nullptr}, {WM_REQUEST_LOGGED, 0, "http://behind/"}});
            strCounterBehindBox = Counter(dlg);
            lstLogBehindBox = Log(dlg);
            pBox->button(QMessageBox::Ok)->click();
        });
        PostFromThread(dlg, {{WM_LISTEN_FAILED, 0, nullptr}});
        QCOMPARE(strCounterBehindBox, QStringLiteral("1"));
        QCOMPARE(lstLogBehindBox, QStringList{"http://behind/"});
        QTRY_VERIFY(dlg.IsEnded());
        CDialog::SetMainWindow(nullptr);
    }

    // While the About box is open the counter and the log go on changing behind it.
    void notificationsWhileAboutBoxIsOpen()
    {
        CMainDlg dlg;
        CDialog::SetMainWindow(&dlg);
        dlg.show();
        QString strCounterBehindBox;
        WhenModal<CAboutDlg>([&](CAboutDlg* pAbout) {
            PostFromThread(dlg, {{WM_CONNECTION_COUNT, 1, nullptr}, {WM_CONNECTION_COUNT, 1, nullptr}});
            strCounterBehindBox = Counter(dlg);
            QTest::keyClick(pAbout->GetDlgItem(IDOK), Qt::Key_Escape);
        });
        dlg.OnSysCommand(IDM_ABOUTBOX, 0);
        QCOMPARE(strCounterBehindBox, QStringLiteral("2"));
        CDialog::SetMainWindow(nullptr);
    }

    // One client thread per accepted socket: the browser's end gets an answer and the connection ends.
    void clientAcceptedStartsAThread()
    {
        CMainDlg dlg;
        int fds[2];
        QCOMPARE(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        const char REQUEST[] = "DELETE http://127.0.0.1/ HTTP/1.0\r\n\r\n";
        QCOMPARE(write(fds[0], REQUEST, sizeof REQUEST - 1), ssize_t(sizeof REQUEST - 1));
        dlg.PostNotification(WM_CLIENT_ACCEPTED, 0, reinterpret_cast<LPARAM>(new SOCKET(fds[1])));
        QCoreApplication::sendPostedEvents(&dlg);

        QByteArray answer;
        for (;;) {
            pollfd pfd = {fds[0], POLLIN, 0};
            QVERIFY2(poll(&pfd, 1, SOCKET_WAIT_MS) == 1, "no answer from a client thread");
            char buf[4096];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            answer.append(buf, n);
        }
        close(fds[0]);
        QVERIFY2(answer.contains("<HTML>"), answer.constData()); // a refused request gets its error page
        // A thread was started for it but the request was refused: nothing to log.
        QCoreApplication::sendPostedEvents(&dlg);
        QVERIFY(Log(dlg).isEmpty());
        QCOMPARE(dlg.m_nConnections, 0u);
    }

    // A network thread's message box is shown on the window's thread, and the thread waits until the
    // user has closed it.
    void showMessageAndWaitBlocksTheCaller()
    {
        CMessageBox::SetAutoAnswer(false);
        CMainDlg dlg;
        std::atomic<bool> bReturned = false;
        QString strShown;
        bool bWaitedWhileOpen = false;
        WhenModal<QMessageBox>([&](QMessageBox* pBox) {
            strShown = pBox->text();
            QTest::qWait(20);
            bWaitedWhileOpen = !bReturned;
            pBox->button(QMessageBox::Ok)->click();
        });
        std::jthread network([&] {
            dlg.ShowMessageAndWait("Cannot send the request on");
            bReturned = true;
        });
        QTRY_VERIFY(bReturned);
        QCOMPARE(strShown, QStringLiteral("Cannot send the request on"));
        QVERIFY(bWaitedWhileOpen);
    }

    // After the run: posts are refused (the poster keeps its payload), what was queued is dropped, and
    // no box appears.
    void closedLink()
    {
        CMainDlg dlg;
        dlg.UpdateData(FALSE);
        QVERIFY(dlg.PostNotification(WM_CONNECTION_COUNT, 1, 0));
        QVERIFY(dlg.PostNotification(WM_LISTEN_FAILED, 0, 0));
        QVERIFY(dlg.PostNotification(WM_REQUEST_LOGGED, 0, HeapText("http://queued/")));
        dlg.CloseLink();
        QVERIFY(!dlg.PostNotification(WM_CONNECTION_COUNT, 1, 0));
        std::jthread network([&] { dlg.ShowMessageAndWait("late"); });
        network.join();
        QCoreApplication::sendPostedEvents(&dlg);
        QCoreApplication::processEvents();
        QCOMPARE(Counter(dlg), QStringLiteral("0"));
        QVERIFY(Log(dlg).isEmpty());
        QVERIFY(CMessageBox::Shown().empty());
        QVERIFY(!CDialog::QuitRequest().has_value());
    }

    // Quit, Enter on the log and Esc end the run; Enter on Clear presses Clear.
    void endingKeys_data()
    {
        QTest::addColumn<int>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("endCode"); // 0: still running
        QTest::newRow("Enter on Quit") << IDOK << int(Qt::Key_Return) << IDOK;
        QTest::newRow("Enter on the log") << IDC_REQUEST_LIST << int(Qt::Key_Return) << IDOK;
        QTest::newRow("Enter on Clear") << IDC_CLEAR << int(Qt::Key_Return) << 0;
        QTest::newRow("Esc") << IDC_REQUEST_LIST << int(Qt::Key_Escape) << IDCANCEL;
    }
    void endingKeys()
    {
        QFETCH(int, focus);
        QFETCH(int, key);
        QFETCH(int, endCode);
        CMainDlg dlg;
        dlg.UpdateData(FALSE); // the counter shows "0", as after the start-up
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        dlg.OnRequestLogged(0, HeapText("http://kept/"));
        dlg.GetDlgItem(focus)->setFocus();
        QTest::keyClick(dlg.GetDlgItem(focus), Qt::Key(key));
        QCOMPARE(dlg.IsEnded() ? dlg.result() : 0, endCode);
        QCOMPARE(Log(dlg).isEmpty(), focus == IDC_CLEAR);
    }
};

PROXY_UI_TEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
