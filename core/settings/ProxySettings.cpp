/*
 * Builds new immutable snapshots of the filter rules and banished hosts, then swaps them in;
 * readers holding older ones keep them intact.
 */
#include "core/settings/ProxySettings.h"

void ProxySettings::Apply(BOOL bTextOnly, CStringList lstTags, CStringList lstHosts)
{
    // The mode's fixed reach decides which rules Text Only adds.
    m_filter.Replace(std::make_shared<const FilterRules>(bTextOnly, std::move(lstTags), m_textOnlyReach));
    m_lstHosts.Replace(std::make_shared<const CStringList>(std::move(lstHosts)));
}

void ProxySettings::Reset()
{
    m_lstHosts.Replace(std::make_shared<const CStringList>());
    m_filter.Replace(std::make_shared<const FilterRules>());
}
