// The pass-through list is small (a handful of banks and pinned programs) and asked once per CONNECT,
// so it is two plain vectors searched in turn.
//
// A host entry goes through NormaliseHost, as the CONNECT's host does, so that both are compared in the
// same form: "0:0:0:0:0:0:0:1" in the file matches the browser's "[::1]", and "127.1" its "127.0.0.1".
#include "core/tls/PassThrough.h"

#include <algorithm>

#include "core/base/AsciiText.h"
#include "core/net/HostName.h"

namespace {

constexpr size_t MAX_NAME_CHARS = 253;
constexpr std::string_view WILDCARD_PREFIX = "*.";

bool IsEntryChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsAsciiDigit(c) || c == '-' || c == '.' || c == '_' ||
           c == ':';
}

// The host as hosts are compared (CHostKey), without an IPv6 literal's brackets, which the file's
// entries are written without.
std::string Comparable(std::string_view host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return CHostKey(host).Text();
}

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
    if (entry.size() > MAX_NAME_CHARS || HasEmptyLabel(entry) || !std::all_of(entry.begin(), entry.end(), IsEntryChar))
        return false;
    const bool bIpv6 = entry.find(':') != std::string_view::npos;
    if (bBelow) {
        // Nothing lies below an address.
        if (bIpv6)
            return false;
        m_lstBelow.push_back("." + Comparable(entry));
        return true;
    }
    std::string strHost = bIpv6 ? "[" + std::string(entry) + "]" : std::string(entry);
    if (!NormaliseHost(strHost))
        return false;
    m_lstExact.push_back(Comparable(strHost));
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

bool CPassThroughList::Matches(std::string_view host) const
{
    const std::string strHost = Comparable(host);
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
