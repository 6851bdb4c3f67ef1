// The whole program in this process, as main() runs it: the start dialog is answered, the listener
// serves a real client (curl through the proxy) fetching a page from a server of the test's own on
// loopback, and the main window counts the connection and logs the URL. Also the two ways the program
// ends with -1. Every wait is bounded; all sockets are on 127.0.0.1.
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "core/settings/Notifications.h"
#include "tests/support/FreePort.h"
#include "tests/ui/ModalDriver.h"
#include "tests/ui/ProgramContext.h"
#include "tests/ui/UiTest.h"
#include "ui/FilterApp.h"
#include "ui/MainDlg.h"
#include "ui/MessageBox.h"
#include "ui/RequestLogModel.h"
#include "ui/StartDlg.h"
#include "ui/res/resource.h"

namespace {

constexpr int WAIT_MS = 15000;
constexpr const char* BODY = "served through the proxy\n";

int ListeningSocket(unsigned short* pnPort)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof addr;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 8) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0) {
        if (s >= 0)
            close(s);
        return -1;
    }
    *pnPort = ntohs(addr.sin_port);
    return s;
}

bool CanConnect(unsigned short nPort)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bConnected = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(s);
    return bConnected;
}

// An origin server for one request: it sends the head at once and the body only when released, so
// that the test can see the connection counted while it is open.
class COriginServer
{
public:
    COriginServer() : m_sListen(ListeningSocket(&m_nPort)) {}
    ~COriginServer()
    {
        Release();
        if (m_thread.joinable())
            m_thread.join();
        if (m_sListen >= 0)
            close(m_sListen);
    }

    unsigned short Port() const { return m_nPort; }
    void Start()
    {
        m_thread = std::thread([this] { Serve(); });
    }
    void Release() { m_bRelease = true; }
    QByteArray Request() const { return m_request; } // after the connection has ended

private:
    void Serve()
    {
        pollfd pfd = {m_sListen, POLLIN, 0};
        if (poll(&pfd, 1, WAIT_MS) != 1)
            return;
        const int s = accept(m_sListen, nullptr, nullptr);
        if (s < 0)
            return;
        char buf[2048];
        while (!m_request.contains("\r\n\r\n")) {
            pollfd in = {s, POLLIN, 0};
            if (poll(&in, 1, WAIT_MS) != 1)
                break;
            const ssize_t n = recv(s, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            m_request.append(buf, n);
        }
        const QByteArray head = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
        send(s, head.constData(), head.size(), MSG_NOSIGNAL);
        for (int i = 0; i < WAIT_MS / 10 && !m_bRelease; ++i)
            usleep(10 * 1000);
        send(s, BODY, strlen(BODY), MSG_NOSIGNAL);
        close(s);
    }

    unsigned short m_nPort = 0;
    int m_sListen;
    std::thread m_thread;
    std::atomic<bool> m_bRelease = false;
    QByteArray m_request;
};

void AnswerStartDialog(unsigned short nPort, bool bConfirm)
{
    OnModal<CStartDlg>([nPort, bConfirm](CStartDlg* pStart) {
        pStart->DlgItem<QLineEdit>(IDC_LISTEN_PORT)->setText(QString::number(nPort));
        QTest::keyClick(pStart->GetDlgItem(IDC_LISTEN_PORT), bConfirm ? Qt::Key_Return : Qt::Key_Escape);
    });
}

QString Counter(CMainDlg* pDlg)
{
    return pDlg->DlgItem<QLineEdit>(IDC_ACTIVE_CONNECTIONS)->text();
}

} // namespace

class AppTest : public UiTest
{
protected:
    void SetUp() override
    {
        CMessageBox::ClearShown();
        CMessageBox::SetAutoAnswer(true);
        CDialog::ResetQuitRequest();
        // Should a run wait for something that never comes, its dialogs are ended so that the test
        // fails on its checks instead of hanging.
        m_watchdog.setSingleShot(true);
        m_watchdog.callOnTimeout([] {
            while (auto* pDlg = qobject_cast<CDialog*>(QApplication::activeModalWidget()))
                pDlg->EndDialog(IDCANCEL);
        });
        m_watchdog.start(4 * WAIT_MS);
    }
    void TearDown() override
    {
        m_watchdog.stop();
        m_watchdog.disconnect();
    }

    QTimer m_watchdog;
};

TEST_F(AppTest, ServesABrowserAndShowsIt)
{
    COriginServer origin;
    ASSERT_TRUE(origin.Port() != 0);
    origin.Start();
    const CHeldPort held(CHeldPort::Use::ForListen);
    const unsigned short nProxyPort = held.Port();
    AnswerStartDialog(nProxyPort, true);

    // Everything below runs inside the main window's run, started by InitInstance.
    QString strCounterWhileOpen, strCounterAfter, strTopEntry, strCurlOut;
    int nCurlExit = -2;
    OnModal<CMainDlg>(
        [&](CMainDlg* pDlg) {
            QProcess curl;
            curl.start(QStringLiteral("curl"), {"--http1.0", "--silent", "--show-error", "--max-time", "20", "-x",
                                                QStringLiteral("127.0.0.1:%1").arg(nProxyPort),
                                                QStringLiteral("http://127.0.0.1:%1/page.txt").arg(origin.Port())});
            (void)QTest::qWaitFor([&] { return Counter(pDlg) == QLatin1String("1"); }, WAIT_MS);
            strCounterWhileOpen = Counter(pDlg);
            origin.Release();
            (void)QTest::qWaitFor([&] { return curl.state() == QProcess::NotRunning; }, WAIT_MS);
            if (!curl.waitForFinished(WAIT_MS))
                curl.kill();
            nCurlExit = curl.exitCode();
            strCurlOut = QString::fromUtf8(curl.readAllStandardOutput() + curl.readAllStandardError());
            (void)QTest::qWaitFor([&] { return Counter(pDlg) == QLatin1String("0"); }, WAIT_MS);
            strCounterAfter = Counter(pDlg);
            if (pDlg->RequestLog().rowCount() > 0)
                strTopEntry = pDlg->RequestLog().Entry(0);
            pDlg->DlgItem<QPushButton>(IDOK)->click();
        },
        WAIT_MS);

    CFilterApp app;
    ASSERT_EQ(app.InitInstance(ProgramContext()), FALSE);
    ASSERT_EQ(app.ExitCode(), 0);
    ASSERT_TRUE(app.MainWindow() != nullptr);
    ASSERT_EQ(app.MainWindow()->Context().Startup()->m_nListenPort, nProxyPort);
    ASSERT_EQ(strCounterWhileOpen, QStringLiteral("1"));
    ASSERT_EQ(nCurlExit, 0);
    ASSERT_EQ(strCurlOut, QString::fromLatin1(BODY));
    ASSERT_EQ(strCounterAfter, QStringLiteral("0"));
    ASSERT_EQ(strTopEntry, QStringLiteral("http://127.0.0.1/page.txt"));
    // Direct to the server: the request line is reduced to the path.
    ASSERT_TRUE(origin.Request().startsWith("GET /page.txt HTTP/1.0\r\n")) << origin.Request().constData();
}

// Esc in the start dialog: exit code -1 and no listener on the port typed in.
TEST_F(AppTest, CancelledStartEndsWithMinusOne)
{
    // Held so that nobody else listens there, yet the program could, were it to start anyway.
    const CHeldPort held(CHeldPort::Use::ForListen);
    const unsigned short nPort = held.Port();
    AnswerStartDialog(nPort, false);
    CFilterApp app;
    app.InitInstance(ProgramContext());
    ASSERT_EQ(app.ExitCode(), -1);
    ASSERT_TRUE(!CanConnect(nPort));
}

// A port in use: the connection error, then exit code -1; a late failure is never shown.
TEST_F(AppTest, PortInUseEndsWithMinusOne)
{
    unsigned short nPort = 0;
    const int sBusy = ListeningSocket(&nPort);
    ASSERT_TRUE(sBusy >= 0);
    AnswerStartDialog(nPort, true);
    CFilterApp app;
    app.InitInstance(ProgramContext());
    close(sBusy);
    ASSERT_EQ(app.ExitCode(), -1);
    ASSERT_EQ(CMessageBox::Shown().size(), size_t(1));
    ASSERT_EQ(CMessageBox::Shown()[0].strText,
              QStringLiteral("CONNECTION ERROR\nTry Another port and check your connections!"));
    // The run is over: a listener failing now could not reach the user.
    ASSERT_TRUE(!app.MainWindow()->PostNotification(WM_LISTEN_FAILED, 0, NoPayload()));
    app.MainWindow()->ShowMessageAndWait("late");
    ASSERT_EQ(CMessageBox::Shown().size(), size_t(1));
}
