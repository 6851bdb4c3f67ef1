#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/Types.h"

// The text form of a tag rule: the tag, then (only with a parameter) a blank and the parameter, then
// (only with both a parameter and a prefix) a blank and the prefix. No quoting, no trailing blank.
std::string BuildTagRule(const std::string& strTag, const std::string& strParam, const std::string& strPrefix);

// A rule text split into its fields, each owning its bytes, so that a rule is split once when the
// settings are applied and used for every chunk after. The text it came from is not changed.
struct TagRule
{
    // Tokens are cut at spaces (tabs are ordinary bytes); runs of spaces count as one separator,
    // leading spaces are skipped, tokens after the third are ignored.
    explicit TagRule(std::string_view strText);

    // The fields as the filter takes them; valid while the rule lives.
    std::string_view Tag() const { return m_tag; }
    std::optional<std::string_view> Param() const { return m_param; }
    std::optional<std::string_view> Prefix() const { return m_prefix; }

    std::string m_tag;                   // empty when the text has no token at all
    std::optional<std::string> m_param;  // absent, never empty, when there is no second token
    std::optional<std::string> m_prefix; // absent when there is no third token
};

using CStringList = std::vector<std::string>;

// The identity of a rule set, for the validators of the pages filtered under it (core/http/Validators.h): 16
// lowercase hex digits of a SHA-256 over the rules as the filter applies them (each rule's tag,
// parameter and prefix, whether each is there, and the filter's generation), so that the same rules
// give the same identity after a restart or a second Apply, and rules written differently but split the
// same give one identity. Empty for no rules: nothing is filtered, so no page needs an identity.
std::string RuleSetId(const std::vector<TagRule>& lstRules);

// What Text Only blanks. The HTTP/1.0 mode keeps the one rule its users know; today's pages load their
// pictures from srcset candidates, <picture> sources, video posters and image buttons as well, so in the
// browsers' modes IMG SRC alone leaves most of a page's pictures loading.
enum class TextOnlyReach
{
    ImgSrc,        // IMG SRC
    PictureMarkup, // IMG SRC, IMG SRCSET, SOURCE SRCSET, SOURCE SRC, VIDEO POSTER, INPUT SRC
};
std::span<const std::string_view> TextOnlyRules(TextOnlyReach reach);

// The rules used for one chunk of an HTML response: the Text Only switch and the tag rules always come
// from the same Apply. The texts stay for the settings dialog and the configuration file; the relay
// takes m_lstRules, split once here rather than for every chunk.
struct FilterRules
{
    FilterRules() = default;
    FilterRules(BOOL bTextOnly, CStringList lstTags, TextOnlyReach reach = TextOnlyReach::ImgSrc);

    BOOL m_bTextOnly = FALSE;        // also blank TextOnlyRules, before the tag rules
    CStringList m_lstTags;           // TagRule texts, in the order they are applied
    std::vector<TagRule> m_lstRules; // what is applied, in order: TextOnlyRules under Text Only, then m_lstTags split
    std::string m_strRuleId;         // RuleSetId(m_lstRules), computed once per Apply
};
