#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/lists/FilterLists.h"

namespace re2 {
class RE2;
}

// The plain matcher the compiled lists are held to: each rule turned into one regex (a URL pattern into
// RE2 syntax by its own translation, written apart from the glob the engine uses), its options checked
// one by one, every rule tried in turn, the hosts entries in a map. Slow on purpose and obviously
// right: a literal of the pattern is looked for with find() before the regex runs, which only skips work.
class CReferenceListMatcher
{
public:
    explicit CReferenceListMatcher(const std::vector<NamedList>& lists);
    ~CReferenceListMatcher();

    ListVerdict Match(const ListRequest& request) const;

private:
    struct Rule
    {
        std::string strText;
        std::size_t nList = 0;
        NetRule parsed;
        std::string strRegex;   // the whole rule as RE2 syntax
        std::string strLiteral; // a run of the pattern that a matching URL holds (folded unless match-case)
        mutable std::unique_ptr<re2::RE2> pRegex;
    };
    bool PatternMatches(const Rule& rule, const std::string& url, const std::string& lowerUrl) const;
    // page: the Referer's host in lower case; nThird: -2 not worked out yet, -1 unknown, 0 or 1.
    bool OptionsHold(const Rule& rule, const ListRequest& request, const std::string& page, const std::string& host,
                     int& nThird) const;

    std::vector<std::string> m_listIds;
    std::vector<Rule> m_rules;
    std::unordered_map<std::string, std::pair<std::size_t, std::string>> m_hosts; // host -> list, as kept
};
