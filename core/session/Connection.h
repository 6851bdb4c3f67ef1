#pragma once

#include <memory>
#include <string>

#include "core/net/ByteStream.h"
#include "core/session/RequestCheck.h"
#include "core/session/ServerConnection.h"
#include "core/settings/ProxyContext.h"

class CRequestReader;

// One browser connection and its server side: both streams, the count the window shows, and the one
// clean-up every session ends with. The sessions (Sessions.h) speak to the browser and the server
// through it; a refusal is logged and its page sent here, in one place.
class CConnection
{
public:
    // nRequestTimeoutMs: the limit while a request is read (0: none).
    CConnection(CProxyContext& context, COwnedSocket browser, int nRequestTimeoutMs);
    CConnection(const CConnection&) = delete;
    CConnection& operator=(const CConnection&) = delete;
    // Closes whatever is still open.
    ~CConnection() { Close(); }

    CProxyContext& Context() const { return m_context; }
    const StartupSettings& Start() const { return *m_spStart; }
    int RequestTimeoutMs() const { return m_nRequestTimeoutMs; }

    // The accepted TCP connection, and the stream requests and answers cross (TLS once intercepted).
    CSocketStream& BrowserSocket() { return m_browser; }
    CByteStream& Browser() { return *m_pToBrowser; }
    // From now on the browser speaks through tls (over BrowserSocket()).
    void InterceptBrowser(std::unique_ptr<CByteStream> tls);
    bool IsIntercepted() const { return m_spBrowserTls != nullptr; }

    CServerConnection& Server() { return m_server; }
    // TCP to the server (or the upstream proxy) for a plain request or a tunnel; its page sent when it
    // failed.
    bool ConnectToServer(const CheckedRequest& request);
    // Counts a server connection just opened: once for the browser connection, however often a
    // kept-alive origin connection is replaced.
    void CountServerConnection();
    // The server connection has carried an answer already (set by the exchange that relayed it).
    bool ServerAnswered() const { return m_bServerAnswered; }
    void SetServerAnswered() { m_bServerAnswered = true; }

    // Reads the request and runs the checks in their order. False when it was refused (its error page
    // sent) or, inside an intercepted connection, when the browser sent nothing more. pConnect: the
    // CONNECT of the intercepted connection the request came in, whose host the request must name.
    bool ReadRequest(CRequestReader& reader, CheckedRequest& request, const CheckedRequest* pConnect = nullptr);
    // The one place a refusal is logged and its page sent; false, for the callers to return.
    bool Refuse(const Refusal& refusal);
    // Sends the error page with the given string id to the browser; the send's result does not matter.
    // nStatus is the status line's code, sent only where the mode gives error pages a status line.
    void SendErrorPage(int nPageId, int nStatus);
    // A line of the window's log.
    void PostLogged(const std::string& strText);

    // The answer was cut: the browser's connection is to end with a reset, never in order.
    void AbortBrowserAtClose() { m_bAbortBrowser = true; }
    // Closes the server side, takes the connection off the count if it was counted, and ends the
    // browser's connection last, so that the browser sees the end only after the last notice.
    void Close();

private:
    CProxyContext& m_context;
    std::shared_ptr<const StartupSettings> m_spStart; // the start-up record when the connection came
    const int m_nRequestTimeoutMs;
    CSocketStream m_browser;                     // the accepted connection
    std::unique_ptr<CByteStream> m_spBrowserTls; // intercepted: TLS with the browser over m_browser
    CByteStream* m_pToBrowser = &m_browser;      // the stream requests and answers cross
    CServerConnection m_server;                  // origin server or upstream proxy, its layers
    bool m_bCounted = false;                     // WM_CONNECTION_COUNT 1 has been posted
    bool m_bServerAnswered = false;              // ServerAnswered
    bool m_bAbortBrowser = false;                // AbortBrowserAtClose
    bool m_bClosed = false;
};
