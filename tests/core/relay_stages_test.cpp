// The relay's stage chain without sockets, held to the relay it replaced (tests/core/ReferenceRelay.h):
// every response of a table arrives cut at every byte, the rest in receives of several sizes, in both
// modes, with rules and without; each gathered send must be the old relay's, byte for byte. Interim
// (1xx) answers are where current browsers deliberately part from it: they are held to the response
// without them instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/relay/RelayStages.h"
#include "tests/core/ReferenceRelay.h"
#include "tests/filter/ContentStageRun.h"
#include "tests/support/BrotliZstdCompress.h"
#include "tests/support/ChunkedBody.h"
#include "tests/support/ZlibCompress.h"

namespace {

const RelayRule IMG_SRC{"IMG", "SRC", std::nullopt};
const RelayRule A_HREF{"A", "HREF", "ads"};

struct Mode
{
    const char* name;
    bool bHoldHead; // current browsers
    bool bHtmlObject;
    std::vector<RelayRule> rules;
    int nReadsWithRules; // reads of the rules before every rule is removed
};

const Mode MODES[] = {
    {"plain, rules, HTML object", false, true, {IMG_SRC, A_HREF}, INT_MAX},
    {"plain, rules, other object", false, false, {IMG_SRC, A_HREF}, INT_MAX},
    {"plain, no rule", false, true, {}, INT_MAX},
    {"plain, rules removed after three reads", false, true, {IMG_SRC}, 3},
    {"current, rules, HTML object", true, true, {IMG_SRC, A_HREF}, INT_MAX},
    {"current, rules, other object", true, false, {IMG_SRC, A_HREF}, INT_MAX},
    {"current, no rule", true, true, {}, INT_MAX},
    {"current, rules removed after three reads", true, true, {IMG_SRC}, 3},
};

// Markup of about nBytes: tags the rules act on, quotes, escapes and a comment, in lines that do not
// repeat, so that a slice boundary falls everywhere in them.
std::string Markup(size_t nBytes)
{
    std::string str = "<html><body>\n";
    for (int i = 0; str.size() < nBytes; ++i) {
        const std::string n = std::to_string(i);
        str += "<p>line " + n + " <IMG SRC=\"pic" + n + ".gif\" alt=\"a\\\"b\"> <A HREF=\"ads/" + n +
               "\">x</A> <!-- c" + n + " --> 5 > 3\n";
    }
    return str + "</body></html>\n";
}

std::string Head(std::string_view fields)
{
    return "HTTP/1.1 200 OK\r\n" + std::string(fields) + "Connection: keep-alive\r\n\r\n";
}

struct Response
{
    const char* name;
    std::string strBytes;
    bool bLarge; // cut at every byte only near the 64 KiB mark and its end
};

std::vector<Response> Responses()
{
    const std::string strPage = Markup(1100);
    const std::string strGzip = Compress(strPage, Wrapper::Gzip);
    std::string strCorrupt = strGzip;
    for (size_t i = strCorrupt.size() / 2; i < strCorrupt.size() / 2 + 8; ++i)
        strCorrupt[i] = static_cast<char>(strCorrupt[i] ^ 0x5a);
    const std::string strHtmlGzip = "Content-Type: text/html\r\nContent-Encoding: gzip\r\n";
    std::string strLongFields;
    for (int i = 0; strLongFields.size() < 1100; ++i)
        strLongFields += "X-Field-" + std::to_string(i) + ": some value\r\n";
    std::string strHugeFields;
    while (strHugeFields.size() < MAX_HELD_HEAD_BYTES + 3000)
        strHugeFields += "X-Long: " + std::string(1000, 'v') + "\r\n";
    const std::string strBigPage = Markup(RELAY_RECEIVE_BYTES + 2000);
    return {
        {"HTML page", Head("Content-Type: text/html\r\n") + strPage, false},
        {"no status line", strPage, false},
        {"starts like a status line", "HTML <IMG SRC=\"a.gif\">" + strPage.substr(0, 900), false},
        {"no type declared", "HTTP/1.0 200 OK\r\n\r\n" + strPage.substr(0, 1200), false},
        {"picture", Head("Content-Type: image/gif\r\n") + strPage.substr(0, 1200), false},
        {"chunked", Head("Content-Type: text/html\r\nTransfer-Encoding: chunked\r\n") + strPage.substr(0, 900), false},
        {"head longer than a slice", Head("Content-Type: text/html\r\n" + strLongFields) + strPage.substr(0, 300),
         false},
        {"server closes inside the head", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nX-Cut: <IMG SRC=\"x\">",
         false},
        {"nothing at all", "", false},
        {"101 goes on as the response", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n" + strPage, false},
        {"gzip", Head(strHtmlGzip + "Content-Length: 999\r\n") + strGzip, false},
        {"deflate", Head("Content-Type: text/html\r\nContent-Encoding: deflate\r\n") + Compress(strPage, Wrapper::Zlib),
         false},
        {"raw deflate",
         Head("Content-Type: text/html\r\nContent-Encoding: deflate\r\n") + Compress(strPage, Wrapper::Raw), false},
        {"gzip, two members and trailing bytes",
         Head(strHtmlGzip) + Compress(strPage.substr(0, 700), Wrapper::Gzip) +
             Compress(strPage.substr(700, 700), Wrapper::Gzip) + "\n\n",
         false},
        {"gzip, chunked", Head(strHtmlGzip + "Transfer-Encoding: chunked\r\n") + strGzip, false},
        {"gzip picture", Head("Content-Type: image/png\r\nContent-Encoding: gzip\r\n") + strGzip, false},
        {"gzip, corrupt", Head(strHtmlGzip) + strCorrupt, false},
        {"gzip, cut short", Head(strHtmlGzip) + strGzip.substr(0, strGzip.size() * 2 / 3), false},
        {"unknown coding", Head("Content-Type: text/html\r\nContent-Encoding: compress\r\n") + strGzip, false},
        {"br", Head("Content-Type: text/html\r\nContent-Encoding: br\r\n") + BrotliCompress(strPage), false},
        {"zstd", Head("Content-Type: text/html\r\nContent-Encoding: zstd\r\n") + ZstdCompress(strPage), false},
        {"HTML page over one receive", Head("Content-Type: text/html\r\n") + strBigPage, true},
        {"gzip page over one decoded buffer",
         Head(strHtmlGzip) + Compress(Markup(RELAY_RECEIVE_BYTES + 4000), Wrapper::Gzip), true},
        {"head longer than is held", Head("Content-Type: text/html\r\n" + strHugeFields) + strPage.substr(0, 900),
         true},
    };
}

// Where a response is cut into receives: up to nCut as full receives, the last of them ending at nCut,
// then receives nEach long.
std::vector<int> Receives(size_t nTotal, size_t nCut, size_t nEach)
{
    std::vector<int> lstLengths;
    for (size_t n = 0; n < nCut; n += RELAY_RECEIVE_BYTES)
        lstLengths.push_back(static_cast<int>(std::min<size_t>(RELAY_RECEIVE_BYTES, nCut - n)));
    for (size_t n = nCut; n < nTotal; n += nEach)
        lstLengths.push_back(static_cast<int>(std::min(nEach, nTotal - n)));
    return lstLengths;
}

// A relay object in memory kept from one run to the next: both relays hold over 64 KiB, and a fresh
// mapping for each of the cuts took most of this test's time.
template <class T>
class Reused
{
public:
    template <class... Args>
    explicit Reused(Args&&... args)
    {
        // Static storage: no allocation to pair with a matching delete, and one per relay type.
        alignas(T) static std::byte s_memory[sizeof(T)];
        m_pObject = new (s_memory) T(std::forward<Args>(args)...);
    }
    ~Reused() { m_pObject->~T(); }
    Reused(const Reused&) = delete;
    Reused& operator=(const Reused&) = delete;
    T* operator->() const { return m_pObject; }

private:
    T* m_pObject;
};

std::vector<std::string> OldRelaySends(const Mode& mode, std::string_view bytes, const std::vector<int>& lstReceives)
{
    CListedRules rules(mode.rules, mode.nReadsWithRules);
    std::vector<std::string> lstSends;
    size_t nReceive = 0;
    size_t nAt = 0;
    auto receive = [&](char* pBuffer, int nRoom) {
        if (nReceive == lstReceives.size())
            return 0;
        const int nLength = lstReceives[nReceive++];
        EXPECT_LE(nLength, nRoom);
        std::memcpy(pBuffer, bytes.data() + nAt, static_cast<size_t>(nLength));
        nAt += static_cast<size_t>(nLength);
        return nLength;
    };
    auto send = [&](iovec* pPieces, int nPieces) {
        std::string strSend;
        for (int i = 0; i < nPieces; ++i)
            strSend.append(static_cast<const char*>(pPieces[i].iov_base), pPieces[i].iov_len);
        lstSends.push_back(std::move(strSend));
        return 0;
    };
    Reused<reference_relay::CReferenceRelay> relay(rules, mode.bHoldHead, receive, send, mode.bHtmlObject);
    relay->Run();
    return lstSends;
}

struct ChainRun
{
    std::vector<std::string> lstSends;
    std::optional<CDecodeStage::Ending> ending; // when a decode stage was chosen
    BodyEnding chainEnding;                     // the chain's, which the relay acts on
};

// The chain driven the way the relay drives it: each receive into the one receive buffer, Take, Flush;
// Finish when the server has closed. bKeepAlive: the body ends by its framing, on a kept-alive connection.
ChainRun ChainSends(const Mode& mode, std::string_view bytes, const std::vector<int>& lstReceives,
                    bool bBodyless = false, bool bKeepAlive = false)
{
    CListedRules rules(mode.rules, mode.nReadsWithRules);
    CRecordingSink sink;
    Reused<CRelayChain> chain(rules, sink, mode.bHoldHead, mode.bHtmlObject, bBodyless, FilterChunkRules, bKeepAlive);
    static std::vector<char> receive(RELAY_RECEIVE_BYTES);
    size_t nAt = 0;
    for (int nLength : lstReceives) {
        std::memcpy(receive.data(), bytes.data() + nAt, static_cast<size_t>(nLength));
        nAt += static_cast<size_t>(nLength);
        EXPECT_TRUE(chain->Take(receive.data(), nLength) && chain->Flush());
    }
    EXPECT_TRUE(chain->Finish());
    ChainRun run{std::move(sink.m_lstSends), std::nullopt, chain->GetEnding()};
    if (chain->Decoder() != nullptr)
        run.ending = chain->Decoder()->GetEnding();
    return run;
}

// The cuts tried: every byte, or for a large response every byte near the receive size and its end,
// where its receives turn and the filter's last carry goes; its start is the small ones' business.
std::vector<size_t> Cuts(const Response& response)
{
    const size_t nTotal = response.strBytes.size();
    std::vector<size_t> lstCuts;
    for (size_t nCut = 0; nCut <= nTotal; ++nCut) {
        const bool bNear =
            (nCut + 30 >= RELAY_RECEIVE_BYTES && nCut <= RELAY_RECEIVE_BYTES + 30) || nCut + 30 >= nTotal;
        if (!response.bLarge || bNear)
            lstCuts.push_back(nCut);
    }
    return lstCuts;
}

std::string Joined(const std::vector<std::string>& lstSends)
{
    std::string strAll;
    for (const std::string& strSend : lstSends)
        strAll += strSend;
    return strAll;
}

// True when every send of lstSends is a run of consecutive sends of lstOld joined: the same bytes, cut
// only where the old relay cut them.
bool JoinsRunsOf(const std::vector<std::string>& lstSends, const std::vector<std::string>& lstOld)
{
    size_t nOld = 0;
    for (const std::string& strSend : lstSends) {
        std::string strRun;
        while (strRun.size() < strSend.size() && nOld < lstOld.size())
            strRun += lstOld[nOld++];
        if (strRun != strSend)
            return false;
    }
    return nOld == lstOld.size();
}

// A decoded page is where the chain deliberately parts from the old relay, which sent what each KiB of
// compressed input decoded to before it decoded the next: its sends are the old ones joined, at most
// one per receive and one per receive's worth of decoded bytes.
TEST(RelayStagesTest, EverySendIsTheOldRelaysForEveryCut)
{
    for (const Response& response : Responses()) {
        // Small receives would make a large response cost thousands of sends per cut.
        const std::vector<size_t> lstSizes = {response.bLarge ? size_t{1000} : size_t{97}, RELAY_RECEIVE_BYTES};
        for (const Mode& mode : MODES) {
            for (size_t nEach : lstSizes) {
                for (size_t nCut : Cuts(response)) {
                    const std::vector<int> lstReceives = Receives(response.strBytes.size(), nCut, nEach);
                    const std::vector<std::string> lstOld = OldRelaySends(mode, response.strBytes, lstReceives);
                    const ChainRun run = ChainSends(mode, response.strBytes, lstReceives);
                    const size_t nMostSends =
                        lstReceives.size() + Joined(run.lstSends).size() / RELAY_RECEIVE_BYTES + 1;
                    const bool bSame = run.ending
                                           ? JoinsRunsOf(run.lstSends, lstOld) && run.lstSends.size() <= nMostSends
                                           : run.lstSends == lstOld;
                    if (!bSame) {
                        ADD_FAILURE() << response.name << ", " << mode.name << ": cut at " << nCut
                                      << ", then receives of " << nEach << ": " << run.lstSends.size()
                                      << " sends, the old relay made " << lstOld.size();
                        return;
                    }
                }
            }
        }
    }
}

// The decode stage keeps how the body ended, whatever the cut: the relay is to tell a corrupt or cut
// body from a whole one. No decode stage at all where the page keeps its coding.
TEST(RelayStagesTest, DecodeStageTellsHowTheBodyEnded)
{
    const std::string strPage = Markup(3000);
    const std::string strGzip = Compress(strPage, Wrapper::Gzip);
    std::string strCorrupt = strGzip;
    strCorrupt[strCorrupt.size() / 2] = static_cast<char>(strCorrupt[strCorrupt.size() / 2] ^ 0x5a);
    const std::string strGzipHead = Head("Content-Type: text/html\r\nContent-Encoding: gzip\r\n");
    const std::string strBr = BrotliCompress(strPage);
    const std::string strBrHead = Head("Content-Type: text/html\r\nContent-Encoding: br\r\n");
    const std::string strZstd = ZstdCompress(strPage);
    const std::string strZstdHead = Head("Content-Type: text/html\r\nContent-Encoding: zstd\r\n");
    using Ending = CDecodeStage::Ending;
    struct
    {
        const char* name;
        std::string strBytes;
        std::vector<RelayRule> rules;
        std::optional<Ending> ending;
    } const cases[] = {
        {"whole gzip", strGzipHead + strGzip, {IMG_SRC}, Ending::Whole},
        {"gzip with trailing bytes", strGzipHead + strGzip + "xyz", {IMG_SRC}, Ending::Whole},
        {"whole deflate",
         Head("Content-Type: text/html\r\nContent-Encoding: deflate\r\n") + Compress(strPage, Wrapper::Zlib),
         {IMG_SRC},
         Ending::Whole},
        {"whole br", strBrHead + strBr, {IMG_SRC}, Ending::Whole},
        {"br cut short", strBrHead + strBr.substr(0, strBr.size() - 1), {IMG_SRC}, Ending::CutShort},
        {"whole zstd", strZstdHead + strZstd, {IMG_SRC}, Ending::Whole},
        {"zstd cut short", strZstdHead + strZstd.substr(0, strZstd.size() - 3), {IMG_SRC}, Ending::CutShort},
        {"zstd window over 8 MiB",
         strZstdHead + ZstdCompress(strPage, ZSTD_CLEVEL_DEFAULT, 24),
         {IMG_SRC},
         Ending::Corrupt},
        {"corrupt", strGzipHead + strCorrupt, {IMG_SRC}, Ending::Corrupt},
        {"cut short", strGzipHead + strGzip.substr(0, strGzip.size() - 9), {IMG_SRC}, Ending::CutShort},
        {"head only", strGzipHead, {IMG_SRC}, Ending::Whole},
        {"no rule: the page keeps its coding", strGzipHead + strGzip, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const Mode mode{c.name, true, true, c.rules, INT_MAX};
        for (size_t nCut = 0; nCut <= c.strBytes.size(); nCut += 7) {
            const ChainRun run = ChainSends(mode, c.strBytes, Receives(c.strBytes.size(), nCut, 1000));
            ASSERT_EQ(run.ending, c.ending) << c.name << ", cut at " << nCut;
        }
    }
}

// Current browsers' bodies are held to their Content-Length (encoded bytes for a decoded page), cut
// anywhere; bodies that have none whatever the length says, chunked ones and the default mode are not.
TEST(RelayStagesTest, ChainHoldsTheBodyToItsLength)
{
    const std::string strPage = Markup(1200);
    const std::string strGzip = Compress(strPage, Wrapper::Gzip);
    auto length = [](size_t n) { return "Content-Length: " + std::to_string(n) + "\r\n"; };
    const std::string HTML = "Content-Type: text/html\r\n";
    const std::string GZIP = HTML + "Content-Encoding: gzip\r\n";
    struct
    {
        const char* name;
        std::string strBytes;
        bool bHoldHead;
        bool bBodyless;
        BodyEnding ending;
    } const cases[] = {
        {"exactly its length", Head(HTML + length(strPage.size())) + strPage, true, false, BodyEnding::Whole},
        {"longer than its length", Head(HTML + length(10)) + strPage, true, false, BodyEnding::Whole},
        {"one byte short", Head(HTML + length(strPage.size() + 1)) + strPage, true, false, BodyEnding::CutShort},
        {"decoded, encoded length", Head(GZIP + length(strGzip.size())) + strGzip, true, false, BodyEnding::Whole},
        {"decoded, stream whole but short of its length", Head(GZIP + length(strGzip.size() + 1)) + strGzip, true,
         false, BodyEnding::CutShort},
        {"two lengths that disagree", Head(HTML + length(5000) + length(6000)) + strPage, true, false,
         BodyEnding::Whole},
        {"chunked", Head(HTML + length(5000) + "Transfer-Encoding: chunked\r\n") + strPage, true, false,
         BodyEnding::Whole},
        {"HEAD", Head(HTML + length(5000)), true, true, BodyEnding::Whole},
        {"204", "HTTP/1.1 204 No Content\r\n" + length(5000) + "\r\n", true, false, BodyEnding::Whole},
        {"304", "HTTP/1.1 304 Not Modified\r\n" + length(5000) + "\r\n", true, false, BodyEnding::Whole},
        {"default mode", Head(HTML + length(5000)) + strPage, false, false, BodyEnding::Whole},
    };
    for (const auto& c : cases) {
        const Mode mode{c.name, c.bHoldHead, true, {IMG_SRC}, INT_MAX};
        for (size_t nCut = 0; nCut <= c.strBytes.size(); nCut += 7) {
            const ChainRun run = ChainSends(mode, c.strBytes, Receives(c.strBytes.size(), nCut, 97), c.bBodyless);
            ASSERT_EQ(run.chainEnding, c.ending) << c.name << ", cut at " << nCut;
        }
    }
}

// The interim heads of a case, padded to exactly CHUNK_BYTES with a field of the last: the filter's
// output depends on where slices fall, and so they fall at the same places in the response after them
// as in the response alone.
std::string InterimHeads(std::string_view first, std::string_view last)
{
    const std::string strFixed = std::string(first) + std::string(last) + "X-Pad: \r\n";
    std::string strPadded = std::string(first) + std::string(last.substr(0, last.size() - 2)) + "X-Pad: ";
    return strPadded + std::string(CHUNK_BYTES - strFixed.size(), 'p') + "\r\n\r\n";
}

// The receives of the response alone that match lstReceives over interim heads of nInterim bytes and
// the response: the same cuts, the interim bytes taken out.
std::vector<int> WithoutInterim(const std::vector<int>& lstReceives, size_t nInterim)
{
    std::vector<int> lstAlone;
    size_t nAt = 0;
    for (int nLength : lstReceives) {
        const size_t nEnd = nAt + static_cast<size_t>(nLength);
        if (nEnd > nInterim)
            lstAlone.push_back(static_cast<int>(nEnd - std::max(nAt, nInterim)));
        nAt = nEnd;
    }
    return lstAlone;
}

// Interim answers (1xx but 101) before the response: current browsers get the response exactly as if
// they had never come, however the bytes are cut, interim heads included; the response's own head is
// the one read and rewritten. In the default mode nothing changed.
TEST(RelayStagesTest, InterimAnswersAreDropped)
{
    const std::string strPage = Markup(1500);
    const std::string strFiltered = "<IMG SRC=\"" + std::string(8, ' ') + "\"";
    const std::string strKept = "<IMG SRC=\"pic0.gif\"";
    struct
    {
        const char* name;
        std::string strInterim;
        std::string strResponse;
        std::string strShows; // proof of what the response's own head decided
    } const cases[] = {
        {"100, then an HTML page", InterimHeads("", "HTTP/1.1 100 Continue\r\n\r\n"),
         Head("Content-Type: text/html\r\n") + strPage, strFiltered},
        {"100, then a picture", InterimHeads("", "HTTP/1.1 100 Continue\r\n\r\n"),
         Head("Content-Type: image/png\r\n") + strPage, strKept},
        {"103, then a gzip page", InterimHeads("", "HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n"),
         Head("Content-Type: text/html\r\nContent-Encoding: gzip\r\n") + Compress(strPage, Wrapper::Gzip), strFiltered},
        {"two in a row, LF line ends", InterimHeads("HTTP/1.0 100 Continue\n\n", "HTTP/1.1 102 Processing\n\n"),
         Head("Content-Type: text/html\r\n") + strPage, strFiltered},
    };
    const Mode& current = MODES[4];
    const Mode& plain = MODES[0];
    for (const auto& c : cases) {
        ASSERT_EQ(c.strInterim.size(), size_t{CHUNK_BYTES}) << c.name;
        const std::string strBytes = c.strInterim + c.strResponse;
        const std::string strWhole = Joined(
            ChainSends(current, c.strResponse, Receives(c.strResponse.size(), c.strResponse.size(), 1)).lstSends);
        ASSERT_NE(strWhole.find(c.strShows), std::string::npos) << c.name;
        ASSERT_NE(strWhole.find("Connection: close\r\n\r\n"), std::string::npos) << c.name;
        for (size_t nCut = 0; nCut <= strBytes.size(); ++nCut) {
            const std::vector<int> lstReceives = Receives(strBytes.size(), nCut, 97);
            const ChainRun alone = ChainSends(current, c.strResponse, WithoutInterim(lstReceives, CHUNK_BYTES));
            // Compared whole rather than printed: a page of output would bury the cut.
            ASSERT_TRUE(Joined(ChainSends(current, strBytes, lstReceives).lstSends) == Joined(alone.lstSends))
                << c.name << ", cut at " << nCut;
            ASSERT_EQ(ChainSends(plain, strBytes, lstReceives).lstSends, OldRelaySends(plain, strBytes, lstReceives))
                << c.name << ", default mode, cut at " << nCut;
        }
    }
}

// A kept-alive chunked body is filtered as its data would be in one chunk: chunks however small, with
// extensions and a trailer, make no slice boundaries of their own, across which the filter would hold a
// tag back only once. The same for a gzip page in chunks.
TEST(RelayStagesTest, ChunkSizesDoNotChangeTheFilteredData)
{
    const std::string strPage = Markup(1100);
    const std::string strChunkedHtml = "Content-Type: text/html\r\nTransfer-Encoding: chunked\r\n";
    const Mode& current = MODES[4];
    struct
    {
        const char* name;
        std::string strFields;
        std::string strBody;
    } const cases[] = {
        {"HTML", strChunkedHtml, strPage},
        {"gzip", strChunkedHtml + "Content-Encoding: gzip\r\n", Compress(strPage, Wrapper::Gzip)},
    };
    // Receives as large as they come, so that only the chunks differ.
    auto sent = [&](const std::string& strBytes) {
        const std::string strAll =
            Joined(ChainSends(current, strBytes, {static_cast<int>(strBytes.size())}, false, true).lstSends);
        const size_t nBody = strAll.find("\r\n\r\n") + 4;
        return std::make_pair(strAll.substr(0, nBody), Dechunked(std::string_view(strAll).substr(nBody)));
    };
    for (const auto& c : cases) {
        const auto [strHead, data] = sent(Head(c.strFields) + Chunk(c.strBody) + "0\r\n\r\n");
        ASSERT_TRUE(data) << c.name;
        ASSERT_NE(data->find("<IMG SRC=\"" + std::string(8, ' ') + "\""), std::string::npos) << c.name;
        for (const size_t nChunk : {1, 3, 64}) {
            std::string strChunked = Head(c.strFields);
            for (size_t nAt = 0; nAt < c.strBody.size(); nAt += nChunk)
                strChunked += Chunk(std::string_view(c.strBody).substr(nAt, nChunk), ";n=" + std::to_string(nAt));
            strChunked += "0\r\nX-Trailer: t\r\n\r\n";
            const auto [strChunkedHead, chunkedData] = sent(strChunked);
            EXPECT_EQ(strChunkedHead, strHead) << c.name << ", chunks of " << nChunk;
            // Compared whole rather than printed: a page of output would bury the case.
            EXPECT_TRUE(chunkedData == data) << c.name << ", chunks of " << nChunk;
        }
    }
}

} // namespace
