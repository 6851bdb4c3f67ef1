#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Deterministic HTML of real-world shape for the filter benchmark. The same seed gives the same bytes
// on every machine: the generator uses its own small PRNG, not a standard distribution.

enum class PageKind
{
    Article, // long paragraphs, few tags: long runs with nothing for the scans to stop at
    Listing, // tables and navigation: a tag every few bytes, most with quoted attributes
    Script,  // inline scripts: quotes, "<" comparisons and markup inside strings
    Comment, // comment blocks, conditional comments, commented-out markup
    Mixed,   // whole pages: head with scripts, navigation, article, listing, comment-laden footer
    Escaped, // nothing but \< pairs: each "<" opens a tag that no (escaped) bracket closes; the worst seen
};

constexpr int PAGE_KIND_COUNT = 6;

const char* PageKindName(PageKind kind);

// About nBytes of HTML of the given kind (whole elements, so a little more).
std::string MakeHtml(PageKind kind, size_t nBytes, std::uint64_t nSeed);
