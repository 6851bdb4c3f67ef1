#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lists/HostTable.h"
#include "core/lists/ListParse.h"
#include "core/lists/ListRequest.h"

// The compiled filter lists: one immutable snapshot, built once off any hot path (CompileFilterLists)
// and shared by every client thread as shared_ptr<const CFilterLists>; Match only reads it.
//
// A match never walks every rule. Each pattern rule is filed under one token of its pattern (a run of
// letters, digits and '%' that any URL it matches must hold as a whole run too), the rarest among the
// rules; the URL's own tokens name the few buckets to try. Rules that name only a domain ("||host^"),
// and the hosts of hosts files, sit in hash tables looked up with the URL host's label suffixes; rules
// with no token but a "domain=" are filed under those domains and found by the page's host; the
// /regex/ rules run as one RE2 set. What is left (rules with no token and no domain, a few hundred in
// EasyList) is tried for every request. ListSyntax.md beside this file gives the semantics.

enum class VerdictKind : std::uint8_t
{
    Allowed,
    Blocked,  // listId, rule: the first rule, in list order, that refuses it (a hosts entry after rules)
    Excepted, // listId, rule: the exception that lets a refused request through
};

// The views point into the snapshot: valid while the caller holds it.
struct ListVerdict
{
    VerdictKind kind = VerdictKind::Allowed;
    std::string_view listId;
    std::string_view rule;
};

struct ListSource
{
    std::string strId;
    std::string_view text;
};

struct NamedList
{
    std::string strId;
    ParsedList parsed;
};

// What compiling one list found, for the settings dialog and the log.
struct ListReport
{
    std::string strId;
    ListFormat format = ListFormat::Adblock;
    std::size_t nRules = 0;       // network rules in force
    std::size_t nHosts = 0;       // hosts in force
    std::size_t nBadFiltered = 0; // rules another list's "$badfilter" disabled
    std::array<std::size_t, SKIP_REASON_COUNT> skipped{};
    std::map<std::string, std::size_t> unsupportedOptions;
    std::optional<std::uint32_t> expiresSeconds;
};

class CFilterLists
{
public:
    ~CFilterLists();
    CFilterLists(const CFilterLists&) = delete;
    CFilterLists& operator=(const CFilterLists&) = delete;

    ListVerdict Match(const ListRequest& request) const;

    const std::vector<ListReport>& Reports() const { return m_reports; }
    std::size_t RuleCount() const;
    std::size_t HostCount() const { return m_hosts.Size(); }

    // The lists parsed elsewhere (the differential test hands the same values to its reference).
    static std::shared_ptr<const CFilterLists> Compile(std::vector<NamedList> lists);

private:
    CFilterLists();
    struct Rule;
    struct Regexes;
    struct MatchState;

    void AddRule(const NetRule& rule, std::uint16_t nList);
    void BuildIndex();
    void CheckRule(std::uint32_t nRule, MatchState& state, bool bPatternMatched) const;
    bool RuleOptionsHold(const Rule& rule, MatchState& state) const;
    bool RulePatternMatches(const Rule& rule, const MatchState& state) const;
    std::string_view Text(std::uint32_t nOffset, std::uint32_t nSize) const;

    struct DomainRef
    {
        std::uint32_t nOffset;
        std::uint16_t nSize;
        bool bNegated;
    };

    std::vector<std::string> m_listIds;
    std::vector<ListReport> m_reports;
    std::string m_arena; // rule texts, patterns and "domain=" entries, one after another
    std::vector<Rule> m_rules;
    std::vector<DomainRef> m_domains;
    // Hash -> [begin, end) of a posting vector of rule indexes: rules by token; "||host^" rules by their
    // host; rules without a token by the hosts of their "domain=". A hash that collides only costs a
    // check: every candidate is checked whole.
    CHashRanges m_tokenIndex;
    std::vector<std::uint32_t> m_tokenRules;
    CHashRanges m_hostRuleIndex;
    std::vector<std::uint32_t> m_hostRules;
    CHashRanges m_pageDomainIndex;
    std::vector<std::uint32_t> m_pageDomainRules;
    std::vector<std::uint32_t> m_genericRules;
    std::unique_ptr<Regexes> m_regexes;
    // The hosts of hosts files; an entry's tag is its list.
    CHostTable m_hosts;
};

// Parses each source (its format told from its content) and compiles them all into one snapshot;
// "$badfilter" reaches across lists.
std::shared_ptr<const CFilterLists> CompileFilterLists(const std::vector<ListSource>& sources);
