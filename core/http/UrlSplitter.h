#pragma once

#include <string>
#include <string_view>

#include "core/base/Types.h"
#include "core/net/HostName.h"

// Service types that the splitter reports; only http is served.
constexpr DWORD AFX_INET_SERVICE_HTTP = 3;
constexpr DWORD AFX_INET_SERVICE_UNK = 0x1000; // any other scheme

constexpr size_t MAX_URL_PART_CHARS = 2083; // longest server name or object that splits

// Splits an absolute URL into the parts the client thread needs, after bringing it into canonical
// form: dot segments of the path removed; blanks and bytes from 0x80 up percent-encoded.
// Returns TRUE with
//   dwServiceType  AFX_INET_SERVICE_HTTP for http (any letter case), AFX_INET_SERVICE_UNK otherwise;
//   server         the host, without user information and port, read in syntax (CHostName, HostName.h):
//                  percent-decoded, numeric IPv4 forms as dotted quads, IPv6 literals as the syntax
//                  writes them;
//   nPort          the port written in the URL, else the scheme's default (80 for http; 0 when the
//                  scheme has none);
//   strObject      the path with its query, always beginning with "/"; the fragment is dropped.
// Returns FALSE, leaving the outputs unspecified, for anything that is not an absolute URL with a host,
// a URL that holds a control byte (0x00-0x1F, 0x7F), a port above 65535, a host the syntax refuses, and a
// server name or object longer than MAX_URL_PART_CHARS. So no blank, CR, LF or control byte is ever in strObject.
// The splitter's first and last steps, which its reference in the tests shares: blanks and bytes from
// 0x80 up as %XX (false when the text holds a control byte); a server name of printable ASCII only.
bool PercentEncodeUrl(std::string_view strIn, std::string& strOut);
bool IsPrintableServerName(const std::string& str);

BOOL AfxParseURL(std::string_view strUrl, HostSyntax syntax, DWORD& dwServiceType, CHostName& server,
                 std::string& strObject, unsigned short& nPort);
