/*
 * Replays the relay's old single phase switch so that tests can compare its sends with the stage
 * chain's. Run pulls each receive through the injected receive call and cuts it into CHUNK_BYTES
 * slices. RelayChunk moves every slice through the phases. It holds or sniffs the head, then
 * queues bytes up to the first '<', filters from there on, or passes through. Inflating takes a
 * detour through CBodyDecoder. Queue gathers iovec pieces that point into member buffers and into
 * m_strHeld, so those bytes must stay put until Flush hands the pieces to the send call and resets
 * both the piece count and the carry arena.
 */
#pragma once

// Today's relay, kept as the oracle of the stage chain: CResponseRelay as it stood before the chain,
// one phase switch over every slice, with its two I/O calls (the receive from the server and the
// gathered send to the browser) handed in, so that a test can feed it the same receives as the chain
// and record each of its sends. Apart from those two calls, the settings read through a rules source,
// the current-browsers switch passed in and the codings it decodes (DecoderFor's, which grew with the
// decoder), the code is the old relay's, unchanged; do not improve it.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/uio.h>

#include "core/http/ForwardHead.h"
#include "core/http/RequestHead.h"
#include "core/http/ResponseHead.h"
#include "core/http/ResponseHeadRead.h"
#include "core/http/ResponseHeadWrite.h"
#include "core/relay/BodyDecoder.h"
#include "core/relay/RelayStages.h"
#include "core/settings/TagRule.h"
#include "filter/ChunkFilter.h"

namespace reference_relay {

// Fills pBuffer with up to nRoom bytes; 0 when the server has closed.
using ReceiveFn = std::function<int(char* pBuffer, int nRoom)>;
// Sends every piece; 0 on success.
using SendFn = std::function<int(iovec* pPieces, int nPieces)>;

constexpr std::string_view HTML_TYPE = "text/html";
constexpr std::string_view STATUS_PREFIX = "HTTP/";

// Bytes up to the first NUL, or all nLength when there is none, so the searches below stop at a
// NUL as the old string calls did.
inline int TextLength(const char* pBytes, int nLength)
{
    const void* pZero = std::memchr(pBytes, '\0', static_cast<size_t>(nLength));
    return pZero == nullptr ? nLength : static_cast<int>(static_cast<const char*>(pZero) - pBytes);
}

inline bool ContainsHtmlType(const char* pBytes, int nLength)
{
    std::string_view text(pBytes, static_cast<size_t>(TextLength(pBytes, nLength)));
    return text.find(HTML_TYPE) != std::string_view::npos;
}

inline int FindFirstBracket(const char* pBytes, int nLength)
{
    const void* pFound = std::memchr(pBytes, '<', static_cast<size_t>(TextLength(pBytes, nLength)));
    return pFound == nullptr ? -1 : static_cast<int>(static_cast<const char*>(pFound) - pBytes);
}

class CReferenceRelay
{
public:
    CReferenceRelay(const IFilterRulesSource& rules, bool bCurrentBrowsers, ReceiveFn receive, SendFn send, bool bHtml)
        : m_rules(rules), m_receive(std::move(receive)), m_send(std::move(send)), m_bHtmlObject(bHtml),
          m_phase(bCurrentBrowsers ? Phase::HoldHead : FirstPhase(bHtml))
    {}
    CReferenceRelay(const CReferenceRelay&) = delete;
    CReferenceRelay& operator=(const CReferenceRelay&) = delete;

    // Each receive is flushed before the next one overwrites m_szReceive, since queued pieces
    // point into it. After the server closes, a head still held is sent as it is, and a carry left
    // by the filter is released by filtering zero more bytes.
    void Run()
    {
        for (;;) {
            int nReceived = m_receive(m_szReceive, RELAY_RECEIVE_BYTES);
            if (nReceived <= 0)
                break;
            if (!RelaySlices(m_szReceive, nReceived) || !Flush())
                return;
        }
        if (m_phase == Phase::HoldHead && !Queue(m_strHeld.data(), static_cast<int>(m_strHeld.size())))
            return;
        if (m_filterCarry.m_nLength > 0 && !FilterAndQueue(m_szReceive, 0))
            return;
        Flush();
    }

private:
    enum class Phase
    {
        HoldHead,
        SniffFirstChunk,
        ReadHead,
        BeforeBracket,
        Filtering,
        PassThrough,
        Inflating,
    };

    // Without current browsers the relay skips holding the head. A known HTML object goes straight
    // to reading the head, and anything else first has its first chunk sniffed for "text/html".
    static Phase FirstPhase(bool bHtml) { return bHtml ? Phase::ReadHead : Phase::SniffFirstChunk; }

    // Each slice can add two pieces (a carry and its chunk), plus two more. For a receive four
    // chunks long, that is 10.
    static constexpr int MAX_PIECES = 2 * (RELAY_RECEIVE_BYTES / CHUNK_BYTES) + 2;
    // Room for one receive's worth of carries, plus a chunk and one more carry, between flushes.
    static constexpr int CARRY_ARENA_BYTES = RELAY_RECEIVE_BYTES + CHUNK_BYTES + CARRY_BYTES;

    // PassThrough queues the whole rest at once, because it needs no slicing. Every other phase
    // sees at most CHUNK_BYTES at a time.
    bool RelaySlices(char* pBytes, int nLength)
    {
        for (int nDone = 0; nDone < nLength;) {
            if (m_phase == Phase::PassThrough)
                return Queue(pBytes + nDone, nLength - nDone);
            int nSlice = std::min(CHUNK_BYTES, nLength - nDone);
            if (!RelayChunk(pBytes + nDone, nSlice))
                return false;
            nDone += nSlice;
        }
        return true;
    }

    bool RelayChunk(char* pChunk, int nLength)
    {
        // Only nonzero when ReadHead falls through: the bracket search then starts after the head
        // bytes that Feed consumed in this chunk.
        int nContentStart = 0;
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
            // A head not yet decided is forwarded as it comes, so the next chunk is read in
            // ReadHead again.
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
            if (nBracket < 0)
                return Queue(pChunk, nLength);
            // Everything before the bracket is queued untouched, and filtering starts at the
            // bracket itself.
            int nLead = nContentStart + nBracket;
            if (!Queue(pChunk, nLead))
                return false;
            m_phase = Phase::Filtering;
            return FilterAndQueue(pChunk + nLead, nLength - nLead);
        }
        case Phase::Filtering:
            return FilterAndQueue(pChunk, nLength);
        case Phase::PassThrough:
            return Queue(pChunk, nLength);
        }
        return false;
    }

    bool HoldHeadChunk(const char* pChunk, int nLength)
    {
        m_strHeld.append(pChunk, static_cast<size_t>(nLength));
        std::string_view held = m_strHeld;
        std::string_view lead = held.substr(0, STATUS_PREFIX.size());
        // Only the first five bytes are compared, against as much of "HTTP/" as has arrived. So
        // "HT" keeps holding, while "<htm" drops to the first phase and replays everything held
        // through the normal slicing.
        if (lead != STATUS_PREFIX.substr(0, lead.size())) {
            m_phase = FirstPhase(m_bHtmlObject);
            return RelaySlices(m_strHeld.data(), static_cast<int>(m_strHeld.size()));
        }
        std::optional<size_t> nHeadEnd = FindHeadEnd(held, m_nHeadScan);
        if (nHeadEnd)
            return ReleaseHead(*nHeadEnd);
        // A head that never ends within the limit is released unparsed and the body is never
        // filtered.
        if (m_strHeld.size() > MAX_HELD_HEAD_BYTES) {
            m_phase = Phase::PassThrough;
            return Queue(m_strHeld.data(), static_cast<int>(m_strHeld.size()));
        }
        return true;
    }

    bool ReleaseHead(size_t nHeadLength)
    {
        std::string_view head = std::string_view(m_strHeld).substr(0, nHeadLength);
        const std::optional<CBodyDecoder::Coding> decoding = DecoderFor(ReadContentCoding(head));
        // The head stage reads the rules once for every head it releases (the snapshot its validators
        // are issued under), so the reads the tests count before an Apply line up with the chain's.
        const std::shared_ptr<const FilterRules> spRules = m_rules.Filter();
        // Inflating needs a coding that DecoderFor accepts, at least one rule, and no
        // Transfer-Encoding field.
        const bool bInflate = decoding && !spRules->m_lstRules.empty() && !HasHeadField(head, "transfer-encoding");
        m_strHeadOut = WriteResponseHead(head, bInflate);
        CResponseHead verdictHead;
        // The verdict is taken on the head the browser will get when it is rewritten for
        // inflating, and on the server's head otherwise.
        if (bInflate)
            verdictHead.Feed(m_strHeadOut.data(), static_cast<int>(m_strHeadOut.size()));
        else
            verdictHead.Feed(head.data(), static_cast<int>(head.size()));
        const bool bHtml = m_bHtmlObject || ContainsHtmlType(head.data(), static_cast<int>(head.size()));
        const bool bFilter = bHtml && verdictHead.GetVerdict() == CResponseHead::Verdict::MayFilter;
        if (bFilter && bInflate) {
            m_phase = Phase::Inflating;
            m_decodedPhase = Phase::BeforeBracket;
            m_spDecoder = std::make_unique<CBodyDecoder>(*decoding);
            m_spDecoded = std::make_unique<char[]>(RELAY_RECEIVE_BYTES);
        } else {
            // A body that is inflatable but not filtered keeps its coding, so the head is
            // rewritten again without the inflating changes.
            if (bInflate)
                m_strHeadOut = WriteResponseHead(head, false);
            m_phase = bFilter ? Phase::BeforeBracket : Phase::PassThrough;
        }
        if (!Queue(m_strHeadOut.data(), static_cast<int>(m_strHeadOut.size())))
            return false;
        // Body bytes that arrived together with the head are relayed from m_strHeld, which stays
        // alive for the queued pieces.
        return RelaySlices(m_strHeld.data() + nHeadLength, static_cast<int>(m_strHeld.size() - nHeadLength));
    }

    bool InflateChunk(const char* pChunk, int nLength)
    {
        int nTaken = 0;
        for (;;) {
            int nUsed = 0;
            int nWritten = 0;
            CBodyDecoder::Result result = m_spDecoder->Decode(pChunk + nTaken, nLength - nTaken, nUsed,
                                                              m_spDecoded.get(), RELAY_RECEIVE_BYTES, nWritten);
            nTaken += nUsed;
            // Decoded bytes take the phase they had reached in the decoded stream, and that phase
            // is saved back afterwards. The flush is needed because the next Decode call
            // overwrites m_spDecoded. Only OutputFull asks for another call on the same input.
            m_phase = m_decodedPhase;
            bool bSent = RelaySlices(m_spDecoded.get(), nWritten) && Flush();
            m_decodedPhase = m_phase;
            m_phase = Phase::Inflating;
            if (!bSent || result != CBodyDecoder::Result::OutputFull)
                return bSent;
        }
    }

    bool FilterAndQueue(char* pChunk, int nLength)
    {
        // When the next carry might not fit, flushing first frees the whole arena, because Flush
        // resets m_nCarryUsed.
        if (m_nCarryUsed + CARRY_BYTES > CARRY_ARENA_BYTES && !Flush())
            return false;
        char* pCarry = m_szCarry + m_nCarryUsed;
        int nOffset = 0;
        int nCarryLength = 0;
        bool bFirstCall = true;
        std::shared_ptr<const FilterRules> spRules = m_rules.Filter();
        // Every rule runs over the same chunk in turn, sharing the offset, the carry slot and
        // m_filterCarry. bFirstCall is passed to each call.
        for (const TagRule& rule : spRules->m_lstRules) {
            FilterChunk(pChunk, nOffset, nLength, pCarry, nCarryLength, bFirstCall, rule.Tag(), rule.Param(),
                        rule.Prefix(), m_filterCarry);
        }
        // With no rules, FilterChunk is never called, so any carry left pending is sent verbatim
        // and cleared.
        if (spRules->m_lstRules.empty()) {
            nCarryLength = m_filterCarry.m_nLength;
            std::memcpy(pCarry, m_filterCarry.m_bytes, static_cast<size_t>(nCarryLength));
            m_filterCarry.m_nLength = 0;
        }
        // The slot stays reserved until the next flush, so a later carry does not overwrite bytes
        // that are still queued.
        m_nCarryUsed += nCarryLength;
        // The carry is sent before the chunk's own bytes.
        return Queue(pCarry, nCarryLength) && Queue(pChunk + nOffset, nLength);
    }

    bool Queue(const char* pBytes, int nLength)
    {
        if (nLength <= 0)
            return true;
        if (m_nPieces > 0) {
            iovec& last = m_aPieces[m_nPieces - 1];
            // A piece that starts where the last one ends only lengthens it. A whole receive
            // passed through slice by slice therefore stays one iovec.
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

    bool Flush()
    {
        int nPieces = m_nPieces;
        // The counts are reset before sending, so a failed send still leaves an empty queue.
        m_nPieces = 0;
        m_nCarryUsed = 0;
        return nPieces == 0 || m_send(m_aPieces, nPieces) == 0;
    }

    const IFilterRulesSource& m_rules;
    ReceiveFn m_receive;
    SendFn m_send;
    const bool m_bHtmlObject;
    Phase m_phase;
    // The phase that decoded bytes are in between InflateChunk calls.
    Phase m_decodedPhase = Phase::BeforeBracket;
    CResponseHead m_head;
    std::string m_strHeld;
    size_t m_nHeadScan = 0;
    // Kept as a member because its bytes stay queued until the next flush.
    std::string m_strHeadOut;
    std::unique_ptr<CBodyDecoder> m_spDecoder;
    std::unique_ptr<char[]> m_spDecoded;
    char m_szReceive[RELAY_RECEIVE_BYTES];
    char m_szCarry[CARRY_ARENA_BYTES];
    int m_nCarryUsed = 0;
    iovec m_aPieces[MAX_PIECES];
    int m_nPieces = 0;
    FilterCarry m_filterCarry;
};

} // namespace reference_relay
