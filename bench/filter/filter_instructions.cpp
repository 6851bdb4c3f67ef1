// One rule set over one page kind, once, with callgrind counting instructions only around the filter
// (or only around the memchr reference): a figure that the load of a shared machine does not move.
// bench/filter/instructions.sh runs it for every case and prints instructions per MB.
//
//   valgrind --tool=callgrind --instr-atstart=no filter_instructions RULE_SET|memchr PAGE_KIND
//
// RULE_SET and PAGE_KIND are the benchmark's indexes (0..3, 0..5). Prints the corpus size in bytes.
#include "bench/filter/FilterPass.h"
#include "filter/ChunkFilter.h"

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s RULE_SET[w]|memchr PAGE_KIND\n", argv[0]);
        return 2;
    }
    const bool bReference = std::string_view(argv[1]) == "memchr";
    // "2w": rule set 2 over the whole page, as the browsers' modes filter it.
    const bool bWholePage = std::string_view(argv[1]).ends_with('w');
    const int nSet = bReference ? 0 : std::atoi(argv[1]);
    const int nKind = std::atoi(argv[2]);
    if (nSet < 0 || nSet >= RULE_SET_COUNT || nKind < 0 || nKind >= PAGE_KIND_COUNT) {
        std::fprintf(stderr, "rule set 0..%d, page kind 0..%d\n", RULE_SET_COUNT - 1, PAGE_KIND_COUNT - 1);
        return 2;
    }
    const std::string& strCorpus = Corpus(static_cast<PageKind>(nKind));
    size_t nSequential = 0;
    CALLGRIND_START_INSTRUMENTATION;
    const size_t nResult = bReference   ? ScanCorpusWithMemchr(strCorpus)
                           : bWholePage ? FilterCorpusWholePage(strCorpus, RuleSet(nSet))
                                        : FilterCorpus(strCorpus, RuleSet(nSet), &nSequential);
    CALLGRIND_STOP_INSTRUMENTATION;
    if (!bReference && nResult != strCorpus.size()) {
        std::fprintf(stderr, "filter changed the response length\n");
        return 1;
    }
    if (!bReference) {
        // Each chunk gives two ranges, its middle and its carry.
        std::fprintf(stderr, "ranges given the rules one after another: %zu of %zu\n", nSequential,
                     2 * ((strCorpus.size() + CHUNK_BYTES - 1) / CHUNK_BYTES));
    }
    std::printf("%zu\n", strCorpus.size());
    return 0;
}
