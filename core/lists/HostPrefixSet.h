#pragma once

#include <string>
#include <string_view>
#include <vector>

// The banished hosts as a sorted set of prefixes, for the request check: a server is refused when one
// of the entries begins it, letter case ignored (ASCII letters only, as StartsWithNoCase). Exactly the
// verdict of walking every entry with StartsWithNoCase, in one binary search however many entries:
// the entries are folded and sorted, and an entry that another entry begins is dropped (the shorter
// refuses everything the longer does), so at most one entry can begin a server, and it is the greatest
// entry not above the server. An empty entry begins every server.
class CHostPrefixSet
{
public:
    CHostPrefixSet() = default;
    explicit CHostPrefixSet(const std::vector<std::string>& entries);

    // True when an entry begins the server.
    bool AnyPrefixOf(std::string_view server) const;
    std::size_t Size() const { return m_prefixes.size(); }

private:
    std::vector<std::string> m_prefixes; // folded, sorted, none beginning another
};
