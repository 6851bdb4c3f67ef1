#pragma once

#include <string_view>

// Scanning primitives over raw response bytes (no terminating zero). Positions are signed; -1 means
// "no position". A range is [first, last], both inclusive; nothing after `last` is ever read.

// True when text[pos] is '<' or '>' and either pos == scanStart or text[pos-1] is not a backslash.
bool IsTagBracket(const char* text, int pos, int scanStart);

// True when text[pos] is '"' and either pos == scanStart or text[pos-1] is not a backslash.
bool IsQuote(const char* text, int pos, int scanStart);

// Position of the first non-blank byte after the next tag-opening '<' at or after `start`, passing over
// quoted strings and comments; -1 when there is none in the range.
int NextTagStart(const char* text, int start, int last);

// Position of the first match of `pattern` (letters folded) that the scan reaches from `start`
// (may be -1), outside quoted strings; with nextTag only at tag-name starts. -1 when none.
int MatchPattern(const char* text, int start, int last, std::string_view pattern, bool nextTag);
