// One browser connection, one request, in this order:
//   intake      the request line is read and checked (method, URL, scheme, version, host) as soon as
//               it is whole, then the rest of the header block; the first failing check decides the
//               error page, which is sent raw (no status line) before the connection is closed;
//   forwarding  direct: the request line rewritten to path form; upstream: the request line byte for
//               byte; either way the header block without its hop-by-hop fields and with
//               "Connection: close", so that the server ends the connection after its response and
//               the relay ends with it, and with a Host field that names the URL's server
//               (ForwardHead.h); then the request body, exactly Content-Length bytes, and
//               nothing at all without a Content-Length (a POST without one is refused), so that bytes
//               after a head never reach the server as a body, whenever they happen to arrive;
//   relay       the response, see ResponseRelay.cpp; a server's 407 is answered with the 502 page;
//   clean-up    the one exit of every path: server socket closed, count down once if it went up,
//               browser socket closed last, so the browser sees the end only after the last notice;
//               reset rather than closed when the relay found the response cut.
//
// Current browsers (the mode policy, CModePolicy, from the command line) change four things: HTTP/1.1 is served
// as well; every error page goes with a status line (BuildErrorResponse); a request body with
// Transfer-Encoding and no length is refused with 411; and CONNECT to port 443 of an allowed host
// opens a tunnel (Tunnel.h), which passes the bytes both ways unlooked-at until both sides end it or
// it idles past the command line's limits (TunnelLimits.h).
//
// Time-outs: none towards servers (a server that never answers holds its thread for as long as its
// browser waits, see ResponseRelay.cpp). Towards the browser only while the request is read: a head
// that has not arrived whole within the time-out of the connection's start is refused, so a browser
// that opens a connection and never uses it, or trickles its head, does not hold a thread for ever;
// after the head, a body receive that waits longer than the same time fails.
//
// The proxy never forwards to itself: a direct request for its own listening address and port, or an
// upstream proxy that is the proxy itself, would make it call itself without end, one thread per hop.
#include "core/ClientThread.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <poll.h>
#include <utility>
#include <variant>

#include "core/AsciiText.h"
#include "core/ForwardHead.h"
#include "core/HeadFields.h"
#include "core/HostName.h"
#include "core/HttpsInterception.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "core/ProxyThread.h"
#include "core/RequestCheck.h"
#include "core/RequestHead.h"
#include "core/RequestReader.h"
#include "core/ResponseHeadRewrite.h"
#include "core/ResponseRelay.h"
#include "core/Socket.h"
#include "core/Tunnel.h"
#include "core/UrlSplitter.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"

namespace {

constexpr std::string_view SEND_ERROR_TEXT = "SEND HTTP SERVER ERROR";
constexpr std::string_view TUNNEL_ESTABLISHED = "HTTP/1.1 200 Connection established\r\n\r\n";
// A request body goes on in blocks this large: small blocks cost a receive and a send each, which for
// uploads of gigabytes is most of the time they take.
constexpr size_t BODY_BLOCK_BYTES = 256 * 1024;

// Set while a SEND_ERROR_TEXT box is open; there is one window for all client threads.
std::atomic<bool> g_bSendErrorBoxOpen{false};

const char* ReadFailureText(CRequestReader::Result result)
{
    return result == CRequestReader::Result::TooLong ? "too long" : "receive failed or timed out";
}

// Methods whose request may go twice with the effect of once (RFC 9110, 9.2.2).
bool IsIdempotent(std::string_view method)
{
    for (std::string_view idempotent : {"GET", "HEAD", "OPTIONS", "PUT", "DELETE", "TRACE"}) {
        if (method == idempotent)
            return true;
    }
    return false;
}

// True when stream has bytes (or its end) to read within wait.
bool WaitForBytes(const CByteStream& stream, std::chrono::milliseconds wait)
{
    if (stream.HasBufferedBytes())
        return true;
    pollfd pfd{stream.PollDescriptor(), POLLIN, 0};
    int nReady = 0;
    do {
        nReady = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(wait.count(), INT32_MAX)));
    } while (nReady < 0 && errno == EINTR);
    return nReady > 0;
}

// A client thread that calls back once its connection is served, after everything it owned is closed.
class CHookedClientThread : public CClientThread
{
public:
    CHookedClientThread(CProxyContext& context, COwnedSocket browser, std::function<void()> onEnd)
        : CClientThread(context, std::move(browser)), m_onEnd(std::move(onEnd))
    {}

    int ExitInstance() override
    {
        int nCode = CClientThread::ExitInstance();
        m_onEnd();
        return nCode;
    }

private:
    std::function<void()> m_onEnd;
};

} // namespace

bool StartClientThread(CProxyContext& context, COwnedSocket browser, int nRequestTimeoutMs, std::function<void()> onEnd)
{
    const SOCKET sBrowser = browser.Get(); // open until the thread object is deleted
    CClientThread* pThread = onEnd ? new CHookedClientThread(context, std::move(browser), onEnd)
                                   : new CClientThread(context, std::move(browser));
    pThread->SetRequestTimeout(nRequestTimeoutMs);
    if (pThread->CreateThread())
        return true;
    // No thread will serve this browser: it is told so, and its connection closes with the object
    // rather than wait.
    LogWrite(LogLevel::Error, "no thread for a new connection: %s", std::strerror(errno));
    AnswerUnavailable(sBrowser, context.Mode());
    delete pThread;
    if (onEnd)
        onEnd();
    return false;
}

CClientThread::CClientThread(CProxyContext& context, COwnedSocket browser)
    : m_context(context), m_spStart(context.Startup()), m_browser(std::move(browser)),
      m_server(*m_spStart, context.Mode().ErrorPagesHaveStatusLine())
{}

int CClientThread::Run()
{
    ServeRequest();
    CleanUp();
    return 0;
}

void CClientThread::SendErrorPage(int nPageId, int nStatus)
{
    if (m_context.Mode().ErrorPagesHaveStatusLine()) {
        std::string strResponse = BuildErrorResponse(nPageId, nStatus);
        m_pToBrowser->SendAll(strResponse.data(), static_cast<int>(strResponse.size()));
        return;
    }
    std::string_view page = LoadStringResource(nPageId);
    m_pToBrowser->SendAll(page.data(), static_cast<int>(page.size()));
}

void CClientThread::ServeRequest()
{
    SetNoDelay(m_browser.RawDescriptor());

    CRequestReader reader(m_browser, m_nRequestTimeoutMs);
    CheckedRequest request;
    if (!ReadRequest(reader, request))
        return;
    // The head's deadline is over; the body may take as long as it needs while it keeps coming.
    m_browser.SetReceiveTimeout(m_nRequestTimeoutMs);
    const std::shared_ptr<CHttpsInterception>& spHttps = m_spStart->m_spHttps;
    // An intercepted tunnel opens its origin connection only once the browser has begun its handshake.
    if (request.bTunnel && spHttps && !spHttps->PassesThrough(request.strServer)) {
        ServeIntercepted(reader, request);
        return;
    }
    if (!ConnectToServer(request))
        return;
    if (request.bTunnel) {
        ServeTunnel(reader, request);
        return;
    }
    ForwardAndRelay(reader, request);
}

BrowserEnd CClientThread::ForwardAndRelay(const CRequestReader& reader, const CheckedRequest& request)
{
    // Inside an intercepted connection the request goes to the origin itself, whatever the upstream
    // proxy: that one only carries the TLS.
    const bool bToProxy = m_server.ThroughProxy() && !m_bIntercepted;
    // The head as it goes on, followed by the part of the body that came with it.
    // The Host field names the URL's server, whatever the browser put there: a Host of another site on
    // the same address (shared hosting) would otherwise reach a banished one through an allowed URL.
    const std::string strHost = m_bIntercepted ? request.strServer : HostFieldValue(request.strServer, request.nPort);
    const RequestToForward forward{
        reader.Head(), request.strMethod, request.strVersion, bToProxy ? request.strUrl : request.strObject,
        bToProxy,      strHost,           request.bHostField};
    std::string strOut;
    const std::shared_ptr<const FilterRules> spRules = m_context.Filter();
    // While a rule is in force the page must come uncompressed for the filter to read it.
    const bool bIdentity = !spRules->m_lstRules.empty();
    // A browser's cached copy may stand in for a page only when it was filtered under the rules now in
    // force (core/Validators.h).
    ConditionalPlan conditionals;
    if (m_context.Mode().RewritesHeads())
        conditionals = PlanConditionals(reader.Head(), request.strMethod,
                                        {spRules->m_strRuleId, &m_context.RevokedValidators(), request.bHtml});
    if (!request.strUpgrade.empty()) {
        strOut = BuildUpgradeHead(forward, request.strUpgrade);
    } else if (request.bKeepAlive) {
        strOut = BuildKeptAliveHead(forward, bIdentity, conditionals);
    } else if (m_context.Mode().RewritesHeads()) {
        strOut = BuildCurrentBrowserHead(forward, bIdentity, conditionals);
    } else {
        strOut = BuildDefaultModeHead(forward);
    }
    // Without a length nothing after the head is a body: bytes beyond the head or beyond the declared
    // length would be the start of a next request, which is not served.
    std::string_view bodyStart;
    unsigned long long nBodyLeft = 0;
    if (request.bHasLength && !request.bBrowserClosed) {
        bodyStart =
            reader.BodyStart().substr(0, std::min<unsigned long long>(reader.BodyStart().size(), request.nBodyLength));
        nBodyLeft = request.nBodyLength - bodyStart.size();
    }
    strOut.append(bodyStart);

    // An intercepted origin connection waits between requests (and, before the first, for as long as the
    // browser takes to send it: browsers open connections ahead of need), and the origin may close it
    // meanwhile. One known to be gone is replaced before anything is sent; one that goes unnoticed shows
    // as a send that fails or an answer that never starts, and the request goes once more on a new
    // connection when sending it twice cannot do harm: an idempotent method whose whole request is in
    // hand.
    //
    // A connection that has carried an answer must be quiet until it is asked again: whatever it sends
    // before (an answer nobody asked for, the body of a HEAD or 304 answer that had none) would be read
    // as the answer to this request. It is not asked again but replaced. A fresh connection is only
    // asked whether it has ended: TLS may still deliver records of its handshake (session tickets)
    // that are no answer either.
    const bool bMayRepeat = m_bIntercepted && nBodyLeft == 0 && IsIdempotent(request.strMethod);
    if (m_bIntercepted) {
        const bool bReplace =
            m_bOriginAnswered ? HasUnaskedBytes(m_server.Stream()) : m_server.Stream().HasPeerEndedSending();
        if (bReplace) {
            if (m_bOriginAnswered)
                LogWrite(LogLevel::Info, "https to %s: the kept-alive connection sent bytes nobody asked for; replaced",
                         request.strServer.c_str());
            if (!ReopenOrigin())
                return BrowserEnd::Close;
        }
    }
    for (bool bRepeated = false;; bRepeated = true) {
        if (m_server.Stream().SendAll(strOut.data(), static_cast<int>(strOut.size())) != 0) {
            if (bMayRepeat && !bRepeated) {
                LogWrite(LogLevel::Info, "https to %s: the kept-alive connection had gone; sending again",
                         request.strServer.c_str());
                if (!ReopenOrigin())
                    return BrowserEnd::Close;
                continue;
            }
            ReportSendFailure(request);
            return BrowserEnd::Close;
        }
        // Taken before the request is logged, so that a browser that closes once it sees its request in
        // the log is known to have given up, not to have half-closed behind its request.
        bool bBrowserEndedSending = nBodyLeft == 0 && m_pToBrowser->HasPeerEndedSending();
        if (!bRepeated)
            LogForwarded(request);
        if (!PassRestOfRequest(request, nBodyLeft, bBrowserEndedSending))
            return BrowserEnd::Close;

        const bool bReused = m_bOriginAnswered;
        m_bOriginAnswered = true;
        CResponseRelay relay(m_context, m_server.Stream(), *m_pToBrowser, request.bHtml, bBrowserEndedSending,
                             request.strMethod == "HEAD", request.bKeepAlive);
        relay.WrapNotModifiedUnder(conditionals.strRuleId);
        // On a reused connection an answer must begin as one: anything else came from before this request
        // (bytes that arrived after the check above) and is never relayed; the connection counts as
        // closed.
        bool bUnanswered = false;
        if (m_bIntercepted && bReused)
            bUnanswered = !relay.BeginsWithStatusLine();
        else if (bMayRepeat && !bRepeated)
            bUnanswered = relay.PeekStatus() == 0 && relay.Received().empty();
        if (bUnanswered) {
            if (bMayRepeat && !bRepeated) {
                LogWrite(LogLevel::Info, "https to %s: the kept-alive connection closed unanswered; sending again",
                         request.strServer.c_str());
                if (!ReopenOrigin())
                    return BrowserEnd::Close;
                continue;
            }
            if (bReused) {
                LogWrite(LogLevel::Info, "https to %s: the kept-alive connection gave no answer; closed",
                         request.strServer.c_str());
                return BrowserEnd::Close;
            }
        }
        if (!request.strUpgrade.empty() && relay.PeekStatus() == 101) {
            PumpSwitchedProtocol(relay.Received());
            return BrowserEnd::Close;
        }
        // A server that asks for a proxy's credentials would have the browser prompt for them and then
        // send them to every site; only an upstream proxy may ask.
        if (!bToProxy && relay.AsksForProxyCredentials()) {
            LogWrite(LogLevel::Info, "refused: %s asked for proxy credentials (407)", request.strServer.c_str());
            SendErrorPage(IDS_ERR_CONNECT, HTTP_BAD_GATEWAY);
            return BrowserEnd::Close;
        }
        const BrowserEnd end = relay.Run();
        m_bAbortBrowser = end == BrowserEnd::Abort;
        return end;
    }
}

void CClientThread::ReportSendFailure(const CheckedRequest& request)
{
    LogWrite(LogLevel::Warn, "sending the request to %s failed: %s", request.strServer.c_str(), std::strerror(errno));
    HWND hWnd = m_context.GetSafeHwnd();
    if (hWnd == nullptr)
        return;
    // One box at a time: a server that resets every connection would otherwise stack a box per
    // request, each holding its thread until clicked. The others answer their browser instead.
    if (g_bSendErrorBoxOpen.exchange(true)) {
        SendErrorPage(IDS_ERR_CONNECT, HTTP_BAD_GATEWAY);
        return;
    }
    hWnd->ShowMessageAndWait(std::string(SEND_ERROR_TEXT));
    g_bSendErrorBoxOpen = false;
}

void CClientThread::LogForwarded(const CheckedRequest& request)
{
    if (m_bIntercepted)
        PostLogged("https://" + request.strServer + request.strObject);
    else
        PostRequestLogged(request.strServer, request.strObject);
}

bool CClientThread::PassRestOfRequest(const CheckedRequest& request, unsigned long long nBodyLeft,
                                      bool& bBrowserEndedSending)
{
    // The head is cut short and nothing more will come: tell the server so, or it waits for the rest
    // of the head while this thread waits for its answer.
    if (request.bBrowserClosed)
        m_server.Stream().ShutdownSending();

    // A browser that stops before its body is complete has given up; the server gets no more.
    if (nBodyLeft > 0) {
        if (!PassBody(nBodyLeft))
            return false;
        bBrowserEndedSending = m_pToBrowser->HasPeerEndedSending();
    }
    return true;
}

bool CClientThread::ReadRequest(CRequestReader& reader, CheckedRequest& request, const CheckedRequest* pConnect)
{
    CRequestReader::Result result = reader.ReadRequestLine();
    // Inside an intercepted connection a browser that sends nothing more has simply stopped using it:
    // an error page would be read as the answer to a request it has not sent yet.
    if (pConnect != nullptr && result != CRequestReader::Result::Complete && reader.Head().empty())
        return false;
    // A failed or timed-out read, or a line that never ends, is no request at all.
    if (result == CRequestReader::Result::Failed || result == CRequestReader::Result::TooLong)
        return Refuse(
            {IDS_ERR_BAD_COMMAND, HTTP_BAD_REQUEST, std::string("no request line (") + ReadFailureText(result) + ")"});
    const std::shared_ptr<const CStringList> spBanished = m_context.Hosts();
    const RequestCheckContext check{m_context.Mode(), *spBanished, pConnect};
    std::variant<CheckedRequest, Refusal> checked = CheckRequestLine(reader.RequestLine(), check);
    if (const Refusal* pRefusal = std::get_if<Refusal>(&checked))
        return Refuse(*pRefusal);

    result = reader.ReadHeaderBlock();
    // A head longer than the cap, or one that stops arriving, is refused like an invalid command.
    if (result == CRequestReader::Result::Failed || result == CRequestReader::Result::TooLong)
        return Refuse({IDS_ERR_BAD_COMMAND, HTTP_BAD_REQUEST,
                       std::string("incomplete request head (") + ReadFailureText(result) + ")"});
    checked = CheckRequestHead(std::get<CheckedRequest>(std::move(checked)), reader.RequestLine(), reader.HeaderRest(),
                               result == CRequestReader::Result::Closed, check);
    if (const Refusal* pRefusal = std::get_if<Refusal>(&checked))
        return Refuse(*pRefusal);
    request = std::get<CheckedRequest>(std::move(checked));
    return true;
}

bool CClientThread::Refuse(const Refusal& refusal)
{
    if (!refusal.strReason.empty())
        LogWrite(LogLevel::Info, "refused: %s", refusal.strReason.c_str());
    SendErrorPage(refusal.nPageId, refusal.nStatus);
    return false;
}

bool CClientThread::ConnectToServer(const CheckedRequest& request)
{
    if (const std::optional<ConnectFailure> failure =
            m_server.OpenTransport({request.strServer, request.nPort, false}, m_nRequestTimeoutMs))
        return Refuse(failure->page);
    CountServerConnection();
    return true;
}

void CClientThread::CountServerConnection()
{
    // A kept-alive connection's new server connection stands in for the one counted already.
    if (!m_bCounted)
        PostMessage(m_context.GetSafeHwnd(), WM_CONNECTION_COUNT, 1);
    m_bCounted = true;
    m_bOriginAnswered = false;
}

void CClientThread::PostRequestLogged(const std::string& strServer, const std::string& strObject)
{
    PostLogged("http://" + strServer + strObject);
}

void CClientThread::PostLogged(const std::string& strText)
{
    PostMessage(m_context.GetSafeHwnd(), WM_REQUEST_LOGGED, 0, LoggedText{strText});
}

void CClientThread::ServeTunnel(const CRequestReader& reader, const CheckedRequest& request)
{
    // What goes to the server before the tunnel's own bytes: for an upstream proxy the CONNECT head,
    // whose answer (200 or a refusal) then reaches the browser through the tunnel unchanged; in any
    // case what the browser sent after its head, usually the start of its TLS handshake.
    std::string strInitial;
    if (m_server.ThroughProxy()) {
        strInitial.assign(reader.Head());
    } else if (m_browser.SendAll(TUNNEL_ESTABLISHED.data(), static_cast<int>(TUNNEL_ESTABLISHED.size())) != 0) {
        LogWrite(LogLevel::Warn, "tunnel to %s: the browser went before it opened: %s", request.strServer.c_str(),
                 std::strerror(errno));
        return;
    }
    strInitial.append(reader.BodyStart());
    PostLogged(TunnelLogText(request.strServer, request.nPort));
    // The tunnel keeps its own limits; the time-out was for reading the request.
    m_browser.SetReceiveTimeout(0);
    const TunnelLimits& limits = m_spStart->m_tunnelLimits;
    const int nEnd =
        RunTunnel(m_browser, m_server.Transport(), strInitial.data(), static_cast<int>(strInitial.size()), limits);
    if (nEnd == TUNNEL_IDLE || nEnd == TUNNEL_LINGERED) {
        const auto limit = nEnd == TUNNEL_IDLE ? limits.idle : limits.linger;
        LogWrite(LogLevel::Info, "tunnel to %s:%u ended: no byte for %lld ms%s", request.strServer.c_str(),
                 static_cast<unsigned>(request.nPort), static_cast<long long>(limit.count()),
                 nEnd == TUNNEL_IDLE ? "" : " after one side had ended");
        return;
    }
    LogWrite(LogLevel::Info, "tunnel to %s:%u ended %s", request.strServer.c_str(),
             static_cast<unsigned>(request.nPort),
             nEnd == TUNNEL_ENDED_IN_ORDER ? "in order" : "by a reset or a failed transfer");
}

void CClientThread::ServeIntercepted(const CRequestReader& reader, const CheckedRequest& connect)
{
    CHttpsInterception& https = *m_spStart->m_spHttps;
    // Decided before the tunnel opens: once the browser has its 200 it expects TLS, not a page.
    CHttpsInterception::CHandshakeSlot slot = https.TakeHandshakeSlot();
    if (!slot) {
        LogWrite(LogLevel::Warn, "https to %s: %d browsers are in their handshake already; answered 503",
                 connect.strServer.c_str(), MAX_BROWSER_HANDSHAKES);
        SendErrorPage(IDS_ERR_UNAVAILABLE, HTTP_SERVICE_UNAVAILABLE);
        return;
    }
    if (m_browser.SendAll(TUNNEL_ESTABLISHED.data(), static_cast<int>(TUNNEL_ESTABLISHED.size())) != 0) {
        LogWrite(LogLevel::Warn, "https to %s: the browser went before the tunnel opened: %s",
                 connect.strServer.c_str(), std::strerror(errno));
        return;
    }
    // One deadline for the whole handshake, the wait for its first byte included: a browser that opens
    // the tunnel and never speaks, or trickles its ClientHello, does not hold a thread for longer.
    const auto deadline = std::chrono::steady_clock::now() + HandshakeAllowance();
    const auto left = [&] {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    };
    if (reader.BodyStart().empty() && !WaitForBytes(m_browser, left())) {
        LogWrite(LogLevel::Info, "https to %s: the browser sent no handshake within %lld ms", connect.strServer.c_str(),
                 static_cast<long long>(HandshakeAllowance().count()));
        return;
    }
    // The origin is reached only now that the browser has begun its handshake, so that a CONNECT that
    // stays silent costs the origin nothing. A failure is told inside TLS, once it is up.
    std::optional<ConnectFailure> failure = ReachOrigin(connect);
    std::string strReason;
    m_spBrowserTls = https.AcceptBrowser(m_browser, connect.strServer, reader.BodyStart(), deadline, strReason);
    slot.Release();
    if (!m_spBrowserTls) {
        LogWrite(LogLevel::Info, "https to %s: the browser's handshake failed: %s", connect.strServer.c_str(),
                 strReason.c_str());
        return;
    }
    m_pToBrowser = m_spBrowserTls.get();
    m_bIntercepted = true;
    m_pConnect = &connect;

    // The origin's handshake, before any request is read: a refused origin is never sent one.
    if (!failure)
        failure = m_server.Secure(https, connect.strServer, m_nRequestTimeoutMs);

    // The browser's requests one after another on the one connection each side, for as long as every
    // response ends by its framing and neither side asks to close.
    std::optional<CRequestReader> inner(std::in_place, *m_pToBrowser, m_nRequestTimeoutMs);
    CheckedRequest request;
    if (!ReadRequest(*inner, request, &connect))
        return;
    if (failure) {
        AnswerServerFailure(connect.strServer, *failure);
        return;
    }
    const std::chrono::milliseconds idle = m_spStart->m_tunnelLimits.idle;
    while (ForwardAndRelay(*inner, request) == BrowserEnd::Reuse && request.bKeepAlive) {
        // Bytes after this request (a browser that pipelines) begin the next one.
        std::string_view after = inner->BodyStart();
        after.remove_prefix(std::min<unsigned long long>(after.size(), request.bHasLength ? request.nBodyLength : 0));
        const std::string strNext(after);
        // An idle connection ends quietly: a page sent now would be read as the answer to the browser's
        // next request.
        if (strNext.empty() && !WaitForBytes(*m_pToBrowser, idle)) {
            LogWrite(LogLevel::Info, "https to %s: kept-alive connection idle for %lld ms, closed",
                     connect.strServer.c_str(), static_cast<long long>(idle.count()));
            return;
        }
        inner.emplace(*m_pToBrowser, m_nRequestTimeoutMs, strNext);
        request = CheckedRequest();
        if (!ReadRequest(*inner, request, &connect))
            return;
        m_pToBrowser->SetReceiveTimeout(m_nRequestTimeoutMs);
    }
}

std::chrono::milliseconds CClientThread::HandshakeAllowance() const
{
    const std::chrono::milliseconds head(m_nRequestTimeoutMs);
    return m_nRequestTimeoutMs > 0 ? std::min(head, BROWSER_HANDSHAKE_DEADLINE) : BROWSER_HANDSHAKE_DEADLINE;
}

void CClientThread::AnswerOriginRefused(const std::string& strHost, OriginRefusal refusal, const std::string& strDetail)
{
    LogWrite(LogLevel::Warn, "https to %s refused: %s (%s)", strHost.c_str(),
             std::string(OriginRefusalText(refusal)).c_str(), strDetail.c_str());
    const std::string strPage = BuildOriginRefusedResponse(strHost, OriginRefusalText(refusal));
    m_pToBrowser->SendAll(strPage.data(), static_cast<int>(strPage.size()));
}

bool CClientThread::ReopenOrigin()
{
    const CheckedRequest& connect = *m_pConnect;
    const std::optional<ConnectFailure> failure =
        m_server.Open({connect.strServer, connect.nPort, true}, *m_spStart->m_spHttps, m_nRequestTimeoutMs);
    if (!failure) {
        CountServerConnection();
        return true;
    }
    AnswerServerFailure(connect.strServer, *failure);
    return false;
}

std::optional<ConnectFailure> CClientThread::ReachOrigin(const CheckedRequest& connect)
{
    std::optional<ConnectFailure> failure =
        m_server.OpenTransport({connect.strServer, connect.nPort, true}, m_nRequestTimeoutMs);
    if (!failure)
        CountServerConnection();
    return failure;
}

void CClientThread::AnswerServerFailure(const std::string& strHost, const ConnectFailure& failure)
{
    if (failure.layer == ConnectFailure::Layer::Tls) {
        AnswerOriginRefused(strHost, failure.tls, failure.strDetail);
        return;
    }
    // Told inside TLS: a browser whose tunnel is open expects an answer there. Out of descriptors is
    // told as such; anything else as an origin that cannot be reached.
    if (failure.page.nStatus == HTTP_SERVICE_UNAVAILABLE) {
        SendErrorPage(failure.page.nPageId, failure.page.nStatus);
        return;
    }
    const std::string strPage = BuildOriginRefusedResponse(strHost, OriginRefusalText(OriginRefusal::Unreachable));
    m_pToBrowser->SendAll(strPage.data(), static_cast<int>(strPage.size()));
}

void CClientThread::PumpSwitchedProtocol(std::string_view answerStart)
{
    if (m_pToBrowser->SendAll(answerStart.data(), static_cast<int>(answerStart.size())) != 0)
        return;
    m_pToBrowser->SetReceiveTimeout(0);
    const int nEnd = RunStreamPump(*m_pToBrowser, m_server.Stream(), m_spStart->m_tunnelLimits);
    LogWrite(LogLevel::Info, "switched protocol ended: %s",
             nEnd == TUNNEL_ENDED_IN_ORDER ? "in order" : (nEnd == TUNNEL_FAILED ? "failed" : "idle"));
}

bool CClientThread::PassBody(unsigned long long nRemaining)
{
    // Only connections that carry a body pay for the block, and only while the body passes.
    const size_t nBlock = static_cast<size_t>(std::min<unsigned long long>(nRemaining, BODY_BLOCK_BYTES));
    std::unique_ptr<char[]> pBlock(new char[nBlock]);
    bool bServerTakes = true;
    while (nRemaining > 0) {
        int nWant = static_cast<int>(std::min<unsigned long long>(nRemaining, nBlock));
        int nGot = m_pToBrowser->RecvSome(pBlock.get(), nWant);
        if (nGot <= 0) {
            LogWrite(LogLevel::Warn, "request body: the browser %s with %llu bytes to come",
                     nGot == 0 ? "closed" : (errno == EAGAIN ? "timed out" : "failed"), nRemaining);
            return false;
        }
        nRemaining -= static_cast<unsigned long long>(nGot);
        // A server that stops reading the body may already have answered (an error, a redirect): the
        // rest of the body is read and dropped so that the browser, which is still sending, gets it.
        if (bServerTakes && m_server.Stream().SendAll(pBlock.get(), nGot) != 0) {
            LogWrite(LogLevel::Info, "request body: the server stopped taking it: %s", std::strerror(errno));
            bServerTakes = false;
        }
    }
    return true;
}

void CClientThread::CleanUp()
{
    m_server.Close();
    if (m_bCounted) {
        PostMessage(m_context.GetSafeHwnd(), WM_CONNECTION_COUNT, 0);
        m_bCounted = false;
    }
    if (m_bAbortBrowser)
        m_pToBrowser->Abort();
    else
        m_pToBrowser->Close();
    m_browser.Close();
}
