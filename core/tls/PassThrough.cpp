// The pass-through list is small (a handful of banks and pinned programs) and asked once per CONNECT,
// so it is two plain vectors searched in turn.
//
// A host entry is read as a host (CHostName), as the CONNECT's host is, and both are compared by their
// keys: "0:0:0:0:0:0:0:1" in the file matches the browser's "[::1]", and "127.1" its "127.0.0.1".
#include "core/tls/PassThrough.h"

#include <algorithm>

#include "core/base/AsciiText.h"
#include "core/net/HostName.h"

namespace {

constexpr std::string_view WILDCARD_PREFIX = "*.";

// Labels of at least one character joined by single dots; an IPv6 text has no dots to check.
bool HasEmptyLabel(std::string_view name)
{
    return name.empty() || name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos;
}

} // namespace

bool CPassThroughList::Add(std::string_view entry)
{
    const bool bBelow = entry.starts_with(WILDCARD_PREFIX);
    if (bBelow)
        entry.remove_prefix(WILDCARD_PREFIX.size());
    if (!entry.empty() && entry.back() == '.')
        entry.remove_suffix(1);
    if (entry.size() > MAX_HOST_NAME_CHARS || HasEmptyLabel(entry))
        return false;
    const bool bIpv6 = entry.find(':') != std::string_view::npos;
    if (bBelow) {
        // Nothing lies below an address; a domain is compared as it is written, not read as an address.
        if (bIpv6 || !std::all_of(entry.begin(), entry.end(), IsHostNameChar))
            return false;
        m_lstBelow.push_back("." + CHostKey(entry).Text());
        return true;
    }
    // The file writes an IPv6 address without the brackets a CONNECT puts around it.
    std::optional<CHostName> host =
        CHostName::Parse(bIpv6 ? "[" + std::string(entry) + "]" : std::string(entry), HostSyntax::Plain);
    if (!host)
        return false;
    m_lstExact.push_back(host->Key().Text());
    return true;
}
int CPassThroughList::AddFileText(std::string_view text)
{
    int nInvalid = 0;
    while (!text.empty()) {
        const size_t nEnd = text.find('\n');
        std::string_view line = text.substr(0, nEnd);
        text.remove_prefix(nEnd == std::string_view::npos ? text.size() : nEnd + 1);
        line = line.substr(0, line.find('#'));
        const size_t nStart = line.find_first_not_of(" \t\r");
        if (nStart == std::string_view::npos)
            continue;
        line = line.substr(nStart, line.find_last_not_of(" \t\r") - nStart + 1);
        if (!Add(line))
            ++nInvalid;
    }
    return nInvalid;
}

bool CPassThroughList::Matches(const CHostName& host) const
{
    const std::string& strHost = host.Key().Text();
    if (strHost.empty())
        return false;
    if (std::find(m_lstExact.begin(), m_lstExact.end(), strHost) != m_lstExact.end())
        return true;
    return std::any_of(m_lstBelow.begin(), m_lstBelow.end(), [&](const std::string& strSuffix) {
        return strHost.size() > strSuffix.size() && strHost.ends_with(strSuffix);
    });
}

std::string DefaultPassThroughFile(const char* pszHome, const char* pszConfigHome)
{
    // The base directory rules: a relative XDG_CONFIG_HOME is to be ignored.
    if (pszConfigHome && pszConfigHome[0] == '/')
        return std::string(pszConfigHome) + "/glimmerwhisk/pass-through.txt";
    if (pszHome && pszHome[0] == '/')
        return std::string(pszHome) + "/.config/glimmerwhisk/pass-through.txt";
    return {};
}
