#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/lists/ListRequest.h"

// A filter list read line by line into values: the hosts of a hosts file, or the network rules of an
// Adblock-style list with every line this engine does not honour counted by why. Pure: no I/O; the
// values point into the text, which must outlive them. ListSyntax.md beside this file says which way
// each difference between the list syntaxes goes.

enum class ListFormat
{
    Hosts,   // "0.0.0.0 host", "::1 host", a bare host per line, '#' comments
    Adblock, // network rules, '!' comments, "[Adblock Plus 2.0]" headers
};

// Why a line was not taken; every line that is neither a rule, a host nor a comment is one of these.
enum class SkipReason : std::uint8_t
{
    Cosmetic,          // "##", "#@#", "#?#", "#$#" and the like: the page's elements, not its requests
    Scriptlet,         // "##+js(...)", "#%#": code run in the page
    HtmlFilter,        // "$$", "$@$": the response's HTML rewritten
    UnsupportedOption, // an option this engine does not honour (redirect, csp, popup, ping, unknown ones)
    BadRegex,          // a /regex/ RE2 cannot compile (back-references, look-around, too large)
    TooLong,           // longer than MAX_LIST_LINE_BYTES
    BadBytes,          // a NUL, another control character, or bytes that are not UTF-8
    Malformed,         // an empty option, contradictory options, a host that is no host name
    Count_
};
constexpr std::size_t SKIP_REASON_COUNT = static_cast<std::size_t>(SkipReason::Count_);
std::string_view SkipReasonName(SkipReason reason);

// EasyList's longest line (a popup rule's domain list) is 5,490 bytes; a line longer than this is data
// from outside that nobody writes by hand, and it would make every check of its rule as long.
constexpr std::size_t MAX_LIST_LINE_BYTES = 8192;

// What one /regex/ rule may cost RE2 to compile and run; RE2 refuses a larger one (a bounded repeat of a
// bounded repeat), which is then skipped as BadRegex. EasyList's largest takes a few KiB.
constexpr int MAX_REGEX_MEMORY = 1 << 20;

enum class StartAnchor : std::uint8_t
{
    None,   // anywhere in the URL
    Start,  // "|": at the URL's first byte
    Domain, // "||": at the host's start or after any dot inside the host
};

enum class Party : std::uint8_t
{
    Any,
    First, // first-party, 1p, ~third-party
    Third, // third-party, 3p, ~first-party
};

// One entry of "domain=": a host whose pages (and its subdomains' pages) the rule is for, or not for.
struct DomainEntry
{
    std::string_view host; // as written; compared without letter case
    bool bNegated = false;
};

// One network rule as written, its options resolved.
struct NetRule
{
    std::string_view text; // the whole line, trimmed: what a verdict names
    std::string pattern;   // without "@@", anchors and options; a regex's inside, without its slashes
    StartAnchor start = StartAnchor::None;
    bool bEndAnchor = false; // a trailing "|"
    bool bRegex = false;
    bool bException = false; // "@@"
    bool bImportant = false;
    bool bMatchCase = false;
    bool bBadFilter = false;
    Party party = Party::Any;
    std::uint32_t nTypeMask = 0; // the request types it is for (TypeBit)
    std::vector<DomainEntry> domains;
};

struct ParsedList
{
    ListFormat format = ListFormat::Adblock;
    std::vector<std::string_view> hosts; // Hosts: each refused host name, as written
    std::vector<NetRule> rules;          // Adblock
    std::array<std::size_t, SKIP_REASON_COUNT> skipped{};
    std::map<std::string, std::size_t> unsupportedOptions; // option name (lower case) -> rules skipped for it
    std::optional<std::uint32_t> expiresSeconds;           // "! Expires: 4 days", for refreshing later
    std::size_t nCommentLines = 0;

    std::size_t Skipped(SkipReason reason) const { return skipped[static_cast<std::size_t>(reason)]; }
};

// The format told from the content: an Adblock header or a '!' comment makes it Adblock; otherwise a
// file whose every line (comments aside) is an address with hosts or a bare host is a hosts file.
ListFormat DetectListFormat(std::string_view text);

ParsedList ParseList(std::string_view text);
ParsedList ParseList(std::string_view text, ListFormat format);
// The values point into the text: a temporary string would leave them dangling.
template <typename T>
requires std::is_same_v<T, std::string> ParsedList ParseList(T&& text, ListFormat format = ListFormat::Adblock)
= delete;

// "4 days", "12 hours (update frequency)": seconds, or nullopt for anything else.
std::optional<std::uint32_t> ParseExpires(std::string_view value);

// What "$badfilter" compares: the rule with that option taken out, options in one order, letter case of
// everything but a match-case pattern folded. A badfilter rule disables every rule with its key.
std::string BadFilterKey(const NetRule& rule);

// True for a host name made of letters, digits, '-', '_' and dots, no empty label, at most 253 bytes.
bool IsPlainHostName(std::string_view host);
// True for a dotted-quad IPv4 address.
bool IsIpv4Literal(std::string_view host);
