#pragma once

#include <optional>
#include <span>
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

// One rule's fields as the filter takes them; the bytes belong to the caller.
struct TagRuleView
{
    std::string_view tag;
    std::optional<std::string_view> param;
    std::optional<std::string_view> prefix;
};

constexpr size_t MAX_WALK_RULES = 64; // rules one walk tries at once; more go in groups of this many

// Applies the rules to text[first .. first+count-1] in place, with exactly the bytes ApplyTagRule gives
// for each rule in turn, but walking the range once for all of them when OneWalkHolds; otherwise the
// rules go one after another and the result is false, so that callers can count how often that happens.
bool ApplyTagRules(char* text, int first, int count, std::span<const TagRuleView> rules);

// True when one walk for all the rules is exact over the range: no byte in it is escaped (no backslash
// before a quote or a bracket) and no rule has an empty tag. Also true for no rules or no bytes.
bool OneWalkHolds(const char* text, int first, int count, std::span<const TagRuleView> rules);

// ApplyTagRules for a range where OneWalkHolds.
void ApplyTagRulesInOneWalk(char* text, int first, int count, std::span<const TagRuleView> rules);
