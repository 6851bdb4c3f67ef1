#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/settings/ProxyContext.h"
#include "core/settings/WindowLink.h"
#include "core/tls/TrustStore.h"
#include "ui/Dialog.h"
#include "ui/SettingsDlg.h"

class CRequestLogModel;
class CSystemProxy;
class CRequestLogView;
class CStartDlg;
class QPushButton;
class CSystemMenu;

using LRESULT = LPARAM;

// The main window: starts the listener and one client thread per accepted connection, and shows the
// active connections and the log of requested URLs. The settings the network threads read are in the
// core's context, which the window only refers to.
//
// The network threads reach it as a CWindowLink. Notifications are events on the window's queue: any
// thread may post them, none waits, and the user-interface thread handles them one at a time in the
// order posted, also while a modal dialog or message box of the program is open.
class CMainDlg : public CDialog, public CWindowLink
{
    Q_OBJECT

public:
    // The program's window, on the context main made.
    explicit CMainDlg(CProxyContext& context, QWidget* pParent = nullptr);
    // A window with a context of its own, in the default mode: for tests and screenshots. Destroying
    // such a window destroys its context, so its threads must be over by then.
    explicit CMainDlg(QWidget* pParent = nullptr);
    ~CMainDlg() override;

    HWND GetSafeHwnd() { return this; }
    CProxyContext& Context() { return m_context; }
    bool PostNotification(UINT nMessage, WPARAM wParam, NotificationPayload payload) override;
    void ShowMessageAndWait(const std::string& strText) override;

    // Takes no more notifications: later posts are refused (the poster keeps its payload), those still
    // queued are dropped with their payloads, and message requests return without a box. The program
    // calls it when the window's run has ended, so that no network thread shows anything any more.
    void CloseLink();

    // --config: the configuration file loaded at the start, as the settings dialog's Load would; empty for
    // none, when the browsers' modes load the one "Load this file at every start" remembers, if any.
    void SetStartConfig(std::string strPath) { m_strStartConfig = std::move(strPath); }
    // Offers the item that points the desktop's proxy settings at this proxy and back (IDM_SYSTEM_PROXY),
    // greyed until the port is known; bAtListen checks it as soon as it is (--system-proxy). The
    // window never puts the settings back itself: main does as the program ends, however it ends.
    void OfferSystemProxy(CSystemProxy& systemProxy, bool bAtListen);
    // Points the desktop's settings at the listening port, or puts them back; a failure is shown in a box.
    void OnSystemProxy();

    // What "Trust now" runs and what the window asks when it gets the focus back: the trust commands of
    // --trust-ca, which run certutil. Tests put their own in before the start-up.
    struct TrustCalls
    {
        std::function<TrustOutcome()> fnTrust;
        std::function<bool()> fnTrusted; // a store trusts the authority
    };
    void SetTrustCalls(TrustCalls calls) { m_trust = std::move(calls); }
    QPushButton* TrustButton() const { return m_btnTrust; }

    // Copies the answers of a start dialog that ended with IDOK into the settings.
    void CopyStartAnswers(const CStartDlg& dlg);

    // The line that heads the request log from the start-up on, above every URL logged after it, until
    // Clear; empty for none. Shown at once, and again after the start-up has emptied the log.
    void SetLogNotice(const QString& strNotice);

    LRESULT OnClientAccepted(WPARAM wParam, NotificationPayload& payload);
    LRESULT OnListening(WPARAM wParam, NotificationPayload& payload);
    // The browsers' modes: the mode and the address it listens on, in the title.
    void ShowModeAndAddress(unsigned nPort);
    LRESULT OnListenFailed(WPARAM wParam, NotificationPayload& payload);
    LRESULT OnConnectionCount(WPARAM wParam, NotificationPayload& payload);
    LRESULT OnRequestLogged(WPARAM wParam, NotificationPayload& payload);
    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnClear();
    void OnSettings();

    CSystemMenu& SystemMenu() { return *m_pSystemMenu; }
    CRequestLogModel& RequestLog() { return *m_pLogModel; }

    UINT m_nConnections = 0; // active connections, never below 0
    // The configuration file the settings dialog last loaded or saved, shown and offered by the next one;
    // empty at every start.
    std::string m_strConfigFile;
    CRequestLogView* m_lbRequests = nullptr; // IDC_REQUEST_LIST

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnClose() override;
    bool event(QEvent* pEvent) override;
    void contextMenuEvent(QContextMenuEvent* pEvent) override;

private:
    CMainDlg(std::unique_ptr<CProxyContext> spOwn, CProxyContext* pContext, QWidget* pParent);
    void SetUpSystemMenu();
    // The port the browsers are to use: the desktop's proxy item comes alive, and is applied for
    // --system-proxy.
    void OnPortKnown(UINT nPort);
    void WidenLogExtent(const QString& strText);
    void HandleNotification(UINT nMessage, WPARAM wParam, NotificationPayload& payload);
    // Loads the start's configuration file, if there is one: a file that cannot be read whole gets Load's
    // message, and the proxy starts with no rules.
    void LoadStartConfig();
    // https filtered with an authority no store trusts: "Trust now" beside the notice.
    void OfferTrust();
    void OnTrustNow();
    // The authority has come to be trusted (by Trust now, or by --trust-ca run meanwhile): the notice
    // says that browsers read it only when they start, and the button goes.
    void ShowTrusted();
    // The browsers' modes: where the settings dialog's own choices are kept; null in the HTTP/1.0 mode.
    std::optional<BrowsersModeExtras> SettingsExtras() const;

    std::unique_ptr<CProxyContext> m_spOwnContext; // only for a window made without a context
    CProxyContext& m_context;
    CRequestLogModel* m_pLogModel; // owned by the window, shown in m_lbRequests
    CSystemMenu* m_pSystemMenu;    // owned by the window
    std::mutex m_linkMutex;        // orders posts against CloseLink
    bool m_bLinkOpen = true;       // guarded by m_linkMutex
    QString m_strLogNotice;
    std::string m_strStartConfig; // SetStartConfig's
    TrustCalls m_trust;
    QPushButton* m_btnTrust = nullptr;      // only while the authority is untrusted
    CSystemProxy* m_pSystemProxy = nullptr; // offered in the browsers' modes; owned by main
    bool m_bSystemProxyAtListen = false;
    UINT m_nListeningPort = 0; // 0 until the port the browsers are to use is known
};

// The log's notice when https pages are filtered with an authority no browser trusts yet.
QString UntrustedCaNotice();
