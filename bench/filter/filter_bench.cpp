// Throughput of the HTML filter the way the relay drives it: each 1024-byte chunk is copied into the
// receive buffer (as the receive does; the filter blanks in place, so every pass needs fresh bytes)
// and then passed through FilterChunk once per rule, with the carry between chunks and the final pass.
//
// Each run also times a reference on the same chunks, in the same process right after the filter's own
// loop: memchr finding every "<" of every chunk, the least any markup scan has to do. The counters
// give the filter's speed as a fraction of it (vs_memchr) and its inverse (memchr_x, how many times
// slower). Figures are printed, never asserted: the machine is shared.
//
// Rule sets: none (the relay then makes no filter call at all; the chunk is only copied), the
// text-only rule, and 5 and 20 rules of the kind people keep against ads and trackers.
#include "bench/filter/HtmlCorpus.h"
#include "filter/ChunkFilter.h"

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr size_t CORPUS_BYTES = 512 * 1024;
constexpr std::uint64_t CORPUS_SEED = 0x5EED;
constexpr double REFERENCE_MIN_SECONDS = 0.05;

struct BenchRule
{
    std::string_view tag;
    std::optional<std::string_view> param;
    std::optional<std::string_view> prefix;
};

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
const std::array<const std::vector<BenchRule>*, 4> RULE_SETS = {&NO_RULES, &TEXT_ONLY, &FIVE_RULES, &TWENTY_RULES};
const std::array<const char*, 4> RULE_SET_NAMES = {"no rules", "text only", "5 rules", "20 rules"};

const std::string& Corpus(PageKind kind)
{
    static std::array<std::string, PAGE_KIND_COUNT> corpora;
    std::string& str = corpora[static_cast<size_t>(kind)];
    if (str.empty())
        str = MakeHtml(kind, CORPUS_BYTES, CORPUS_SEED + static_cast<std::uint64_t>(kind));
    return str;
}

// One pass of the relay's filtering over the whole corpus; returns bytes sent, which must equal the
// corpus size (checked once per run below, so a broken build cannot report a speed).
size_t FilterCorpus(const std::string& strCorpus, const std::vector<BenchRule>& rules)
{
    char chunk[CHUNK_BYTES];
    char carry[CARRY_BYTES];
    FilterCarry held;
    size_t nSent = 0;
    auto pass = [&](int nReceived) {
        int nOffset = 0;
        int nLength = nReceived;
        int nCarryLength = 0;
        bool bFirstCall = true;
        for (const BenchRule& rule : rules)
            FilterChunk(chunk, nOffset, nLength, carry, nCarryLength, bFirstCall, rule.tag, rule.param, rule.prefix,
                        held);
        if (rules.empty())
            nLength = nReceived;
        benchmark::DoNotOptimize(chunk);
        benchmark::DoNotOptimize(carry);
        nSent += static_cast<size_t>(nCarryLength + nLength);
    };
    for (size_t nPos = 0; nPos < strCorpus.size(); nPos += CHUNK_BYTES) {
        const size_t n = std::min(strCorpus.size() - nPos, static_cast<size_t>(CHUNK_BYTES));
        std::memcpy(chunk, strCorpus.data() + nPos, n);
        pass(static_cast<int>(n));
    }
    if (held.m_nLength > 0)
        pass(0);
    return nSent;
}

// The reference: every "<" of every chunk found with memchr.
size_t ScanCorpusWithMemchr(const std::string& strCorpus)
{
    size_t nFound = 0;
    for (size_t nPos = 0; nPos < strCorpus.size(); nPos += CHUNK_BYTES) {
        const char* p = strCorpus.data() + nPos;
        const char* pEnd = p + std::min(strCorpus.size() - nPos, static_cast<size_t>(CHUNK_BYTES));
        while ((p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(pEnd - p)))) != nullptr) {
            ++nFound;
            ++p;
        }
    }
    return nFound;
}

// CPU time of this thread: the machine is shared, so wall time would count other programs' turns.
double ThreadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double ReferenceBytesPerSecond(const std::string& strCorpus)
{
    const double dStart = ThreadSeconds();
    double dNow = dStart;
    size_t nPasses = 0;
    while (dNow - dStart < REFERENCE_MIN_SECONDS) {
        benchmark::DoNotOptimize(ScanCorpusWithMemchr(strCorpus));
        ++nPasses;
        dNow = ThreadSeconds();
    }
    return static_cast<double>(nPasses * strCorpus.size()) / (dNow - dStart);
}

void BM_FilterChunk(benchmark::State& state)
{
    const auto& rules = *RULE_SETS[static_cast<size_t>(state.range(0))];
    const PageKind kind = static_cast<PageKind>(state.range(1));
    const std::string& strCorpus = Corpus(kind);
    state.SetLabel(std::string(RULE_SET_NAMES[static_cast<size_t>(state.range(0))]) + ", " + PageKindName(kind));
    if (FilterCorpus(strCorpus, rules) != strCorpus.size()) {
        state.SkipWithError("filter changed the response length");
        return;
    }

    const double dStart = ThreadSeconds();
    for (auto _ : state)
        benchmark::DoNotOptimize(FilterCorpus(strCorpus, rules));
    const double dSeconds = ThreadSeconds() - dStart;
    const double dBytes = static_cast<double>(state.iterations()) * static_cast<double>(strCorpus.size());
    state.SetBytesProcessed(static_cast<int64_t>(dBytes));

    const double dFilterRate = dBytes / dSeconds;
    const double dReferenceRate = ReferenceBytesPerSecond(strCorpus);
    state.counters["ref_MB/s"] = dReferenceRate / 1e6;
    state.counters["vs_memchr"] = dFilterRate / dReferenceRate;
    state.counters["memchr_x"] = dReferenceRate / dFilterRate;
}

void AllCases(benchmark::internal::Benchmark* pBench)
{
    pBench->ArgNames({"rules", "page"});
    for (int nRules = 0; nRules < static_cast<int>(RULE_SETS.size()); ++nRules) {
        for (int nKind = 0; nKind < PAGE_KIND_COUNT; ++nKind)
            pBench->Args({nRules, nKind});
    }
}

} // namespace

BENCHMARK(BM_FilterChunk)->Apply(AllCases)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
