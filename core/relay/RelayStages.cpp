// The stages a response passes on its way to the browser, and the one place that decides whether it
// is filtered. None of them receives or sends: each takes bytes, keeps its own phase in one switch, and
// hands ranges on to the next stage or to the sink, as nginx chains its header and body filters.
//
// Head stage (current browsers only). The head is gathered until its empty line, read once
// (ReadResponseHead), and the body planned by one decision for both kinds of connection (PlanBody); the
// head goes on written for that plan (hop-by-hop fields dropped, without its coding and length when the
// body is decoded, and with the lines of the connection's disposition). A compressed HTML page is
// decoded only while a rule is in force: the rules must see the markup, and without one the page keeps
// its coding. An answer without a status line, or a head longer than MAX_HELD_HEAD_BYTES, goes on as it
// came. Interim heads (1xx but 101) before the response's own are dropped whole. A head whose
// Content-Length cannot be read (and that has no Transfer-Encoding to frame the body instead) ends the
// response there: nothing of it goes on, and the relay sends 502.
//
// Framing stage. On a connection that closes after the answer everything after the head passes until
// the server's close, a chunked body as it came, undecoded; the body bytes are only counted against the
// Content-Length, so that the relay can tell a body the server cut short from a whole one. On a
// kept-alive one (inside an intercepted connection) the body ends by its framing: a length, the last
// chunk (the chunked reader unchunks it first, so it is decoded and filtered like any other, and it goes
// on in chunks of the proxy's own), nothing for a response without a body, or the close; what follows
// it is dropped, and it decides whether both connections may carry the next request.
//
// Decode stage. Each slice is decoded with one receive's room, which goes to the content stage as one
// range; the ranges of many slices lie one after another in a buffer of two receives, which is sent when
// it has less than that room left and at the end of each receive. A corrupt body ends the page where its
// good bytes end; the rest is read and dropped. The stage keeps how the body ended, for the relay to act
// on.
//
// Content stage. A response is HTML when the request's object says so (IsHtmlObject) or when its first
// chunk holds "text/html"; only the first chunk is tested. The response's own header block overrides
// the object: a declared Content-Type other than text/html, or a Content-Encoding or Transfer-Encoding
// other than identity, makes it pass unchanged, so an image at "/avatar/42" or a compressed page keeps
// its bytes. While that block is still arriving its bytes go on unchanged. HTML is sent unchanged up to
// its first "<" and filtered from there: in the plain mode one FilterChunk call per rule per slice, with
// the carry of one slice that its users know; in the browsers' modes through the rules' resumable walks
// (TagStream), so that the bytes are those of the whole body in one buffer, whatever the cuts. The rules
// are read anew for every slice so that an Apply takes effect within a response.
//
// Every stage cuts what it takes into slices of CHUNK_BYTES counted from the start of the range, and
// hands ranges on whole at slice boundaries, so a receive is cut exactly where separate receives of
// that size would have cut it. Slices are filtered where they lie; each slice's carry goes into the
// content stage's arena, one after another, so that everything one receive leaves to send can go out in
// one gathered send. Nothing is kept beyond one receive and the bytes the filter holds back (after the
// last chunk's last bracket, or for the whole page what its rules have still to decide), which go out
// with the next receive or at the end.
#include "core/relay/RelayStages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/http/RequestHead.h"
#include "core/http/ResponseHeadRead.h"
#include "core/http/ResponseHeadWrite.h"
#include "core/http/Validators.h"
#include "core/settings/TagRule.h"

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

bool CContentStage::Take(char* pBytes, int nLength)
{
    for (int nDone = 0; nDone < nLength;) {
        // Once a response is known not to be filtered, the rest passes without slicing.
        if (m_phase == Phase::PassThrough)
            return m_pSink->Queue(pBytes + nDone, nLength - nDone);
        int nSlice = std::min(CHUNK_BYTES, nLength - nDone);
        if (!TakeSlice(pBytes + nDone, nSlice))
            return false;
        nDone += nSlice;
    }
    return true;
}

bool CContentStage::TakeSlice(char* pChunk, int nLength)
{
    int nContentStart = 0; // where the header block ended within this chunk
    switch (m_phase) {
    case Phase::SniffFirstChunk:
        if (!ContainsHtmlType(pChunk, nLength)) {
            m_phase = Phase::PassThrough;
            return m_pSink->Queue(pChunk, nLength);
        }
        m_phase = Phase::ReadHead;
        [[fallthrough]];
    case Phase::ReadHead:
        nContentStart = m_head.Feed(pChunk, nLength);
        switch (m_head.GetVerdict()) {
        case CResponseHead::Verdict::Undecided:
            return m_pSink->Queue(pChunk, nLength);
        case CResponseHead::Verdict::KeepAsIs:
            m_phase = Phase::PassThrough;
            return m_pSink->Queue(pChunk, nLength);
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
            return m_pSink->Queue(pChunk, nLength);
        int nLead = nContentStart + nBracket;
        if (!m_pSink->Queue(pChunk, nLead))
            return false;
        m_phase = Phase::Filtering;
        // The filter takes the chunk as beginning at the "<", where a bracket always counts.
        return FilterAndQueue(pChunk + nLead, nLength - nLead);
    }
    case Phase::Filtering:
        return FilterAndQueue(pChunk, nLength);
    case Phase::PassThrough:
        return m_pSink->Queue(pChunk, nLength);
    }
    return false;
}

std::span<const TagRuleView> CContentStage::RuleViews()
{
    std::shared_ptr<const FilterRules> spRules = m_rules.Filter();
    if (spRules != m_spViewed)
        ViewRules(std::move(spRules));
    return m_views;
}

void CContentStage::ViewRules(std::shared_ptr<const FilterRules> spRules)
{
    // Checked here, before the slice is filtered and so before any of it can be sent: a browser that
    // had the whole page could otherwise ask again with the validators before they were revoked.
    if (!m_lstIssuedKeys.empty() && spRules->m_strRuleId != m_strIssuedRuleId) {
        m_rules.RevokeValidators(m_lstIssuedKeys);
        m_lstIssuedKeys.clear();
    }
    m_views.clear();
    for (const TagRule& rule : spRules->m_lstRules)
        m_views.push_back({rule.Tag(), rule.Param(), rule.Prefix()});
    m_spViewed = std::move(spRules);
}

char* CContentStage::RoomFor(int nBytes)
{
    if (nBytes > CARRY_ARENA_BYTES) {
        m_vecOwnOut.resize(static_cast<size_t>(nBytes));
        return m_vecOwnOut.data();
    }
    if (m_nCarryUsed + nBytes > CARRY_ARENA_BYTES && !Flush())
        return nullptr;
    return m_szCarry + m_nCarryUsed;
}

bool CContentStage::QueueOwn(const char* pBytes, int nLength)
{
    if (pBytes != m_szCarry + m_nCarryUsed)
        return m_pSink->Queue(pBytes, nLength) && Flush(); // m_vecOwnOut: sent before it is written again
    m_nCarryUsed += nLength;
    return m_pSink->Queue(pBytes, nLength);
}

bool CContentStage::EndStream()
{
    if (!m_bStreaming)
        return true;
    m_bStreaming = false;
    char* pOut = RoomFor(m_stream.nHeld);
    if (pOut == nullptr)
        return false;
    return QueueOwn(pOut, EndTagStream(m_stream, m_views, pOut));
}

bool CContentStage::StreamAndQueue(char* pChunk, int nLength)
{
    std::shared_ptr<const FilterRules> spRules = m_rules.Filter();
    if (spRules != m_spViewed) {
        // An Apply takes effect within the response, at the next slice: the bytes the old rules hold are
        // finished under them as at the end of a range, and the new rules start as at the start of one,
        // from this slice's first byte. Their walks could not go on from the old rules' places, which
        // belong to other names and fields; and a page filtered under two rule sets has no one-buffer
        // result to keep anyway.
        if (!EndStream())
            return false;
        ViewRules(std::move(spRules));
        m_walks.assign(m_views.size(), TagWalkState{});
        m_hold.assign(StreamHoldBytes(m_views), '\0');
        m_stream.walks = m_walks;
        m_stream.hold = m_hold;
        StartTagStream(m_stream, m_views);
        m_bStreaming = !m_views.empty();
    }
    if (!m_bStreaming) {
        m_stream.nSent += nLength;
        return m_pSink->Queue(pChunk, nLength);
    }
    char* pOut = RoomFor(m_stream.nHeld);
    if (pOut == nullptr)
        return false;
    const StreamOutput out = FeedTagStream(m_stream, m_views, pChunk, nLength, pOut);
    return QueueOwn(pOut, out.nHeldOut) && m_pSink->Queue(pChunk, out.nRangeOut);
}

bool CContentStage::FilterAndQueue(char* pChunk, int nLength)
{
    if (m_bWholePage)
        return StreamAndQueue(pChunk, nLength);
    // Within one receive the carries always fit; a send makes room should that ever not hold.
    if (m_nCarryUsed + CARRY_BYTES > CARRY_ARENA_BYTES && !Flush())
        return false;
    char* pCarry = m_szCarry + m_nCarryUsed;
    int nOffset = 0;
    int nCarryLength = 0;
    const std::span<const TagRuleView> rules = RuleViews();
    if (!rules.empty()) {
        m_pFilterChunk(pChunk, nOffset, nLength, pCarry, nCarryLength, rules, m_filterCarry);
    } else {
        // Every rule was removed while the response was under way. What an earlier chunk held back
        // still goes first, unfiltered, so that the browser gets the bytes in the server's order. It is
        // copied out because a later slice of this receive may fill FilterCarry again before the send.
        nCarryLength = m_filterCarry.m_nLength;
        std::memcpy(pCarry, m_filterCarry.m_bytes, static_cast<size_t>(nCarryLength));
        m_filterCarry.m_nLength = 0;
    }
    m_nCarryUsed += nCarryLength;
    return m_pSink->Queue(pCarry, nCarryLength) && m_pSink->Queue(pChunk + nOffset, nLength);
}

bool CContentStage::Flush()
{
    m_nCarryUsed = 0;
    return m_pSink->Flush();
}

bool CContentStage::Finish()
{
    if (m_bWholePage)
        return EndStream() && Flush();
    // The final pass reads no chunk byte; it only needs somewhere to point.
    char szNoChunk[1];
    if (m_filterCarry.m_nLength > 0 && !FilterAndQueue(szNoChunk, 0))
        return false;
    return Flush();
}

bool CDecodeStage::Take(const char* pBytes, int nLength)
{
    for (int nDone = 0; nDone < nLength;) {
        int nSlice = std::min(CHUNK_BYTES, nLength - nDone);
        if (!TakeSlice(pBytes + nDone, nSlice))
            return false;
        nDone += nSlice;
    }
    return true;
}

bool CDecodeStage::TakeSlice(const char* pChunk, int nLength)
{
    int nTaken = 0;
    for (;;) {
        switch (m_phase) {
        case Phase::Decoding: {
            // Sent before the buffer is decoded into again, since what is queued points into it.
            if (m_nDecoded > DECODE_BUFFER_BYTES - RELAY_RECEIVE_BYTES && !Flush())
                return false;
            char* pOut = m_spDecoded.get() + m_nDecoded;
            int nUsed = 0;
            int nWritten = 0;
            CBodyDecoder::Result result =
                m_decoder.Decode(pChunk + nTaken, nLength - nTaken, nUsed, pOut, RELAY_RECEIVE_BYTES, nWritten);
            nTaken += nUsed;
            m_nDecoded += nWritten;
            if (!m_content.Take(pOut, nWritten))
                return false;
            if (result == CBodyDecoder::Result::End)
                m_phase = Phase::Ended;
            else if (result == CBodyDecoder::Result::Error)
                m_phase = Phase::Failed;
            if (result != CBodyDecoder::Result::OutputFull)
                return true;
            break;
        }
        case Phase::Ended:
        case Phase::Failed:
            // Nothing more is decoded: the rest of the body is read and dropped.
            return true;
        }
    }
}

bool CDecodeStage::Flush()
{
    m_nDecoded = 0;
    return m_content.Flush();
}

CDecodeStage::Ending CDecodeStage::GetEnding() const
{
    if (m_phase == Phase::Failed)
        return Ending::Corrupt;
    // A gzip body may always go on with a further member: only the close tells whether it was whole.
    return m_decoder.Finish() == CBodyDecoder::Result::End ? Ending::Whole : Ending::CutShort;
}

bool CHeadStage::Take(char* pBytes, int nLength)
{
    for (int nDone = 0; nDone < nLength;) {
        switch (m_phase) {
        case Phase::HoldHead: {
            const int nSlice = std::min(CHUNK_BYTES, nLength - nDone);
            m_strHeld.append(pBytes + nDone, static_cast<size_t>(nSlice));
            nDone += nSlice;
            std::optional<size_t> nBodyStart = LookAtHeld();
            if (!nBodyStart)
                break;
            // A head that goes on as it came has nothing rewritten to send before it.
            if (!m_strHeadOut.empty() && !m_sink.Queue(m_strHeadOut.data(), static_cast<int>(m_strHeadOut.size())))
                return false;
            // What the held bytes hold after the head goes on by itself, in the phase just chosen, so that
            // the rest of this receive is still cut at its own slice boundaries.
            if (!Take(m_strHeld.data() + *nBodyStart, static_cast<int>(m_strHeld.size() - *nBodyStart)))
                return false;
            break;
        }
        case Phase::Refused:
            return true;
        case Phase::Body:
            return m_framing.Take(pBytes + nDone, nLength - nDone);
        }
    }
    return true;
}

std::optional<size_t> CHeadStage::LookAtHeld()
{
    for (;;) {
        const std::string_view held = m_strHeld;
        const std::string_view lead = held.substr(0, STATUS_PREFIX.size());
        if (lead != STATUS_PREFIX.substr(0, lead.size())) {
            // No status line: an HTTP/0.9 answer, nothing to rewrite. The bytes so far go the usual way.
            m_phase = Phase::Body;
            return 0;
        }
        std::optional<size_t> nHeadEnd = FindHeadEnd(held, m_nHeadScan);
        if (!nHeadEnd) {
            if (held.size() <= MAX_HELD_HEAD_BYTES)
                return std::nullopt;
            m_content.StartBody(false);
            m_phase = Phase::Body;
            return 0;
        }
        // An interim answer (100 Continue, 103 Early Hints) is owed to nobody: the request went on as
        // HTTP/1.0, and a browser given one as the response would read the real one as a second. The
        // head that matters comes after it. Nothing of the held bytes has been queued yet, so they may
        // move. A 101 is no interim answer: the protocol would change after it, which a request without
        // Upgrade cannot ask for; it is released as the response, and what follows passes as its body.
        const std::string_view head = held.substr(0, *nHeadEnd);
        const ResponseHeadFacts facts = ReadResponseHead(head);
        const int nStatus = facts.summary.nStatus;
        if (nStatus >= 100 && nStatus <= 199 && nStatus != 101) {
            m_strHeld.erase(0, *nHeadEnd);
            m_nHeadScan = 0;
            continue;
        }
        m_phase = ReleaseHead(head, facts);
        return *nHeadEnd;
    }
}

BodyPlan PlanBody(const ResponseHeadFacts& head, const BodyContext& context)
{
    BodyPlan plan;
    const ResponseHeadSummary& summary = head.summary;
    // A HEAD, 204 or 304 has no body: nothing is counted against a length, nothing is unchunked.
    const bool bNoBody = context.bBodyless || summary.nStatus == 204 || summary.nStatus == 304;
    // Without a length it can read, the proxy cannot tell where the body ends, and a browser or a cache
    // that reads one of the values would take the rest for something else; no byte of it goes on, and
    // the server's connection goes with it. Transfer-Encoding frames the body whatever the lengths say.
    if (summary.length.kind == BodyLength::Kind::Invalid && !bNoBody && !summary.bTransferEncoding) {
        plan.bRefused = true;
        return plan;
    }
    // A body that ends before its length must not end the way a whole one does, and once it is decoded
    // the browser no longer has the length to tell: the encoded bytes are counted against it. Not for a
    // chunked body, whose chunks say where it ends.
    if (summary.length.kind == BodyLength::Kind::Given && !bNoBody && !summary.bTransferEncoding)
        plan.nDeclaredLength = summary.length.nLength;
    plan.bEndsByClose = !bNoBody && !plan.nDeclaredLength && head.transfer != TransferCoding::Chunked;

    // On a connection asked to close, whatever follows the head passes until the server's close, a
    // chunked body as it came (a length is only counted). On a kept-alive one the framing ends the body.
    if (!context.bKeepAlive)
        plan.framing = BodyFraming::Close;
    else if (bNoBody)
        plan.framing = BodyFraming::None;
    else if (summary.bTransferEncoding)
        plan.framing = head.transfer == TransferCoding::Other ? BodyFraming::Close : BodyFraming::Chunked;
    else if (summary.length.kind == BodyLength::Kind::Given)
        plan.framing = BodyFraming::Length;
    plan.bReusable = plan.framing != BodyFraming::Close && !head.bAsksToClose;

    // A kept-alive body reaches the stages unchunked, so only a transfer coding beyond chunked keeps it
    // from the filter, and a chunked page may be decoded too. Decoding is for the filter's sake: with no
    // rule in force the page keeps its coding.
    const bool bPlainChunks = context.bKeepAlive && head.transfer == TransferCoding::Chunked;
    const std::optional<CBodyDecoder::Coding> decoding = DecoderFor(summary.coding);
    const bool bMayDecode = decoding && context.bRules && (!summary.bTransferEncoding || bPlainChunks);
    // The verdict as if the page were not encoded when it may be decoded, and not chunked when it is
    // unchunked, so that only the declared type (and a transfer coding) can keep it from the filter. On a
    // connection that closes, a page that may be decoded has always been judged by its written head,
    // without the fields a Connection field names.
    ResponseHeadFacts::Without without;
    without.bContentCoding = bMayDecode;
    without.bTransferCoding = bPlainChunks;
    without.bHopByHop = bMayDecode && !context.bKeepAlive;
    const bool bHtml = context.bHtmlObject || head.bHtmlText;
    // A HEAD's answer stands for the page's head as much as the GET's: its validators are ours as well.
    plan.bMayChange = bHtml && head.MayFilter(without);
    plan.bFilter = plan.bMayChange && plan.framing != BodyFraming::None;
    if (plan.bFilter && bMayDecode)
        plan.decoding = decoding;

    // A decoded body no longer has the length its head gave: it goes on in chunks of ours, as a chunked
    // one does, so that the browser still knows where it ends and the connection lives on.
    const bool bDecodedLength = plan.decoding && plan.framing == BodyFraming::Length;
    plan.bRechunk = plan.framing == BodyFraming::Chunked || bDecodedLength;
    plan.disposition.connection =
        plan.bReusable ? HeadDisposition::Connection::KeepAlive : HeadDisposition::Connection::Close;
    plan.disposition.bChunked = bDecodedLength;
    return plan;
}

CHeadStage::Phase CHeadStage::ReleaseHead(std::string_view head, const ResponseHeadFacts& facts)
{
    // One snapshot for the decisions on the head and the validators it goes with.
    const std::shared_ptr<const FilterRules> spRules = m_rules.Filter();
    const BodyPlan plan = PlanBody(facts, {m_bKeepAlive, m_bBodyless, m_bHtmlObject, !spRules->m_lstRules.empty()});
    if (plan.bRefused)
        return Phase::Refused;
    m_strHeadOut = WriteResponseHead(head, plan.decoding.has_value(), plan.disposition);
    m_framing.Start(plan);
    m_content.StartBody(plan.bFilter);
    RewriteValidators(spRules, facts.summary.nStatus, plan.bMayChange);
    return Phase::Body;
}

void CHeadStage::RewriteValidators(const std::shared_ptr<const FilterRules>& spRules, int nStatus, bool bMayChange)
{
    // A 304 updates the copy the browser keeps with the fields it carries: after an unwrapped request it
    // must name the rules that copy was filtered under, not the origin's tag nor its date.
    if (nStatus == 304) {
        if (!m_strNotModifiedRuleId.empty())
            m_strHeadOut = WrapResponseValidators(m_strHeadOut, m_strNotModifiedRuleId);
        return;
    }
    if (!bMayChange)
        return;
    // With no rule in force the page goes as the origin sent it, validators too; only an Apply during its
    // body could change it, and then those validators are revoked as ours would be.
    std::vector<std::string> lstKeys;
    if (spRules->m_lstRules.empty()) {
        lstKeys = ResponseValidatorKeys(m_strHeadOut);
    } else {
        std::string strIssued;
        m_strHeadOut = WrapResponseValidators(m_strHeadOut, spRules->m_strRuleId, &strIssued);
        if (!strIssued.empty())
            lstKeys.push_back(ValidatorKey(ValidatorKind::EntityTag, strIssued));
    }
    m_content.RevokeIfRulesChange(spRules->m_strRuleId, std::move(lstKeys));
}

bool CHeadStage::Finish()
{
    // A head the server never finished goes on as it came: there is nothing to rewrite it into.
    return m_phase != Phase::HoldHead || m_sink.Queue(m_strHeld.data(), static_cast<int>(m_strHeld.size()));
}

void CFramingStage::Start(const BodyPlan& plan)
{
    m_framing = plan.framing;
    m_nDeclaredLength = plan.nDeclaredLength;
    m_bEndsByClose = plan.bEndsByClose;
    m_bReusable = plan.bReusable;
    m_bComplete =
        m_framing == BodyFraming::None || (m_framing == BodyFraming::Length && m_nDeclaredLength.value_or(0) == 0);
    m_bRechunk = plan.bRechunk;
    if (m_bRechunk)
        m_rechunk.Frame();
    if (plan.decoding)
        m_spDecode = std::make_unique<CDecodeStage>(*plan.decoding, m_content);
}

bool CFramingStage::Take(char* pBytes, int nLength)
{
    switch (m_framing) {
    case BodyFraming::None:
        // Bytes after a response without a body are no answer to anything the browser asked.
        m_bReusable = m_bReusable && nLength == 0;
        return true;
    case BodyFraming::Close:
        m_nBodyBytes += static_cast<unsigned long long>(nLength);
        return PassBody(pBytes, nLength);
    case BodyFraming::Length: {
        const unsigned long long nLeft = m_nDeclaredLength.value_or(0) - m_nBodyBytes;
        const int nTake = static_cast<int>(std::min<unsigned long long>(nLeft, static_cast<unsigned>(nLength)));
        m_nBodyBytes += static_cast<unsigned long long>(nTake);
        m_bReusable = m_bReusable && nTake == nLength;
        m_bComplete = m_nBodyBytes == m_nDeclaredLength.value_or(0);
        return PassBody(pBytes, nTake);
    }
    case BodyFraming::Chunked: {
        // The receive's data goes on as one range, as the same data would arrive unchunked. Handed on
        // chunk by chunk, every chunk boundary would be a slice boundary of the filter, which holds a
        // tag back across one boundary only: a tag over three small chunks, or over two chunks and a
        // receive's end, would keep part of its value.
        int nData = 0;
        const int nUsed = m_chunked.Take(pBytes, nLength, nData);
        const bool bTaken = PassBody(pBytes, nData);
        m_nBodyBytes += static_cast<unsigned long long>(nUsed);
        const CChunkedReader::State state = m_chunked.GetState();
        if (state == CChunkedReader::State::Done || state == CChunkedReader::State::Bad) {
            m_bComplete = true;
            m_bReusable = m_bReusable && state == CChunkedReader::State::Done && nUsed == nLength;
        }
        return bTaken;
    }
    }
    return false;
}

BodyEnding CFramingStage::GetEnding() const
{
    if (m_spDecode && m_spDecode->GetEnding() != BodyEnding::Whole)
        return m_spDecode->GetEnding();
    if (m_framing == BodyFraming::Chunked && m_chunked.GetState() != CChunkedReader::State::Done)
        return m_chunked.GetState() == CChunkedReader::State::Bad ? BodyEnding::Corrupt : BodyEnding::CutShort;
    return m_nDeclaredLength && m_nBodyBytes < *m_nDeclaredLength ? BodyEnding::CutShort : BodyEnding::Whole;
}

void CChunkedReader::Step(char c)
{
    // A size line or trailer line this long is no server's; it would only make the reader wait.
    constexpr int MAX_LINE_BYTES = 8 * 1024;
    constexpr int MAX_SIZE_DIGITS = 15; // 2^60 bytes: no chunk is larger, and the count cannot overflow
    switch (m_state) {
    case State::Size: {
        const int nDigit = c >= '0' && c <= '9'   ? c - '0'
                           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                  : -1;
        if (nDigit >= 0) {
            m_nLeft = m_nLeft * 16 + static_cast<unsigned>(nDigit);
            m_state = ++m_nDigits > MAX_SIZE_DIGITS ? State::Bad : State::Size;
            return;
        }
        if (m_nDigits == 0 || (c != ';' && c != ' ' && c != '\t' && c != '\r' && c != '\n')) {
            m_state = State::Bad;
            return;
        }
        m_nLineBytes = 0;
        m_state = State::Extension;
        [[fallthrough]];
    }
    case State::Extension:
        if (c != '\n') {
            m_state = ++m_nLineBytes > MAX_LINE_BYTES ? State::Bad : State::Extension;
            return;
        }
        m_nLineBytes = 0;
        m_state = m_nLeft == 0 ? State::Trailer : State::Data;
        return;
    case State::DataEnd:
        if (c == '\r' && !m_bSawCr) {
            m_bSawCr = true;
        } else if (c == '\n') {
            m_state = State::Size;
            m_nLeft = 0;
            m_nDigits = 0;
        } else {
            m_state = State::Bad;
        }
        return;
    case State::Trailer:
        if (c == '\n') {
            m_state = m_nLineBytes == 0 ? State::Done : State::Trailer;
            m_nLineBytes = 0;
        } else if (c != '\r' && ++m_nLineBytes > MAX_LINE_BYTES) {
            m_state = State::Bad;
        }
        return;
    case State::Data:
    case State::Done:
    case State::Bad:
        return;
    }
}

int CChunkedReader::Take(char* pBytes, int nLength, int& nData)
{
    nData = 0;
    int nAt = 0;
    while (nAt < nLength && m_state != State::Done && m_state != State::Bad) {
        if (m_state != State::Data) {
            Step(pBytes[nAt++]);
            continue;
        }
        const int nRun = static_cast<int>(std::min<unsigned long long>(m_nLeft, static_cast<unsigned>(nLength - nAt)));
        // Never forward: the data already moved lies before nAt, the framing it replaces between.
        std::memmove(pBytes + nData, pBytes + nAt, static_cast<size_t>(nRun));
        nData += nRun;
        nAt += nRun;
        m_nLeft -= static_cast<unsigned long long>(nRun);
        if (m_nLeft == 0) {
            m_state = State::DataEnd;
            m_bSawCr = false;
        }
    }
    return nAt;
}

bool CChunkingSink::Queue(const char* pBytes, int nLength)
{
    if (!m_bFraming)
        return m_out.Queue(pBytes, nLength);
    if (nLength <= 0)
        return true;
    if (m_nPieces == MAX_PIECES && !Flush())
        return false;
    m_aPieces[m_nPieces++] = iovec{const_cast<char*>(pBytes), static_cast<size_t>(nLength)};
    m_nQueued += static_cast<size_t>(nLength);
    return true;
}

bool CChunkingSink::Flush()
{
    static constexpr char CRLF[] = "\r\n";
    if (m_bFraming && m_nQueued > 0) {
        const int nSize = std::snprintf(m_szSize, sizeof m_szSize, "%zx\r\n", m_nQueued);
        if (!m_out.Queue(m_szSize, nSize))
            return false;
        for (int i = 0; i < m_nPieces; ++i) {
            if (!m_out.Queue(static_cast<const char*>(m_aPieces[i].iov_base), static_cast<int>(m_aPieces[i].iov_len)))
                return false;
        }
        if (!m_out.Queue(CRLF, 2))
            return false;
        m_nPieces = 0;
        m_nQueued = 0;
    }
    return m_out.Flush();
}

bool CChunkingSink::Finish()
{
    static constexpr char LAST_CHUNK[] = "0\r\n\r\n";
    if (!Flush())
        return false;
    return m_out.Queue(LAST_CHUNK, sizeof LAST_CHUNK - 1) && m_out.Flush();
}
