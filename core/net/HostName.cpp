// The host value that every source of a host shares (URLs, CONNECT targets, Host fields, server names,
// list entries), read once where the host enters. A banished host is refused by comparing
// names, but the server is reached by an address: any spelling that the resolver turns into the same
// address and the check does not recognise is a way past the check. So the host is brought into one
// form before either of them sees it, and both see that same string.
//
// The resolver (inet_aton, and getaddrinfo through it) reads a host of one to four numbers as an IPv4
// address, each number decimal, octal after a leading "0" or hex after "0x", the last one filling the
// bytes the others leave: 2130706435, 0x7f000003, 0177.0.0.3, 127.0.0.0x3 and 127.3 are all 127.0.0.3.
// Every such host is written out as its dotted quad. libcurl does this only for a host written without
// percent-encoding; here it is done after the decoding, since "127.0.0.0%783" reaches the resolver as
// "127.0.0.0x3" all the same.
//
// A trailing dot is left alone: inet_aton refuses "127.0.0.3.", so the resolver takes it as a name,
// and a banished entry still matches it as a prefix. Letter case is left alone too, as libcurl leaves
// it; the banish check folds case itself.
#include "core/net/HostName.h"

#include "core/base/AsciiText.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <string_view>

namespace {

constexpr size_t MAX_ZONE_ID_CHARS = 15;
// "[" and "]" around the longest text of an address: eight groups of four digits, the last two as a quad.
constexpr size_t MAX_IPV6_LITERAL_CHARS = 2 + 45;
// Percent-encoding makes a byte three: a longer text cannot decode to a name DNS can carry.
constexpr size_t MAX_ENCODED_HOST_CHARS = 3 * MAX_HOST_NAME_CHARS;

// "0x" hex, a leading "0" octal, else decimal, as strtoul with base 0 reads a number. Returns the
// position after the digits; false in bFits when the value does not fit 32 bits.
size_t ReadIpv4Part(std::string_view str, size_t i, std::uint64_t& nValue, bool& bFits)
{
    unsigned nBase = 10;
    if (str[i] == '0') {
        nBase = 8;
        if (i + 2 < str.size() && (str[i + 1] == 'x' || str[i + 1] == 'X') && HexDigitValue(str[i + 2]) >= 0) {
            nBase = 16;
            i += 2;
        }
    }
    nValue = 0;
    bFits = true;
    for (; i < str.size(); ++i) {
        int nDigit = HexDigitValue(str[i]);
        if (nDigit < 0 || static_cast<unsigned>(nDigit) >= nBase)
            break;
        nValue = nValue * nBase + static_cast<unsigned>(nDigit);
        if (nValue > UINT32_MAX) {
            bFits = false;
            nValue = UINT32_MAX + std::uint64_t(1);
        }
    }
    return i;
}

// A host that inet_aton reads as an IPv4 address, written out as a dotted quad. False (host untouched)
// for anything else.
bool NormaliseIpv4(std::string& strHost)
{
    std::uint64_t anParts[4] = {};
    size_t nParts = 0;
    size_t i = 0;
    for (;;) {
        if (i >= strHost.size() || !IsAsciiDigit(strHost[i]))
            return false;
        bool bFits = true;
        i = ReadIpv4Part(strHost, i, anParts[nParts], bFits);
        if (!bFits)
            return false;
        ++nParts;
        if (i == strHost.size())
            break;
        if (strHost[i] != '.' || nParts == 4)
            return false;
        ++i;
    }
    // The last number fills the bytes the others leave.
    std::uint64_t nLast = anParts[nParts - 1];
    if (nLast >= (std::uint64_t(1) << (8 * (5 - nParts))))
        return false;
    std::uint32_t nAddress = static_cast<std::uint32_t>(nLast);
    for (size_t nPart = 0; nPart + 1 < nParts; ++nPart) {
        if (anParts[nPart] > 0xFF)
            return false;
        nAddress |= static_cast<std::uint32_t>(anParts[nPart]) << (8 * (3 - nPart));
    }
    strHost = std::to_string(nAddress >> 24) + '.' + std::to_string((nAddress >> 16) & 0xFF) + '.' +
              std::to_string((nAddress >> 8) & 0xFF) + '.' + std::to_string(nAddress & 0xFF);
    return true;
}

// The default mode's literal: "[address]" or "[address%zone]", the zone dropped and the address written
// in its shortest form when that is shorter, as libcurl writes it.
bool NormaliseDefaultModeIpv6(std::string& strHost)
{
    if (strHost.size() < 4)
        return false;
    size_t nEnd = strHost.size() - 1; // where the closing bracket should be
    size_t nText = 1;
    while (nText < strHost.size() && IsIpv6TextChar(strHost[nText]))
        ++nText;
    if (nText != nEnd) {
        if (nText >= strHost.size() || strHost[nText] != '%')
            return false;
        size_t nZone = nText + 1;
        if (strHost.compare(nZone, 2, "25") == 0 && nZone + 2 < strHost.size() && strHost[nZone + 2] != ']')
            nZone += 2;
        size_t nZoneChars = 0;
        while (nZone + nZoneChars < strHost.size() && strHost[nZone + nZoneChars] != ']' &&
               nZoneChars < MAX_ZONE_ID_CHARS)
            ++nZoneChars;
        if (nZoneChars == 0 || nZone + nZoneChars >= strHost.size() || strHost[nZone + nZoneChars] != ']')
            return false;
    }
    std::string strAddress = strHost.substr(1, nText - 1);
    unsigned char abAddress[16];
    if (::inet_pton(AF_INET6, strAddress.c_str(), abAddress) != 1)
        return false;
    char szShort[INET6_ADDRSTRLEN];
    if (::inet_ntop(AF_INET6, abAddress, szShort, sizeof szShort) != nullptr &&
        std::string_view(szShort).size() < strAddress.size())
        strAddress = szShort;
    strHost = '[' + strAddress + ']';
    return true;
}

// A browser's literal: "[address]" and nothing else, in RFC 5952 form. Refused: a zone (it names an
// interface of the machine that wrote the URL, not of this one), bytes after the bracket, a text longer
// than any address's, and an IPv4-mapped address, which an IPv6 socket would take to the IPv4 address
// inside, past a banish or pass-through entry written for that address.
bool NormaliseRequestIpv6(std::string& strHost)
{
    if (strHost.size() < 4 || strHost.size() > MAX_IPV6_LITERAL_CHARS || strHost.back() != ']')
        return false;
    const std::string strAddress = strHost.substr(1, strHost.size() - 2);
    if (!std::all_of(strAddress.begin(), strAddress.end(), IsIpv6TextChar))
        return false;
    unsigned char abAddress[16];
    if (::inet_pton(AF_INET6, strAddress.c_str(), abAddress) != 1)
        return false;
    in6_addr address;
    std::memcpy(&address, abAddress, sizeof abAddress);
    if (IN6_IS_ADDR_V4MAPPED(&address))
        return false;
    strHost = '[' + FormatIpv6(abAddress) + ']';
    return true;
}

// %XX decoded; false when a decoded byte is a control byte below 0x20.
bool PercentDecodeHost(std::string& strHost)
{
    if (strHost.find('%') == std::string::npos)
        return true;
    std::string strDecoded;
    for (size_t i = 0; i < strHost.size(); ++i) {
        auto c = static_cast<unsigned char>(strHost[i]);
        if (c == '%' && i + 2 < strHost.size() && HexDigitValue(strHost[i + 1]) >= 0 &&
            HexDigitValue(strHost[i + 2]) >= 0) {
            c = static_cast<unsigned char>(HexDigitValue(strHost[i + 1]) * 16 + HexDigitValue(strHost[i + 2]));
            i += 2;
        }
        if (c < 0x20)
            return false;
        strDecoded += static_cast<char>(c);
    }
    strHost = strDecoded;
    return true;
}

} // namespace

bool IsIpv6TextChar(char c)
{
    return HexDigitValue(c) >= 0 || c == ':' || c == '.';
}

bool IsHostNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsAsciiDigit(c) || c == '-' || c == '.' || c == '_';
}

std::string FormatIpv6(const unsigned char (&abAddress)[16])
{
    unsigned anGroups[8];
    for (size_t i = 0; i < 8; ++i)
        anGroups[i] = (unsigned(abAddress[2 * i]) << 8) | abAddress[2 * i + 1];
    // The longest run of zero groups, the first of equals; a single zero group stays "0".
    size_t nBest = 8, nBestLength = 0;
    for (size_t i = 0; i < 8;) {
        size_t nRun = 0;
        while (i + nRun < 8 && anGroups[i + nRun] == 0)
            ++nRun;
        if (nRun > nBestLength && nRun >= 2) {
            nBest = i;
            nBestLength = nRun;
        }
        i += nRun > 0 ? nRun : 1;
    }
    static constexpr char HEX_DIGITS[] = "0123456789abcdef";
    std::string strText;
    for (size_t i = 0; i < 8; ++i) {
        if (i == nBest) {
            strText += "::";
            i += nBestLength - 1;
            continue;
        }
        if (!strText.empty() && strText.back() != ':')
            strText += ':';
        bool bDigits = false;
        for (int nShift = 12; nShift >= 0; nShift -= 4) {
            const unsigned nDigit = (anGroups[i] >> nShift) & 0xF;
            bDigits = bDigits || nDigit != 0 || nShift == 0;
            if (bDigits)
                strText += HEX_DIGITS[nDigit];
        }
    }
    return strText;
}

std::optional<CHostName> CHostName::Parse(std::string_view raw, HostSyntax syntax)
{
    const bool bDefaultMode = syntax == HostSyntax::DefaultModeUrl;
    if (!bDefaultMode && raw.size() > MAX_ENCODED_HOST_CHARS)
        return std::nullopt;
    CHostName host;
    host.m_syntax = syntax;
    std::string& strText = host.m_strText;
    strText.assign(raw);
    // A literal's zone may hold "%25", which is not to be decoded. A browser writes a literal's
    // brackets as they are; only the default mode reads an encoded one, as libcurl does.
    bool bLiteral = !strText.empty() && strText[0] == '[';
    if (!bLiteral) {
        if ((syntax != HostSyntax::Plain && !PercentDecodeHost(strText)) || strText.empty())
            return std::nullopt;
        bLiteral = strText[0] == '[';
        if (bLiteral && !bDefaultMode)
            return std::nullopt;
    }
    if (bLiteral) {
        if (!(bDefaultMode ? NormaliseDefaultModeIpv6(strText) : NormaliseRequestIpv6(strText)))
            return std::nullopt;
        host.m_kind = HostKind::Ipv6;
    } else {
        // libcurl lets '%', '|' and '~' into a host; the default mode's splitter follows it there.
        const bool bNameBytes = std::all_of(strText.begin(), strText.end(), [bDefaultMode](char c) {
            return IsHostNameChar(c) || (bDefaultMode && (c == '%' || c == '|' || c == '~'));
        });
        if (!bNameBytes)
            return std::nullopt;
        if (NormaliseIpv4(strText))
            host.m_kind = HostKind::Ipv4;
        if (!bDefaultMode && strText.size() > MAX_HOST_NAME_CHARS)
            return std::nullopt;
    }
    host.m_key = CHostKey(strText);
    return host;
}

std::string_view CHostName::Address() const
{
    std::string_view text = m_strText;
    if (m_kind == HostKind::Ipv6)
        text = text.substr(1, text.size() - 2);
    return text;
}

CHostKey::CHostKey(std::string_view host)
{
    if (host.ends_with('.'))
        host.remove_suffix(1);
    m_strKey.assign(host);
    for (char& c : m_strKey)
        c = ToLowerAscii(c);
}
