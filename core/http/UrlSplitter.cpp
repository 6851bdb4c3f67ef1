// The URL splitter. It splits as libcurl's URL parser (7.88) does, quirks included (one to three
// slashes after the scheme, the login up to the first "@", numeric IPv4 forms such as 0x7f.1 written
// out as dotted quads, IPv6 literals shortened), so that the object sent on is what it was when curl
// split it; tests/core compares the two over generated addresses and the fuzzer keeps doing so
// (FOLLOWED_LIBCURL_* in tests/core/CurlUrlSplitter.h names the release, and the tests check the one
// installed against it). It is our own code because libcurl and the thirty libraries it loads cost
// about 6 MB of resident memory, more than the rest of the proxy together.
//
// One difference is deliberate: the host is read as a CHostName (HostName.h), the form the banish
// check and the lookup share with CONNECT targets, which writes a host the resolver reads as an IPv4
// address as a dotted quad also when it was percent-encoded ("127.0.0.0%783"). curl leaves that one as
// "127.0.0.0x3", which no banished "127.0.0.3" matches and the resolver reaches all the same.
//
// The percent-encoding is done first, over the whole text: a blank must become %20 (not "+", which a
// server would read as a literal plus in a path-like query), and a host is decoded again afterwards and
// refused when what it holds cannot stand in a name. A host that is still not ASCII fails to split:
// browsers send international names in their ASCII (punycode) form.
//
// Control bytes are refused rather than encoded: a CR or LF in a request line is an attempt to write
// a second request or header into the one sent on, never part of a real address.
#include "core/http/UrlSplitter.h"

#include "core/base/AsciiText.h"
#include "core/net/HostName.h"

#include <algorithm>

namespace {

constexpr size_t MAX_SCHEME_CHARS = 40; // a longer run of scheme letters is no scheme

bool IsControlByte(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

bool IsAlnum(char c)
{
    return IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The default port of the schemes a URL parser knows; 0 for any other.
unsigned short DefaultPort(const std::string& strScheme)
{
    struct SchemePort
    {
        const char* pszScheme;
        unsigned short nPort;
    };
    static constexpr SchemePort SCHEME_PORTS[] = {
        {"http", 80},    {"https", 443},  {"ftp", 21},    {"ftps", 990},   {"dict", 2628}, {"gopher", 70},
        {"gophers", 70}, {"imap", 143},   {"imaps", 993}, {"ldap", 389},   {"ldaps", 636}, {"mqtt", 1883},
        {"pop3", 110},   {"pop3s", 995},  {"rtmp", 1935}, {"rtmpe", 1935}, {"rtmps", 443}, {"rtmpt", 80},
        {"rtmpte", 80},  {"rtmpts", 443}, {"rtsp", 554},  {"scp", 22},     {"sftp", 22},   {"smb", 445},
        {"smbs", 445},   {"smtp", 25},    {"smtps", 465}, {"telnet", 23},  {"tftp", 69},
    };
    for (const SchemePort& entry : SCHEME_PORTS) {
        if (strScheme == entry.pszScheme)
            return entry.nPort;
    }
    return 0;
}

// Host, login and port taken apart; the host is left in canonical form. False when any is malformed.
bool ParseAuthority(std::string_view strAuthority, HostSyntax syntax, CHostName& server, unsigned short& nPort,
                    bool& bPort)
{
    size_t nAt = strAuthority.find('@');
    std::string strHost(strAuthority.substr(nAt == std::string_view::npos ? 0 : nAt + 1));

    // The port: after "]" in an IPv6 literal, else after the first ":".
    size_t nColon = std::string::npos;
    size_t nText = 1; // the literal's address text ends before nText
    if (!strHost.empty() && strHost[0] == '[') {
        while (nText < strHost.size() && IsIpv6TextChar(strHost[nText]))
            ++nText;
    }
    if (nText > 1 && nText < strHost.size()) {
        size_t nAfter;
        if (strHost[nText] == ']') {
            nAfter = nText + 1;
        } else if (strHost[nText] == '%') {
            size_t nBracket = strHost.find(']', nText + 1);
            if (nBracket == std::string::npos || nBracket == nText + 1)
                return false;
            nAfter = nBracket + 1;
        } else {
            return false;
        }
        if (nAfter < strHost.size()) {
            if (strHost[nAfter] != ':')
                return false;
            nColon = nAfter;
        }
    } else {
        nColon = strHost.find(':');
    }
    bPort = false;
    if (nColon != std::string::npos) {
        // An empty port means the scheme's own, as browsers read it.
        std::string_view strPort = std::string_view(strHost).substr(nColon + 1);
        if (!strPort.empty()) {
            if (!ParsePortDigits(strPort, nPort))
                return false;
            bPort = true;
        }
        strHost.resize(nColon);
    }
    if (strHost.empty())
        return false;
    std::optional<CHostName> host = CHostName::Parse(strHost, syntax);
    if (!host)
        return false;
    server = std::move(*host);
    return true;
}

// Dot segments removed from a path that begins with "/", as RFC 3986 reads them.
std::string RemoveDotSegments(std::string_view strPath)
{
    std::string strOut;
    while (!strPath.empty()) {
        if (strPath.substr(0, 3) == "/./") {
            strPath.remove_prefix(2);
        } else if (strPath == "/.") {
            strOut += '/';
            break;
        } else if (strPath.substr(0, 4) == "/../" || strPath == "/..") {
            size_t nSlash = strOut.rfind('/');
            strOut.resize(nSlash == std::string::npos ? 0 : nSlash);
            if (strPath == "/..") {
                strOut += '/';
                break;
            }
            strPath.remove_prefix(3);
        } else {
            size_t nNext = strPath.find('/', 1);
            strOut += strPath.substr(0, nNext);
            strPath.remove_prefix(nNext == std::string_view::npos ? strPath.size() : nNext);
        }
    }
    return strOut;
}

} // namespace

bool IsPrintableServerName(const std::string& str)
{
    return !str.empty() && std::all_of(str.begin(), str.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7F;
    });
}

bool PercentEncodeUrl(std::string_view strIn, std::string& strOut)
{
    static constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
    strOut.clear();
    strOut.reserve(strIn.size() + 16);
    for (char ch : strIn) {
        auto c = static_cast<unsigned char>(ch);
        if (IsControlByte(c))
            return false;
        if (c == ' ' || c >= 0x80) {
            strOut += '%';
            strOut += HEX_DIGITS[c >> 4];
            strOut += HEX_DIGITS[c & 0x0F];
        } else {
            strOut += ch;
        }
    }
    return true;
}

BOOL AfxParseURL(std::string_view strUrl, HostSyntax syntax, DWORD& dwServiceType, CHostName& server,
                 std::string& strObject, unsigned short& nPort)
{
    std::string strCanonical;
    if (!PercentEncodeUrl(strUrl, strCanonical))
        return FALSE;
    std::string_view strRest = strCanonical;

    // Only absolute URLs: a scheme, one to three slashes, a host.
    size_t nScheme = 0;
    while (nScheme < MAX_SCHEME_CHARS && nScheme < strRest.size() &&
           (IsAlnum(strRest[nScheme]) || strRest[nScheme] == '+' || strRest[nScheme] == '-' || strRest[nScheme] == '.'))
        ++nScheme;
    if (nScheme == 0 || nScheme >= strRest.size() || strRest[nScheme] != ':')
        return FALSE;
    std::string strScheme(strRest.substr(0, nScheme));
    std::transform(strScheme.begin(), strScheme.end(), strScheme.begin(), ToLowerAscii);
    if (strScheme == "file") // names no server
        return FALSE;
    strRest.remove_prefix(nScheme + 1);
    size_t nSlashes = 0;
    while (nSlashes < 4 && nSlashes < strRest.size() && strRest[nSlashes] == '/')
        ++nSlashes;
    if (nSlashes < 1 || nSlashes > 3)
        return FALSE;
    strRest.remove_prefix(nSlashes);

    size_t nAuthority = std::min(strRest.find_first_of("/?#"), strRest.size());
    bool bPort = false;
    if (nAuthority == 0 || !ParseAuthority(strRest.substr(0, nAuthority), syntax, server, nPort, bPort) ||
        !IsPrintableServerName(server.Text()))
        return FALSE;
    strRest.remove_prefix(nAuthority);

    dwServiceType = strScheme == "http" ? AFX_INET_SERVICE_HTTP : AFX_INET_SERVICE_UNK;
    if (!bPort)
        nPort = DefaultPort(strScheme);

    strRest = strRest.substr(0, strRest.find('#'));
    size_t nQuery = strRest.find('?');
    std::string_view strPath = strRest.substr(0, nQuery);
    strObject = strPath.size() <= 1 ? std::string("/") : RemoveDotSegments(strPath);
    if (nQuery != std::string_view::npos)
        strObject += strRest.substr(nQuery);

    if (server.Text().size() > MAX_URL_PART_CHARS || strObject.size() > MAX_URL_PART_CHARS)
        return FALSE;
    return TRUE;
}
