#pragma once

// Helpers shared by the filter's source files; not part of its interface.
//
// The searches look at eight bytes per step (one 64-bit load, bytes compared by bit arithmetic), which
// keeps the long runs of text, script and attribute values between two interesting bytes cheap. They
// never load a byte outside [pos, last]: the wide step runs only while eight bytes remain in the range,
// the rest goes one byte at a time. Each search returns a position after `last` when nothing is found.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace scan_detail {

constexpr char BLANK = ' ';
constexpr int WORD_BYTES = 8;
constexpr std::uint64_t ONES = 0x0101010101010101ull;
constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7Full;
constexpr bool WIDE_SEARCH = std::endian::native == std::endian::little;

inline char Fold(char ch)
{
    return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
}

inline bool BracketAt(const char* pText, int nPos, int nScanStart)
{
    return (pText[nPos] == '<' || pText[nPos] == '>') && (nPos == nScanStart || pText[nPos - 1] != '\\');
}

inline bool QuoteAt(const char* pText, int nPos, int nScanStart)
{
    return pText[nPos] == '"' && (nPos == nScanStart || pText[nPos - 1] != '\\');
}

// High bit set in exactly the bytes of v that are zero (no false positives in either direction).
inline std::uint64_t ZeroBytes(std::uint64_t v)
{
    return ~(((v & LOW7) + LOW7) | v | LOW7);
}

inline std::uint64_t LoadWord(const char* p)
{
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// First position in [nPos, nLast] holding a, b or c (repeat a byte to look for fewer).
inline int FindFirstOf(const char* pText, int nPos, int nLast, char a, char b, char c)
{
    if constexpr (WIDE_SEARCH) {
        const std::uint64_t ma = ONES * static_cast<unsigned char>(a);
        const std::uint64_t mb = ONES * static_cast<unsigned char>(b);
        const std::uint64_t mc = ONES * static_cast<unsigned char>(c);
        while (nLast - nPos >= WORD_BYTES - 1) {
            const std::uint64_t w = LoadWord(pText + nPos);
            const std::uint64_t hit = ZeroBytes(w ^ ma) | ZeroBytes(w ^ mb) | ZeroBytes(w ^ mc);
            if (hit)
                return nPos + std::countr_zero(hit) / 8;
            nPos += WORD_BYTES;
        }
    }
    for (; nPos <= nLast; ++nPos) {
        const char ch = pText[nPos];
        if (ch == a || ch == b || ch == c)
            return nPos;
    }
    return nPos;
}

// Last position in [nFirst, nLast] holding a or b; nFirst - 1 when there is none.
inline int FindLastOf(const char* pText, int nFirst, int nLast, char a, char b)
{
    if constexpr (WIDE_SEARCH) {
        const std::uint64_t ma = ONES * static_cast<unsigned char>(a);
        const std::uint64_t mb = ONES * static_cast<unsigned char>(b);
        while (nLast - nFirst >= WORD_BYTES - 1) {
            const std::uint64_t w = LoadWord(pText + nLast - (WORD_BYTES - 1));
            const std::uint64_t hit = ZeroBytes(w ^ ma) | ZeroBytes(w ^ mb);
            if (hit)
                return nLast - std::countl_zero(hit) / 8;
            nLast -= WORD_BYTES;
        }
    }
    for (; nLast >= nFirst; --nLast) {
        const char ch = pText[nLast];
        if (ch == a || ch == b)
            return nLast;
    }
    return nLast;
}

// Given the opening quote of a string at nOpen, the position right after its closing quote (the next
// quote not preceded by a backslash, or at nScanStart); a position after nLast when it does not close.
inline int SkipQuoted(const char* pText, int nOpen, int nLast, int nScanStart)
{
    int nPos = nOpen + 1;
    for (;;) {
        nPos = FindFirstOf(pText, nPos, nLast, '"', '"', '"');
        if (nPos > nLast)
            return nLast + 2;
        if (QuoteAt(pText, nPos, nScanStart))
            return nPos + 1;
        ++nPos;
    }
}

// MatchPattern whose quote test never looks at a byte before nScanFloor; MatchPattern itself is this
// with floor 0. A tag rule passes the first position of its range so that it reads nothing outside it.
int MatchPatternFrom(const char* pText, int nStart, int nLast, std::string_view pattern, bool bNextTag, int nScanFloor);

} // namespace scan_detail
