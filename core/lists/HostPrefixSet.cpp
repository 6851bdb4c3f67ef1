#include "core/lists/HostPrefixSet.h"

#include <algorithm>

#include "core/base/AsciiText.h"

namespace {

std::string Fold(std::string_view text)
{
    std::string folded(text);
    for (char& c : folded)
        c = ToLowerAscii(c);
    return folded;
}

} // namespace

CHostPrefixSet::CHostPrefixSet(const std::vector<std::string>& entries)
{
    std::vector<std::string> folded;
    folded.reserve(entries.size());
    for (const std::string& entry : entries)
        folded.push_back(Fold(entry));
    std::sort(folded.begin(), folded.end());
    // Sorted, an entry that begins others comes right before them: keep it, drop them.
    for (std::string& entry : folded) {
        if (!m_prefixes.empty() && entry.starts_with(m_prefixes.back()))
            continue;
        m_prefixes.push_back(std::move(entry));
    }
    m_prefixes.shrink_to_fit();
}

bool CHostPrefixSet::AnyPrefixOf(std::string_view server) const
{
    if (m_prefixes.empty())
        return false;
    // The folded server on the stack for the names a host can have; a longer one on the heap.
    char buffer[256];
    std::string heap;
    std::string_view folded;
    if (server.size() <= sizeof buffer) {
        std::transform(server.begin(), server.end(), buffer, ToLowerAscii);
        folded = std::string_view(buffer, server.size());
    } else {
        heap = Fold(server);
        folded = heap;
    }
    // The greatest entry not above the server: any entry that begins the server sorts at or below it,
    // and none can sort between such an entry and the server without beginning with that entry too.
    const auto after = std::upper_bound(m_prefixes.begin(), m_prefixes.end(), folded,
                                        [](std::string_view value, const std::string& entry) { return value < entry; });
    return after != m_prefixes.begin() && folded.starts_with(*std::prev(after));
}
