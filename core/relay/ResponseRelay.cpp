// The response relay: it receives from the server, watches the browser, and sends what the stage
// chain (core/relay/RelayStages.*) leaves to send. The chain decides what is filtered and how; the relay only
// moves bytes.
//
// Each receive goes to the chain whole; what the chain queues (slices' middles where they lie in the
// receive buffer, carries in the content stage's arena, a rewritten head) is gathered as iovec pieces
// and goes out in one sendmsg after the receive, or earlier when a stage must reuse a buffer.
//
// There is no time-out towards the server, but a browser that goes away while the server is silent
// ends the relay: otherwise a silent server would hold a thread and two descriptors for every browser
// that gave up on it. What "gone" means is decided once, by the client thread, when the request has been
// forwarded and before it is logged (bBrowserEndedSending). TCP cannot tell a browser that closed from
// one that only ended its sending side and still reads; they differ in when they do it. A client that
// half-closes does so right behind its request, so its end has arrived by then; from then on only a
// reset counts as gone, and it still gets its response. A browser whose end arrives later, while it
// waits for the answer, has given up.
//
// A body that the chain reports cut (a decode that failed, a body shorter than its Content-Length) is
// sent as far as it is good, and then the browser's connection is reset instead of closed: an orderly
// end after half a page, an empty page or a few bytes of garbage is what a whole page ends with, and a
// browser would show it and may cache it.
#include "core/relay/ResponseRelay.h"

#include <utility>

#include "core/base/Log.h"

#include "core/base/AsciiText.h"
#include "core/http/ResponseHeadRead.h"
#include "core/http/StatusCodes.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"

BrowserEnd CResponseRelay::Run()
{
    const bool bEndIsGone = !m_bBrowserEndedSending;
    bool bEndMayBeCut = false; // the server's connection failed, or ended without the orderly end of its TLS
    for (;;) {
        // The bytes AsksForProxyCredentials took, if it was called, come first.
        int nReceived = m_firstReceive ? *std::exchange(m_firstReceive, std::nullopt)
                                       : m_server.RecvWatching(m_browser, bEndIsGone, m_szReceive, RELAY_RECEIVE_BYTES);
        // Nobody is left to take what the filter holds back.
        if (nReceived == RECV_WATCHED_GONE)
            return BrowserEnd::Close;
        // The server closed, or its connection failed: either way the response is over.
        if (nReceived <= 0) {
            bEndMayBeCut = nReceived < 0 || m_server.EndedWithoutCloseNotify();
            break;
        }
        if (!m_chain.Take(m_szReceive, nReceived) || !m_chain.Flush())
            return BrowserEnd::Close;
        if (m_chain.IsComplete())
            break;
    }
    // Nothing of a refused response was sent: the browser gets the page for a server that failed instead.
    if (m_chain.Refused()) {
        LogWrite(LogLevel::Info, "refused: the response's Content-Length cannot be read (502)");
        const std::string strPage = BuildErrorResponse(IDS_ERR_CONNECT, HTTP_BAD_GATEWAY);
        m_browser.SendAll(strPage.data(), static_cast<int>(strPage.size()));
        return BrowserEnd::Close;
    }
    // The good bytes go first, whatever the ending: the browser keeps what it was sent, and only the end
    // tells it the page is broken.
    if (!m_chain.Finish())
        return BrowserEnd::Close;
    const CDecodeStage* pDecoder = m_chain.Decoder();
    switch (m_chain.GetEnding()) {
    case BodyEnding::Whole:
        // A body that only the close delimits is whole only if the close was the server's orderly end: a
        // failed receive, or TLS ended without close_notify, may be anyone's cut, and the browser must
        // not take it for the page's end.
        if (bEndMayBeCut && !m_chain.IsComplete() && m_chain.Framing().EndsByClose()) {
            LogWrite(LogLevel::Warn, "response cut: the server's connection failed, or its TLS ended without "
                                     "close_notify, inside a body that only its end delimits");
            return BrowserEnd::Abort;
        }
        return m_chain.MayReuse() ? BrowserEnd::Reuse : BrowserEnd::Close;
    case BodyEnding::Corrupt:
        LogWrite(LogLevel::Warn, "response cut: decoding the page failed, corrupt stream");
        break;
    case BodyEnding::CutShort:
        if (pDecoder != nullptr && pDecoder->GetEnding() == BodyEnding::CutShort)
            LogWrite(LogLevel::Warn, "response cut: decoding the page failed, the server closed inside the stream");
        else
            LogWrite(LogLevel::Warn, "response cut: the server closed after %llu of %llu body bytes",
                     m_chain.Framing().BodyBytes(), m_chain.Framing().DeclaredLength().value_or(0));
        break;
    }
    return BrowserEnd::Abort;
}

template <class Decided>
void CResponseRelay::ReceiveFirstBytes(Decided decided)
{
    // A second look (PeekStatus, then AsksForProxyCredentials) goes on from what the first received.
    if (m_firstReceive && *m_firstReceive <= 0)
        return;
    int nHeld = m_firstReceive.value_or(0);
    // Each turn adds at least a byte, and bytes cut short by the server's end decide nothing.
    while (!decided(std::string_view(m_szReceive, static_cast<size_t>(nHeld))) && nHeld < RELAY_RECEIVE_BYTES) {
        int nReceived =
            m_server.RecvWatching(m_browser, !m_bBrowserEndedSending, m_szReceive + nHeld, RELAY_RECEIVE_BYTES - nHeld);
        // The end, a failure or a browser gone: Run meets it again on its own next receive.
        if (nReceived <= 0) {
            m_firstReceive = nHeld > 0 ? nHeld : nReceived;
            return;
        }
        nHeld += nReceived;
    }
    m_firstReceive = nHeld;
}

bool CResponseRelay::AsksForProxyCredentials()
{
    ReceiveFirstBytes([](std::string_view held) { return ReadProxyChallenge(held) != ProxyChallenge::Undecided; });
    return ReadProxyChallenge(Received()) == ProxyChallenge::Yes;
}

bool CResponseRelay::BeginsWithStatusLine()
{
    constexpr std::string_view STATUS_PREFIX = "HTTP/";
    const auto decided = [&](std::string_view held) {
        return held.size() >= STATUS_PREFIX.size() || !STATUS_PREFIX.starts_with(held);
    };
    ReceiveFirstBytes(decided);
    return Received().starts_with(STATUS_PREFIX);
}

int CResponseRelay::PeekStatus()
{
    ReceiveFirstBytes([](std::string_view held) { return held.find('\n') != std::string_view::npos; });
    return ReadStatusCode(Received());
}

bool CResponseRelay::Queue(const char* pBytes, int nLength)
{
    if (nLength <= 0)
        return true;
    if (m_nPieces > 0) {
        iovec& last = m_aPieces[m_nPieces - 1];
        // Bytes that continue the last piece where they lie (unfiltered slices of one receive) join it.
        if (static_cast<const char*>(last.iov_base) + last.iov_len == pBytes) {
            last.iov_len += static_cast<size_t>(nLength);
            return true;
        }
    }
    if (m_nPieces == MAX_PIECES && !Flush())
        return false;
    m_aPieces[m_nPieces++] = iovec{const_cast<char*>(pBytes), static_cast<size_t>(nLength)};
    return true;
}

bool CResponseRelay::Flush()
{
    int nPieces = m_nPieces;
    m_nPieces = 0;
    return nPieces == 0 || m_browser.SendAllPieces(m_aPieces, nPieces) == 0;
}
