#include <gtest/gtest.h>

#include "filter/ChunkFilter.h"
#include "filter/Scan.h"
#include "filter/StreamFilter.h"
#include "filter/TagFilter.h"
#include "tests/filter/ContentStageRun.h"
#include "tests/filter/GuardedBuffer.h"
#include "tests/filter/RandomPages.h"
#include "tests/filter/ReferenceFilter.h"

#include <random>
#include <string>
#include <string_view>
#include <vector>

// The library against the plain reference walk on many generated inputs (fixed seed, so a failure
// repeats), plus the properties every chunking keeps. The fuzz targets do the same without bounds;
// this keeps the check in every build, with or without clang.

using namespace random_pages;

namespace {

constexpr int SCAN_ROUNDS = 4000;
constexpr int RELAY_ROUNDS = 3000;

TEST(FilterPropertyTest, ScansAgreeWithReference)
{
    std::mt19937 rng(20240601);
    for (int round = 0; round < SCAN_ROUNDS; ++round) {
        const std::string str = MakeText(rng);
        SCOPED_TRACE(str);
        GuardedBuffer buf(str);
        const int nLast = buf.Size() - 1;
        const int nStart = Uniform(rng, 0, buf.Size());
        ASSERT_EQ(NextTagStart(buf.Data(), nStart, nLast), reference::NextTagStart(buf.Data(), nStart, nLast));
        const RelayRule& rule = RULES[Uniform(rng, 0, std::size(RULES) - 1)];
        const std::string_view pattern = rule.param ? *rule.param : rule.tag;
        const bool bNextTag = Uniform(rng, 0, 1) == 1;
        ASSERT_EQ(MatchPattern(buf.Data(), nStart, nLast, pattern, bNextTag),
                  reference::MatchPattern(buf.Data(), nStart, nLast, pattern, bNextTag));
    }
}

TEST(FilterPropertyTest, RuleAgreesWithReferenceOnAnyRange)
{
    std::mt19937 rng(7);
    for (int round = 0; round < SCAN_ROUNDS; ++round) {
        const std::string str = MakeText(rng);
        const RelayRule& rule = RULES[Uniform(rng, 0, std::size(RULES) - 1)];
        const int nFirst = Uniform(rng, 0, static_cast<int>(str.size()));
        const int nCount = Uniform(rng, -1, static_cast<int>(str.size()) - nFirst);
        SCOPED_TRACE(str);
        SCOPED_TRACE(::testing::Message() << "first " << nFirst << " count " << nCount << " rule " << rule.tag);

        // The range ends against the guard page; bytes after it in the text are not handed over.
        const std::string strHead = str.substr(0, static_cast<size_t>(nFirst + std::max(nCount, 0)));
        GuardedBuffer lib(strHead);
        std::string strRef = strHead;
        ApplyTagRule(lib.Data(), nFirst, nCount, rule.tag, rule.param, rule.prefix);
        reference::ApplyTagRule(strRef.data(), nFirst, nCount, rule.tag, rule.param, rule.prefix);
        ASSERT_EQ(lib.Str(), strRef);
        ASSERT_TRUE(KeptOrBlanked(strHead, strRef));
        ASSERT_EQ(strRef.substr(0, static_cast<size_t>(nFirst)), strHead.substr(0, static_cast<size_t>(nFirst)));

        std::string strValue = str;
        std::string strValueRef = str;
        const int nLast = static_cast<int>(str.size()) - 1;
        if (nFirst <= nLast) {
            ASSERT_EQ(BlankQuotedValue(strValue.data(), nFirst, nLast, rule.prefix),
                      reference::BlankQuotedValue(strValueRef.data(), nFirst, nLast, rule.prefix));
            ASSERT_EQ(strValue, strValueRef);
        }
    }
}

// The one walk against the rules applied one after another, by the library's ApplyTagRule (what the
// relay did before) and by the plain reference walk. Most texts have no backslash, so that the one walk
// is taken rather than left for the rules one after another; rule sets have up to twice a walk's worth
// of rules, so that groups of rules follow each other too.
TEST(FilterPropertyTest, OneWalkAgreesWithRulesOneAfterAnother)
{
    std::mt19937 rng(31);
    int nWalked = 0;
    for (int round = 0; round < SCAN_ROUNDS; ++round) {
        const std::string str = MakeText(rng, Uniform(rng, 0, 3) == 0);
        std::vector<RelayRule> rules;
        const int nRules =
            Uniform(rng, 0, 9) == 0 ? Uniform(rng, 1, 2 * static_cast<int>(MAX_WALK_RULES)) : Uniform(rng, 2, 8);
        for (int i = 0; i < nRules; ++i)
            rules.push_back(MANY_RULES[Uniform(rng, 0, std::size(MANY_RULES) - 1)]);
        if (Uniform(rng, 0, 19) == 0)
            rules.push_back({"", "SRC", std::nullopt}); // an empty name: one after another
        const int nFirst = Uniform(rng, 0, static_cast<int>(str.size()));
        const int nCount = static_cast<int>(str.size()) - nFirst;
        SCOPED_TRACE(str);
        SCOPED_TRACE(::testing::Message() << "first " << nFirst << ", " << rules.size() << " rules");

        GuardedBuffer walked(str);
        std::string strOneByOne = str;
        std::string strRef = str;
        if (ApplyTagRules(walked.Data(), nFirst, nCount, rules))
            ++nWalked;
        for (const RelayRule& rule : rules) {
            ApplyTagRule(strOneByOne.data(), nFirst, nCount, rule.tag, rule.param, rule.prefix);
            reference::ApplyTagRule(strRef.data(), nFirst, nCount, rule.tag, rule.param, rule.prefix);
        }
        ASSERT_EQ(walked.Str(), strOneByOne);
        ASSERT_EQ(walked.Str(), strRef);
    }
    // Most rounds must have been walked once, or the test would only check the rules one by one.
    EXPECT_GT(nWalked, SCAN_ROUNDS / 2);
}

TEST(FilterPropertyTest, RelayAgreesWithReferenceForAnySplit)
{
    std::mt19937 rng(99);
    for (int round = 0; round < RELAY_ROUNDS; ++round) {
        std::string strResponse;
        for (int i = Uniform(rng, 1, 8); i > 0; --i)
            strResponse += MakeText(rng);
        std::vector<std::string_view> chunks;
        std::string_view rest = strResponse;
        const int nMaxChunk = Uniform(rng, 0, 2) == 0 ? 16 : CHUNK_BYTES;
        while (!rest.empty()) {
            const size_t n = std::min(rest.size(), static_cast<size_t>(Uniform(rng, 1, nMaxChunk)));
            chunks.push_back(rest.substr(0, n));
            rest.remove_prefix(n);
        }
        std::vector<RelayRule> rules;
        for (int i = Uniform(rng, 1, 4); i > 0; --i)
            rules.push_back(RULES[Uniform(rng, 0, std::size(RULES) - 1)]);
        for (int i = Uniform(rng, 0, 1) * Uniform(rng, 1, 12); i > 0; --i)
            rules.push_back(MANY_RULES[Uniform(rng, 0, std::size(MANY_RULES) - 1)]);
        SCOPED_TRACE(strResponse);

        RelayResult lib = RunContentStage<HeapBytes>(FilterChunkRules, chunks, rules);
        RelayResult ref = RunContentStage<HeapBytes>(reference::FilterChunkRules, chunks, rules);
        ASSERT_EQ(lib.strSent, ref.strSent);
        ASSERT_TRUE(KeptOrBlanked(strResponse, lib.strSent));
        ASSERT_LE(lib.nMaxHeld, CHUNK_BYTES);
        ASSERT_LE(lib.nMaxCarry, CARRY_BYTES);
    }
}

// The rules' walks fed a response in pieces against ApplyTagRules over the whole response: the same
// bytes for any cut, single bytes included, and never more held back than StreamHoldBytes.
std::string StreamInPieces(std::string_view page, std::span<const RelayRule> rules, std::span<const int> cuts,
                           int& nMostHeld)
{
    std::vector<TagWalkState> walks(rules.size());
    std::vector<char> hold(StreamHoldBytes(rules));
    TagStream stream{walks, hold};
    StartTagStream(stream, rules);
    std::string strOut;
    std::vector<char> out(hold.size() + 1);
    size_t nDone = 0;
    for (size_t i = 0; nDone < page.size(); ++i) {
        const size_t nCut = std::min(page.size() - nDone, static_cast<size_t>(cuts[i % cuts.size()]));
        HeapBytes range(page.substr(nDone, nCut));
        const StreamOutput sent = FeedTagStream(stream, rules, range.Data(), static_cast<int>(nCut), out.data());
        strOut.append(out.data(), static_cast<size_t>(sent.nHeldOut));
        strOut.append(range.Data(), static_cast<size_t>(sent.nRangeOut));
        nMostHeld = std::max(nMostHeld, stream.nHeld);
        nDone += nCut;
    }
    const int nLast = EndTagStream(stream, rules, out.data());
    strOut.append(out.data(), static_cast<size_t>(nLast));
    return strOut;
}

TEST(FilterPropertyTest, StreamEqualsWholePageForAnyCut)
{
    std::mt19937 rng(4242);
    for (int round = 0; round < RELAY_ROUNDS; ++round) {
        std::string strPage = "<";
        for (int i = Uniform(rng, 1, 6); i > 0; --i)
            strPage += MakeText(rng, Uniform(rng, 0, 2) == 0);
        std::vector<RelayRule> rules;
        for (int i = Uniform(rng, 1, 4); i > 0; --i)
            rules.push_back(RULES[Uniform(rng, 0, std::size(RULES) - 1)]);
        for (int i = Uniform(rng, 0, 1) * Uniform(rng, 1, 12); i > 0; --i)
            rules.push_back(MANY_RULES[Uniform(rng, 0, std::size(MANY_RULES) - 1)]);
        std::string strWhole = strPage;
        ApplyTagRules(strWhole.data(), 0, static_cast<int>(strWhole.size()), rules);
        SCOPED_TRACE(strPage);

        std::vector<int> cuts;
        const int nMaxCut = Uniform(rng, 0, 1) == 0 ? 3 : 40;
        for (int i = 0; i < 64; ++i)
            cuts.push_back(Uniform(rng, 1, nMaxCut));
        const int aOnes[] = {1};
        for (std::span<const int> cutting : {std::span<const int>(cuts), std::span<const int>(aOnes)}) {
            int nMostHeld = 0;
            ASSERT_EQ(StreamInPieces(strPage, rules, cutting, nMostHeld), strWhole);
            ASSERT_LE(static_cast<size_t>(nMostHeld), StreamHoldBytes(rules));
        }
    }
}

// Pages of whole tags, as the stream's fast paths see them: a tag whose bracket has come is handled over
// the bytes fed, a window of them searched once for all rules unless something in it is escaped, and
// only a tag cut by the end of the bytes is stepped. Cut one byte before, at and after tag ends, fed in
// pieces that span several windows (some escaped, some not) or in one, and ended inside an open tag.
TEST(FilterPropertyTest, StreamEqualsWholePageAroundTagEndsAndWindows)
{
    const std::string_view PIECES[] = {
        "<IMG SRC=\"pic.png\" ALT=\"a > b\">",
        "<a href=\"ads/x\" ping=\"/p\">link</a>",
        "<img src=\"x\"<A HREF=\"ads\">",
        "<!-- a \"quoted\" comment --> ",
        "<div class=\"ad\">text, \"quoted\" text</div>",
        "plain text run of some length, no markup in it at all. ",
        "<  img   src=\"blank before the name\">",
        "<IMGSRC=\"joined\">",
        "\"",
    };
    const std::string_view ESCAPES[] = {"<a href=\"x\\\"y\">", "\\<img src=\"z\">", "<img alt=\"\\\\\" src=\"w\">"};
    std::mt19937 rng(31337);
    for (int round = 0; round < 60; ++round) {
        std::string strPage = "<";
        const bool bEscapes = Uniform(rng, 0, 1) == 1;
        while (strPage.size() < static_cast<size_t>(Uniform(rng, 5000, 14000))) {
            const int nPick = Uniform(rng, 0, 19);
            if (nPick < static_cast<int>(std::size(PIECES)))
                strPage += PIECES[nPick];
            else if (nPick < 17)
                strPage += PIECES[0];
            else if (nPick == 17)
                strPage += MakeText(rng, false).substr(0, 40);
            else if (bEscapes && Uniform(rng, 0, 30) == 0)
                strPage += ESCAPES[Uniform(rng, 0, std::size(ESCAPES) - 1)];
        }
        if (Uniform(rng, 0, 1) == 1)
            strPage += "<IMG SRC=\"never closed";
        std::vector<RelayRule> rules{{"IMG", "SRC", std::nullopt}, {"A", "HREF", "ads"}};
        for (int i = Uniform(rng, 0, 6); i > 0; --i)
            rules.push_back(MANY_RULES[Uniform(rng, 0, std::size(MANY_RULES) - 1)]);
        if (Uniform(rng, 0, 3) == 0)
            rules.push_back(RULES[Uniform(rng, 0, std::size(RULES) - 1)]);
        std::string strWhole = strPage;
        ApplyTagRules(strWhole.data(), 0, static_cast<int>(strWhole.size()), rules);
        SCOPED_TRACE(strPage);

        std::vector<std::vector<int>> cuttings{{static_cast<int>(strPage.size())}, {4095, 4096, 4097, 1}};
        for (int i = 0; i < 6; ++i) {
            const size_t nEnd =
                strPage.find('>', static_cast<size_t>(Uniform(rng, 1, static_cast<int>(strPage.size()))));
            if (nEnd == std::string::npos)
                continue;
            for (int nAfter = 0; nAfter <= 2; ++nAfter) {
                const int nFirst = static_cast<int>(nEnd) + nAfter; // the first piece ends before, at or after ">"
                cuttings.push_back({nFirst, static_cast<int>(strPage.size())});
            }
        }
        std::vector<int> big;
        for (int i = 0; i < 8; ++i)
            big.push_back(Uniform(rng, 1, 9000));
        cuttings.push_back(big);
        for (const std::vector<int>& cuts : cuttings) {
            int nMostHeld = 0;
            ASSERT_EQ(StreamInPieces(strPage, rules, cuts, nMostHeld), strWhole) << "first cut " << cuts[0];
            ASSERT_LE(static_cast<size_t>(nMostHeld), StreamHoldBytes(rules));
        }
    }
}

// A "<" followed by a backslash and a quote: the walk tries a name at the backslash and starts its next
// search at the quote, where it opens a string although a backslash stands before it. A search that
// stops short of the bytes' end must still see that quote. Every cut into two pieces, and into pieces of
// one to five bytes.
TEST(FilterPropertyTest, StreamSeesTheQuoteAfterABracketAndABackslash)
{
    // The backslashes before "<b>" keep the rules from sharing one search of the bytes after them.
    const std::string strPage =
        "x\\\\\"<b>text <\\\"<img src=\"a\"> more \" text <img src=\"b\"> end <\\x <img src=\"c\">";
    const std::vector<RelayRule> rules{{"IMG", "SRC", std::nullopt}, {"A", "HREF", "ads"}};
    std::string strWhole = strPage;
    ApplyTagRules(strWhole.data(), 0, static_cast<int>(strWhole.size()), rules);
    for (int nFirst = 1; nFirst <= static_cast<int>(strPage.size()); ++nFirst) {
        int nMostHeld = 0;
        const int aCuts[] = {nFirst, static_cast<int>(strPage.size())};
        ASSERT_EQ(StreamInPieces(strPage, rules, aCuts, nMostHeld), strWhole) << "first piece " << nFirst;
    }
    for (int nCut = 1; nCut <= 5; ++nCut) {
        int nMostHeld = 0;
        const int aCuts[] = {nCut};
        ASSERT_EQ(StreamInPieces(strPage, rules, aCuts, nMostHeld), strWhole) << "pieces of " << nCut;
    }
}

} // namespace
