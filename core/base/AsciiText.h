#pragma once

#include <algorithm>
#include <string_view>

// Letter-case folding for protocol texts (methods, versions, header names, host names): ASCII letters
// only, whatever the locale, since the bytes on the wire are not text in any locale.

inline char ToLowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool IsAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The value of one hex digit in either letter case; -1 for any other character.
inline int HexDigitValue(char c)
{
    if (IsAsciiDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

inline bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ToLowerAscii(x) == ToLowerAscii(y); });
}

inline bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// A port written in decimal digits only, at least one, at most 65535 (0 included; leading zeros read as
// such): false for anything else, however long.
inline bool ParsePortDigits(std::string_view digits, unsigned short& nPort)
{
    constexpr unsigned long MAX_PORT = 65535;
    unsigned long nValue = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        nValue = std::min(nValue * 10 + static_cast<unsigned long>(c - '0'), MAX_PORT + 1);
    }
    if (digits.empty() || nValue > MAX_PORT)
        return false;
    nPort = static_cast<unsigned short>(nValue);
    return true;
}

// The characters of an HTTP token (RFC 9110 section 5.6.2), of which a method and a field name are one.
inline bool IsTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A header value without the blanks and tabs around it, and without the CR of a CRLF line end.
inline std::string_view TrimHeaderValue(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}
