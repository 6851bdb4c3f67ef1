/*
 * Keeps the host entries whose requests pass through: an exact name, or a "*.name" entry for any
 * name below it, both stored lowercase without a trailing dot. Entries come one at a time or from
 * file text with comments, and Matches tests a host against both lists.
 */
#include "core/PassThrough.h"

#include <algorithm>

namespace {

std::string Lower(std::string_view text)
{
    std::string strOut(text);
    std::transform(strOut.begin(), strOut.end(), strOut.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    // Only ASCII letters change and one trailing dot goes, so "Host.Example." and "host.example"
    // compare equal.
    if (!strOut.empty() && strOut.back() == '.')
        strOut.pop_back();
    return strOut;
}

bool IsEntryChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == ':';
}

} // namespace

bool CPassThroughList::Add(std::string_view entry)
{
    const bool bBelow = entry.starts_with("*.");
    if (bBelow)
        entry.remove_prefix(2);
    if (entry.empty() || !std::all_of(entry.begin(), entry.end(), IsEntryChar))
        return false;
    if (bBelow)
        m_lstBelow.push_back("." + Lower(entry));
    else
        m_lstExact.push_back(Lower(entry));
    return true;
}

int CPassThroughList::AddFileText(std::string_view text)
{
    int nInvalid = 0;
    while (!text.empty()) {
        const size_t nEnd = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, nEnd);
        // A last line without an LF ends at the text's end; the min keeps the removal within the
        // text.
        text.remove_prefix(std::min(nEnd + 1, text.size()));
        line = line.substr(0, line.find('#'));
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
            line.remove_suffix(1);
        if (!line.empty() && !Add(line))
            ++nInvalid;
    }
    return nInvalid;
}

bool CPassThroughList::Matches(std::string_view host) const
{
    const std::string strHost = Lower(host);
    if (std::find(m_lstExact.begin(), m_lstExact.end(), strHost) != m_lstExact.end())
        return true;
    return std::any_of(m_lstBelow.begin(), m_lstBelow.end(), [&](const std::string& strBelow) {
        // The host must be strictly longer, so ".a.com" itself never matches while "b.a.com" does.
        return strHost.size() > strBelow.size() && strHost.ends_with(strBelow);
    });
}
