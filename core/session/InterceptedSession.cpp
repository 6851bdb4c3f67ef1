// --filter-https, one browser connection: a place among the browsers in their handshake, the 200, the
// browser's first TLS byte, the origin's TCP (so a CONNECT that stays silent costs the origin nothing),
// the browser's handshake under one deadline, the origin's; then the requests inside, one after another,
// each checked as an http one is (held to the CONNECT's host) and served by the same exchange, on one
// browser connection and one origin connection for as long as every response ends by its framing and
// neither side asks to close.
#include "core/session/Sessions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <poll.h>

#include "core/base/Log.h"
#include "core/http/RequestReader.h"
#include "core/tls/HttpsInterception.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"

namespace {

constexpr std::string_view TUNNEL_ESTABLISHED = "HTTP/1.1 200 Connection established\r\n\r\n";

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

// The 502 page for a refused origin, inside the browser's TLS.
void AnswerOriginRefused(CConnection& connection, const std::string& strHost, OriginRefusal refusal,
                         const std::string& strDetail)
{
    LogWrite(LogLevel::Warn, "https to %s refused: %s (%s)", strHost.c_str(),
             std::string(OriginRefusalText(refusal)).c_str(), strDetail.c_str());
    const std::string strPage = BuildOriginRefusedResponse(strHost, OriginRefusalText(refusal));
    connection.Browser().SendAll(strPage.data(), static_cast<int>(strPage.size()));
}

} // namespace

void CInterceptedSession::Serve(const CRequestReader& reader)
{
    CHttpsInterception& https = *m_connection.Start().m_spHttps;
    // Decided before the tunnel opens: once the browser has its 200 it expects TLS, not a page.
    CHttpsInterception::CHandshakeSlot slot = https.TakeHandshakeSlot();
    if (!slot) {
        LogWrite(LogLevel::Warn, "https to %s: %d browsers are in their handshake already; answered 503",
                 m_connect.server.Text().c_str(), MAX_BROWSER_HANDSHAKES);
        m_connection.SendErrorPage(IDS_ERR_UNAVAILABLE, HTTP_SERVICE_UNAVAILABLE);
        return;
    }
    if (m_connection.BrowserSocket().SendAll(TUNNEL_ESTABLISHED.data(), static_cast<int>(TUNNEL_ESTABLISHED.size())) !=
        0) {
        LogWrite(LogLevel::Warn, "https to %s: the browser went before the tunnel opened: %s",
                 m_connect.server.Text().c_str(), std::strerror(errno));
        return;
    }
    // One deadline for the whole handshake, the wait for its first byte included: a browser that opens
    // the tunnel and never speaks, or trickles its ClientHello, does not hold a thread for longer.
    const auto deadline = std::chrono::steady_clock::now() + HandshakeAllowance();
    const auto left = [&] {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    };
    if (reader.BodyStart().empty() && !WaitForBytes(m_connection.BrowserSocket(), left())) {
        LogWrite(LogLevel::Info, "https to %s: the browser sent no handshake within %lld ms",
                 m_connect.server.Text().c_str(), static_cast<long long>(HandshakeAllowance().count()));
        return;
    }
    // The origin is reached only now that the browser has begun its handshake, so that a CONNECT that
    // stays silent costs the origin nothing. A failure is told inside TLS, once it is up.
    std::optional<ConnectFailure> failure = ReachOrigin();
    std::string strReason;
    std::unique_ptr<CByteStream> spBrowserTls =
        https.AcceptBrowser(m_connection.BrowserSocket(), m_connect.server, reader.BodyStart(), deadline, strReason);
    slot.Release();
    if (!spBrowserTls) {
        LogWrite(LogLevel::Info, "https to %s: the browser's handshake failed: %s", m_connect.server.Text().c_str(),
                 strReason.c_str());
        return;
    }
    m_connection.InterceptBrowser(std::move(spBrowserTls));

    // The origin's handshake, before any request is read: a refused origin is never sent one.
    if (!failure)
        failure = m_connection.Server().Secure(https, m_connect.server, m_connection.RequestTimeoutMs());

    // The browser's requests one after another on the one connection each side, for as long as every
    // response ends by its framing and neither side asks to close.
    std::optional<CRequestReader> inner(std::in_place, m_connection.Browser(), m_connection.RequestTimeoutMs());
    CheckedRequest request;
    if (!m_connection.ReadRequest(*inner, request, &m_connect))
        return;
    if (failure) {
        AnswerServerFailure(*failure);
        return;
    }
    const std::chrono::milliseconds idle = m_connection.Start().m_tunnelLimits.idle;
    while (ServeExchange(m_connection, *inner, request, this) == BrowserEnd::Reuse && request.bKeepAlive) {
        // Bytes after this request (a browser that pipelines) begin the next one.
        std::string_view after = inner->BodyStart();
        after.remove_prefix(std::min<unsigned long long>(after.size(), request.bHasLength ? request.nBodyLength : 0));
        const std::string strNext(after);
        // An idle connection ends quietly: a page sent now would be read as the answer to the browser's
        // next request.
        if (strNext.empty() && !WaitForBytes(m_connection.Browser(), idle)) {
            LogWrite(LogLevel::Info, "https to %s: kept-alive connection idle for %lld ms, closed",
                     m_connect.server.Text().c_str(), static_cast<long long>(idle.count()));
            return;
        }
        inner.emplace(m_connection.Browser(), m_connection.RequestTimeoutMs(), strNext);
        request = CheckedRequest();
        if (!m_connection.ReadRequest(*inner, request, &m_connect))
            return;
        m_connection.Browser().SetReceiveTimeout(m_connection.RequestTimeoutMs());
    }
}

std::chrono::milliseconds CInterceptedSession::HandshakeAllowance() const
{
    const std::chrono::milliseconds head(m_connection.RequestTimeoutMs());
    return m_connection.RequestTimeoutMs() > 0 ? std::min(head, BROWSER_HANDSHAKE_DEADLINE)
                                               : BROWSER_HANDSHAKE_DEADLINE;
}

bool CInterceptedSession::RenewOrigin()
{
    const std::optional<ConnectFailure> failure = m_connection.Server().Open(
        {m_connect.server, m_connect.nPort, true}, *m_connection.Start().m_spHttps, m_connection.RequestTimeoutMs());
    if (!failure) {
        m_connection.CountServerConnection();
        return true;
    }
    AnswerServerFailure(*failure);
    return false;
}

std::optional<ConnectFailure> CInterceptedSession::ReachOrigin()
{
    std::optional<ConnectFailure> failure =
        m_connection.Server().OpenTransport({m_connect.server, m_connect.nPort, true}, m_connection.RequestTimeoutMs());
    if (!failure)
        m_connection.CountServerConnection();
    return failure;
}

void CInterceptedSession::AnswerServerFailure(const ConnectFailure& failure)
{
    if (failure.layer == ConnectFailure::Layer::Tls) {
        AnswerOriginRefused(m_connection, m_connect.server.Text(), failure.tls, failure.strDetail);
        return;
    }
    // Told inside TLS: a browser whose tunnel is open expects an answer there. Out of descriptors is
    // told as such; anything else as an origin that cannot be reached.
    if (failure.page.nStatus == HTTP_SERVICE_UNAVAILABLE) {
        m_connection.SendErrorPage(failure.page.nPageId, failure.page.nStatus);
        return;
    }
    const std::string strPage =
        BuildOriginRefusedResponse(m_connect.server.Text(), OriginRefusalText(OriginRefusal::Unreachable));
    m_connection.Browser().SendAll(strPage.data(), static_cast<int>(strPage.size()));
}
