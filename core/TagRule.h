#pragma once

#include <optional>
#include <string>
#include <string_view>

// The text form of a tag rule: the tag, then (only with a parameter) a blank and the parameter, then
// (only with both a parameter and a prefix) a blank and the prefix. No quoting, no trailing blank.
std::string BuildTagRule(const std::string& strTag, const std::string& strParam, const std::string& strPrefix);

// A rule text split into its fields. The fields view a private copy of the text, so the object must
// outlive their use; the stored text is never changed.
class TagRule
{
public:
    // Tokens are cut at spaces (tabs are ordinary bytes); runs of spaces count as one separator,
    // leading spaces are skipped, tokens after the third are ignored.
    explicit TagRule(std::string_view strText);
    TagRule(const TagRule&) = delete;
    TagRule& operator=(const TagRule&) = delete;

    std::string_view m_tag;                   // empty when the text has no token at all
    std::optional<std::string_view> m_param;  // absent, never empty, when there is no second token
    std::optional<std::string_view> m_prefix; // absent when there is no third token

private:
    std::string m_strCopy;
};
