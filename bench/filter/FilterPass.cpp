/*
 * Supplies the filter benchmarks' inputs and passes: four rule sets picked by index, one corpus
 * per page kind built on first request and cached, and three walks over a corpus in CHUNK_BYTES
 * slices. FilterCorpus runs FilterChunkRules with a carry between slices. FilterCorpusWholePage
 * feeds the same slices through one TagStream. ScanCorpusWithMemchr only counts '<'. Both filter
 * passes copy each slice into a local buffer first, so the cached corpus is never altered and
 * every iteration can reuse it.
 */
#include "bench/filter/FilterPass.h"

#include "filter/ChunkFilter.h"
#include "filter/StreamFilter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// A target, not an exact size: MakeHtml stops after the unit that crosses it, so corpora run
// slightly longer.
constexpr size_t CORPUS_BYTES = 512 * 1024;
// Corpus adds the kind's index, so Article uses CORPUS_SEED + 0 and Listing CORPUS_SEED + 1, and
// each kind gets its own byte sequence.
constexpr std::uint64_t CORPUS_SEED = 0x5EED;

const std::vector<BenchRule> NO_RULES;
const std::vector<BenchRule> TEXT_ONLY = {{"IMG", "SRC", std::nullopt}};
const std::vector<BenchRule> FIVE_RULES = {
    {"IMG", "SRC", std::nullopt},          {"SCRIPT", "SRC", std::nullopt}, {"IFRAME", std::nullopt, std::nullopt},
    {"EMBED", std::nullopt, std::nullopt}, {"A", "HREF", "https://ads."},
};
const std::vector<BenchRule> TWENTY_RULES = {
    {"IMG", "SRC", std::nullopt},
    {"SCRIPT", "SRC", std::nullopt},
    {"IFRAME", std::nullopt, std::nullopt},
    {"EMBED", std::nullopt, std::nullopt},
    {"A", "HREF", "https://ads."},
    {"OBJECT", std::nullopt, std::nullopt},
    {"APPLET", std::nullopt, std::nullopt},
    {"BGSOUND", "SRC", std::nullopt},
    {"LINK", "HREF", "/ads/"},
    {"FRAME", "SRC", std::nullopt},
    {"DIV", "CLASS", "ad"},
    {"SPAN", "CLASS", "banner"},
    {"TD", "BACKGROUND", std::nullopt},
    {"BODY", "BACKGROUND", std::nullopt},
    {"TABLE", "BACKGROUND", std::nullopt},
    {"INPUT", "SRC", std::nullopt},
    {"AREA", "HREF", "http://ads."},
    {"META", "CONTENT", "0;url="},
    {"BASE", "HREF", std::nullopt},
    {"A", "PING", std::nullopt},
};
// The index order here, in RULE_SET_NAMES and in the benchmarks' rule argument must agree, and
// nSet is used as given, so callers keep it within 0..RULE_SET_COUNT-1.
const std::array<const std::vector<BenchRule>*, RULE_SET_COUNT> RULE_SETS = {&NO_RULES, &TEXT_ONLY, &FIVE_RULES,
                                                                             &TWENTY_RULES};
const std::array<const char*, RULE_SET_COUNT> RULE_SET_NAMES = {"no rules", "text only", "5 rules", "20 rules"};

} // namespace

const std::vector<BenchRule>& RuleSet(int nSet)
{
    return *RULE_SETS[static_cast<size_t>(nSet)];
}

const char* RuleSetName(int nSet)
{
    return RULE_SET_NAMES[static_cast<size_t>(nSet)];
}

const std::string& Corpus(PageKind kind)
{
    // An empty entry means the corpus is not built yet; MakeHtml keeps appending until it reaches
    // CORPUS_BYTES, so a built corpus is never empty.
    static std::array<std::string, PAGE_KIND_COUNT> corpora;
    std::string& str = corpora[static_cast<size_t>(kind)];
    if (str.empty())
        str = MakeHtml(kind, CORPUS_BYTES, CORPUS_SEED + static_cast<std::uint64_t>(kind));
    return str;
}

size_t FilterCorpus(const std::string& strCorpus, const std::vector<BenchRule>& rules, size_t* pSequential)
{
    char chunk[CHUNK_BYTES];
    char carry[CARRY_BYTES];
    FilterCarry held;
    size_t nSent = 0;
    // With no rules nothing is filtered and the whole receive counts as sent; otherwise the filter
    // may shrink nLength and put nCarryLength bytes into carry, and the two together are what goes
    // out.
    auto pass = [&](int nReceived) {
        int nOffset = 0;
        int nLength = nReceived;
        int nCarryLength = 0;
        if (!rules.empty()) {
            const int nSequential = FilterChunkRules(chunk, nOffset, nLength, carry, nCarryLength, rules, held);
            if (pSequential != nullptr)
                *pSequential += static_cast<size_t>(nSequential);
        }
        benchmark::DoNotOptimize(chunk);
        benchmark::DoNotOptimize(carry);
        nSent += static_cast<size_t>(nCarryLength + nLength);
    };
    // The last slice may be short: a 2,500-byte corpus gives slices of 1024, 1024 and 452.
    for (size_t nPos = 0; nPos < strCorpus.size(); nPos += CHUNK_BYTES) {
        const size_t n = std::min(strCorpus.size() - nPos, static_cast<size_t>(CHUNK_BYTES));
        std::memcpy(chunk, strCorpus.data() + nPos, n);
        pass(static_cast<int>(n));
    }
    // A final call with nothing received releases the bytes still held after the last slice;
    // without it the sent total would fall short of the corpus size.
    if (held.m_nLength > 0)
        pass(0);
    return nSent;
}

size_t FilterCorpusWholePage(const std::string& strCorpus, const std::vector<BenchRule>& rules)
{
    char chunk[CHUNK_BYTES];
    // There is one walk state per rule and an output buffer the size of the hold; StartTagStream
    // runs before the first feed, and EndTagStream's return adds whatever is still held at the
    // end.
    std::vector<TagWalkState> walks(rules.size());
    std::vector<char> hold(StreamHoldBytes(rules));
    std::vector<char> out(hold.size());
    TagStream stream{walks, hold};
    StartTagStream(stream, rules);
    size_t nSent = 0;
    for (size_t nPos = 0; nPos < strCorpus.size(); nPos += CHUNK_BYTES) {
        const size_t n = std::min(strCorpus.size() - nPos, static_cast<size_t>(CHUNK_BYTES));
        std::memcpy(chunk, strCorpus.data() + nPos, n);
        const StreamOutput sent = FeedTagStream(stream, rules, chunk, static_cast<int>(n), out.data());
        benchmark::DoNotOptimize(chunk);
        nSent += static_cast<size_t>(sent.nHeldOut + sent.nRangeOut);
    }
    return nSent + static_cast<size_t>(EndTagStream(stream, rules, out.data()));
}

size_t ScanCorpusWithMemchr(const std::string& strCorpus)
{
    size_t nFound = 0;
    for (size_t nPos = 0; nPos < strCorpus.size(); nPos += CHUNK_BYTES) {
        const char* p = strCorpus.data() + nPos;
        const char* pEnd = p + std::min(strCorpus.size() - nPos, static_cast<size_t>(CHUNK_BYTES));
        // Each search resumes one byte past the last hit and stays inside its slice; a one-byte
        // needle cannot straddle slices, so the count is the corpus's total of '<'.
        while ((p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(pEnd - p)))) != nullptr) {
            ++nFound;
            ++p;
        }
    }
    return nFound;
}
