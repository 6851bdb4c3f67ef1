#pragma once

#include "bench/filter/HtmlCorpus.h"
#include "filter/TagFilter.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the filter benchmarks run: the rule sets, the cached corpora, one pass of the relay's filtering
// over a corpus, and the memchr reference every figure is set against.

using BenchRule = TagRuleView;

constexpr int RULE_SET_COUNT = 4;

// None (the relay then makes no filter call at all; the chunk is only copied), the text-only rule,
// and 5 and 20 rules of the kind people keep against ads and trackers.
const std::vector<BenchRule>& RuleSet(int nSet);
const char* RuleSetName(int nSet);

// The corpus of one page kind, generated once from a fixed seed.
const std::string& Corpus(PageKind kind);

// One pass of the relay's filtering over the whole corpus: each 1024-byte chunk is copied into the
// receive buffer (the filter blanks in place, so every pass needs fresh bytes) and passed through
// FilterChunkRules, with the carry between chunks and the final pass. Returns bytes sent, which must
// equal the corpus size. With pSequential, adds there the ranges that got the rules one after another.
size_t FilterCorpus(const std::string& strCorpus, const std::vector<BenchRule>& rules, size_t* pSequential = nullptr);

// The browsers' modes: the same chunks through the rules' resumable walks (TagStream), as one page.
size_t FilterCorpusWholePage(const std::string& strCorpus, const std::vector<BenchRule>& rules);

// The reference: every "<" of every chunk found with memchr, the least any markup scan has to do.
// Returns the number of brackets found.
size_t ScanCorpusWithMemchr(const std::string& strCorpus);
