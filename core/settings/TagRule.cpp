// Tag rules travel as text (settings dialog, settings record, configuration file) and are split once,
// when the settings are applied; the relay uses the split rules for every chunk.
#include "core/settings/TagRule.h"

#include <cstdlib>

#include <openssl/evp.h>

std::string BuildTagRule(const std::string& strTag, const std::string& strParam, const std::string& strPrefix)
{
    std::string strRule = strTag;
    if (!strParam.empty()) {
        strRule += ' ';
        strRule += strParam;
        if (!strPrefix.empty()) {
            strRule += ' ';
            strRule += strPrefix;
        }
    }
    return strRule;
}

TagRule::TagRule(std::string_view strText)
{
    std::string_view rest = strText;
    std::optional<std::string_view> tokens[3];
    for (auto& token : tokens) {
        size_t nBegin = rest.find_first_not_of(' ');
        if (nBegin == std::string_view::npos)
            break;
        rest.remove_prefix(nBegin);
        size_t nEnd = rest.find(' ');
        token = rest.substr(0, nEnd);
        rest.remove_prefix(nEnd == std::string_view::npos ? rest.size() : nEnd);
    }
    m_tag = tokens[0].value_or(std::string_view());
    if (tokens[1])
        m_param.emplace(*tokens[1]);
    if (tokens[2])
        m_prefix.emplace(*tokens[2]);
}

std::span<const std::string_view> TextOnlyRules(TextOnlyReach reach)
{
    // INPUT SRC is read by browsers only for type=image, so blanking it everywhere takes nothing else.
    static constexpr std::string_view RULES[] = {"IMG SRC",    "IMG SRCSET",   "SOURCE SRCSET",
                                                 "SOURCE SRC", "VIDEO POSTER", "INPUT SRC"};
    return reach == TextOnlyReach::ImgSrc ? std::span(RULES, 1) : std::span(RULES);
}

FilterRules::FilterRules(BOOL bTextOnly, CStringList lstTags, TextOnlyReach reach)
    : m_bTextOnly(bTextOnly ? TRUE : FALSE), m_lstTags(std::move(lstTags))
{
    const std::span<const std::string_view> lstTextOnly = TextOnlyRules(reach);
    m_lstRules.reserve(m_lstTags.size() + lstTextOnly.size());
    if (m_bTextOnly) {
        for (std::string_view strRule : lstTextOnly)
            m_lstRules.emplace_back(strRule);
    }
    for (const std::string& strTag : m_lstTags)
        m_lstRules.emplace_back(strTag);
    m_strRuleId = RuleSetId(m_lstRules);
}

std::string RuleSetId(const std::vector<TagRule>& lstRules)
{
    // Raised whenever the filter comes to change a page differently under the same rules, so that copies
    // browsers keep from an older program are not vouched for by its validators.
    constexpr std::string_view FILTER_GENERATION = "glimmerwhisk filter 1";
    constexpr size_t ID_BYTES = 8;
    if (lstRules.empty())
        return std::string();
    // Each field with its length before it, so that no two rule lists give the same bytes.
    std::string strBytes(FILTER_GENERATION);
    auto add = [&](std::optional<std::string_view> field) {
        strBytes.append(field ? std::to_string(field->size()) : std::string("-")).append(":");
        strBytes.append(field.value_or(std::string_view()));
    };
    for (const TagRule& rule : lstRules) {
        add(rule.Tag());
        add(rule.Param());
        add(rule.Prefix());
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int nDigest = 0;
    if (EVP_Digest(strBytes.data(), strBytes.size(), digest, &nDigest, EVP_sha256(), nullptr) != 1 ||
        nDigest < ID_BYTES)
        std::abort(); // SHA-256 is in every OpenSSL 3 build: failing here is a broken installation
    static constexpr char HEX[] = "0123456789abcdef";
    std::string strId;
    for (size_t i = 0; i < ID_BYTES; ++i)
        strId.append(1, HEX[digest[i] >> 4]).append(1, HEX[digest[i] & 0xf]);
    return strId;
}
