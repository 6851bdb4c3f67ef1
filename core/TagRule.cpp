// Tag rules travel as text (settings dialog, settings record, configuration file) and are split once,
// when the settings are applied; the relay uses the split rules for every chunk.
#include "core/TagRule.h"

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

FilterRules::FilterRules(BOOL bTextOnly, CStringList lstTags)
    : m_bTextOnly(bTextOnly ? TRUE : FALSE), m_lstTags(std::move(lstTags))
{
    m_lstRules.reserve(m_lstTags.size() + 1);
    if (m_bTextOnly)
        m_lstRules.emplace_back("IMG SRC");
    for (const std::string& strTag : m_lstTags)
        m_lstRules.emplace_back(strTag);
}
