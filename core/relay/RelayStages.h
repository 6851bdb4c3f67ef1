#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/uio.h>
#include <vector>

#include "core/http/RequestHead.h"
#include "core/http/ResponseHead.h"
#include "core/http/ResponseHeadRead.h"
#include "core/relay/BodyDecoder.h"
#include "filter/ChunkFilter.h"
#include "filter/StreamFilter.h"

struct FilterRules;

// One receive from the server. It is filtered in CHUNK_BYTES slices, exactly as if each slice had
// arrived alone, and what the slices leave to send goes out in one send: a 1 KiB receive and up to three
// sends per KiB cost more system calls than the filter costs work on a large page. 64 KiB rather than 16:
// on loopback each send is one packet whose delivery, and the browser's wake-up, the sender pays for;
// a 1 MB page at c=1 went from about 0.35 to 0.5 of direct. Only the bytes a receive fills are touched,
// so a small page costs no more memory.
constexpr int RELAY_RECEIVE_BYTES = 64 * 1024;
// What the decode stage decodes into between two sends. Each call of the decoder is given a whole
// receive's room, as it always was: what one call writes is one range for the content stage, whose slices
// are counted from the start of each range, and the filter's output depends on where they fall. Twice
// that room lets the output of many calls go out in one send: with one receive's room every call was sent
// before the next, one send per KiB of compressed input (182 for the 1 MB page of run_compare.sh, 185 KB
// gzip), and the browser's wake-up for each cost the proxy more than the filter.
constexpr int DECODE_BUFFER_BYTES = 2 * RELAY_RECEIVE_BYTES;
// The most bytes the content stage is given between two flushes: one receive or one decode buffer.
constexpr int MAX_UNFLUSHED_BYTES = std::max(RELAY_RECEIVE_BYTES, DECODE_BUFFER_BYTES);
// The longest response head held back for current browsers, whose heads are rewritten; a longer one
// goes on as it came.
constexpr size_t MAX_HELD_HEAD_BYTES = 64 * 1024;

// Where the chain's bytes go. Queued bytes stay where they lie until Flush, so a stage that reuses a
// buffer flushes first. Both return false when the browser no longer takes bytes.
class IRelaySink
{
public:
    virtual bool Queue(const char* pBytes, int nLength) = 0;
    virtual bool Flush() = 0;
    virtual ~IRelaySink() = default;
};

// The rules in force. They are read anew for every slice, so that an Apply takes effect within a
// response.
class IFilterRulesSource
{
public:
    virtual std::shared_ptr<const FilterRules> Filter() const = 0;
    // The validators (ValidatorKey's keys) of a response whose body an Apply overtook must never vouch for
    // it again (CRevokedValidators).
    virtual void RevokeValidators(const std::vector<std::string>& lstKeys) const = 0;
    virtual ~IFilterRulesSource() = default;
};

// The filter step as the content stage calls it: FilterChunkRules, or in the tests the rules applied one
// after another by the library's FilterChunk or by the plain reference walk.
using FilterChunkFn = int (*)(char*, int&, int&, char*, int&, std::span<const TagRuleView>, FilterCarry&);

// The last stage: decides whether the content is HTML and filters it from its first "<" on, in slices
// of CHUNK_BYTES counted from the start of each range it is given, in place, handing what may go to
// the sink.
class CContentStage
{
public:
    // bHtmlObject: the request's object marks the response as HTML (IsHtmlObject).
    // bWholePage: the bytes are those of ApplyTagRules over the whole body from its first "<", however
    // it was cut (TagStream); otherwise each slice goes through pFilterChunk with the bounded carry.
    CContentStage(const IFilterRulesSource& rules, IRelaySink& sink, bool bHtmlObject,
                  FilterChunkFn pFilterChunk = FilterChunkRules, bool bWholePage = false)
        : m_rules(rules), m_pSink(&sink), m_pFilterChunk(pFilterChunk), m_bWholePage(bWholePage),
          m_phase(bHtmlObject ? Phase::ReadHead : Phase::SniffFirstChunk)
    {}
    CContentStage(const CContentStage&) = delete;
    CContentStage& operator=(const CContentStage&) = delete;

    // The head stage has read the response's head: what follows is its body, filtered from the first
    // "<" when bFilter, passed unchanged otherwise.
    void StartBody(bool bFilter) { m_phase = bFilter ? Phase::BeforeBracket : Phase::PassThrough; }
    // The head went out with validators (lstKeys) for a body filtered under the rule set strRuleId (empty:
    // none): should the body meet other rules, they are revoked before any of it is sent.
    void RevokeIfRulesChange(std::string strRuleId, std::vector<std::string> lstKeys)
    {
        m_strIssuedRuleId = std::move(strRuleId);
        m_lstIssuedKeys = std::move(lstKeys);
    }
    // Takes pBytes[0 .. nLength-1], which it may blank in place and which must stay until the next
    // Flush; false when the browser no longer takes bytes.
    bool Take(char* pBytes, int nLength);
    // Sends what is queued; the carries may be written over afterwards.
    bool Flush();
    // The response is over: releases what the filter holds back, then sends everything.
    bool Finish();

    // Bytes the filter holds back: after the last bracket it has seen, at most CHUNK_BYTES; for the
    // whole page, what its rules have still to decide, at most StreamHoldBytes of the rules.
    int HeldBackBytes() const { return m_bWholePage ? m_stream.nHeld : m_filterCarry.m_nLength; }

private:
    // Where the content stands. Only TakeSlice's switch moves it on:
    //   SniffFirstChunk --"text/html"--> ReadHead --head ends, or no head--> BeforeBracket --"<"--> Filtering
    //   SniffFirstChunk --otherwise--> PassThrough;   ReadHead --non-HTML declaration--> PassThrough
    enum class Phase
    {
        SniffFirstChunk, // the object did not mark it HTML: the first chunk is tested for "text/html"
        ReadHead,        // HTML so far, its header block still arriving (sent unchanged)
        BeforeBracket,   // HTML, no "<" of its content reached yet (sent unchanged)
        Filtering,       // HTML from its first "<" on: every chunk goes through the rules
        PassThrough,     // not HTML, or declared otherwise by its header block: sent unchanged
    };

    // Room for the carries of what is taken between two flushes: at most the bytes held back before it
    // plus one receive, and each slice is given CARRY_BYTES of room. A decode buffer's carries fit as well
    // unless its slices carry 500 bytes each on average; should they, the arena's own flush makes room.
    static constexpr int CARRY_ARENA_BYTES = RELAY_RECEIVE_BYTES + CHUNK_BYTES + CARRY_BYTES;

    // One slice of at most CHUNK_BYTES.
    bool TakeSlice(char* pChunk, int nLength);
    // Filters pChunk[0 .. nLength-1] with the rules in force and queues what may go. With nLength 0 it
    // releases what FilterCarry holds.
    bool FilterAndQueue(char* pChunk, int nLength);

    // The filter's views of the rules in force, made again only when Apply has replaced them; holding
    // the rules keeps the bytes the views point to.
    std::span<const TagRuleView> RuleViews();
    void ViewRules(std::shared_ptr<const FilterRules> spRules);
    // FilterAndQueue for the whole page: the slice goes on through the rules' walks.
    bool StreamAndQueue(char* pChunk, int nLength);
    // The walks end: what they hold goes, filtered as at the end of a range.
    bool EndStream();
    // Room for nBytes of the filter's own bytes until the next Flush; nullptr when a send failed.
    char* RoomFor(int nBytes);
    bool QueueOwn(const char* pBytes, int nLength);

    const IFilterRulesSource& m_rules;
    IRelaySink* const m_pSink;
    const FilterChunkFn m_pFilterChunk;
    const bool m_bWholePage;
    std::shared_ptr<const FilterRules> m_spViewed; // the rules m_views were made from
    std::vector<TagRuleView> m_views;
    Phase m_phase;
    CResponseHead m_head;              // the response's header block, read in ReadHead
    char m_szCarry[CARRY_ARENA_BYTES]; // each slice's carry, filled by FilterChunk, one after another
    int m_nCarryUsed = 0;              // bytes of m_szCarry queued since the last Flush
    FilterCarry m_filterCarry;         // bytes after the last bracket of the previous chunk
    // The whole page's walks, one per rule in force, and the bytes they hold; made when filtering begins
    // and again only when Apply replaces the rules.
    std::vector<TagWalkState> m_walks;
    std::vector<char> m_hold;
    TagStream m_stream;
    bool m_bStreaming = false;                // m_stream walks the page with m_views
    std::vector<char> m_vecOwnOut;            // held bytes going out when they outgrow the arena (thousands of rules)
    std::string m_strIssuedRuleId;            // the rule set the head's validators were issued under
    std::vector<std::string> m_lstIssuedKeys; // those validators, until revoked
};

// How a response's body stands once the server has closed. A body the browser would take for whole but
// is not must not end the way a whole one does: the relay resets the browser's connection for it.
enum class BodyEnding
{
    Whole,    // as far as can be told, the browser has the whole body
    Corrupt,  // decoding failed: the page ended where its good bytes ended, the rest was dropped
    CutShort, // the server closed inside the encoded stream, or before the body's declared length
};

// The middle stage for a compressed page decoded for current browsers: it decodes each slice of
// what it takes into its own buffer, one receive's room per call, and hands the output to the content
// stage, flushing only when the buffer has less than that room left.
class CDecodeStage
{
public:
    // Whole: the stream ended (bytes after its end were dropped); CutShort: the server closed inside it.
    using Ending = BodyEnding;

    // The buffer is not cleared: only what the decoder wrote is ever read.
    CDecodeStage(CBodyDecoder::Coding coding, CContentStage& content)
        : m_decoder(coding), m_content(content),
          m_spDecoded(std::make_unique_for_overwrite<char[]>(DECODE_BUFFER_BYTES))
    {}

    bool Take(const char* pBytes, int nLength);
    // Sends what is queued; the whole buffer is free again afterwards.
    bool Flush();
    // Only meaningful after the server has closed.
    Ending GetEnding() const;

private:
    enum class Phase
    {
        Decoding, // the stream goes on
        Ended,    // the stream ended: what follows it is dropped
        Failed,   // corrupt: the rest of the body is dropped
    };

    bool TakeSlice(const char* pChunk, int nLength);

    CBodyDecoder m_decoder;
    CContentStage& m_content;
    std::unique_ptr<char[]> m_spDecoded; // DECODE_BUFFER_BYTES of decoded body
    int m_nDecoded = 0;                  // bytes of m_spDecoded queued since the last flush
    Phase m_phase = Phase::Decoding;
};

// Reads a chunked body (RFC 9112, 7.1): the chunks' data stays in the bytes it came in, moved together,
// and the framing (sizes, extensions, line ends, trailers) is dropped; the body is re-chunked on its way
// out, since the filter and a decoder change what a chunk holds. Keeps nothing but its state and a count.
class CChunkedReader
{
public:
    enum class State
    {
        Size,      // reading the hex size of the next chunk
        Extension, // after the size: extensions up to the line's end
        Data,      // m_nLeft bytes of data to come
        DataEnd,   // the CRLF after a chunk's data
        Trailer,   // after the last chunk: trailer lines up to the empty line
        Done,      // the body is complete; anything after it is not part of it
        Bad,       // the framing is broken: the rest is not read
    };

    // Walks pBytes[0 .. nLength-1] and moves the chunks' data in it together at its start, over the
    // framing. Returns the bytes that belonged to the body (the rest follows its end); nData gets the
    // length of the data.
    int Take(char* pBytes, int nLength, int& nData);
    State GetState() const { return m_state; }

private:
    // One framing byte (not chunk data).
    void Step(char c);

    State m_state = State::Size;
    unsigned long long m_nLeft = 0; // Size: the size so far; Data: bytes of the chunk still to come
    int m_nDigits = 0;              // Size: hex digits read
    int m_nLineBytes = 0;           // Extension and Trailer: bytes of the current line so far
    bool m_bSawCr = false;          // DataEnd: its CR has come
};

// Frames what passes through it as HTTP/1.1 chunks: every Flush of the stage before it becomes one
// chunk of the bytes it queued, and Finish adds the last chunk. The size line lies in the sink itself.
// A kept-alive chain puts it between its content stage and its sink when it is built; until the framing
// stage has it frame a body (Frame), it hands everything on as it comes.
class CChunkingSink : public IRelaySink
{
public:
    explicit CChunkingSink(IRelaySink& out) : m_out(out) {}
    bool Queue(const char* pBytes, int nLength) override;
    bool Flush() override;
    // From now on what passes is framed in chunks.
    void Frame() { m_bFraming = true; }
    // The body is over: its last (empty) chunk, then everything sent.
    bool Finish();

private:
    static constexpr int MAX_PIECES = 2 * (MAX_UNFLUSHED_BYTES / CHUNK_BYTES) + 4;

    IRelaySink& m_out;
    bool m_bFraming = false;
    iovec m_aPieces[MAX_PIECES];
    int m_nPieces = 0;
    size_t m_nQueued = 0;
    char m_szSize[24]; // the size line of the chunk being sent
};

// How a response's body ends (RFC 9112, 6.3), decided by its head.
enum class BodyFraming
{
    None,    // kept-alive: HEAD, 204, 304, whose head is the whole response
    Length,  // kept-alive: Content-Length
    Chunked, // kept-alive: Transfer-Encoding with chunked last
    Close,   // the body ends with the server's connection, which then ends the browser's too: always on a
             // connection asked to close (where a length is only counted), and on a kept-alive one without
             // a length or chunks; also before a head is read, and when none is
};

// What the chain's stages know of the request when a response's head has been read.
struct BodyContext
{
    bool bKeepAlive = false;  // the server connection was asked to stay open: the body ends by its framing
    bool bBodyless = false;   // the request was HEAD
    bool bHtmlObject = false; // the request's object marks the response as HTML (IsHtmlObject)
    bool bRules = false;      // a rule is in force
};

// What becomes of a response's body, decided once from its head, for a connection that closes after
// the response as for a kept-alive one.
struct BodyPlan
{
    bool bRefused = false;                             // a body whose Content-Length cannot be read
    BodyFraming framing = BodyFraming::Close;          // how the body ends
    std::optional<unsigned long long> nDeclaredLength; // the Content-Length the body is held to
    bool bEndsByClose = false;                         // CFramingStage::EndsByClose
    bool bReusable = false;                            // the framing ends the body, the server did not ask to close
    bool bMayChange = false;                           // the filter may change the page: its validators are ours
    bool bFilter = false;                              // the body goes through the rules from its first "<"
    std::optional<CBodyDecoder::Coding> decoding;      // the body is decoded for the rules
    bool bRechunk = false;                             // the body goes to the browser in chunks of ours
    HeadDisposition disposition;                       // what the written head says of the connection
};

// The one decision on a body, from its head read once.
BodyPlan PlanBody(const ResponseHeadFacts& head, const BodyContext& context);

// The stage between the head stage and the decode or content stage: the body's framing. It takes the
// bytes after the head, hands on those of the body (unchunked, for a chunked one) and drops what follows
// it, counts them against the Content-Length, says when the response is complete and whether both
// connections may carry another, and owns the decode stage the plan asks for. Until the head has been
// read (or when it never is) it passes everything, as a body that ends by the server's close.
class CFramingStage
{
public:
    // rechunk: the sink the content stage queues to on a kept-alive chain, framed when the plan re-chunks.
    // bEndsByClose: what EndsByClose says until a plan says otherwise (heads that are read: current browsers).
    CFramingStage(CContentStage& content, CChunkingSink& rechunk, bool bEndsByClose)
        : m_content(content), m_rechunk(rechunk), m_bEndsByClose(bEndsByClose)
    {}
    CFramingStage(const CFramingStage&) = delete;
    CFramingStage& operator=(const CFramingStage&) = delete;

    // The head has been read: the body goes as the plan says.
    void Start(const BodyPlan& plan);
    // Bytes after the head, which may be blanked or moved in place and must stay until the next Flush.
    bool Take(char* pBytes, int nLength);
    // Sends what is queued, through the decode stage when there is one, whose buffer is then free.
    bool Flush() { return m_spDecode ? m_spDecode->Flush() : m_content.Flush(); }
    // Called after the content stage's own Finish: a re-chunked body that is whole gets its last chunk.
    // One cut short or corrupt does not: the last chunk would tell the browser it has the whole body.
    bool FinishBody()
    {
        if (!m_bRechunk)
            return true;
        return GetEnding() == BodyEnding::Whole ? m_rechunk.Finish() : m_rechunk.Flush();
    }

    // Kept-alive only: the whole response has passed by its framing.
    bool IsComplete() const { return m_bComplete; }
    // Kept-alive only, once complete: both connections may carry the next request (the framing ended
    // the body, the server did not ask to close, nothing came after the body).
    bool MayReuse() const { return m_bComplete && m_bReusable; }
    const CDecodeStage* Decoder() const { return m_spDecode.get(); }
    // Only meaningful after the server has closed: the decoder's ending when there is one and it is not
    // Whole, else Corrupt or CutShort when the chunks did not end, else CutShort when the body passed
    // fewer bytes than its Content-Length declared (counted only where the head was read: current browsers).
    BodyEnding GetEnding() const;
    // The Content-Length the body is held to, when it is; and the body bytes that passed (encoded ones
    // for a decoded body, as the length counts them; with the chunks' framing for a chunked one).
    std::optional<unsigned long long> DeclaredLength() const { return m_nDeclaredLength; }
    unsigned long long BodyBytes() const { return m_nBodyBytes; }
    // Current browsers (whose heads are read): nothing but the server's close tells where the body ends
    // (no length, no chunks, or no head at all), so a close that may have been a cut cuts the body.
    // Always false where heads are not read, whose relay ends with the server as it always did.
    bool EndsByClose() const { return m_bEndsByClose; }

private:
    // One run of body data for the decoder or the content stage.
    bool PassBody(char* pBytes, int nLength)
    {
        return m_spDecode ? m_spDecode->Take(pBytes, nLength) : m_content.Take(pBytes, nLength);
    }

    CContentStage& m_content;
    CChunkingSink& m_rechunk;
    BodyFraming m_framing = BodyFraming::Close;
    CChunkedReader m_chunked;                            // BodyFraming::Chunked
    std::unique_ptr<CDecodeStage> m_spDecode;            // the plan's decoding
    bool m_bRechunk = false;                             // the body goes to the browser in chunks of ours
    bool m_bComplete = false;                            // the response has passed whole by its framing
    bool m_bReusable = false;                            // no reason to end the connections after it
    bool m_bEndsByClose;                                 // EndsByClose
    std::optional<unsigned long long> m_nDeclaredLength; // the body's Content-Length, when it is held to it
    unsigned long long m_nBodyBytes = 0;                 // body bytes taken after the head
};

// The first stage. For current browsers it holds the response's head back until it is whole, reads it
// once (ReadResponseHead), plans the body (PlanBody), writes the head on with the connection's
// disposition and starts the framing stage; otherwise it hands everything on as it comes.
class CHeadStage
{
public:
    // bHoldHead: current browsers, whose response head is held back whole and rewritten, and refused
    // (Refused) when it gives a body whose Content-Length cannot be read.
    // bBodyless: the request was HEAD, whose response has no body whatever its Content-Length says.
    // bKeepAlive: the server connection was asked to stay open (an intercepted https connection), so
    // the body ends by its framing, which the framing stage reads, not by the server's close.
    CHeadStage(const IFilterRulesSource& rules, IRelaySink& sink, CFramingStage& framing, CContentStage& content,
               bool bHoldHead, bool bHtmlObject, bool bBodyless, bool bKeepAlive = false)
        : m_rules(rules), m_sink(sink), m_framing(framing), m_content(content), m_bHtmlObject(bHtmlObject),
          m_bBodyless(bBodyless), m_bKeepAlive(bKeepAlive), m_phase(bHoldHead ? Phase::HoldHead : Phase::Body)
    {}
    CHeadStage(const CHeadStage&) = delete;
    CHeadStage& operator=(const CHeadStage&) = delete;

    // One receive, which may be blanked in place and must stay until the next Flush.
    bool Take(char* pBytes, int nLength);
    // The server has closed, or the body is complete: a head still held goes on as it came.
    bool Finish();

    // See CResponseRelay::WrapNotModifiedUnder.
    void WrapNotModifiedUnder(std::string strRuleId) { m_strNotModifiedRuleId = std::move(strRuleId); }

    // The held head gave a body and a Content-Length that cannot be read (two values that disagree, or
    // one that is no number) and no Transfer-Encoding: nothing of the response has been queued or will
    // be, and neither connection may carry another request. The relay answers the browser with 502.
    bool Refused() const { return m_phase == Phase::Refused; }

private:
    // Only Take's switch moves the phase on.
    enum class Phase
    {
        HoldHead, // the head is gathered, nothing sent, until it is whole (interim heads are dropped)
        Body,     // the head went on: what follows goes to the framing stage
        Refused,  // the head's length cannot be read: nothing of the response goes on
    };

    // Reads the held bytes: nullopt while the head is still to come; otherwise where in m_strHeld the
    // bytes after it start, with the phase that follows set (and m_strHeadOut, when it was rewritten).
    // Interim heads before it are dropped from m_strHeld.
    std::optional<size_t> LookAtHeld();
    // The held head (the start of m_strHeld) is whole and was read into facts: plans the body, starts the
    // stages after it and writes the head into m_strHeadOut; returns the phase that follows.
    Phase ReleaseHead(std::string_view head, const ResponseHeadFacts& facts);
    // The validators of m_strHeadOut, rewritten for rules (the snapshot the head was released under):
    // bMayChange says that the filter may change the body (HTML that the verdict lets it at).
    void RewriteValidators(const std::shared_ptr<const FilterRules>& spRules, int nStatus, bool bMayChange);

    const IFilterRulesSource& m_rules;
    IRelaySink& m_sink;
    CFramingStage& m_framing;
    CContentStage& m_content;
    const bool m_bHtmlObject; // the request's object marks the response as HTML
    const bool m_bBodyless;   // the request was HEAD
    const bool m_bKeepAlive;  // the body ends by its framing
    Phase m_phase;
    std::string m_strHeld;              // HoldHead: the head so far; afterwards the bytes it leaves
    size_t m_nHeadScan = 0;             // HoldHead: where the search for the head's end resumes
    std::string m_strHeadOut;           // the rewritten head, queued until the next Flush
    std::string m_strNotModifiedRuleId; // WrapNotModifiedUnder's; empty: a 304 passes as it is
};

// A response's way from the server's bytes to the browser: the head stage, the framing stage, an optional
// decode stage and the content stage, none of which does I/O; on a kept-alive chain the content stage
// queues through a chunking sink, which frames the body when the plan re-chunks it. The relay receives,
// hands each receive to Take and then calls Flush; the sink sends.
class CRelayChain
{
public:
    // bBodyless: the request was HEAD (see CHeadStage).
    // bWholePage: see CContentStage.
    CRelayChain(const IFilterRulesSource& rules, IRelaySink& sink, bool bHoldHead, bool bHtmlObject, bool bBodyless,
                FilterChunkFn pFilterChunk = FilterChunkRules, bool bKeepAlive = false, bool bWholePage = false)
        : m_rechunk(sink), m_content(rules, bKeepAlive ? m_rechunk : sink, bHtmlObject, pFilterChunk, bWholePage),
          m_framing(m_content, m_rechunk, bHoldHead),
          m_head(rules, sink, m_framing, m_content, bHoldHead, bHtmlObject, bBodyless, bKeepAlive)
    {}

    // One receive, which may be blanked in place and must stay until the next Flush.
    bool Take(char* pBytes, int nLength) { return m_head.Take(pBytes, nLength); }
    bool Flush() { return m_framing.Flush(); }
    // The server has closed: what is held back goes, then everything is sent.
    bool Finish() { return m_head.Finish() && m_content.Finish() && m_framing.FinishBody(); }
    // Kept-alive chains: the response has passed whole by its framing, or was refused.
    bool IsComplete() const { return m_head.Refused() || m_framing.IsComplete(); }
    bool MayReuse() const { return !m_head.Refused() && m_framing.MayReuse(); }
    bool Refused() const { return m_head.Refused(); }
    void WrapNotModifiedUnder(std::string strRuleId) { m_head.WrapNotModifiedUnder(std::move(strRuleId)); }

    // The decode stage, when the head asked for one.
    const CDecodeStage* Decoder() const { return m_framing.Decoder(); }
    // How the body ended, once the server has closed (CFramingStage::GetEnding).
    BodyEnding GetEnding() const { return m_framing.GetEnding(); }
    const CFramingStage& Framing() const { return m_framing; }

private:
    CChunkingSink m_rechunk;
    CContentStage m_content;
    CFramingStage m_framing;
    CHeadStage m_head;
};
