#pragma once

#include "filter/ChunkFilter.h"

#include <optional>
#include <span>
#include <string_view>

// A second, deliberately plain implementation of the filter: every loop steps one byte at a time,
// exactly in the order the algorithm is written down, with no fast skipping. The tests and the fuzz
// targets compare the library against it, so that a speed-up of the library can never change an
// output byte unnoticed. It has the same chunked semantics (and the same handling of a range that does
// not start at 0 and of a prefix cut by the end of its range) as the library.
namespace reference {

bool IsTagBracket(const char* pText, int nPos, int nScanStart);
bool IsQuote(const char* pText, int nPos, int nScanStart);
int NextTagStart(const char* pText, int nStart, int nLast);
int MatchPattern(const char* pText, int nStart, int nLast, std::string_view pattern, bool bNextTag);
int BlankQuotedValue(char* pText, int nStart, int nLast, std::optional<std::string_view> prefix);
void ApplyTagRule(char* pText, int nFirst, int nCount, std::string_view tag, std::optional<std::string_view> param,
                  std::optional<std::string_view> prefix);
void FilterChunk(char* pChunk, int& nOffset, int& nLength, char* pCarry, int& nCarryLength, bool& bFirstCall,
                 std::string_view tag, std::optional<std::string_view> param, std::optional<std::string_view> prefix,
                 FilterCarry& filterCarry);
// The rules one after another through FilterChunk above, in the form the relay's content stage calls.
int FilterChunkRules(char* pChunk, int& nOffset, int& nLength, char* pCarry, int& nCarryLength,
                     std::span<const TagRuleView> rules, FilterCarry& filterCarry);

} // namespace reference
