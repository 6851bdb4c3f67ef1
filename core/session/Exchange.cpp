// One request's exchange: the head built for the server, the body passed on, the response relayed.
//   forwarding  direct: the request line rewritten to path form; upstream: the request line byte for
//               byte; either way the header block without its hop-by-hop fields, with a Host field that
//               names the URL's server (ForwardHead.h), and "Connection: close" except on the kept-alive
//               connections inside an intercepted one; then the request body, exactly Content-Length
//               bytes, and nothing at all without a Content-Length (a POST without one is refused), so
//               that bytes after a head never reach the server as a body, whenever they happen to arrive;
//   relay       the response, see ResponseRelay.cpp; a server's 407 is answered with the 502 page.
//
// Time-outs: none towards servers once the request went (a server that never answers holds its thread
// for as long as its browser waits, see ResponseRelay.cpp); a body receive from the browser that waits
// longer than the request's time-out fails.
#include "core/session/Sessions.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/base/Log.h"
#include "core/http/ForwardHead.h"
#include "core/http/RequestReader.h"
#include "core/http/ResponseHeadRead.h"
#include "core/http/Validators.h"
#include "core/net/Tunnel.h"
#include "strings/StringIds.h"

namespace {

constexpr std::string_view SEND_ERROR_TEXT = "SEND HTTP SERVER ERROR";
// A request body goes on in blocks this large: small blocks cost a receive and a send each, which for
// uploads of gigabytes is most of the time they take.
constexpr size_t BODY_BLOCK_BYTES = 256 * 1024;

// Set while a SEND_ERROR_TEXT box is open; there is one window for all client threads.
std::atomic<bool> g_bSendErrorBoxOpen{false};

// Methods whose request may go twice with the effect of once (RFC 9110, 9.2.2).
bool IsIdempotent(std::string_view method)
{
    for (std::string_view idempotent : {"GET", "HEAD", "OPTIONS", "PUT", "DELETE", "TRACE"}) {
        if (method == idempotent)
            return true;
    }
    return false;
}

// A request that could not be sent: the log, and the message box (one at a time) or the error page.
void ReportSendFailure(CConnection& connection, const CheckedRequest& request)
{
    LogWrite(LogLevel::Warn, "sending the request to %s failed: %s", request.server.Text().c_str(),
             std::strerror(errno));
    HWND hWnd = connection.Context().GetSafeHwnd();
    if (hWnd == nullptr)
        return;
    // One box at a time: a server that resets every connection would otherwise stack a box per
    // request, each holding its thread until clicked. The others answer their browser instead.
    if (g_bSendErrorBoxOpen.exchange(true)) {
        connection.SendErrorPage(IDS_ERR_CONNECT, HTTP_BAD_GATEWAY);
        return;
    }
    hWnd->ShowMessageAndWait(std::string(SEND_ERROR_TEXT));
    g_bSendErrorBoxOpen = false;
}

// The request's line in the window's log.
void LogForwarded(CConnection& connection, const CheckedRequest& request)
{
    if (connection.IsIntercepted())
        connection.PostLogged("https://" + request.server.Text() + request.strObject);
    else
        connection.PostLogged("http://" + request.server.Text() + request.strObject);
}

// Sends the rest of a request body from the browser to the server in large blocks. False when the
// browser did not deliver it whole.
bool PassBody(CConnection& connection, unsigned long long nRemaining)
{
    // Only connections that carry a body pay for the block, and only while the body passes.
    const size_t nBlock = static_cast<size_t>(std::min<unsigned long long>(nRemaining, BODY_BLOCK_BYTES));
    std::unique_ptr<char[]> pBlock(new char[nBlock]);
    bool bServerTakes = true;
    while (nRemaining > 0) {
        int nWant = static_cast<int>(std::min<unsigned long long>(nRemaining, nBlock));
        int nGot = connection.Browser().RecvSome(pBlock.get(), nWant);
        if (nGot <= 0) {
            LogWrite(LogLevel::Warn, "request body: the browser %s with %llu bytes to come",
                     nGot == 0 ? "closed" : (errno == EAGAIN ? "timed out" : "failed"), nRemaining);
            return false;
        }
        nRemaining -= static_cast<unsigned long long>(nGot);
        // A server that stops reading the body may already have answered (an error, a redirect): the
        // rest of the body is read and dropped so that the browser, which is still sending, gets it.
        if (bServerTakes && connection.Server().Stream().SendAll(pBlock.get(), nGot) != 0) {
            LogWrite(LogLevel::Info, "request body: the server stopped taking it: %s", std::strerror(errno));
            bServerTakes = false;
        }
    }
    return true;
}

// After the head went: the server told of a head cut short, the rest of the body passed on. False
// when the browser did not deliver the body whole; bBrowserEndedSending is taken anew after a body.
bool PassRestOfRequest(CConnection& connection, const CheckedRequest& request, unsigned long long nBodyLeft,
                       bool& bBrowserEndedSending)
{
    // The head is cut short and nothing more will come: tell the server so, or it waits for the rest
    // of the head while this thread waits for its answer.
    if (request.bBrowserClosed)
        connection.Server().Stream().ShutdownSending();

    // A browser that stops before its body is complete has given up; the server gets no more.
    if (nBodyLeft > 0) {
        if (!PassBody(connection, nBodyLeft))
            return false;
        bBrowserEndedSending = connection.Browser().HasPeerEndedSending();
    }
    return true;
}

// A 101 to an upgrade request inside an intercepted connection: the answer as it came, then the two
// TLS streams pumped both ways.
void PumpSwitchedProtocol(CConnection& connection, std::string_view answerStart)
{
    if (connection.Browser().SendAll(answerStart.data(), static_cast<int>(answerStart.size())) != 0)
        return;
    connection.Browser().SetReceiveTimeout(0);
    const int nEnd =
        RunStreamPump(connection.Browser(), connection.Server().Stream(), connection.Start().m_tunnelLimits);
    LogWrite(LogLevel::Info, "switched protocol ended: %s",
             nEnd == TUNNEL_ENDED_IN_ORDER ? "in order" : (nEnd == TUNNEL_FAILED ? "failed" : "idle"));
}

} // namespace

BrowserEnd ServeExchange(CConnection& connection, const CRequestReader& reader, const CheckedRequest& request,
                         IOriginRenewal* pRenewal)
{
    const bool bIntercepted = pRenewal != nullptr;
    // Inside an intercepted connection the request goes to the origin itself, whatever the upstream
    // proxy: that one only carries the TLS.
    const bool bToProxy = connection.Server().ThroughProxy() && !bIntercepted;
    // The head as it goes on, followed by the part of the body that came with it.
    // The Host field names the URL's server, whatever the browser put there: a Host of another site on
    // the same address (shared hosting) would otherwise reach a banished one through an allowed URL.
    const std::string strHost =
        bIntercepted ? request.server.Text() : HostFieldValue(request.server.Text(), request.nPort);
    const RequestToForward forward{
        reader.Head(), request.strMethod, request.strVersion, bToProxy ? request.strUrl : request.strObject,
        bToProxy,      strHost,           request.bHostField};
    std::string strOut;
    const std::shared_ptr<const FilterRules> spRules = connection.Context().Settings().Filter();
    // While a rule is in force the page must come uncompressed for the filter to read it.
    const bool bIdentity = !spRules->m_lstRules.empty();
    // A browser's cached copy may stand in for a page only when it was filtered under the rules now in
    // force (core/http/Validators.h).
    ConditionalPlan conditionals;
    if (connection.Context().Mode().RewritesHeads())
        conditionals =
            PlanConditionals(reader.Head(), request.strMethod,
                             {spRules->m_strRuleId, &connection.Context().RevokedValidators(), request.bHtml});
    if (!request.strUpgrade.empty()) {
        strOut = BuildUpgradeHead(forward, request.strUpgrade);
    } else if (request.bKeepAlive) {
        strOut = BuildKeptAliveHead(forward, bIdentity, conditionals);
    } else if (connection.Context().Mode().RewritesHeads()) {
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
    const bool bMayRepeat = bIntercepted && nBodyLeft == 0 && IsIdempotent(request.strMethod);
    if (bIntercepted) {
        const bool bReplace = connection.ServerAnswered() ? HasUnaskedBytes(connection.Server().Stream())
                                                          : connection.Server().Stream().HasPeerEndedSending();
        if (bReplace) {
            if (connection.ServerAnswered())
                LogWrite(LogLevel::Info, "https to %s: the kept-alive connection sent bytes nobody asked for; replaced",
                         request.server.Text().c_str());
            if (!pRenewal->RenewOrigin())
                return BrowserEnd::Close;
        }
    }
    for (bool bRepeated = false;; bRepeated = true) {
        if (connection.Server().Stream().SendAll(strOut.data(), static_cast<int>(strOut.size())) != 0) {
            if (bMayRepeat && !bRepeated) {
                LogWrite(LogLevel::Info, "https to %s: the kept-alive connection had gone; sending again",
                         request.server.Text().c_str());
                if (!pRenewal->RenewOrigin())
                    return BrowserEnd::Close;
                continue;
            }
            ReportSendFailure(connection, request);
            return BrowserEnd::Close;
        }
        // Taken before the request is logged, so that a browser that closes once it sees its request in
        // the log is known to have given up, not to have half-closed behind its request.
        bool bBrowserEndedSending = nBodyLeft == 0 && connection.Browser().HasPeerEndedSending();
        if (!bRepeated)
            LogForwarded(connection, request);
        if (!PassRestOfRequest(connection, request, nBodyLeft, bBrowserEndedSending))
            return BrowserEnd::Close;

        const bool bReused = connection.ServerAnswered();
        connection.SetServerAnswered();
        CResponseRelay relay(connection.Context(), connection.Server().Stream(), connection.Browser(), request.bHtml,
                             bBrowserEndedSending, request.strMethod == "HEAD", request.bKeepAlive);
        relay.WrapNotModifiedUnder(conditionals.strRuleId);
        // On a reused connection an answer must begin as one: anything else came from before this request
        // (bytes that arrived after the check above) and is never relayed; the connection counts as
        // closed.
        bool bUnanswered = false;
        if (bIntercepted && bReused)
            bUnanswered = !relay.BeginsWithStatusLine();
        else if (bMayRepeat && !bRepeated)
            bUnanswered = relay.PeekStatus() == 0 && relay.Received().empty();
        if (bUnanswered) {
            if (bMayRepeat && !bRepeated) {
                LogWrite(LogLevel::Info, "https to %s: the kept-alive connection closed unanswered; sending again",
                         request.server.Text().c_str());
                if (!pRenewal->RenewOrigin())
                    return BrowserEnd::Close;
                continue;
            }
            if (bReused) {
                LogWrite(LogLevel::Info, "https to %s: the kept-alive connection gave no answer; closed",
                         request.server.Text().c_str());
                return BrowserEnd::Close;
            }
        }
        if (!request.strUpgrade.empty() && relay.PeekStatus() == 101) {
            PumpSwitchedProtocol(connection, relay.Received());
            return BrowserEnd::Close;
        }
        // A server that asks for a proxy's credentials would have the browser prompt for them and then
        // send them to every site; only an upstream proxy may ask.
        if (!bToProxy && relay.AsksForProxyCredentials()) {
            LogWrite(LogLevel::Info, "refused: %s asked for proxy credentials (407)", request.server.Text().c_str());
            connection.SendErrorPage(IDS_ERR_CONNECT, HTTP_BAD_GATEWAY);
            return BrowserEnd::Close;
        }
        const BrowserEnd end = relay.Run();
        if (end == BrowserEnd::Abort)
            connection.AbortBrowserAtClose();
        return end;
    }
}
