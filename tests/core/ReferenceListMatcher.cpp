/*
 * Serves as the slow reference matcher. The constructor drops rules disabled by any badfilter,
 * turns each URL pattern into an RE2 regex plus its longest literal, and indexes hosts entries by
 * lower-cased host. Match tries every rule in list order, keeps the first that holds in each
 * important/exception slot, and picks the verdict from those slots and the hosts map.
 */
#include "tests/core/ReferenceListMatcher.h"

#include <set>

#include <libpsl.h>
#include <re2/re2.h>

namespace {

std::string Lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    }
    return lower;
}

// The URL pattern as an RE2 regex over bytes (Latin-1): '*' any run, '^' a separator or the end.
std::string PatternRegex(const NetRule& rule, std::string_view pattern)
{
    // For "ads.example^" with a Domain anchor this gives
    // "^[^/?#]*://(?:[^/?#]*@)?(?:[^/?#@:]*\.)?ads\.example(?:[^A-Za-z0-9_.%-]|$)": any scheme,
    // optional user info and leading labels, then the pattern with each byte quoted on its own.
    std::string regex;
    if (rule.start == StartAnchor::Start)
        regex = "^";
    else if (rule.start == StartAnchor::Domain)
        regex = "^[^/?#]*://(?:[^/?#]*@)?(?:[^/?#@:]*\\.)?";
    for (const char c : pattern) {
        if (c == '*')
            regex += ".*";
        else if (c == '^')
            regex += "(?:[^A-Za-z0-9_.%-]|$)";
        else
            regex += RE2::QuoteMeta(std::string(1, c));
    }
    if (rule.bEndAnchor)
        regex += "$";
    return regex;
}

std::string LongestLiteral(std::string_view pattern)
{
    std::string_view best;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const std::size_t nEnd = pattern.find_first_of("*^", i);
        const std::string_view run =
            pattern.substr(i, nEnd == std::string_view::npos ? std::string_view::npos : nEnd - i);
        if (run.size() > best.size())
            best = run;
        if (nEnd == std::string_view::npos)
            break;
        i = nEnd + 1;
    }
    return std::string(best);
}

std::string HostOf(std::string_view url)
{
    const std::size_t nScheme = url.find("://");
    if (nScheme == std::string_view::npos)
        return {};
    std::string_view rest = url.substr(nScheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t nAt = rest.rfind('@'); nAt != std::string_view::npos)
        rest = rest.substr(nAt + 1);
    if (rest.starts_with('['))
        return Lower(rest.substr(0, rest.find(']') + 1));
    return Lower(rest.substr(0, rest.find(':')));
}

std::string Registrable(const std::string& host)
{
    static const psl_ctx_t* const pPsl = [] {
        const psl_ctx_t* pLatest = psl_latest(nullptr);
        return pLatest ? pLatest : psl_builtin();
    }();
    std::string bare = host;
    while (!bare.empty() && bare.back() == '.')
        bare.pop_back();
    bool bIpv4 = !bare.empty();
    int nDots = 0;
    for (const char c : bare) {
        bIpv4 = bIpv4 && ((c >= '0' && c <= '9') || c == '.');
        nDots += c == '.';
    }
    // Empty hosts, bracketed IPv6 and dotted IPv4 (digits and exactly three dots) are compared
    // whole. So is any host for which libpsl gives no registrable domain.
    if (bare.empty() || bare.front() == '[' || (bIpv4 && nDots == 3))
        return bare;
    const char* pDomain = psl_registrable_domain(pPsl, bare.c_str());
    return pDomain ? pDomain : bare;
}

} // namespace

CReferenceListMatcher::CReferenceListMatcher(const std::vector<NamedList>& lists)
{
    // All badfilter keys are gathered first, so a badfilter in any list disables the rule it names
    // in every list.
    std::set<std::string> badFilters;
    for (const NamedList& list : lists) {
        for (const NetRule& rule : list.parsed.rules) {
            if (rule.bBadFilter)
                badFilters.insert(BadFilterKey(rule));
        }
    }
    for (std::size_t nList = 0; nList < lists.size(); ++nList) {
        m_listIds.push_back(lists[nList].strId);
        for (const NetRule& parsed : lists[nList].parsed.rules) {
            if (parsed.bBadFilter || badFilters.contains(BadFilterKey(parsed)))
                continue;
            Rule rule;
            rule.strText = std::string(parsed.text);
            rule.nList = nList;
            rule.parsed = parsed;
            if (!parsed.bRegex) {
                // URL patterns are folded to match the folded URL unless the rule is match-case.
                // Regex rules keep their text and fold through the RE2 option instead.
                const std::string pattern = parsed.bMatchCase ? parsed.pattern : Lower(parsed.pattern);
                rule.strRegex = PatternRegex(parsed, pattern);
                rule.strLiteral = LongestLiteral(pattern);
            } else {
                rule.strRegex = parsed.pattern;
            }
            m_rules.push_back(std::move(rule));
        }
        // emplace keeps a host's first entry, so the earliest list holding that host is the one
        // named.
        for (const std::string_view host : lists[nList].parsed.hosts)
            m_hosts.emplace(Lower(host), std::pair{nList, Lower(host)});
    }
}

// Defined here, where RE2 is complete, because the unique_ptr<re2::RE2> member needs the complete
// type to be destroyed.
CReferenceListMatcher::~CReferenceListMatcher() = default;

bool CReferenceListMatcher::PatternMatches(const Rule& rule, const std::string& url, const std::string& lowerUrl) const
{
    const NetRule& parsed = rule.parsed;
    const std::string& text = parsed.bMatchCase || parsed.bRegex ? url : lowerUrl;
    // Compiled on first use and kept in the mutable member. URL patterns use Latin-1 so each byte
    // is one character, and a regex that fails to compile never matches.
    if (!rule.pRegex) {
        RE2::Options options;
        options.set_log_errors(false);
        if (parsed.bRegex) {
            options.set_case_sensitive(parsed.bMatchCase);
        } else {
            options.set_encoding(RE2::Options::EncodingLatin1);
        }
        rule.pRegex = std::make_unique<RE2>(rule.strRegex, options);
    }
    return rule.pRegex->ok() && RE2::PartialMatch(text, *rule.pRegex);
}

bool CReferenceListMatcher::OptionsHold(const Rule& rule, const ListRequest& request, const std::string& page,
                                        const std::string& host, int& nThird) const
{
    const NetRule& parsed = rule.parsed;
    if (!(parsed.nTypeMask & (1u << static_cast<unsigned>(request.type))))
        return false;
    // The party is worked out once per request and shared through nThird. A cross-site
    // Sec-Fetch-Site is third party and any other value sent is first party. Without the header,
    // the registrable parts of the Referer and the URL's host are compared; with neither, nThird
    // is -1 and every party rule fails.
    if (parsed.party != Party::Any) {
        if (nThird == -2) {
            nThird = -1;
            if (request.fetchSite == FetchSite::CrossSite)
                nThird = 1;
            else if (request.fetchSite != FetchSite::Absent)
                nThird = 0;
            else if (!page.empty())
                nThird = Registrable(page) != Registrable(host);
        }
        if (nThird < 0 || (nThird == 1) != (parsed.party == Party::Third))
            return false;
    }
    if (parsed.domains.empty())
        return true;
    bool bAnyIncluded = false;
    const DomainEntry* pDecider = nullptr;
    for (const DomainEntry& entry : parsed.domains) {
        bAnyIncluded = bAnyIncluded || !entry.bNegated;
        const std::string domain = Lower(entry.host);
        const bool bMatches = !page.empty() && (page == domain || page.ends_with("." + domain));
        if (bMatches && (!pDecider || domain.size() > pDecider->host.size()))
            pDecider = &entry;
    }
    return pDecider ? !pDecider->bNegated : !bAnyIncluded;
}

ListVerdict CReferenceListMatcher::Match(const ListRequest& request) const
{
    const std::string url(request.url);
    const std::string lowerUrl = Lower(url);
    const std::string host = HostOf(url);
    const std::string page = Lower(request.documentHost);
    int nThird = -2;
    // Once a slot is filled, later rules of that kind are not tested, so each slot keeps the first
    // match in list order.
    const Rule* pFirst[2][2] = {}; // [important][exception]
    for (const Rule& rule : m_rules) {
        const Rule*& pSlot = pFirst[rule.parsed.bImportant][rule.parsed.bException];
        if (pSlot)
            continue;
        // The cheap literal test first: it only skips rules whose regex could not match.
        const NetRule& parsed = rule.parsed;
        if (!parsed.bRegex && (parsed.bMatchCase ? url : lowerUrl).find(rule.strLiteral) == std::string::npos)
            continue;
        if (OptionsHold(rule, request, page, host, nThird) && PatternMatches(rule, url, lowerUrl))
            pSlot = &rule;
    }
    const auto verdict = [&](VerdictKind kind, const Rule* pRule) {
        return ListVerdict{kind, m_listIds[pRule->nList], pRule->strText};
    };
    // An important block can be undone only by an important exception.
    if (pFirst[1][0])
        return pFirst[1][1] ? verdict(VerdictKind::Excepted, pFirst[1][1])
                            : verdict(VerdictKind::Blocked, pFirst[1][0]);
    const auto hostEntry = m_hosts.find(host);
    // No block rule and no hosts entry means no verdict, even when an exception matched.
    if (!pFirst[0][0] && hostEntry == m_hosts.end())
        return {};
    // Otherwise any exception overrides both a block rule and a hosts entry. A block rule is named
    // before a hosts entry, which needs the exact host.
    if (pFirst[1][1])
        return verdict(VerdictKind::Excepted, pFirst[1][1]);
    if (pFirst[0][1])
        return verdict(VerdictKind::Excepted, pFirst[0][1]);
    if (pFirst[0][0])
        return verdict(VerdictKind::Blocked, pFirst[0][0]);
    return {VerdictKind::Blocked, m_listIds[hostEntry->second.first], hostEntry->second.second};
}
