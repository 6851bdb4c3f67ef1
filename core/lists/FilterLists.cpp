/*
 * Compiles parsed filter lists into one read-only snapshot, then answers, per request, whether a
 * rule blocks or excepts it. Compile collects "$badfilter" keys across all lists, hands each
 * surviving rule to AddRule, and calls BuildIndex. AddRule copies the rule's text, pattern and
 * domains into one arena. BuildIndex files each rule under one index: an RE2 set, the host index,
 * the token index, the page-domain index or the generic list. Match lowers the URL and opens only
 * the buckets its tokens, host suffixes and page host name, plus the generic rules and regex sets.
 * CheckRule keeps the lowest matching rule index for each of the four rule classes, and the
 * verdict is read from those winners and the hosts table.
 */
#include "core/lists/FilterLists.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <re2/re2.h>
#include <re2/set.h>

#include "core/base/AsciiText.h"

namespace {

// Marks a class with no match yet, so CheckRule's nRule >= nBest test lets any rule of that class
// through.
constexpr std::uint32_t NO_RULE = UINT32_MAX;

// The four kinds of rule a verdict weighs, in the order of their weight.
enum RuleClass : std::uint8_t
{
    BLOCK,
    EXCEPTION,
    IMPORTANT_BLOCK,
    IMPORTANT_EXCEPTION,
    // CLASS_COUNT sizes MatchState::best, one slot per class.
    CLASS_COUNT
};

// Bytes that make up a token. '_', '-' and '.' are neither token bytes nor separators.
bool IsTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsAsciiDigit(c) || c == '%';
}

// '^': anything but a letter, a digit, '_', '-', '.' and '%'; the end of the URL too (GlobMatch).
bool IsSeparator(char c)
{
    // So '/', '?', ':', '&' and '=' separate, while "a-b.c_d" holds no separator.
    return !(IsTokenChar(c) || c == '_' || c == '-' || c == '.');
}

// The pattern (its '*' any run of bytes, its '^' one separator or the URL's end) matched from text's
// byte nFrom: starting there exactly, or anywhere after it with bLeadingStar; ending at the end of the
// text with bEndAnchor, anywhere otherwise. Greedy with one step back to the last '*', so linear in
// practice and at most pattern x text steps: it never recurses, whatever the list holds.
bool GlobMatch(std::string_view pattern, std::string_view text, std::size_t nFrom, bool bLeadingStar, bool bEndAnchor)
{
    std::size_t i = 0;
    std::size_t j = nFrom;
    // Without a leading star the first mismatch ends the match. With one, a mismatch retries from
    // one byte further on, as if the pattern began with '*'.
    bool bStar = bLeadingStar;
    std::size_t nStarI = 0;
    std::size_t nStarJ = nFrom;
    while (true) {
        // With bEndAnchor, a pattern used up before the text falls to the mismatch branch below
        // and backtracks.
        if (i == pattern.size() && !bEndAnchor)
            return true;
        if (j == text.size())
            break;
        // Records where matching resumes after the last '*'. A later '*' replaces it, since
        // everything before it is then fixed.
        if (i < pattern.size() && pattern[i] == '*') {
            bStar = true;
            nStarI = ++i;
            nStarJ = j;
            continue;
        }
        // Here '^' takes one separator byte; the URL's end is taken for it after the loop.
        if (i < pattern.size() && (pattern[i] == '^' ? IsSeparator(text[j]) : pattern[i] == text[j])) {
            ++i;
            ++j;
            continue;
        }
        if (!bStar)
            return false;
        // Lets the last '*' swallow one more byte and retries the pattern after it. For example,
        // "a*b" on "axxb" slides nStarJ 1, 2, 3 until 'b' meets 'b'.
        i = nStarI;
        j = ++nStarJ;
    }
    // The text is used up: trailing '*' match nothing and trailing '^' match the end, so "ads^"
    // matches a URL ending in "ads".
    while (i < pattern.size() && (pattern[i] == '*' || pattern[i] == '^'))
        ++i;
    return i == pattern.size();
}

std::string LowerAscii(std::string_view text)
{
    // Byte for byte, so offsets stay the same; Match relies on this to cut lowerHost out of
    // lowerUrl at the URL's host offsets.
    std::string lower(text);
    for (char& c : lower)
        c = ToLowerAscii(c);
    return lower;
}

// Tokens every URL holds, which would make a rule a candidate for every request.
bool IsCommonUrlToken(std::string_view token)
{
    // BuildIndex adds 100000 to these tokens' scores, which keeps a rule out of buckets that every
    // URL opens unless it has no better token.
    static constexpr std::string_view COMMON[] = {"http", "https", "www", "com", "net", "org",
                                                  "html", "js",    "php", "jpg", "png", "gif"};
    return std::find(std::begin(COMMON), std::end(COMMON), token) != std::end(COMMON);
}

// The tokens of a (lower-case) pattern that a matching URL must hold as whole runs: a run of token
// characters bounded on each side by a literal non-token byte, a '^', or an anchor. A run touching a
// '*' or an unanchored end could be part of a longer run in the URL.
template <typename F>
void ForEachPatternToken(std::string_view pattern, bool bStartAnchored, bool bEndAnchored, F onToken)
{
    std::size_t i = 0;
    while (i < pattern.size()) {
        if (!IsTokenChar(pattern[i])) {
            ++i;
            continue;
        }
        const std::size_t nBegin = i;
        while (i < pattern.size() && IsTokenChar(pattern[i]))
            ++i;
        // A run at the pattern's start is whole only when the rule is anchored. Unanchored "ad/"
        // yields no token, since the URL may hold "bad/", while the same pattern anchored yields
        // "ad".
        const bool bLeftBound = nBegin > 0 ? pattern[nBegin - 1] != '*' : bStartAnchored;
        // Likewise at the end: unanchored "/ads" could be the start of "/adserver", so it yields a
        // token only when bEndAnchored.
        const bool bRightBound = i < pattern.size() ? pattern[i] != '*' : bEndAnchored;
        if (bLeftBound && bRightBound)
            onToken(pattern.substr(nBegin, i - nBegin));
    }
}

// The URL's tokens (whole runs of token characters), hashed, each once.
void UrlTokenHashes(std::string_view lowerUrl, std::vector<std::uint64_t>& hashes)
{
    std::size_t i = 0;
    while (i < lowerUrl.size()) {
        if (!IsTokenChar(lowerUrl[i])) {
            ++i;
            continue;
        }
        const std::size_t nBegin = i;
        while (i < lowerUrl.size() && IsTokenChar(lowerUrl[i]))
            ++i;
        hashes.push_back(HashBytes(lowerUrl.substr(nBegin, i - nBegin)));
    }
    // Sorted and deduplicated, so a URL repeating a token, as in "ads/ads", opens that bucket
    // once.
    std::sort(hashes.begin(), hashes.end());
    hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
}

// Calls onSuffix with the host and each of its suffixes that starts after a dot.
template <typename F>
void ForEachHostSuffix(std::string_view host, F onSuffix)
{
    // For "a.b.com" this gives "a.b.com", "b.com" and "com". After a trailing dot the empty rest
    // ends the walk uncalled.
    while (!host.empty()) {
        onSuffix(host);
        const std::size_t nDot = host.find('.');
        if (nDot == std::string_view::npos)
            break;
        host.remove_prefix(nDot + 1);
    }
}

} // namespace

// One rule as stored: offsets into m_arena for its text and pattern, nDomainCount entries of
// m_domains from nDomains, and its options. Its index in m_rules follows list order, and within a
// class the lower index wins.
struct CFilterLists::Rule
{
    std::uint32_t nText = 0;
    std::uint32_t nTextSize = 0;
    std::uint32_t nPattern = 0;
    std::uint32_t nPatternSize = 0;
    std::uint32_t nDomains = 0; // into m_domains
    std::uint16_t nDomainCount = 0;
    std::uint16_t nList = 0;
    std::uint16_t nTypeMask = 0;
    StartAnchor start = StartAnchor::None;
    Party party = Party::Any;
    bool bEndAnchor = false;
    bool bException = false;
    bool bImportant = false;
    bool bMatchCase = false;
    bool bRegex = false;
    // Set when any domain= entry is not negated; the rule then applies only on a page under one of
    // the included domains.
    bool bHasIncludedDomain = false;

    // Picks the slot of MatchState::best that the rule competes for.
    RuleClass Class() const
    {
        return bImportant ? (bException ? IMPORTANT_EXCEPTION : IMPORTANT_BLOCK) : (bException ? EXCEPTION : BLOCK);
    }
};

// The /regex/ rules as two RE2 sets (letter case folded, and match-case), each one pass over the URL,
// and each regex on its own for when a set runs out of its memory budget.
struct CFilterLists::Regexes
{
    struct OneSet
    {
        // UNANCHORED lets each regex hit anywhere in the URL, as PartialMatch does for the single
        // copies.
        explicit OneSet(bool bCaseSensitive) : set(MakeOptions(bCaseSensitive), RE2::UNANCHORED) {}
        static RE2::Options MakeOptions(bool bCaseSensitive)
        {
            RE2::Options options;
            options.set_log_errors(false);
            options.set_case_sensitive(bCaseSensitive);
            options.set_max_mem(SET_MEMORY);
            return options;
        }
        RE2::Set set;
        // False when Compile failed; Match then runs the single regexes instead.
        bool bCompiled = false;
        std::vector<std::uint32_t> rules;               // set index -> rule
        std::vector<std::unique_ptr<const RE2>> single; // the same order
    };
    // 32 << 20 is 32 MiB; it applies to each set and to each single regex, since both take
    // MakeOptions.
    static constexpr std::int64_t SET_MEMORY = 32 << 20;
    OneSet folded{false};
    OneSet exact{true};
};

// Scratch for one Match call. best holds, per RuleClass, the lowest matching rule index found so
// far.
struct CFilterLists::MatchState
{
    const ListRequest& request;
    std::string lowerUrl;
    ListUrlParts parts;
    // A view into this state's own lowerUrl, so the state must stay where Match built it.
    std::string_view lowerHost;
    std::string documentHost;
    std::uint32_t nTypeBit = 0;
    // Filled by RuleOptionsHold only when the first rule with a party option needs it.
    std::optional<PartyVerdict> party;
    std::uint32_t best[CLASS_COUNT] = {NO_RULE, NO_RULE, NO_RULE, NO_RULE};
};

CFilterLists::CFilterLists() = default;
CFilterLists::~CFilterLists() = default;

std::size_t CFilterLists::RuleCount() const
{
    return m_rules.size();
}

// Views into m_arena. The rule texts in a ListVerdict are such views, valid while the snapshot
// lives.
std::string_view CFilterLists::Text(std::uint32_t nOffset, std::uint32_t nSize) const
{
    return std::string_view(m_arena).substr(nOffset, nSize);
}

void CFilterLists::AddRule(const NetRule& parsed, std::uint16_t nList)
{
    // Appends the text, then the pattern, then the domains to m_arena, recording each offset
    // before its append.
    Rule rule;
    rule.nText = static_cast<std::uint32_t>(m_arena.size());
    rule.nTextSize = static_cast<std::uint32_t>(parsed.text.size());
    m_arena += parsed.text;
    rule.nPattern = static_cast<std::uint32_t>(m_arena.size());
    rule.nPatternSize = static_cast<std::uint32_t>(parsed.pattern.size());
    // Patterns are lowered so they can match the lowered URL. Match-case patterns are matched
    // against the original URL, and regexes keep their case for RE2, which folds it through its
    // options.
    m_arena += parsed.bMatchCase || parsed.bRegex ? parsed.pattern : LowerAscii(parsed.pattern);
    rule.nDomains = static_cast<std::uint32_t>(m_domains.size());
    rule.nDomainCount = static_cast<std::uint16_t>(parsed.domains.size());
    for (const DomainEntry& entry : parsed.domains) {
        m_domains.push_back({static_cast<std::uint32_t>(m_arena.size()), static_cast<std::uint16_t>(entry.host.size()),
                             entry.bNegated});
        // Lowered because RuleOptionsHold compares these entries with the lowered page host.
        m_arena += LowerAscii(entry.host);
        rule.bHasIncludedDomain |= !entry.bNegated;
    }
    rule.nList = nList;
    rule.nTypeMask = static_cast<std::uint16_t>(parsed.nTypeMask);
    rule.start = parsed.start;
    rule.party = parsed.party;
    rule.bEndAnchor = parsed.bEndAnchor;
    rule.bException = parsed.bException;
    rule.bImportant = parsed.bImportant;
    rule.bMatchCase = parsed.bMatchCase;
    rule.bRegex = parsed.bRegex;
    m_rules.push_back(rule);
}

void CFilterLists::BuildIndex()
{
    // Created here, so Match needs a finished BuildIndex; Compile runs it last.
    m_regexes = std::make_unique<Regexes>();
    std::vector<std::pair<std::uint64_t, std::uint32_t>> hostPostings;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> pagePostings;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> tokenPostings;
    std::vector<std::uint32_t> tokenized; // rules left for the token index

    // First pass: regexes go to a set and plain "||host^" rules to the host index; the rest wait
    // for token counts.
    for (std::uint32_t n = 0; n < m_rules.size(); ++n) {
        const Rule& rule = m_rules[n];
        const std::string_view pattern = Text(rule.nPattern, rule.nPatternSize);
        if (rule.bRegex) {
            Regexes::OneSet& set = rule.bMatchCase ? m_regexes->exact : m_regexes->folded;
            // Add gives the regex's set index, or a negative value when RE2 refuses it. A refused
            // rule joins neither the set nor the singles.
            if (set.set.Add(pattern, nullptr) >= 0) {
                set.rules.push_back(n);
                set.single.push_back(
                    std::make_unique<const RE2>(pattern, Regexes::OneSet::MakeOptions(rule.bMatchCase)));
            }
            continue;
        }
        // "||host^" in lower case: found by the URL host's suffixes.
        if (rule.start == StartAnchor::Domain && !rule.bEndAnchor && pattern.ends_with('^')) {
            const std::string_view host = pattern.substr(0, pattern.size() - 1);
            // Only a host already in lower case is filed, since Match looks it up with the lowered
            // URL host. "||ads.example.com^" goes under "ads.example.com", while a match-case
            // "||Ads.com^" stays with the tokenized rules.
            if ((IsPlainHostName(host) || IsIpv4Literal(host)) && LowerAscii(host) == host) {
                hostPostings.emplace_back(HashBytes(host), n);
                continue;
            }
        }
        tokenized.push_back(n);
    }

    // Each rule goes under its rarest token: counted over all rules first.
    std::unordered_map<std::uint64_t, std::uint32_t> tokenCounts;
    // Lowered copies, because match-case patterns are stored in their own case while token hashes
    // must agree with the lowered URL's.
    std::vector<std::string> lowerPatterns(tokenized.size());
    for (std::size_t k = 0; k < tokenized.size(); ++k) {
        const Rule& rule = m_rules[tokenized[k]];
        lowerPatterns[k] = LowerAscii(Text(rule.nPattern, rule.nPatternSize));
        ForEachPatternToken(lowerPatterns[k], rule.start != StartAnchor::None, rule.bEndAnchor,
                            [&](std::string_view token) { ++tokenCounts[HashBytes(token)]; });
    }
    for (std::size_t k = 0; k < tokenized.size(); ++k) {
        const std::uint32_t n = tokenized[k];
        const Rule& rule = m_rules[n];
        std::uint64_t nBestHash = 0;
        std::uint64_t nBestScore = UINT64_MAX;
        std::size_t nBestSize = 0;
        ForEachPatternToken(
            lowerPatterns[k], rule.start != StartAnchor::None, rule.bEndAnchor, [&](std::string_view token) {
                const std::uint64_t nHash = HashBytes(token);
                // Score: how many rules hold the token, plus penalties. For "/js/banner/" with
                // "js" in 50 rules and "banner" in 40, the scores are 100050 and 40, so "banner"
                // wins. A tie goes to the longer token.
                const std::uint64_t nScore =
                    tokenCounts[nHash] + (IsCommonUrlToken(token) ? 100000 : 0) + (token.size() == 1 ? 10000 : 0);
                if (nScore < nBestScore || (nScore == nBestScore && token.size() > nBestSize)) {
                    nBestScore = nScore;
                    nBestHash = nHash;
                    nBestSize = token.size();
                }
            });
        // nBestSize stays 0 only when the pattern has no whole token. Such a rule goes under each
        // included domain, or, without one, into the list tried on every request.
        if (nBestSize > 0) {
            tokenPostings.emplace_back(nBestHash, n);
        } else if (rule.bHasIncludedDomain) {
            for (std::uint32_t d = 0; d < rule.nDomainCount; ++d) {
                const DomainRef& entry = m_domains[rule.nDomains + d];
                if (!entry.bNegated)
                    pagePostings.emplace_back(HashBytes(Text(entry.nOffset, entry.nSize)), n);
            }
        } else {
            m_genericRules.push_back(n);
        }
    }
    // Sorting groups each hash's rules in index order, as CHashRanges::Build needs adjacent keys.
    // unique drops a rule filed twice under one hash, such as a domain listed twice.
    for (auto* pPostings : {&hostPostings, &pagePostings, &tokenPostings}) {
        std::sort(pPostings->begin(), pPostings->end());
        pPostings->erase(std::unique(pPostings->begin(), pPostings->end()), pPostings->end());
    }
    m_hostRuleIndex.Build(hostPostings, m_hostRules);
    m_pageDomainIndex.Build(pagePostings, m_pageDomainRules);
    m_tokenIndex.Build(tokenPostings, m_tokenRules);
    for (Regexes::OneSet* pSet : {&m_regexes->folded, &m_regexes->exact})
        pSet->bCompiled = !pSet->rules.empty() && pSet->set.Compile();
    // Nothing is appended after this point, so views into the arena stay valid for the snapshot's
    // life.
    m_arena.shrink_to_fit();
    m_rules.shrink_to_fit();
    m_domains.shrink_to_fit();
    m_genericRules.shrink_to_fit();
    m_hosts.ShrinkToFit();
}

bool CFilterLists::RuleOptionsHold(const Rule& rule, MatchState& state) const
{
    if ((rule.nTypeMask & state.nTypeBit) == 0)
        return false;
    if (rule.party != Party::Any) {
        if (!state.party)
            state.party = RequestParty(state.request.fetchSite, state.documentHost, state.lowerHost);
        // An undecidable party fails every rule with a party option, whichever side the rule
        // names.
        if (*state.party == PartyVerdict::Unknown ||
            (*state.party == PartyVerdict::Third) != (rule.party == Party::Third))
            return false;
    }
    if (rule.nDomainCount == 0)
        return true;
    // The longest entry the page's host is, or is under, decides; with none, only a rule that names no
    // included domain applies.
    const std::string_view page = state.documentHost;
    std::size_t nLongest = 0;
    bool bApplies = !rule.bHasIncludedDomain;
    if (page.empty())
        return bApplies;
    for (std::uint32_t d = 0; d < rule.nDomainCount; ++d) {
        const DomainRef& entry = m_domains[rule.nDomains + d];
        const std::string_view domain = Text(entry.nOffset, entry.nSize);
        // Under means equal to the domain, or ending in '.' plus the domain: "shop.example.com" is
        // under "example.com", "myexample.com" is not. With "example.com|~shop.example.com", that
        // shop page meets the longer, negated entry, so the rule does not apply.
        const bool bUnder = page == domain || (page.size() > domain.size() && page.ends_with(domain) &&
                                               page[page.size() - domain.size() - 1] == '.');
        // Strictly longer, so when a domain is listed twice the first entry decides.
        if (bUnder && domain.size() > nLongest) {
            nLongest = domain.size();
            bApplies = !entry.bNegated;
        }
    }
    return bApplies;
}

bool CFilterLists::RulePatternMatches(const Rule& rule, const MatchState& state) const
{
    // Match-case rules read the URL as given; all others read the lowered copy, whose bytes sit at
    // the same offsets.
    const std::string_view text = rule.bMatchCase ? state.request.url : std::string_view(state.lowerUrl);
    const std::string_view pattern = Text(rule.nPattern, rule.nPatternSize);
    switch (rule.start) {
    case StartAnchor::None:
        return GlobMatch(pattern, text, 0, true, rule.bEndAnchor);
    case StartAnchor::Start:
        return GlobMatch(pattern, text, 0, false, rule.bEndAnchor);
    case StartAnchor::Domain:
        // The host's start, and the byte after each of its dots (its end too, after a trailing dot).
        if (!state.parts.bAuthority)
            return false;
        for (std::size_t p = state.parts.nHostBegin; p <= state.parts.nHostEnd; ++p) {
            // For host "a.ads.com", "||ads.com^" is tried from the host's first 'a', from "ads"
            // and from "com", and it matches at the second start.
            if ((p == state.parts.nHostBegin || text[p - 1] == '.') &&
                GlobMatch(pattern, text, p, false, rule.bEndAnchor))
                return true;
        }
        return false;
    }
    return false;
}

void CFilterLists::CheckRule(std::uint32_t nRule, MatchState& state, bool bPatternMatched) const
{
    const Rule& rule = m_rules[nRule];
    // A rule at or above its class's current best cannot change the verdict, so it is skipped
    // before any matching. This also drops a winning rule reached again from another bucket.
    std::uint32_t& nBest = state.best[rule.Class()];
    if (nRule >= nBest)
        return;
    // Options come first, so a rule for another request type never runs its glob. Regex hits pass
    // bPatternMatched to skip RulePatternMatches.
    if (RuleOptionsHold(rule, state) && (bPatternMatched || RulePatternMatches(rule, state)))
        nBest = nRule;
}

ListVerdict CFilterLists::Match(const ListRequest& request) const
{
    // Fields in declaration order. lowerHost is set next because it must view the state's own
    // lowerUrl.
    MatchState state{request, LowerAscii(request.url),          SplitListUrl(request.url),
                     {},      LowerAscii(request.documentHost), TypeBit(request.type)};
    state.lowerHost = std::string_view(state.lowerUrl).substr(state.parts.nHostBegin, state.parts.host.size());

    std::vector<std::uint64_t> tokens;
    tokens.reserve(32);
    UrlTokenHashes(state.lowerUrl, tokens);
    // One bucket lookup per distinct URL token.
    for (const std::uint64_t nHash : tokens) {
        const auto [nBegin, nEnd] = m_tokenIndex.Find(nHash);
        for (std::uint32_t k = nBegin; k < nEnd; ++k)
            CheckRule(m_tokenRules[k], state, false);
    }
    // "||host^" ends where a separator follows the host's name; a host holding one ('&', '=', '!')
    // is cut there, and each piece's label suffixes are looked up.
    std::string_view host = state.lowerHost;
    while (!host.empty()) {
        // For example, "a.com&b=c.net" is looked up as the suffixes of "a.com", then "b", then
        // "c.net".
        const auto nCut = static_cast<std::size_t>(std::find_if(host.begin(), host.end(), IsSeparator) - host.begin());
        ForEachHostSuffix(host.substr(0, nCut), [&](std::string_view suffix) {
            const auto [nBegin, nEnd] = m_hostRuleIndex.Find(HashBytes(suffix));
            for (std::uint32_t k = nBegin; k < nEnd; ++k)
                CheckRule(m_hostRules[k], state, false);
        });
        host.remove_prefix(std::min(host.size(), nCut + 1));
    }
    // Rules filed under their included domains, found by the page host and its suffixes.
    // RuleOptionsHold still weighs the negated entries.
    ForEachHostSuffix(state.documentHost, [&](std::string_view suffix) {
        const auto [nBegin, nEnd] = m_pageDomainIndex.Find(HashBytes(suffix));
        for (std::uint32_t k = nBegin; k < nEnd; ++k)
            CheckRule(m_pageDomainRules[k], state, false);
    });
    for (const std::uint32_t nRule : m_genericRules)
        CheckRule(nRule, state, false);
    // The sets read the original URL and fold case through their options, not through the lowered
    // copy.
    for (const Regexes::OneSet* pSet : {&m_regexes->folded, &m_regexes->exact}) {
        if (pSet->rules.empty())
            continue;
        std::vector<int> matched;
        RE2::Set::ErrorInfo error{};
        if (pSet->bCompiled && pSet->set.Match(request.url, &matched, &error)) {
            for (const int nIndex : matched)
                CheckRule(pSet->rules[static_cast<std::size_t>(nIndex)], state, true);
        } else if (!pSet->bCompiled || error.kind != RE2::Set::kNoError) {
            for (std::size_t k = 0; k < pSet->rules.size(); ++k) {
                if (RE2::PartialMatch(request.url, *pSet->single[k]))
                    CheckRule(pSet->rules[k], state, true);
            }
        }
    }

    const auto verdict = [&](VerdictKind kind, std::uint32_t nRule) {
        const Rule& rule = m_rules[nRule];
        return ListVerdict{kind, m_listIds[rule.nList], Text(rule.nText, rule.nTextSize)};
    };
    const std::uint32_t* best = state.best;
    // An important block outranks every plain exception; only an important exception lets it
    // through.
    if (best[IMPORTANT_BLOCK] != NO_RULE) {
        if (best[IMPORTANT_EXCEPTION] != NO_RULE)
            return verdict(VerdictKind::Excepted, best[IMPORTANT_EXCEPTION]);
        return verdict(VerdictKind::Blocked, best[IMPORTANT_BLOCK]);
    }
    std::uint32_t nHostEntry = CHostTable::NOT_FOUND;
    // The hosts table is consulted only when no plain block rule matched, since such a rule would
    // be reported first.
    if (best[BLOCK] == NO_RULE && m_hosts.Size() > 0)
        nHostEntry = m_hosts.Find(state.lowerHost);
    // With neither a block rule nor a hosts entry the request is allowed, whatever exceptions
    // matched.
    if (best[BLOCK] == NO_RULE && nHostEntry == CHostTable::NOT_FOUND)
        return {};
    // Any exception lets a plain block or a hosts entry through. When both exception classes
    // matched, the important one is reported: with important rule 12 and plain rule 3, rule 12 is
    // reported.
    const std::uint32_t nException = std::min(best[IMPORTANT_EXCEPTION], best[EXCEPTION]);
    if (nException != NO_RULE)
        return verdict(VerdictKind::Excepted,
                       best[IMPORTANT_EXCEPTION] != NO_RULE ? best[IMPORTANT_EXCEPTION] : nException);
    if (best[BLOCK] != NO_RULE)
        return verdict(VerdictKind::Blocked, best[BLOCK]);
    // A hosts-file hit: the list comes from the entry's tag, and the reported rule is the host
    // itself.
    return {VerdictKind::Blocked, m_listIds[m_hosts.Tag(nHostEntry)], m_hosts.Key(nHostEntry)};
}

std::shared_ptr<const CFilterLists> CFilterLists::Compile(std::vector<NamedList> lists)
{
    // Plain new, because the constructor is private.
    std::shared_ptr<CFilterLists> pLists(new CFilterLists());
    std::unordered_set<std::string> badFilters;
    std::size_t nHostCount = 0;
    std::size_t nHostBytes = 0;
    // A "$badfilter" in any list disables the matching rule in every list, so all keys are
    // gathered before any rule is added.
    for (const NamedList& list : lists) {
        for (const NetRule& rule : list.parsed.rules) {
            if (rule.bBadFilter)
                badFilters.insert(BadFilterKey(rule));
        }
        nHostCount += list.parsed.hosts.size();
        for (const std::string_view host : list.parsed.hosts)
            nHostBytes += host.size();
    }
    // Sized once, so inserting the hosts does not regrow the table.
    pLists->m_hosts.Reserve(nHostCount, nHostBytes);
    for (std::size_t nList = 0; nList < lists.size(); ++nList) {
        const NamedList& list = lists[nList];
        const auto nTag = static_cast<std::uint16_t>(std::min<std::size_t>(nList, UINT16_MAX));
        pLists->m_listIds.push_back(list.strId);
        ListReport report;
        report.strId = list.strId;
        report.format = list.parsed.format;
        report.skipped = list.parsed.skipped;
        report.unsupportedOptions = list.parsed.unsupportedOptions;
        report.expiresSeconds = list.parsed.expiresSeconds;
        for (const NetRule& rule : list.parsed.rules) {
            // The "$badfilter" rules themselves are never added.
            if (rule.bBadFilter)
                continue;
            if (!badFilters.empty() && badFilters.contains(BadFilterKey(rule))) {
                ++report.nBadFiltered;
                continue;
            }
            // Added in list order, then in each list's own order, which makes a rule's index its
            // precedence in CheckRule.
            pLists->AddRule(rule, nTag);
            ++report.nRules;
        }
        std::string lower;
        for (const std::string_view host : list.parsed.hosts) {
            lower = LowerAscii(host);
            // A host listed again, in this list or a later one, keeps its first entry and tag,
            // because Insert does not replace.
            pLists->m_hosts.Insert(lower, nTag);
        }
        report.nHosts = list.parsed.hosts.size();
        pLists->m_reports.push_back(std::move(report));
    }
    // Runs last: it needs every rule in place, and it creates m_regexes, which Match dereferences.
    pLists->BuildIndex();
    return pLists;
}

std::shared_ptr<const CFilterLists> CompileFilterLists(const std::vector<ListSource>& sources)
{
    std::vector<NamedList> lists;
    lists.reserve(sources.size());
    // Sources keep their order, which sets the lists' precedence.
    for (const ListSource& source : sources)
        lists.push_back({source.strId, ParseList(source.text)});
    return CFilterLists::Compile(std::move(lists));
}
