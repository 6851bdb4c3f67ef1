// The browsers' modes filter a page as if it had come in one buffer: whatever the origin's writes, TCP,
// TLS records or chunked framing made of it, the body the browser gets is the page up to its first "<"
// and ApplyTagRules over the rest. Driven through the relay's stage chain as the relay drives it, on the
// paths a body takes: to the server's close, by its length, in chunks of ours re-chunked, and gzip
// decoded.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/relay/RelayStages.h"
#include "filter/StreamFilter.h"
#include "filter/TagFilter.h"
#include "tests/filter/ContentStageRun.h"
#include "tests/filter/RandomPages.h"
#include "tests/support/ChunkedBody.h"
#include "tests/support/ZlibCompress.h"

using namespace random_pages;

namespace {

constexpr int ROUNDS = 2000;

enum class Path
{
    Close,   // the body ends with the server's close
    Length,  // kept alive, Content-Length
    Chunked, // kept alive, the origin's chunks re-chunked by us
    Gzip,    // kept alive, gzip by its length, decoded and re-chunked
};

std::string ChunkedAt(std::string_view body, std::mt19937& rng, int nMaxChunk)
{
    std::string str;
    while (!body.empty()) {
        const size_t n = std::min(body.size(), static_cast<size_t>(Uniform(rng, 1, nMaxChunk)));
        str += Chunk(body.substr(0, n));
        body.remove_prefix(n);
    }
    return str + "0\r\n\r\n";
}

// The response's bytes for the path: head and body as the origin sends them.
std::string Response(Path path, const std::string& strBody, std::mt19937& rng)
{
    const std::string strHead = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
    switch (path) {
    case Path::Close:
        return strHead + "\r\n" + strBody;
    case Path::Length:
        return strHead + "Content-Length: " + std::to_string(strBody.size()) + "\r\n\r\n" + strBody;
    case Path::Chunked:
        return strHead + "Transfer-Encoding: chunked\r\n\r\n" + ChunkedAt(strBody, rng, Uniform(rng, 1, 40));
    case Path::Gzip: {
        const std::string strGzip = Compress(strBody, Wrapper::Gzip);
        return strHead + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(strGzip.size()) + "\r\n\r\n" +
               strGzip;
    }
    }
    return "";
}

// The browser's body: what the chain sent after the head, dechunked where the head says chunked.
std::string Relayed(std::string_view response, std::span<const RelayRule> rules, const std::vector<size_t>& lstCuts,
                    bool bKeepAlive)
{
    CListedRules listed(rules);
    CRecordingSink sink;
    CRelayChain chain(listed, sink, true, true, false, FilterChunkRules, bKeepAlive, true);
    size_t nAt = 0;
    for (size_t i = 0; nAt < response.size(); ++i) {
        const size_t n = std::min(response.size() - nAt, lstCuts[i % lstCuts.size()]);
        HeapBytes receive(response.substr(nAt, n));
        EXPECT_TRUE(chain.Take(receive.Data(), static_cast<int>(n)) && chain.Flush());
        nAt += n;
    }
    EXPECT_TRUE(chain.Finish());
    const std::string strAll = sink.All();
    const size_t nBody = strAll.find("\r\n\r\n") + 4;
    const std::string_view body = std::string_view(strAll).substr(nBody);
    if (strAll.substr(0, nBody).find("Transfer-Encoding: chunked") == std::string::npos)
        return std::string(body);
    return Dechunked(body).value_or("<bad framing>");
}

// The page as the browser must get it: unchanged up to its first "<", the rules over the rest in one buffer.
std::string WholePage(std::string strBody, std::span<const RelayRule> rules)
{
    const size_t nFirst = strBody.find('<');
    if (nFirst != std::string::npos)
        ApplyTagRules(strBody.data(), static_cast<int>(nFirst), static_cast<int>(strBody.size() - nFirst), rules);
    return strBody;
}

TEST(WholePageFilterTest, EveryCutGivesTheOneBufferPage)
{
    std::mt19937 rng(8086);
    for (int round = 0; round < ROUNDS; ++round) {
        std::string strBody = Uniform(rng, 0, 3) == 0 ? "text before the markup " : "";
        for (int i = Uniform(rng, 1, 6); i > 0; --i)
            strBody += MakeText(rng, Uniform(rng, 0, 2) == 0);
        // Long values, so that a tag outlasts any slice and receive.
        if (Uniform(rng, 0, 3) == 0)
            strBody += "<IMG SRC=\"" + std::string(static_cast<size_t>(Uniform(rng, 900, 3000)), 'v') + "\">";
        std::vector<RelayRule> rules;
        for (int i = Uniform(rng, 1, 4); i > 0; --i)
            rules.push_back(RULES[Uniform(rng, 0, std::size(RULES) - 1)]);
        for (int i = Uniform(rng, 0, 1) * Uniform(rng, 1, 12); i > 0; --i)
            rules.push_back(MANY_RULES[Uniform(rng, 0, std::size(MANY_RULES) - 1)]);
        const std::string strExpected = WholePage(strBody, rules);
        const Path path = static_cast<Path>(Uniform(rng, 0, 3));
        const std::string strResponse = Response(path, strBody, rng);
        SCOPED_TRACE(strBody);
        SCOPED_TRACE(::testing::Message() << "path " << static_cast<int>(path) << ", " << rules.size() << " rules");

        std::vector<size_t> lstCuts;
        const int nMaxCut = std::vector<int>{1, 3, 40, 1000}[static_cast<size_t>(Uniform(rng, 0, 3))];
        for (int i = 0; i < 97; ++i)
            lstCuts.push_back(static_cast<size_t>(Uniform(rng, 1, nMaxCut)));
        ASSERT_EQ(Relayed(strResponse, rules, lstCuts, path != Path::Close), strExpected);
        // The same bytes in one receive.
        ASSERT_EQ(Relayed(strResponse, rules, {strResponse.size()}, path != Path::Close), strExpected);
    }
}

// What the rules hold back stays within the fields' lengths, however long a tag or a value runs: a
// picture's address of 50,000 bytes in single-byte receives, under a rule set with a long prefix.
TEST(WholePageFilterTest, HeldBytesStayWithinTheRulesFields)
{
    const RelayRule rules[] = {{"IMG", "SRC", std::nullopt}, {"A", "HREF", "http://ads.example.com/"}};
    const std::string strPage = "<p><IMG SRC=\"" + std::string(50000, 'x') + "\"><A HREF=\"http://ads.example.com/" +
                                std::string(20000, 'y') + "\">a</A>";
    CListedRules listed(rules);
    CRecordingSink sink;
    CContentStage stage(listed, sink, true, FilterChunkRules, true);
    stage.StartBody(true);
    int nMostHeld = 0;
    std::string strBytes = strPage;
    for (size_t i = 0; i < strBytes.size(); ++i) {
        ASSERT_TRUE(stage.Take(strBytes.data() + i, 1));
        nMostHeld = std::max(nMostHeld, stage.HeldBackBytes());
    }
    ASSERT_TRUE(stage.Finish());
    EXPECT_EQ(sink.All(), WholePage(strPage, rules));
    EXPECT_LE(static_cast<size_t>(nMostHeld), StreamHoldBytes(rules));
}

// The reported bypass: a picture's tag cut across three receives kept the part of its address that came
// after the second cut, where the carry of one slice had let go of the tag.
TEST(WholePageFilterTest, ATagAcrossThreeReceivesIsBlankedWhole)
{
    const std::string strPage = "<html><body><p>x <IMG SRC=\"http://ads.example/banner.gif\"> y</p></body></html>";
    const std::string strExpected = "<html><body><p>x <IMG SRC=\"" + std::string(29, ' ') + "\"> y</p></body></html>";
    const size_t nTag = strPage.find("<IMG");
    const RelayRule rules[] = {TEXT_ONLY_RULE};
    for (const size_t nFirstCut : {nTag + 2, nTag + 4, nTag + 12})
        for (const size_t nSecondCut : {nTag + 14, nTag + 20, nTag + 30}) {
            const std::string strResponse = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" + strPage;
            const size_t nHead = strResponse.size() - strPage.size();
            const std::vector<size_t> lstCuts = {nHead + nFirstCut, nSecondCut - nFirstCut, strResponse.size()};
            EXPECT_EQ(Relayed(strResponse, rules, lstCuts, false), strExpected)
                << "cut at " << nFirstCut << " and " << nSecondCut;
        }
}

// An Apply mid-response: the bytes the old rules hold are finished under them, and the new rules walk
// the rest as a range of its own. Here every rule goes: what comes after is sent as it came.
TEST(WholePageFilterTest, RulesRemovedMidPageFinishWhatTheyHeld)
{
    const RelayRule rules[] = {TEXT_ONLY_RULE};
    const std::string strFirst = "<p><IMG SRC=\"a.gif\"><IM";
    const std::string strRest = "G SRC=\"b.gif\">";
    CListedRules listed(rules, 1);
    CRecordingSink sink;
    CContentStage stage(listed, sink, true, FilterChunkRules, true);
    stage.StartBody(true);
    std::string strA = strFirst;
    std::string strB = strRest;
    ASSERT_TRUE(stage.Take(strA.data(), static_cast<int>(strA.size())) && stage.Flush());
    ASSERT_TRUE(stage.Take(strB.data(), static_cast<int>(strB.size())) && stage.Finish());
    EXPECT_EQ(sink.All(), "<p><IMG SRC=\"     \"><IMG SRC=\"b.gif\">");
}

} // namespace
