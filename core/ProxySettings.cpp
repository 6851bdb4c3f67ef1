/*
 * Builds the immutable filter rules and swaps in whole new snapshots of the settings, so client
 * threads still reading the previous ones keep them unchanged.
 */
#include "core/ProxySettings.h"

FilterRules::FilterRules(BOOL bTextOnly, CStringList lstTags)
    : m_bTextOnly(bTextOnly ? TRUE : FALSE), m_lstTags(std::move(lstTags))
{
    m_lstRules.reserve(m_lstTags.size() + 1);
    // The text-only switch becomes an "IMG SRC" rule placed before the user's tags, which the
    // reserve counts.
    if (m_bTextOnly)
        m_lstRules.emplace_back("IMG SRC");
    for (const std::string& strTag : m_lstTags)
        m_lstRules.emplace_back(strTag);
}

void ProxySettings::Apply(const std::string& strConfigFile, BOOL bTextOnly, CStringList lstTags, CStringList lstHosts)
{
    m_strConfigFile = strConfigFile;
    m_filter.Replace(std::make_shared<const FilterRules>(bTextOnly, std::move(lstTags)));
    m_lstHosts.Replace(std::make_shared<const CStringList>(std::move(lstHosts)));
}

void ProxySettings::Reset()
{
    m_lstHosts.Replace(std::make_shared<const CStringList>());
    m_filter.Replace(std::make_shared<const FilterRules>());
    m_strConfigFile.clear();
}
