#pragma once

#include <optional>
#include <string>
#include <string_view>

// The one test of a byte of a host name wherever a host enters: letters, digits, '-', '.' and '_'
// (underscores are no DNS host name's, but real names have them). A name with any other byte is refused;
// an address literal is read by its own rules.
bool IsHostNameChar(char c);

// A character of an IPv6 literal's text between its brackets: hex digits, ':' and '.'.
bool IsIpv6TextChar(char c);

// The longest host name DNS can carry; a longer one can never resolve.
constexpr size_t MAX_HOST_NAME_CHARS = 253;

// Where a host's text comes from, which decides how it is read.
enum class HostSyntax
{
    // A URL's host in the default mode, read as the splitter has always read it, as libcurl does (the
    // tests hold the splitter to it): percent-decoded, '%', '|' and '~' let through besides the name
    // bytes, no length of its own (the splitter's applies), and an IPv6 literal's zone dropped and its
    // address written in its shortest form only when that is shorter. The default mode reaches no IPv6
    // address, but sends such a host to an upstream proxy as it always has.
    DefaultModeUrl,
    // A host a browser sends in the browsers' modes: a URL's, a CONNECT target's, a Host field's.
    // Percent-decoded, then name bytes only and at most MAX_HOST_NAME_CHARS of them; an IPv6 literal
    // only as written in brackets (not percent-encoded), without a zone, never an IPv4-mapped address,
    // and written in the RFC 5952 form.
    Request,
    // A host that is never percent-encoded: a TLS server name, a pass-through entry. As Request, but a
    // '%' is a byte outside a name like any other.
    Plain,
};

enum class HostKind
{
    Name,
    Ipv4, // a dotted quad
    Ipv6, // a literal in brackets
};

// A host as the proxy compares it: letters lowered and one trailing dot dropped, the way browsers and DNS
// read a name, so that "Example.ORG." and "example.org" are one host. Every comparison of hosts (the
// CONNECT's host with the URL and the Host field inside, with the name the browser's TLS asks for, with
// the name the origin's certificate must carry, with the pass-through list) goes through this one value
// instead of lowering and trimming in a way of its own.
class CHostKey
{
public:
    explicit CHostKey(std::string_view host);
    const std::string& Text() const { return m_strKey; }
    bool operator==(const CHostKey& other) const = default;

private:
    std::string m_strKey;
};

// A host, read once where it enters the proxy and carried as this value from there: the one form that
// the banish check, the pass-through list, the lookup, the certificates and every byte on the wire see.
//   a name         percent-decoded as its syntax says; letter case and a trailing dot kept ("127.0.0.3."
//                  is a name to the resolver, not an address)
//   an IPv4 form   whatever the resolver reads as an IPv4 address (one to four decimal, octal or hex
//                  parts: 2130706435, 0x7f.1, 127.0.0.0x3, 127.1), written as that address's dotted quad
//   an IPv6 form   "[address]", the address as the syntax writes it
class CHostName
{
public:
    // No host: an empty text. Only a default-made request holds one.
    CHostName() = default;

    // The host in raw (a URL's authority without its login and port, a CONNECT target's host, a Host
    // field's host, a server name, a list entry); nullopt when it names no server in that syntax.
    static std::optional<CHostName> Parse(std::string_view raw, HostSyntax syntax);

    const std::string& Text() const { return m_strText; }
    // What a lookup or a certificate's iPAddress takes: an IPv6 literal without its brackets, else Text().
    std::string_view Address() const;
    HostKind Kind() const { return m_kind; }
    HostSyntax Syntax() const { return m_syntax; }
    const CHostKey& Key() const { return m_key; }
    bool IsEmpty() const { return m_strText.empty(); }
    // One host whatever its letter case and trailing dot (CHostKey).
    bool IsSameHost(const CHostName& other) const { return m_key == other.m_key; }

private:
    std::string m_strText;
    CHostKey m_key{std::string_view()};
    HostKind m_kind = HostKind::Name;
    HostSyntax m_syntax = HostSyntax::Request;
};

// The 16 bytes of an IPv6 address as RFC 5952 writes them: hex digits in lower case without leading
// zeros, the longest run of two or more zero groups (the first of equals) as "::".
std::string FormatIpv6(const unsigned char (&abAddress)[16]);
