#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The request a filter list is asked about, as a value: the URL, the page that asked for it (the
// Referer's host), the browser's Sec-Fetch-Site and the request's type. Pure functions only: they read
// what the proxy has already taken from the head.

enum class RequestType : std::uint8_t
{
    Script,
    Image,
    Stylesheet,
    XmlHttpRequest,
    Subdocument,
    Font,
    Media,
    Object,
    WebSocket,
    Document,
    Other,
    Count_
};

constexpr std::uint32_t TypeBit(RequestType type)
{
    return std::uint32_t{1} << static_cast<unsigned>(type);
}
constexpr std::uint32_t ALL_TYPES = (std::uint32_t{1} << static_cast<unsigned>(RequestType::Count_)) - 1;
// What a rule without a type option is for: every type but the page itself, as Adblock Plus has it.
// A rule that names only a domain ("||host^", a bare host) is for the page too (see ListSyntax.md).
constexpr std::uint32_t DEFAULT_TYPES = ALL_TYPES & ~TypeBit(RequestType::Document);

enum class FetchSite : std::uint8_t
{
    Absent, // no Sec-Fetch-Site, or a value no browser sends
    CrossSite,
    SameSite,
    SameOrigin,
    None, // the person's own navigation: typed, a bookmark
};

FetchSite ParseFetchSite(std::string_view value);

// The type from the request's fields (each empty when absent): "Upgrade: websocket" first, then
// Sec-Fetch-Dest, then, for a browser that sends no Sec-Fetch-Dest, the first type Accept names.
RequestType RequestTypeFromHeaders(std::string_view secFetchDest, std::string_view accept, std::string_view upgrade);

// The parts of an absolute URL ("scheme://[user@]host[:port][/path][?query]") the matcher reads, as
// views into it. host is empty when there is none.
struct ListUrlParts
{
    std::string_view scheme;
    std::string_view host; // without user information, port and an IPv6 literal's brackets kept
    std::size_t nHostBegin = 0;
    std::size_t nHostEnd = 0;
    bool bAuthority = false; // the URL has a "://"; the host may still be empty ("file:///x")
};
ListUrlParts SplitListUrl(std::string_view url);

struct ListRequest
{
    std::string_view url;          // absolute, as the proxy forwards it
    std::string_view documentHost; // the Referer's host; empty when there is no Referer
    FetchSite fetchSite = FetchSite::Absent;
    RequestType type = RequestType::Other;
};

// The Referer's host, lower case ("" for none or one without a host).
std::string HostOfReferer(std::string_view referer);

// The registrable domain of a host by the system's public suffix list ("b.example.co.uk" ->
// "example.co.uk"); an IP literal, and a host that is itself a public suffix, are their own.
std::string RegistrableDomain(std::string_view host);

enum class PartyVerdict : std::uint8_t
{
    Unknown, // neither Sec-Fetch-Site nor a Referer: rules with a party option do not apply
    First,
    Third,
};
// Sec-Fetch-Site when the browser sent one (cross-site: third party; same-site, same-origin, none:
// first party); else the registrable domains of the Referer's host and the URL's host compared.
PartyVerdict RequestParty(FetchSite fetchSite, std::string_view documentHost, std::string_view urlHost);
