/*
 * Turns a filter list's text into a ParsedList, one line at a time. ParseList can detect the
 * format first with DetectListFormat. It then drops each line that is too long or holds bad bytes,
 * trims it, and passes it to ParseHostsLine or ParseAdblockLine. The Adblock path treats '!' lines
 * and "[...]" headers as comments, counts cosmetic markers as skips, and sends every other line to
 * ParseNetRule. ParseNetRule splits off the options with OptionsDollar, applies each one with
 * ApplyOption, then reads the anchors or the regex and works out the type mask. Every counter
 * lives in the one ParsedList, and hosts, rule texts and domain entries are views into the
 * caller's text. BadFilterKey later re-reads a rule's text into a normalised key.
 */
#include "core/lists/ListParse.h"

#include <algorithm>
#include <charconv>

#include <libpsl.h>
#include <re2/re2.h>

#include "core/base/AsciiText.h"

namespace {

constexpr std::string_view BLANKS = " \t";

// An all-blank or empty input gives an empty view; for "  ab " the first non-blank is at 2 and the
// last at 3, so the result is the 2 bytes "ab".
std::string_view Trim(std::string_view s)
{
    const std::size_t nFirst = s.find_first_not_of(BLANKS);
    if (nFirst == std::string_view::npos)
        return {};
    return s.substr(nFirst, s.find_last_not_of(BLANKS) - nFirst + 1);
}

std::string LowerAscii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = ToLowerAscii(c);
    return lower;
}

// Calls onLine for each line without its end (LF or CRLF).
template <typename F>
void ForEachLine(std::string_view text, F onLine)
{
    // A last line without a newline is still passed on, and a trailing newline adds no empty line,
    // because the text is empty after it; for "a\r\nb\n" onLine sees "a" and "b". Empty text calls
    // onLine never.
    while (!text.empty()) {
        std::size_t nEnd = text.find('\n');
        std::string_view line = text.substr(0, nEnd);
        // Only one CR just before the LF is removed; any other CR stays in the line, where
        // HasBadBytes rejects it as a control character.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        onLine(line);
        if (nEnd == std::string_view::npos)
            break;
        text.remove_prefix(nEnd + 1);
    }
}

// Control characters (tab aside) and anything that is not well-formed UTF-8 (overlong forms,
// surrogates and values past U+10FFFF included): a list is text, and bytes like these in a rule are an
// attack on whoever reads it next, not a filter.
bool HasBadBytes(std::string_view line)
{
    const auto* p = reinterpret_cast<const unsigned char*>(line.data());
    const auto* const pEnd = p + line.size();
    while (p < pEnd) {
        const unsigned char c = *p;
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t') || c == 0x7f)
                return true;
            ++p;
            continue;
        }
        // A lead byte of 0xc0 or 0xc1 could only begin an overlong two-byte form, 0xf5 and above
        // only values past U+10FFFF, and 0x80-0xbf is a continuation byte; all of them fall to the
        // else and fail.
        int nMore = 0;
        unsigned int nMin = 0;
        unsigned int nValue = 0;
        if (c >= 0xc2 && c <= 0xdf) {
            nMore = 1;
            nMin = 0x80;
            nValue = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            nMore = 2;
            nMin = 0x800;
            nValue = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            nMore = 3;
            nMin = 0x10000;
            nValue = c & 0x07;
        } else {
            return true;
        }
        // The lead byte needs nMore bytes after it; a two-byte lead as the line's last byte has
        // pEnd - p == 1 == nMore, so the line is rejected as truncated.
        if (pEnd - p <= nMore)
            return true;
        for (int i = 1; i <= nMore; ++i) {
            if ((p[i] & 0xc0) != 0x80)
                return true;
            nValue = (nValue << 6) | (p[i] & 0x3f);
        }
        // nMin rejects overlong forms: E0 80 80 decodes to 0, below 0x800. F4 90 80 80 decodes to
        // 0x110000, above the limit, and ED A0 80 decodes to 0xD800, a surrogate.
        if (nValue < nMin || nValue > 0x10ffff || (nValue >= 0xd800 && nValue <= 0xdfff))
            return true;
        p += nMore + 1;
    }
    return false;
}

// The markers of element hiding, scriptlets and HTML filtering, every syntax's; all of them act on the
// page, which this engine does not touch.
struct CosmeticMarker
{
    std::string_view marker;
    SkipReason reason;
};
// A longer marker comes before any marker that is its prefix ("##+js(" before "##"), because
// CosmeticReason keeps the earlier entry when two match at the same position.
constexpr CosmeticMarker COSMETIC_MARKERS[] = {
    {"##+js(", SkipReason::Scriptlet}, {"#@#+js(", SkipReason::Scriptlet}, {"#%#", SkipReason::Scriptlet},
    {"#@%#", SkipReason::Scriptlet},   {"##^", SkipReason::HtmlFilter},    {"#@#^", SkipReason::HtmlFilter},
    {"$$", SkipReason::HtmlFilter},    {"$@$", SkipReason::HtmlFilter},    {"##", SkipReason::Cosmetic},
    {"#@#", SkipReason::Cosmetic},     {"#?#", SkipReason::Cosmetic},      {"#@?#", SkipReason::Cosmetic},
    {"#$#", SkipReason::Cosmetic},     {"#@$#", SkipReason::Cosmetic},     {"#$?#", SkipReason::Cosmetic},
    {"#@$?#", SkipReason::Cosmetic},
};

// The reason of the first marker in the line (the leftmost, the longest there), or nullopt.
std::optional<SkipReason> CosmeticReason(std::string_view line)
{
    // npos as the starting best lets the first marker found win; a marker that is absent returns
    // npos, which is never less than nBest, and a tie keeps the earlier entry of the array.
    std::size_t nBest = std::string_view::npos;
    std::optional<SkipReason> reason;
    for (const CosmeticMarker& marker : COSMETIC_MARKERS) {
        const std::size_t nAt = line.find(marker.marker);
        if (nAt < nBest) {
            nBest = nAt;
            reason = marker.reason;
        }
    }
    return reason;
}

bool IsIpLiteralToken(std::string_view token)
{
    if (IsIpv4Literal(token))
        return true;
    // An IPv6 address, perhaps with a zone ("fe80::1%lo0"): hex digits and colons, at least two.
    if (std::count(token.begin(), token.end(), ':') < 2)
        return false;
    // Accepts any token of hex digits, colons, dots, '%' and lower-case letters once it has two
    // colons, so "fe80::1%lo0" passes through its letters 'l' and 'o'.
    return std::all_of(token.begin(), token.end(), [](char c) {
        return HexDigitValue(c) >= 0 || c == ':' || c == '.' || c == '%' || (c >= 'a' && c <= 'z');
    });
}

// Names every hosts file maps to the machine itself: entries for the system, never a refusal.
bool IsHostsFileSelfName(std::string_view host)
{
    // Compared without letter case; a match is left out of the hosts quietly, not counted as a
    // skip.
    static constexpr std::string_view NAMES[] = {
        "localhost",     "localhost.localdomain",
        "local",         "broadcasthost",
        "ip6-localhost", "ip6-loopback",
        "ip6-localnet",  "ip6-mcastprefix",
        "ip6-allnodes",  "ip6-allrouters",
        "ip6-allhosts",  "0.0.0.0",
        "127.0.0.1",     "255.255.255.255",
        "::1",           "::",
        "fe80::1%lo0",   "ff00::0",
        "ff02::1",       "ff02::2",
        "ff02::3",
    };
    return std::any_of(std::begin(NAMES), std::end(NAMES),
                       [&](std::string_view name) { return EqualsNoCase(host, name); });
}

std::string_view StripHostsComment(std::string_view line)
{
    // Everything from the first '#' onward goes, even when the '#' sits inside a token.
    return Trim(line.substr(0, line.find('#')));
}

// Splits at blanks, at most nMax tokens (the rest ignored by the caller's check).
std::vector<std::string_view> Tokens(std::string_view line)
{
    std::vector<std::string_view> tokens;
    // The assignment in the condition trims the leading blanks each round, and the loop ends once
    // only blanks remain; "a  b " gives "a" and "b".
    while (!(line = Trim(line)).empty()) {
        const std::size_t nEnd = line.find_first_of(BLANKS);
        tokens.push_back(line.substr(0, nEnd));
        if (nEnd == std::string_view::npos)
            break;
        line.remove_prefix(nEnd);
    }
    return tokens;
}

// A line (comment stripped) of a hosts file: an address followed by host names, or one host name.
bool IsHostsLine(std::string_view content)
{
    const std::vector<std::string_view> tokens = Tokens(content);
    // A line that is only a comment leaves the format undecided, so it counts as a hosts line.
    if (tokens.empty())
        return true;
    // An address must be followed by at least one name; otherwise the line must be a single host
    // name or IPv4 address.
    if (IsIpLiteralToken(tokens[0]))
        return tokens.size() >= 2;
    return tokens.size() == 1 && (IsPlainHostName(tokens[0]) || IsIpv4Literal(tokens[0]));
}

// A host name whose last label the public suffix list knows, or an IPv4 address: what a line that is
// nothing but a host means in an Adblock list (see ListSyntax.md), where "ad.js" is a substring still.
bool LooksLikeListedHost(std::string_view line)
{
    if (IsIpv4Literal(line))
        return true;
    // A name without a dot, such as "ad", never counts, so it stays a substring pattern.
    if (!IsPlainHostName(line) || line.find('.') == std::string_view::npos)
        return false;
    // Built once on first use; psl_latest is preferred and psl_builtin is used when it returns
    // null. PSL_TYPE_NO_STAR_RULE keeps the implicit "*" rule from making every unknown last label
    // a suffix.
    static const psl_ctx_t* const pPsl = [] {
        const psl_ctx_t* pLatest = psl_latest(nullptr);
        return pLatest ? pLatest : psl_builtin();
    }();
    // Only the last label is checked: for "ads.example.com" that is "com". "ad.js" stays a
    // substring pattern unless the list knows "js".
    const std::string tld = LowerAscii(line.substr(line.rfind('.') + 1));
    return psl_is_public_suffix2(pPsl, tld.c_str(), PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE) != 0;
}

struct TypeName
{
    std::string_view name;
    RequestType type;
};
// Aliases map to the same type; ApplyOption compares the lower-cased option name with each entry
// in turn.
constexpr TypeName TYPE_NAMES[] = {
    {"script", RequestType::Script},
    {"image", RequestType::Image},
    {"stylesheet", RequestType::Stylesheet},
    {"css", RequestType::Stylesheet},
    {"xmlhttprequest", RequestType::XmlHttpRequest},
    {"xhr", RequestType::XmlHttpRequest},
    {"subdocument", RequestType::Subdocument},
    {"frame", RequestType::Subdocument},
    {"font", RequestType::Font},
    {"media", RequestType::Media},
    {"object", RequestType::Object},
    {"websocket", RequestType::WebSocket},
    {"document", RequestType::Document},
    {"doc", RequestType::Document},
    {"other", RequestType::Other},
};

// Where the options start: the last '$', unless it lies inside a /regex/ (then there are none).
std::size_t OptionsDollar(std::string_view body)
{
    const std::size_t nDollar = body.rfind('$');
    if (nDollar == std::string_view::npos)
        return nDollar;
    // For a rule written as a regex, a '$' before the last '/' is part of the regex: "/ads$/" has
    // its '$' at 4 and its last '/' at 5, so it has no options, while "/ads/$script" has its '$'
    // at 5 after the slash at 4. nSlash > 0 leaves "/a$b" with its options, since its only slash
    // is the opening one.
    if (body.starts_with('/')) {
        const std::size_t nSlash = body.rfind('/');
        if (nSlash > 0 && nDollar < nSlash)
            return std::string_view::npos;
    }
    return nDollar;
}

struct LineOutcome
{
    std::optional<SkipReason> skip;
    std::string unsupported; // the option's name, for UnsupportedOption
};

void Skip(ParsedList& list, SkipReason reason)
{
    // The enum value is the index; Count_ is only the array's size.
    ++list.skipped[static_cast<std::size_t>(reason)];
}

// One option of a network rule into the rule; a skip reason for an option not honoured.
LineOutcome ApplyOption(std::string_view option, NetRule& rule, std::uint32_t& nPositive, std::uint32_t& nNegative)
{
    option = Trim(option);
    if (option.empty())
        return {SkipReason::Malformed, {}};
    // The '~' is removed before the name is read, so "~domain=..." reaches the domain branch as
    // negated and is Malformed.
    const bool bNegated = option.starts_with('~');
    if (bNegated)
        option.remove_prefix(1);
    const std::size_t nEquals = option.find('=');
    const std::string name = LowerAscii(option.substr(0, nEquals));
    const bool bHasValue = nEquals != std::string_view::npos;
    const std::string_view value = bHasValue ? option.substr(nEquals + 1) : std::string_view();

    if (name == "domain" && bHasValue) {
        if (bNegated || value.empty())
            return {SkipReason::Malformed, {}};
        // Each '|'-separated entry may carry its own '~'; "domain=a.com|~b.a.com" gives a.com and
        // a negated b.a.com. Entries stay views into the line; entries already pushed before a bad
        // one are dropped with the rule by the caller.
        std::string_view rest = value;
        while (true) {
            const std::size_t nBar = rest.find('|');
            std::string_view entry = Trim(rest.substr(0, nBar));
            const bool bEntryNegated = entry.starts_with('~');
            if (bEntryNegated)
                entry.remove_prefix(1);
            if (entry.empty())
                return {SkipReason::Malformed, {}};
            // "google.*" (every public suffix) and "/regex/" are one syntax's extensions this engine
            // does not take: the rule would apply on fewer or more pages than written.
            if (!IsPlainHostName(entry) && !IsIpv4Literal(entry))
                return {SkipReason::UnsupportedOption, "domain-entity"};
            rule.domains.push_back({entry, bEntryNegated});
            if (nBar == std::string_view::npos)
                break;
            rest.remove_prefix(nBar + 1);
        }
        return {};
    }
    // Any other option that carries a value, such as redirect=..., is counted under its name as
    // unsupported.
    if (bHasValue)
        return {SkipReason::UnsupportedOption, name};

    if (name == "third-party" || name == "3p" || name == "first-party" || name == "1p") {
        // != on two bools acts as exclusive or: "~third-party" gives false != ... true != true,
        // which is First, and "~1p" gives Third.
        const bool bThird = (name == "third-party" || name == "3p") != bNegated;
        const Party party = bThird ? Party::Third : Party::First;
        // Naming one party twice is accepted; naming both, as in "third-party,first-party", is
        // Malformed.
        if (rule.party != Party::Any && rule.party != party)
            return {SkipReason::Malformed, {}};
        rule.party = party;
        return {};
    }
    for (const TypeName& type : TYPE_NAMES) {
        if (name == type.name) {
            (bNegated ? nNegative : nPositive) |= TypeBit(type.type);
            return {};
        }
    }
    // A negated "all", "match-case", "important" or "badfilter" has no meaning and is Malformed;
    // any other negated name is counted as unsupported under that name.
    if (bNegated)
        return {name == "all" || name == "match-case" || name == "important" || name == "badfilter"
                    ? SkipReason::Malformed
                    : SkipReason::UnsupportedOption,
                name};
    if (name == "all") {
        nPositive |= ALL_TYPES;
        return {};
    }
    if (name == "match-case") {
        rule.bMatchCase = true;
        return {};
    }
    if (name == "important") {
        rule.bImportant = true;
        return {};
    }
    if (name == "badfilter") {
        rule.bBadFilter = true;
        return {};
    }
    return {SkipReason::UnsupportedOption, name};
}

// A rule that names only a domain: "||host^".
bool IsDomainOnly(const NetRule& rule)
{
    // Only "||host^" with nothing after the caret qualifies: "||example.com^" leaves the host
    // "example.com", while a path or a '*' fails the host-name check.
    if (rule.bRegex || rule.start != StartAnchor::Domain || rule.bEndAnchor || !rule.pattern.ends_with('^'))
        return false;
    const std::string_view host = std::string_view(rule.pattern).substr(0, rule.pattern.size() - 1);
    return IsPlainHostName(host) || IsIpv4Literal(host);
}

LineOutcome ParseNetRule(std::string_view line, NetRule& rule)
{
    // The whole trimmed line, with "@@" and options, is kept for verdicts and for BadFilterKey.
    rule.text = line;
    std::string_view body = line;
    if (body.starts_with("@@")) {
        rule.bException = true;
        body.remove_prefix(2);
    }
    std::uint32_t nPositive = 0;
    std::uint32_t nNegative = 0;
    // Options are read before the pattern, so match-case is already set when the regex is compiled
    // with its case sensitivity.
    if (const std::size_t nDollar = OptionsDollar(body); nDollar != std::string_view::npos) {
        std::string_view options = body.substr(nDollar + 1);
        body = body.substr(0, nDollar);
        if (options.empty())
            return {SkipReason::Malformed, {}};
        // Every option is read before a verdict, so that one rule counts once, for its first reason.
        std::optional<LineOutcome> first;
        // An empty piece between commas, as in "$script,,image", comes back from ApplyOption as
        // Malformed.
        while (true) {
            const std::size_t nComma = options.find(',');
            LineOutcome outcome = ApplyOption(options.substr(0, nComma), rule, nPositive, nNegative);
            if (outcome.skip && !first)
                first = std::move(outcome);
            if (nComma == std::string_view::npos)
                break;
            options.remove_prefix(nComma + 1);
        }
        if (first)
            return *first;
    }

    if (body.size() >= 2 && body.starts_with('/') && body.ends_with('/')) {
        rule.bRegex = true;
        rule.pattern = std::string(body.substr(1, body.size() - 2));
        if (rule.pattern.empty())
            return {SkipReason::Malformed, {}};
        // The regex is compiled here only to check it, then thrown away; logging is off so that a
        // bad list prints nothing, and the memory cap makes RE2 refuse a costly pattern.
        RE2::Options options;
        options.set_log_errors(false);
        options.set_case_sensitive(rule.bMatchCase);
        options.set_max_mem(MAX_REGEX_MEMORY);
        if (!RE2(rule.pattern, options).ok())
            return {SkipReason::BadRegex, {}};
    } else {
        // "||" has to be tested before "|", because "|" is a prefix of it.
        if (body.starts_with("||")) {
            rule.start = StartAnchor::Domain;
            body.remove_prefix(2);
        } else if (body.starts_with('|')) {
            rule.start = StartAnchor::Start;
            body.remove_prefix(1);
        }
        if (body.ends_with('|')) {
            rule.bEndAnchor = true;
            body.remove_suffix(1);
        }
        // No URL holds a blank: such a line is a hosts file's line or prose, not a pattern.
        if (body.find_first_of(BLANKS) != std::string_view::npos)
            return {SkipReason::Malformed, {}};
        rule.pattern = std::string(body);
        // A line that is nothing but a host name is that host and its subdomains, as "||host^".
        if (rule.start == StartAnchor::None && !rule.bEndAnchor && !rule.bException && line == body &&
            LooksLikeListedHost(body)) {
            rule.start = StartAnchor::Domain;
            rule.pattern += '^';
        }
    }
    // A domain-only rule is also for documents by default. "||a.com^$~image" has no positive type,
    // so it gets that default minus Image; "$image,~image" leaves 0 and is Malformed.
    const std::uint32_t nDefault = DEFAULT_TYPES | (IsDomainOnly(rule) ? TypeBit(RequestType::Document) : 0);
    rule.nTypeMask = (nPositive ? nPositive : nDefault) & ~nNegative;
    if (rule.nTypeMask == 0)
        return {SkipReason::Malformed, {}};
    return {};
}

void ParseAdblockLine(std::string_view line, ParsedList& list)
{
    if (line.starts_with('!')) {
        ++list.nCommentLines;
        std::string_view comment = Trim(line.substr(1));
        // "expires:" is 8 bytes. Each Expires line replaces the value of an earlier one, and one
        // that ParseExpires cannot read resets it to nullopt.
        if (StartsWithNoCase(comment, "expires:"))
            list.expiresSeconds = ParseExpires(comment.substr(8));
        return;
    }
    if (line.starts_with('[') && line.ends_with(']')) {
        ++list.nCommentLines;
        return;
    }
    // This runs before the '#' comment test, so "##.ad" counts as a cosmetic skip and not as a
    // comment.
    if (const std::optional<SkipReason> cosmetic = CosmeticReason(line)) {
        Skip(list, *cosmetic);
        return;
    }
    if (line.starts_with('#')) { // "# comment", which some lists use as well
        ++list.nCommentLines;
        return;
    }
    NetRule rule;
    LineOutcome outcome = ParseNetRule(line, rule);
    if (outcome.skip) {
        Skip(list, *outcome.skip);
        if (*outcome.skip == SkipReason::UnsupportedOption)
            ++list.unsupportedOptions[outcome.unsupported];
        return;
    }
    list.rules.push_back(std::move(rule));
}

void ParseHostsLine(std::string_view line, ParsedList& list)
{
    const std::string_view content = StripHostsComment(line);
    if (content.empty()) {
        ++list.nCommentLines;
        return;
    }
    // content is non-empty and trimmed, so there is at least one token.
    std::vector<std::string_view> tokens = Tokens(content);
    std::size_t nFirstHost = 0;
    if (IsIpLiteralToken(tokens[0])) {
        nFirstHost = 1;
    } else if (tokens.size() != 1) {
        Skip(list, SkipReason::Malformed);
        return;
    }
    if (nFirstHost == tokens.size()) {
        Skip(list, SkipReason::Malformed);
        return;
    }
    // Each name counts on its own: a bad one adds one Malformed skip while the other names on the
    // same line are still taken.
    for (std::size_t i = nFirstHost; i < tokens.size(); ++i) {
        const std::string_view host = tokens[i];
        if (IsHostsFileSelfName(host))
            continue;
        if (IsPlainHostName(host) || IsIpv4Literal(host))
            list.hosts.push_back(host);
        else
            Skip(list, SkipReason::Malformed);
    }
}

} // namespace

std::string_view SkipReasonName(SkipReason reason)
{
    switch (reason) {
    case SkipReason::Cosmetic:
        return "cosmetic";
    case SkipReason::Scriptlet:
        return "scriptlet";
    case SkipReason::HtmlFilter:
        return "html filter";
    case SkipReason::UnsupportedOption:
        return "unsupported option";
    case SkipReason::BadRegex:
        return "bad regex";
    case SkipReason::TooLong:
        return "too long";
    case SkipReason::BadBytes:
        return "bad bytes";
    case SkipReason::Malformed:
        return "malformed";
    case SkipReason::Count_:
        break;
    }
    // Reached for Count_ and for any value outside the enum.
    return "?";
}

bool IsPlainHostName(std::string_view host)
{
    if (host.empty() || host.size() > 253)
        return false;
    // nLabel is the length of the current label; a leading dot or ".." finds it at 0, and a
    // trailing dot leaves it at 0 at the end, so "a.b." is false.
    std::size_t nLabel = 0;
    for (const char c : host) {
        if (c == '.') {
            if (nLabel == 0)
                return false;
            nLabel = 0;
            continue;
        }
        const bool bOk = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsAsciiDigit(c) || c == '-' || c == '_';
        if (!bOk || ++nLabel > 63)
            return false;
    }
    return nLabel > 0;
}

bool IsIpv4Literal(std::string_view host)
{
    int nParts = 0;
    while (true) {
        const std::size_t nDot = host.find('.');
        const std::string_view part = host.substr(0, nDot);
        unsigned int nValue = 0;
        const auto [pEnd, err] = std::from_chars(part.data(), part.data() + part.size(), nValue);
        if (part.empty() || part.size() > 3 || err != std::errc() || pEnd != part.data() + part.size() ||
            nValue > 255 || !IsAsciiDigit(part.front()))
            return false;
        ++nParts;
        if (nDot == std::string_view::npos)
            break;
        host.remove_prefix(nDot + 1);
    }
    return nParts == 4;
}

std::optional<std::uint32_t> ParseExpires(std::string_view value)
{
    value = Trim(value);
    std::uint32_t nCount = 0;
    // A count above UINT32_MAX makes from_chars fail, and a count of 0 is refused as well.
    const auto [pEnd, err] = std::from_chars(value.data(), value.data() + value.size(), nCount);
    if (err != std::errc() || pEnd == value.data() || nCount == 0)
        return std::nullopt;
    std::string_view unit = Trim(value.substr(static_cast<std::size_t>(pEnd - value.data())));
    // The unit ends at a blank or '(': "12 hours (update frequency)" gives "hours", 12 * 3600 =
    // 43200, and "4 days" gives 345600.
    unit = unit.substr(0, unit.find_first_of(" \t("));
    std::uint64_t nUnitSeconds = 0;
    if (EqualsNoCase(unit, "days") || EqualsNoCase(unit, "day") || EqualsNoCase(unit, "d"))
        nUnitSeconds = 86400;
    else if (EqualsNoCase(unit, "hours") || EqualsNoCase(unit, "hour") || EqualsNoCase(unit, "h"))
        nUnitSeconds = 3600;
    else
        return std::nullopt;
    const std::uint64_t nSeconds = nUnitSeconds * nCount;
    // The product is taken in 64 bits, so 50000 days (4,320,000,000 seconds) is caught here
    // instead of wrapping.
    if (nSeconds > UINT32_MAX)
        return std::nullopt;
    return static_cast<std::uint32_t>(nSeconds);
}

ListFormat DetectListFormat(std::string_view text)
{
    bool bAdblock = false;
    // Once one line has decided Adblock, the remaining lines are still visited but return at once;
    // empty text, or text with only '#' comments, stays Hosts.
    ForEachLine(text, [&](std::string_view line) {
        if (bAdblock)
            return;
        line = Trim(line);
        if (line.empty())
            return;
        if (line.starts_with('!') || (line.starts_with('[') && line.ends_with(']')) || CosmeticReason(line)) {
            bAdblock = true;
            return;
        }
        // Any line that is not a hosts line, such as "||ads.com^", makes the whole file Adblock.
        if (!IsHostsLine(StripHostsComment(line)))
            bAdblock = true;
    });
    return bAdblock ? ListFormat::Adblock : ListFormat::Hosts;
}

ParsedList ParseList(std::string_view text)
{
    return ParseList(text, DetectListFormat(text));
}

ParsedList ParseList(std::string_view text, ListFormat format)
{
    ParsedList list;
    list.format = format;
    ForEachLine(text, [&](std::string_view line) {
        // Length and bytes are checked on the raw line before trimming; blank lines after trimming
        // are counted nowhere.
        if (line.size() > MAX_LIST_LINE_BYTES) {
            Skip(list, SkipReason::TooLong);
            return;
        }
        if (HasBadBytes(line)) {
            Skip(list, SkipReason::BadBytes);
            return;
        }
        line = Trim(line);
        if (line.empty())
            return;
        if (format == ListFormat::Hosts)
            ParseHostsLine(line, list);
        else
            ParseAdblockLine(line, list);
    });
    return list;
}

std::string BadFilterKey(const NetRule& rule)
{
    // The options are split off again from the text, as the rule keeps none of them as written;
    // for an exception the '$' position is found after "@@" and moved back by 2.
    std::string_view body = rule.text;
    std::string_view options;
    const std::size_t nDollar = OptionsDollar(body.starts_with("@@") ? body.substr(2) : body);
    if (nDollar != std::string_view::npos) {
        const std::size_t nAt = nDollar + (body.starts_with("@@") ? 2 : 0);
        options = body.substr(nAt + 1);
        body = body.substr(0, nAt);
    }
    // The body keeps its "@@", so a blocking rule and an exception get different keys; option
    // names and domains are lower-cased even for match-case.
    std::string key = rule.bMatchCase ? std::string(body) : LowerAscii(body);
    std::vector<std::string> parts;
    while (!options.empty()) {
        const std::size_t nComma = options.find(',');
        std::string option = LowerAscii(Trim(options.substr(0, nComma)));
        if (option.starts_with("domain=")) {
            std::vector<std::string> entries;
            std::string_view rest = std::string_view(option).substr(7);
            while (true) {
                const std::size_t nBar = rest.find('|');
                entries.emplace_back(Trim(rest.substr(0, nBar)));
                if (nBar == std::string_view::npos)
                    break;
                rest.remove_prefix(nBar + 1);
            }
            std::sort(entries.begin(), entries.end());
            option = "domain=";
            for (std::size_t i = 0; i < entries.size(); ++i)
                option += (i ? "|" : "") + entries[i];
        }
        if (option != "badfilter")
            parts.push_back(std::move(option));
        if (nComma == std::string_view::npos)
            break;
        options.remove_prefix(nComma + 1);
    }
    // For "||A.com^$Script,domain=b.com|a.com,badfilter" the key is
    // "||a.com^$domain=a.com|b.com,script": entries and options are sorted and badfilter is left
    // out.
    std::sort(parts.begin(), parts.end());
    for (std::size_t i = 0; i < parts.size(); ++i)
        key += (i ? "," : "$") + parts[i];
    return key;
}
