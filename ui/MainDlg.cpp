// The main window's start-up, its notifications and its commands.
//
// Ending: when the window's run is over the program ends the process at once (see main.cpp) without
// stopping the listener or the client threads; they may be blocked in accept or recv for a long time.
// They read the settings through the core's context, which main never destroys, and post through this
// window's link, which CloseLink turns off first: from then on a network thread's post is refused (its
// payload frees itself) and no message box can appear, so a late connection error of a listener whose
// wait fails is never shown.
#include "ui/MainDlg.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QPushButton>
#include <QShortcut>
#include <QThread>
#include <QWindow>
#include <csignal>
#include <cstdio>

#include "config/ConfigFile.h"
#include "config/StartFile.h"
#include "core/desktop/SystemProxy.h"
#include "core/net/Socket.h"
#include "core/session/ClientThread.h"
#include "core/session/ProxyThread.h"
#include "core/settings/Notifications.h"
#include "core/tls/HttpsInterception.h"
#include "core/tls/LocalCa.h"
#include "core/tls/TrustStore.h"
#include "strings/StringTable.h"
#include "ui/AboutDlg.h"
#include "ui/DataExchange.h"
#include "ui/DialogBuilder.h"
#include "ui/MessageBox.h"
#include "ui/ProgramIcon.h"
#include "ui/RequestLogModel.h"
#include "ui/RequestLogView.h"
#include "ui/SettingsDlg.h"
#include "ui/StartDlg.h"
#include "ui/SystemMenu.h"
#include "ui/res/DialogTemplates.h"
#include "ui/res/resource.h"

namespace {

constexpr UINT SYSTEM_COMMAND_MASK = 0xFFF0;

class CNotificationEvent : public QEvent
{
public:
    CNotificationEvent(UINT nMessage, WPARAM wParam, NotificationPayload payload)
        : QEvent(EventType()), m_nMessage(nMessage), m_wParam(wParam), m_payload(std::move(payload))
    {}

    static QEvent::Type EventType()
    {
        static const auto TYPE = static_cast<QEvent::Type>(QEvent::registerEventType());
        return TYPE;
    }

    UINT m_nMessage;
    WPARAM m_wParam;
    NotificationPayload m_payload; // freed with the event, also when the queue drops it unhandled
};

QWidget* MakeLogView(const ControlTemplate& ctrl, QWidget* pParent)
{
    return ctrl.nId == IDC_REQUEST_LIST ? new CRequestLogView(pParent) : nullptr;
}

// A write to a connection the browser has closed must fail with an error, not end the process.
bool StartSocketLayer()
{
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    return sigaction(SIGPIPE, &action, nullptr) == 0;
}

} // namespace

CMainDlg::CMainDlg(QWidget* pParent) : CMainDlg(std::make_unique<CProxyContext>(), nullptr, pParent) {}

CMainDlg::CMainDlg(CProxyContext& context, QWidget* pParent) : CMainDlg(nullptr, &context, pParent) {}

CMainDlg::CMainDlg(std::unique_ptr<CProxyContext> spOwn, CProxyContext* pContext, QWidget* pParent)
    : CDialog(MainDialogTemplate(), pParent, MakeLogView), m_spOwnContext(std::move(spOwn)),
      m_context(pContext != nullptr ? *pContext : *m_spOwnContext), m_pLogModel(new CRequestLogModel(this)),
      m_pSystemMenu(new CSystemMenu(this, [this](UINT nCommand) { OnSysCommand(nCommand, 0); }))
{
    m_lbRequests = DlgItem<CRequestLogView>(IDC_REQUEST_LIST);
    m_lbRequests->setModel(m_pLogModel);
    // Closing goes through Quit or Esc; the window manager is asked for no close button, and a close
    // request that still comes goes through OnClose.
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    setWindowIcon(ProgramIcon());
    OnClicked(IDC_CLEAR, &CMainDlg::OnClear);
    OnClicked(IDC_SETTINGS, &CMainDlg::OnSettings);
    auto* pAltSpace = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    connect(pAltSpace, &QShortcut::activated, this, [this] { m_pSystemMenu->Popup(mapToGlobal(QPoint(0, 0))); });
    // Window managers commonly keep Alt+Space for their own window menu, which lacks our About item; F1
    // reaches the About box whatever the window manager takes.
    auto* pHelp = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(pHelp, &QShortcut::activated, this, [this] { OnSysCommand(IDM_ABOUTBOX, 0); });
}

CMainDlg::~CMainDlg() = default;

BOOL CMainDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetUpSystemMenu();
    setWindowIcon(ProgramIcon());

    // Without sockets the window still opens, with Settings, Clear, About and Quit, but serves nothing.
    if (!StartSocketLayer())
        return TRUE;

    m_context.Reset();
    m_strConfigFile.clear();
    m_pLogModel->Clear();
    SetLogNotice(m_strLogNotice);
    OfferTrust();

    CStartDlg dlg;
    if (dlg.DoModal() != IDOK) {
        CDialog::PostQuitMessage(-1);
        return TRUE;
    }
    CopyStartAnswers(dlg);
    // The rules are in force before the first request can arrive.
    LoadStartConfig();
    // Before the listener, so before any client thread can post.
    m_context.SetWindow(GetSafeHwnd());

    const UINT nPort = m_context.Startup()->m_nListenPort;
    auto* pListener = new CProxyThread(GetSafeHwnd(), nPort, m_context.Mode());
    if (!pListener->CreateThread()) {
        // Nothing would ever be served: end the way a listener that cannot listen ends.
        delete pListener;
        PostNotification(WM_LISTEN_FAILED, 0, NoPayload());
        return TRUE;
    }
    // A port typed in is the port the browsers are to use: the listener tells only of one it chose (port
    // 0), and one it cannot listen on ends the program, which puts the desktop's settings back then.
    if (nPort != 0)
        OnPortKnown(nPort);
    return TRUE;
}

std::optional<BrowsersModeExtras> CMainDlg::SettingsExtras() const
{
    if (!m_context.Mode().IsCurrentBrowsers())
        return std::nullopt;
    const std::string strConfigHome = UserFolders::FromEnvironment().ConfigHome();
    return BrowsersModeExtras{strConfigHome.empty() ? std::string() : strConfigHome + "/glimmerwhisk",
                              m_context.Startup()->m_spHttps};
}

void CMainDlg::OfferTrust()
{
    const std::shared_ptr<CHttpsInterception>& spHttps = m_context.Startup()->m_spHttps;
    if (!spHttps || m_strLogNotice != UntrustedCaNotice() || m_btnTrust != nullptr)
        return;
    if (!m_trust.fnTrust)
        m_trust.fnTrust = [] { return TrustLocalCa(UserFolders::FromEnvironment()); };
    if (!m_trust.fnTrusted) {
        m_trust.fnTrusted = [strFingerprint = CertificateFingerprint(spHttps->Ca().pCert.get())] {
            return AnyStoreTrusts(UserFolders::FromEnvironment(), strFingerprint);
        };
    }
    // In the counter's frame, at its right: beside the notice, away from the buttons that were always there.
    m_btnTrust = new QPushButton(QStringLiteral("&Trust now"), this);
    m_btnTrust->setObjectName(QStringLiteral("TrustNow"));
    m_btnTrust->setGeometry(MapDialogRect(QRect(200, 11, 58, 15), BaseUnits()));
    m_btnTrust->setToolTip(QStringLiteral("Import the local certificate authority into Chromium's and Firefox's "
                                          "certificates, as glimmerwhisk --trust-ca does"));
    connect(m_btnTrust, &QPushButton::clicked, this, [this] { OnTrustNow(); });
    m_btnTrust->show();
}

void CMainDlg::OnTrustNow()
{
    const TrustOutcome outcome = m_trust.fnTrust();
    if (!outcome.bOk) {
        CMessageBox::Show(QStringLiteral("The browsers could not be made to trust the authority:\n%1")
                              .arg(QString::fromStdString(outcome.strError)),
                          this);
        return;
    }
    ShowTrusted();
}

void CMainDlg::ShowTrusted()
{
    SetLogNotice(QStringLiteral("Trusted. Restart your browsers: they read it only when they start"));
    if (m_btnTrust != nullptr)
        m_btnTrust->hide();
}

void CMainDlg::LoadStartConfig()
{
    std::string strPath = m_strStartConfig;
    const std::optional<BrowsersModeExtras> extras = SettingsExtras();
    if (strPath.empty() && extras && !extras->strStartFolder.empty())
        strPath = ReadStartFile(extras->strStartFolder).value_or(std::string());
    if (strPath.empty())
        return;
    const ConfigReadResult result = ReadConfigFile(strPath);
    if (result.m_status != ConfigReadStatus::Ok) {
        CMessageBox::Show(ConfigReadMessage(result.m_status), this);
        return;
    }
    m_context.Settings().Apply(result.m_nTextOnly.value_or(0) != 0 ? TRUE : FALSE, result.m_lstTags, result.m_lstHosts);
    m_strConfigFile = strPath;
}

void CMainDlg::ShowModeAndAddress(unsigned nPort)
{
    // The launcher starts a browsers' mode; a person who sees only the window must still be able to tell
    // which mode serves them and where to point a browser. The HTTP/1.0 mode keeps the title it always had.
    if (!m_context.Mode().IsCurrentBrowsers())
        return;
    const QString strMode =
        m_context.Startup()->m_spHttps ? QStringLiteral("filtering https") : QStringLiteral("current browsers");
    setWindowTitle(QStringLiteral("Glimmerwhisk: %1 on 127.0.0.1:%2").arg(strMode).arg(nPort));
}

void CMainDlg::OnPortKnown(UINT nPort)
{
    m_nListeningPort = nPort;
    ShowModeAndAddress(nPort);
    m_pSystemMenu->EnableMenuItem(IDM_SYSTEM_PROXY, true);
    if (m_pSystemProxy != nullptr && m_bSystemProxyAtListen && !m_pSystemProxy->IsApplied())
        OnSystemProxy();
}

void CMainDlg::SetUpSystemMenu()
{
    m_pSystemMenu->RemoveMenu(SC_SIZE);
    m_pSystemMenu->RemoveMenu(SC_MAXIMIZE);
    m_pSystemMenu->EnableMenuItem(SC_CLOSE, false);
    const std::string_view strAbout = LoadStringResource(IDS_ABOUTBOX);
    if (!strAbout.empty()) {
        m_pSystemMenu->AppendSeparator();
        m_pSystemMenu->AppendMenu(IDM_ABOUTBOX,
                                  QString::fromUtf8(strAbout.data(), static_cast<qsizetype>(strAbout.size())));
    }
}

void CMainDlg::OfferSystemProxy(CSystemProxy& systemProxy, bool bAtListen)
{
    m_pSystemProxy = &systemProxy;
    m_bSystemProxyAtListen = bAtListen;
    m_pSystemMenu->AppendSeparator();
    m_pSystemMenu->AppendMenu(IDM_SYSTEM_PROXY, QStringLiteral("Be the &Desktop's Proxy"));
    m_pSystemMenu->CheckMenuItem(IDM_SYSTEM_PROXY, systemProxy.IsApplied());
    m_pSystemMenu->EnableMenuItem(IDM_SYSTEM_PROXY, m_nListeningPort != 0);
}

void CMainDlg::OnSystemProxy()
{
    if (m_pSystemProxy == nullptr || m_nListeningPort == 0)
        return;
    const bool bApply = !m_pSystemProxy->IsApplied();
    DesktopOutcome outcome =
        bApply ? m_pSystemProxy->Apply(static_cast<unsigned short>(m_nListeningPort)) : m_pSystemProxy->Restore();
    m_pSystemMenu->CheckMenuItem(IDM_SYSTEM_PROXY, m_pSystemProxy->IsApplied());
    // The terminal keeps every line (what was put back, what the person had changed meanwhile); a box
    // only for a failure, which the person must see to know the browsers are not (or still) pointed here.
    for (const std::string& strNote : outcome.lstNotes)
        std::fprintf(stderr, "glimmerwhisk: %s\n", strNote.c_str());
    if (!outcome.bOk) {
        std::fprintf(stderr, "glimmerwhisk: %s\n", outcome.strError.c_str());
        CMessageBox::Show((bApply ? QStringLiteral("The desktop's proxy settings were not changed:\n")
                                  : QStringLiteral("The desktop's proxy settings were not put back:\n")) +
                              QString::fromStdString(outcome.strError),
                          this);
    }
}

void CMainDlg::CopyStartAnswers(const CStartDlg& dlg)
{
    StartupSettings start;
    start.m_nListenPort = dlg.m_nLocalPort;
    start.m_bUseProxy = dlg.m_bBehindProxy != FALSE ? TRUE : FALSE;
    if (start.m_bUseProxy) {
        start.m_nProxyPort = dlg.m_nNextProxyPort;
        // "Localhost" wins over the address fields, even when they are enabled and filled.
        if (dlg.m_bLocalhost)
            start.m_dwProxyAddr = 0;
        else
            dlg.GetProxyAddress(&start.m_dwProxyAddr);
    }
    m_context.PublishStartup(start);
}

void CMainDlg::SetLogNotice(const QString& strNotice)
{
    m_strLogNotice = strNotice;
    if (strNotice.isEmpty())
        return;
    m_pLogModel->SetNotice(strNotice);
    WidenLogExtent(strNotice);
}

QString UntrustedCaNotice()
{
    // Short enough to be read whole in the log's width: the command is what the person needs.
    return QStringLiteral("Browsers warn on https pages until you run glimmerwhisk --trust-ca");
}

void CMainDlg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Control(pDX, IDC_REQUEST_LIST, m_lbRequests);
    DDX_Text(pDX, IDC_ACTIVE_CONNECTIONS, m_nConnections);
}

bool CMainDlg::PostNotification(UINT nMessage, WPARAM wParam, NotificationPayload payload)
{
    std::lock_guard<std::mutex> lock(m_linkMutex);
    if (!m_bLinkOpen)
        return false;
    QCoreApplication::postEvent(this, new CNotificationEvent(nMessage, wParam, std::move(payload)));
    return true;
}

void CMainDlg::ShowMessageAndWait(const std::string& strText)
{
    auto linkOpen = [this] {
        std::lock_guard<std::mutex> lock(m_linkMutex);
        return m_bLinkOpen;
    };
    // Checked again on the window's thread: the link may close while the request waits in the queue.
    auto show = [this, strText, linkOpen] {
        if (linkOpen())
            CMessageBox::Show(QString::fromStdString(strText), this);
    };
    if (QThread::currentThread() == thread())
        show();
    else if (linkOpen())
        QMetaObject::invokeMethod(this, show, Qt::BlockingQueuedConnection);
}

void CMainDlg::CloseLink()
{
    std::lock_guard<std::mutex> lock(m_linkMutex);
    m_bLinkOpen = false;
}

bool CMainDlg::event(QEvent* pEvent)
{
    // --trust-ca may have been run in a terminal meanwhile: asked again whenever the person comes back.
    if (pEvent->type() == QEvent::WindowActivate && m_btnTrust != nullptr && !m_btnTrust->isHidden() &&
        m_trust.fnTrusted())
        ShowTrusted();
    if (pEvent->type() != CNotificationEvent::EventType())
        return CDialog::event(pEvent);
    auto* pNotification = static_cast<CNotificationEvent*>(pEvent);
    bool bOpen = false;
    {
        std::lock_guard<std::mutex> lock(m_linkMutex);
        bOpen = m_bLinkOpen;
    }
    // Dropped unhandled once the link is closed; the event's payload frees itself either way.
    if (bOpen)
        HandleNotification(pNotification->m_nMessage, pNotification->m_wParam, pNotification->m_payload);
    return true;
}

void CMainDlg::HandleNotification(UINT nMessage, WPARAM wParam, NotificationPayload& payload)
{
    switch (nMessage) {
    case WM_CLIENT_ACCEPTED:
        OnClientAccepted(wParam, payload);
        break;
    case WM_LISTEN_FAILED:
        OnListenFailed(wParam, payload);
        break;
    case WM_LISTENING:
        OnListening(wParam, payload);
        break;
    case WM_CONNECTION_COUNT:
        OnConnectionCount(wParam, payload);
        break;
    case WM_REQUEST_LOGGED:
        OnRequestLogged(wParam, payload);
        break;
    default:
        break;
    }
}

LRESULT CMainDlg::OnClientAccepted(WPARAM, NotificationPayload& payload)
{
    if (auto* pAccepted = std::get_if<AcceptedSocket>(&payload))
        StartClientThread(m_context, std::move(pAccepted->socket));
    return 0;
}

LRESULT CMainDlg::OnListening(WPARAM wParam, NotificationPayload&)
{
    // Before the box below, which waits for the person: the browsers may use the proxy at once.
    OnPortKnown(static_cast<UINT>(wParam));
    // The titles name the port as typed; this is the one place the chosen port shows.
    CMessageBox::Show(QStringLiteral("Glimmerwhisk listens on 127.0.0.1:%1").arg(static_cast<unsigned>(wParam)), this);
    return 0;
}

LRESULT CMainDlg::OnListenFailed(WPARAM, NotificationPayload& payload)
{
    // The box's words are the program's own; which port and why go where a terminal or the journal keeps them.
    if (const auto* pReason = std::get_if<LoggedText>(&payload); pReason != nullptr && !pReason->strText.empty())
        std::fprintf(stderr, "glimmerwhisk: %s\n", pReason->strText.c_str());
    CMessageBox::Show(QStringLiteral("CONNECTION ERROR\nTry Another port and check your connections!"), this);
    CDialog::PostQuitMessage(-1);
    return 0;
}

LRESULT CMainDlg::OnConnectionCount(WPARAM wParam, NotificationPayload&)
{
    if (wParam != 0)
        ++m_nConnections;
    else if (m_nConnections > 0)
        --m_nConnections;
    UpdateData(FALSE);
    return 0;
}

LRESULT CMainDlg::OnRequestLogged(WPARAM, NotificationPayload& payload)
{
    const auto* pLogged = std::get_if<LoggedText>(&payload);
    if (pLogged == nullptr)
        return 0;
    // Request lines are bytes; Latin-1 shows each byte as one character and never fails. A zero byte
    // ends the entry, as it always has.
    const std::string& strText = pLogged->strText;
    QString strEntry =
        QString::fromLatin1(strText.data(), static_cast<qsizetype>(::strnlen(strText.data(), strText.size())));
    m_pLogModel->InsertAtTop(strEntry);
    WidenLogExtent(strEntry);
    return 0;
}

void CMainDlg::WidenLogExtent(const QString& strText)
{
    const int nWidth = m_lbRequests->TextWidth(strText);
    if (nWidth > m_lbRequests->HorizontalExtent())
        m_lbRequests->SetHorizontalExtent(nWidth);
}

void CMainDlg::OnClear()
{
    m_pLogModel->Clear();
    m_lbRequests->SetHorizontalExtent(0);
}

void CMainDlg::OnSettings()
{
    const std::optional<BrowsersModeExtras> extras = SettingsExtras();
    CSettingsDlg dlg(&m_context.Settings(), &m_strConfigFile, this, extras ? &*extras : nullptr);
    dlg.DoModal();
}

void CMainDlg::OnSysCommand(UINT nID, LPARAM)
{
    switch (nID & SYSTEM_COMMAND_MASK) {
    case IDM_ABOUTBOX: {
        CAboutDlg dlg;
        dlg.DoModal();
        break;
    }
    case IDM_SYSTEM_PROXY:
        OnSystemProxy();
        break;
    case SC_RESTORE:
        showNormal();
        break;
    case SC_MOVE:
        if (windowHandle() != nullptr)
            windowHandle()->startSystemMove();
        break;
    case SC_MINIMIZE:
        showMinimized();
        break;
    case SC_CLOSE:
        close();
        break;
    default:
        break;
    }
}

void CMainDlg::OnClose()
{
    // Sockets need no process-wide release here; the close request ends the window as Cancel does.
    CDialog::OnClose();
}

void CMainDlg::contextMenuEvent(QContextMenuEvent* pEvent)
{
    // Only a right-click on the window's own background; the controls keep theirs.
    if (pEvent->reason() != QContextMenuEvent::Mouse || childAt(pEvent->pos()) != nullptr) {
        pEvent->ignore();
        return;
    }
    m_pSystemMenu->Popup(pEvent->globalPos());
}
