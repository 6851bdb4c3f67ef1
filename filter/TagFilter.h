#pragma once

#include <optional>
#include <string_view>

// Blanks the value of the first quoted string at or after `start` in [start, last] (only when it
// begins with `prefix`, if one is given) and returns the position where the caller continues: right
// after the closing quote, or last + 1 when there is no opening quote or the value does not close.
// A value with fewer bytes left before `last` than `prefix` has does not count as beginning with it.
int BlankQuotedValue(char* text, int start, int last, std::optional<std::string_view> prefix);

// Applies one rule to text[first .. first+count-1], in place: in every tag whose name begins with
// `tag`, blanks the quoted values the rule selects. Does nothing when count <= 0. Reads and writes
// nothing outside the range; a quote or bracket at `first` counts whatever byte stands before it.
void ApplyTagRule(char* text, int first, int count, std::string_view tag, std::optional<std::string_view> param,
                  std::optional<std::string_view> prefix);
