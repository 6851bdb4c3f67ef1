// The response relay, and the one place that decides whether a response is filtered.
//
// A response is HTML when the request's object says so (IsHtmlObject: no dot, or ".htm" at its first
// dot) or when its first chunk holds "text/html"; only the first chunk is tested. HTML is sent
// unchanged up to its first "<" and filtered from there, one FilterChunk call per rule per chunk, the
// rules read anew for every chunk so that an Apply takes effect within a response.
//
// The response's own header block overrides the object: a declared Content-Type other than text/html,
// or a Content-Encoding or Transfer-Encoding other than identity, makes the response pass unchanged, so an image at
// "/avatar/42" or a compressed page keeps its bytes. While the header block of an HTML response is
// still arriving its bytes go on unchanged, and the search for the first "<" starts after it.
//
// Those steps are the phases of CResponseRelay::Phase, and RelayChunk's switch is the only code that
// moves a response from one to the next:
//   SniffFirstChunk --"text/html"--> ReadHead --head ends, or no head--> BeforeBracket --"<"--> Filtering
//   SniffFirstChunk --otherwise--> PassThrough;   ReadHead --non-HTML declaration--> PassThrough
//
// A chunk is a slice of at most CHUNK_BYTES of one receive, so it is cut exactly where separate receives
// of that size would have cut it. Slices are filtered where they lie in the receive buffer; what a
// receive leaves to send (its slices' middles, in place, and their carries, which FilterChunk writes one
// after another into the carry arena) goes out in one sendmsg. Nothing is kept beyond one receive and
// the bytes the filter holds back after the last chunk's last bracket, which go out with the next
// receive or at the end.
//
// There is no time-out towards the server, but a browser that goes away while the server is silent
// ends the relay: otherwise a silent server would hold a thread and two descriptors for every browser
// that gave up on it. What "gone" means is decided once, by the client thread, when the request has been
// forwarded and before it is logged (bBrowserEndedSending). TCP cannot tell a browser that closed from
// one that only ended its sending side and still reads; they differ in when they do it. A client that
// half-closes does so right behind its request, so its end has arrived by then; from then on only a
// reset counts as gone, and it still gets its response. A browser whose end arrives later, while it
// waits for the answer, has given up.
#include "core/ResponseRelay.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/AsciiText.h"
#include "core/ForwardHead.h"
#include "core/RequestHead.h"
#include "core/ResponseHeadRewrite.h"

namespace {

constexpr std::string_view HTML_TYPE = "text/html";
constexpr std::string_view STATUS_PREFIX = "HTTP/";

// The received bytes up to a zero byte: the chunk tests look no further.
int TextLength(const char* pBytes, int nLength)
{
    const void* pZero = std::memchr(pBytes, '\0', static_cast<size_t>(nLength));
    return pZero == nullptr ? nLength : static_cast<int>(static_cast<const char*>(pZero) - pBytes);
}

bool ContainsHtmlType(const char* pBytes, int nLength)
{
    std::string_view text(pBytes, static_cast<size_t>(TextLength(pBytes, nLength)));
    return text.find(HTML_TYPE) != std::string_view::npos;
}

// Index of the first "<" in pBytes[0 .. nLength-1] before any zero byte, or -1.
int FindFirstBracket(const char* pBytes, int nLength)
{
    const void* pFound = std::memchr(pBytes, '<', static_cast<size_t>(TextLength(pBytes, nLength)));
    return pFound == nullptr ? -1 : static_cast<int>(static_cast<const char*>(pFound) - pBytes);
}

} // namespace

bool IsHtmlObject(std::string_view object)
{
    size_t nDot = object.find('.');
    return nDot == std::string_view::npos || StartsWithNoCase(object.substr(nDot), ".htm");
}

void CResponseRelay::Run()
{
    const bool bEndIsGone = !m_bBrowserEndedSending;
    for (;;) {
        // The bytes AsksForProxyCredentials took, if it was called, come first.
        int nReceived = m_firstReceive
                            ? *std::exchange(m_firstReceive, std::nullopt)
                            : RecvWatching(m_sServer, m_sBrowser, bEndIsGone, m_szReceive, RELAY_RECEIVE_BYTES);
        // Nobody is left to take what the filter holds back.
        if (nReceived == RECV_WATCHED_GONE)
            return;
        // The server closed, or its connection failed: either way the response is over.
        if (nReceived <= 0)
            break;
        if (!RelaySlices(m_szReceive, nReceived) || !Flush())
            return;
    }
    // A head the server never finished goes on as it came: there is nothing to rewrite it into.
    if (m_phase == Phase::HoldHead && !Queue(m_strHeld.data(), static_cast<int>(m_strHeld.size())))
        return;
    if (m_filterCarry.m_nLength > 0 && !FilterAndQueue(m_szReceive, 0))
        return;
    Flush();
}

bool CResponseRelay::AsksForProxyCredentials()
{
    int nHeld = 0;
    ProxyChallenge challenge = ProxyChallenge::Undecided;
    // Each turn adds at least a byte, and a status line cut short by the server's end decides nothing.
    while (challenge == ProxyChallenge::Undecided && nHeld < RELAY_RECEIVE_BYTES) {
        int nReceived = RecvWatching(m_sServer, m_sBrowser, !m_bBrowserEndedSending, m_szReceive + nHeld,
                                     RELAY_RECEIVE_BYTES - nHeld);
        // The end, a failure or a browser gone: Run meets it again on its own next receive.
        if (nReceived <= 0) {
            m_firstReceive = nHeld > 0 ? nHeld : nReceived;
            return false;
        }
        nHeld += nReceived;
        challenge = ReadProxyChallenge(std::string_view(m_szReceive, static_cast<size_t>(nHeld)));
    }
    m_firstReceive = nHeld;
    return challenge == ProxyChallenge::Yes;
}

bool CResponseRelay::RelaySlices(char* pBytes, int nLength)
{
    for (int nDone = 0; nDone < nLength;) {
        // Once a response is known not to be filtered, the rest passes without slicing.
        if (m_phase == Phase::PassThrough)
            return Queue(pBytes + nDone, nLength - nDone);
        int nSlice = std::min(CHUNK_BYTES, nLength - nDone);
        if (!RelayChunk(pBytes + nDone, nSlice))
            return false;
        nDone += nSlice;
    }
    return true;
}

bool CResponseRelay::RelayChunk(char* pChunk, int nLength)
{
    int nContentStart = 0; // where the header block ended within this chunk
    switch (m_phase) {
    case Phase::HoldHead:
        return HoldHeadChunk(pChunk, nLength);
    case Phase::Inflating:
        return InflateChunk(pChunk, nLength);
    case Phase::SniffFirstChunk:
        if (!ContainsHtmlType(pChunk, nLength)) {
            m_phase = Phase::PassThrough;
            return Queue(pChunk, nLength);
        }
        m_phase = Phase::ReadHead;
        [[fallthrough]];
    case Phase::ReadHead:
        nContentStart = m_head.Feed(pChunk, nLength);
        switch (m_head.GetVerdict()) {
        case CResponseHead::Verdict::Undecided:
            return Queue(pChunk, nLength);
        case CResponseHead::Verdict::KeepAsIs:
            m_phase = Phase::PassThrough;
            return Queue(pChunk, nLength);
        case CResponseHead::Verdict::NoHead:
        case CResponseHead::Verdict::MayFilter:
            break;
        }
        m_phase = Phase::BeforeBracket;
        [[fallthrough]];
    case Phase::BeforeBracket: {
        int nBracket = FindFirstBracket(pChunk + nContentStart, nLength - nContentStart);
        // No markup yet (headers, or text before the first tag): nothing for the rules to act on.
        if (nBracket < 0)
            return Queue(pChunk, nLength);
        int nLead = nContentStart + nBracket;
        if (!Queue(pChunk, nLead))
            return false;
        m_phase = Phase::Filtering;
        // The filter takes the chunk as beginning at the "<", where a bracket always counts.
        return FilterAndQueue(pChunk + nLead, nLength - nLead);
    }
    case Phase::Filtering:
        return FilterAndQueue(pChunk, nLength);
    case Phase::PassThrough:
        return Queue(pChunk, nLength);
    }
    return false;
}

bool CResponseRelay::HoldHeadChunk(const char* pChunk, int nLength)
{
    m_strHeld.append(pChunk, static_cast<size_t>(nLength));
    std::string_view held = m_strHeld;
    // No status line: an HTTP/0.9 answer, nothing to rewrite. The bytes so far go the usual way.
    std::string_view lead = held.substr(0, STATUS_PREFIX.size());
    if (lead != STATUS_PREFIX.substr(0, lead.size())) {
        m_phase = FirstPhase(m_bHtmlObject);
        return RelaySlices(m_strHeld.data(), static_cast<int>(m_strHeld.size()));
    }
    std::optional<size_t> nHeadEnd = FindHeadEnd(held, m_nHeadScan);
    if (nHeadEnd)
        return ReleaseHead(*nHeadEnd);
    if (m_strHeld.size() > MAX_HELD_HEAD_BYTES) {
        m_phase = Phase::PassThrough;
        return Queue(m_strHeld.data(), static_cast<int>(m_strHeld.size()));
    }
    return true;
}

bool CResponseRelay::ReleaseHead(size_t nHeadLength)
{
    std::string_view head = std::string_view(m_strHeld).substr(0, nHeadLength);
    const ResponseHeadSummary summary = SummarizeResponseHead(head);
    const ContentCoding coding = summary.coding;
    // Decoding is for the filter's sake: with no rule in force the page keeps its coding, and a chunked
    // body would have to be unchunked first, which the relay does not do.
    const bool bInflate = (coding == ContentCoding::Gzip || coding == ContentCoding::Deflate) &&
                          !m_pMainDlg->Filter()->m_lstRules.empty() && !summary.bTransferEncoding;
    m_strHeadOut = RewriteResponseHead(head, bInflate);
    // The verdict as if the page were not encoded when it is about to be decoded, so that only the
    // declared type (and a transfer coding) can keep it from the filter.
    CResponseHead verdictHead;
    if (bInflate)
        verdictHead.Feed(m_strHeadOut.data(), static_cast<int>(m_strHeadOut.size()));
    else
        verdictHead.Feed(head.data(), static_cast<int>(head.size()));
    const bool bHtml = m_bHtmlObject || ContainsHtmlType(head.data(), static_cast<int>(head.size()));
    const bool bFilter = bHtml && verdictHead.GetVerdict() == CResponseHead::Verdict::MayFilter;
    if (bFilter && bInflate) {
        m_phase = Phase::Inflating;
        m_contentPhase = Phase::BeforeBracket;
        m_spDecoder = std::make_unique<CBodyDecoder>(coding == ContentCoding::Gzip ? CBodyDecoder::Coding::Gzip
                                                                                   : CBodyDecoder::Coding::Deflate);
        m_spDecoded = std::make_unique<char[]>(RELAY_RECEIVE_BYTES);
    } else {
        if (bInflate)
            m_strHeadOut = RewriteResponseHead(head, false);
        m_phase = bFilter ? Phase::BeforeBracket : Phase::PassThrough;
    }
    if (!Queue(m_strHeadOut.data(), static_cast<int>(m_strHeadOut.size())))
        return false;
    // What came after the head is less than a slice: it is relayed in the phase just chosen.
    return RelaySlices(m_strHeld.data() + nHeadLength, static_cast<int>(m_strHeld.size() - nHeadLength));
}

bool CResponseRelay::InflateChunk(const char* pChunk, int nLength)
{
    int nTaken = 0;
    for (;;) {
        int nUsed = 0;
        int nWritten = 0;
        CBodyDecoder::Result result = m_spDecoder->Decode(pChunk + nTaken, nLength - nTaken, nUsed, m_spDecoded.get(),
                                                          RELAY_RECEIVE_BYTES, nWritten);
        nTaken += nUsed;
        // The decoded bytes go through the content's own phases; the buffer is then sent before it is
        // decoded into again, since what is queued points into it.
        m_phase = m_contentPhase;
        bool bSent = RelaySlices(m_spDecoded.get(), nWritten) && Flush();
        m_contentPhase = m_phase;
        m_phase = Phase::Inflating;
        // A corrupt body ends the page where its good bytes end; the rest of it is read and dropped.
        if (!bSent || result != CBodyDecoder::Result::OutputFull)
            return bSent;
    }
}

bool CResponseRelay::FilterAndQueue(char* pChunk, int nLength)
{
    // Within one receive the carries always fit; a send makes room should that ever not hold.
    if (m_nCarryUsed + CARRY_BYTES > CARRY_ARENA_BYTES && !Flush())
        return false;
    char* pCarry = m_szCarry + m_nCarryUsed;
    int nOffset = 0;
    int nCarryLength = 0;
    bool bFirstCall = true;
    std::shared_ptr<const FilterRules> spRules = m_pMainDlg->Filter();
    for (const TagRule& rule : spRules->m_lstRules) {
        FilterChunk(pChunk, nOffset, nLength, pCarry, nCarryLength, bFirstCall, rule.Tag(), rule.Param(), rule.Prefix(),
                    m_filterCarry);
    }
    if (spRules->m_lstRules.empty()) {
        // Every rule was removed while the response was under way. What an earlier chunk held back
        // still goes first, unfiltered, so that the browser gets the bytes in the server's order. It is
        // copied out because a later slice of this receive may fill FilterCarry again before the send.
        nCarryLength = m_filterCarry.m_nLength;
        std::memcpy(pCarry, m_filterCarry.m_bytes, static_cast<size_t>(nCarryLength));
        m_filterCarry.m_nLength = 0;
    }
    m_nCarryUsed += nCarryLength;
    return Queue(pCarry, nCarryLength) && Queue(pChunk + nOffset, nLength);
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
    m_nCarryUsed = 0;
    return nPieces == 0 || SendAllPieces(m_sBrowser, m_aPieces, nPieces) == 0;
}
