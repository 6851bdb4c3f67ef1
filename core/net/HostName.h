#pragma once

#include <string>
#include <string_view>

// Brings a host, as written in a URL's authority or a CONNECT target, into the one form that both the
// banish check and the lookup see. Returns false (host unspecified) when it cannot name a server.
//   "[address]" or "[address%zone]"  an IPv6 literal: the zone dropped, the address in its shortest
//                                    form when that is shorter;
//   anything else                    percent-decoded (false when a decoded byte is a control byte),
//                                    refused when it then holds a byte that cannot stand in a name,
//                                    a decoded "[" read as a literal as above; and when what is left
//                                    is read by the resolver as an IPv4 address (one to four decimal,
//                                    octal or hex parts: 2130706435, 0x7f.1, 127.0.0.0x3, 127.1), it
//                                    is written out as that address's dotted quad.
// Letter case is kept. A trailing dot is kept as well: the resolver reads "127.0.0.3." as a name, not
// as an address.
bool NormaliseHost(std::string& strHost);

// A character of an IPv6 literal's text between its brackets: hex digits, ':' and '.'.
bool IsIpv6TextChar(char c);

// A host as the proxy compares it: letters lowered and one trailing dot dropped, the way browsers and DNS
// read a name, so that "Example.ORG." and "example.org" are one host. Every comparison of hosts (the
// CONNECT's host with the URL and the Host field inside, with the name the browser's TLS asks for, with
// the name the origin's certificate must carry, with the pass-through list) goes through this one value
// instead of lowering and trimming in a way of its own. Made from a host NormaliseHost has seen.
class CHostKey
{
public:
    explicit CHostKey(std::string_view host);
    const std::string& Text() const { return m_strKey; }
    bool operator==(const CHostKey& other) const = default;

private:
    std::string m_strKey;
};
