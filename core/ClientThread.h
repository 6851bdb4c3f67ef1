#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/ByteStream.h"
#include "core/HttpsInterception.h"
#include "core/ProxyContext.h"
#include "core/RequestCheck.h"
#include "core/ResponseRelay.h"
#include "core/ServerConnection.h"
#include "core/WinThread.h"

class CRequestReader;

// How long after the connection the browser's request head must have arrived whole, and how long a
// receive of its body may wait, before the connection is refused and closed.
constexpr int REQUEST_IDLE_TIMEOUT_MS = 60 * 1000;

// Serves the accepted connection on a client thread of its own, which takes it over. When no thread can
// be started the connection is answered as unavailable (AnswerUnavailable, ProxyThread.h) and closed.
// False in that case.
// nRequestTimeoutMs: the limit while the request is read, see REQUEST_IDLE_TIMEOUT_MS (0: no limit). onEnd, when
// given, runs once when the connection is done with: on the client thread as it ends, or before the
// return when no thread could be started; whoever waits for client threads to finish counts with it.
bool StartClientThread(CProxyContext& context, COwnedSocket browser, int nRequestTimeoutMs = REQUEST_IDLE_TIMEOUT_MS,
                       std::function<void()> onEnd = {});

// Serves the one request of one browser connection: reads and checks it, answers a refused request with
// its error page, otherwise forwards it to the origin server or the upstream proxy and relays the
// response, filtered when it is HTML. Created for each accepted connection; owns both connections and
// closes them when it ends.
class CClientThread : public CWinThread
{
public:
    CClientThread(CProxyContext& context, COwnedSocket browser);

    BOOL InitInstance() override { return TRUE; }
    int Run() override;

    // The time-out for reading the request (REQUEST_IDLE_TIMEOUT_MS); set before CreateThread. 0 waits
    // without limit.
    void SetRequestTimeout(int nMilliseconds) { m_nRequestTimeoutMs = nMilliseconds; }

    // Sends the error page with the given string id to the browser; the send's result does not matter.
    // nStatus is the status line's code, sent only where the mode gives error pages a status line.
    void SendErrorPage(int nPageId, int nStatus);

private:
    // Everything between the start and the clean-up; returns at the first refusal or failure.
    void ServeRequest();
    // Reads the request and runs the checks in their order. False when it was refused (its error page
    // sent). pTunnel: the CONNECT of the intercepted connection the request came in, whose host the
    // request must name; null for a request of the connection itself.
    bool ReadRequest(CRequestReader& reader, CheckedRequest& request, const CheckedRequest* pConnect = nullptr);
    // The one place a refusal is logged and its page sent; false, for ReadRequest to return.
    bool Refuse(const Refusal& refusal);
    // Sends the checked request on to the server (or the upstream proxy) and relays its response. Reuse
    // when both connections may carry the browser's next request (kept-alive inside an intercepted one).
    BrowserEnd ForwardAndRelay(const CRequestReader& reader, const CheckedRequest& request);
    // A request that could not be sent: the log, and the message box (one at a time) or the error page.
    void ReportSendFailure(const CheckedRequest& request);
    // The request's line in the window's log.
    void LogForwarded(const CheckedRequest& request);
    // After the head went: the server told of a head cut short, the rest of the body passed on. False
    // when the browser did not deliver the body whole; bBrowserEndedSending is taken anew after a body.
    bool PassRestOfRequest(const CheckedRequest& request, unsigned long long nBodyLeft, bool& bBrowserEndedSending);
    // Chooses the origin server or the upstream proxy, connects and counts the connection. False when
    // that failed (its error page sent).
    bool ConnectToServer(const CheckedRequest& request);
    // Counts the server connection just opened, once for the browser connection, however often a
    // kept-alive origin connection is replaced.
    void CountServerConnection();
    // An intercepted CONNECT's origin, TCP and the upstream proxy's tunnel (its TLS comes once the
    // browser's is up); what failed, to be told inside TLS.
    std::optional<ConnectFailure> ReachOrigin(const CheckedRequest& connect);
    // Tells the browser inside TLS why its origin could not be reached or was refused.
    void AnswerServerFailure(const std::string& strHost, const ConnectFailure& failure);
    void PostRequestLogged(const std::string& strServer, const std::string& strObject);
    void PostLogged(const std::string& strText);
    // A current browser's CONNECT, once the server or the upstream proxy is connected: the tunnel runs
    // on this thread until both sides have ended it.
    void ServeTunnel(const CRequestReader& reader, const CheckedRequest& request);
    // --filter-https: the CONNECT is answered here, TLS is made with the browser and with the origin,
    // and the request inside is served like an http one.
    void ServeIntercepted(const CRequestReader& reader, const CheckedRequest& connect);
    // How long the browser's whole handshake may take: BROWSER_HANDSHAKE_DEADLINE, or the time-out for
    // its request head where that is shorter; a handshake is given no more time than a head.
    std::chrono::milliseconds HandshakeAllowance() const;
    // Sends the 502 page for a refused origin, inside the browser's TLS.
    void AnswerOriginRefused(const std::string& strHost, OriginRefusal refusal, const std::string& strDetail);
    // A new connection to the intercepted origin in place of one it closed while kept alive; the browser
    // has been answered when false.
    bool ReopenOrigin();
    // A 101 to an upgrade request inside an intercepted connection: the answer as it came, then the two
    // TLS streams pumped both ways.
    void PumpSwitchedProtocol(std::string_view answerStart);
    // Sends the rest of a request body from the browser to the server in large blocks. False when the
    // browser did not deliver it whole.
    bool PassBody(unsigned long long nRemaining);
    // Closes both connections, takes the connection off the count if it was counted; resets the
    // browser's when m_bAbortBrowser.
    void CleanUp();

    CProxyContext& m_context;                          // settings, mode and the window for notifications
    std::shared_ptr<const StartupSettings> m_spStart;  // the start-up record when the connection came
    CSocketStream m_browser;                           // the accepted connection
    CServerConnection m_server;                        // origin server or upstream proxy, its layers
    std::unique_ptr<CByteStream> m_spBrowserTls;       // intercepted: TLS with the browser over m_browser
    CByteStream* m_pToBrowser = &m_browser;            // the stream requests and answers cross
    bool m_bIntercepted = false;                       // requests come inside the browser's TLS
    const CheckedRequest* m_pConnect = nullptr;        // intercepted: the CONNECT, for a new origin connection
    bool m_bCounted = false;                           // WM_CONNECTION_COUNT 1 has been posted
    bool m_bOriginAnswered = false;                    // the server connection has carried an answer already
    bool m_bAbortBrowser = false;                      // the response was cut: the browser gets a reset
    int m_nRequestTimeoutMs = REQUEST_IDLE_TIMEOUT_MS; // limit while the request is read
};
