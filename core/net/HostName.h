#pragma once

#include <string>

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
