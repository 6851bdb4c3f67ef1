// Throughput of the HTML filter the way the relay drives it (see FilterCorpus in FilterPass.h).
//
// Each run also times a reference on the same chunks, in the same process right after the filter's own
// loop: memchr finding every "<" of every chunk, the least any markup scan has to do. The counters
// give the filter's speed as a fraction of it (vs_memchr) and its inverse (memchr_x, how many times
// slower). Figures are printed, never asserted: the machine is shared. On a loaded machine even the
// ratios wander; filter_instructions under callgrind gives figures that do not.
#include "bench/filter/FilterPass.h"

#include <benchmark/benchmark.h>
#include <time.h>

#include <string>

namespace {

constexpr double REFERENCE_MIN_SECONDS = 0.05;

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
    const auto& rules = RuleSet(static_cast<int>(state.range(0)));
    const PageKind kind = static_cast<PageKind>(state.range(1));
    const std::string& strCorpus = Corpus(kind);
    state.SetLabel(std::string(RuleSetName(static_cast<int>(state.range(0)))) + ", " + PageKindName(kind));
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
    for (int nRules = 0; nRules < RULE_SET_COUNT; ++nRules) {
        for (int nKind = 0; nKind < PAGE_KIND_COUNT; ++nKind)
            pBench->Args({nRules, nKind});
    }
}

} // namespace

BENCHMARK(BM_FilterChunk)->Apply(AllCases)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
