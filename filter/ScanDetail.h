#pragma once

// Helpers shared by the filter's source files; not part of its interface.
//
// The searches look at sixteen bytes per step where SSE2 is there (every x86-64), else at eight (one
// 64-bit load, bytes compared by bit arithmetic), which keeps the long runs of text, script and
// attribute values between two interesting bytes cheap: with many rules every rule scans the whole
// response again. They never load a byte outside [pos, last]: a wide step runs only while that many
// bytes remain in the range, the rest goes one byte at a time. Each search returns a position after
// `last` when nothing is found.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

struct TagRuleView;

namespace scan_detail {

constexpr char BLANK = ' ';
constexpr int WORD_BYTES = 8;
constexpr int VECTOR_BYTES = 16;
constexpr std::uint64_t ONES = 0x0101010101010101ull;
constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7Full;
constexpr bool WIDE_SEARCH = std::endian::native == std::endian::little;

inline char Fold(char ch)
{
    return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
}

inline char Unfold(char ch)
{
    return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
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
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    const __m128i vc = _mm_set1_epi8(c);
    while (nLast - nPos >= VECTOR_BYTES - 1) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pText + nPos));
        const __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, va), _mm_cmpeq_epi8(w, vb)), _mm_cmpeq_epi8(w, vc));
        const unsigned nMask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (nMask)
            return nPos + std::countr_zero(nMask);
        nPos += VECTOR_BYTES;
    }
#endif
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

// First position in [nPos, nLast] (nPos >= nScanStart) holding a, b or c that is nScanStart or does not
// follow a backslash. Escaped bytes are skipped a whole step at a time, so a run of escaped brackets
// or quotes costs no more than plain text.
[[gnu::always_inline]] inline int FindUnescaped(const char* pText, int nPos, int nLast, int nScanStart, char a, char b,
                                                char c)
{
    auto escapedBefore = [&](int k) { return k > nScanStart && pText[k - 1] == '\\'; };
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    const __m128i vc = _mm_set1_epi8(c);
    const __m128i vSlash = _mm_set1_epi8('\\');
    while (nLast - nPos >= VECTOR_BYTES - 1) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pText + nPos));
        const __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, va), _mm_cmpeq_epi8(w, vb)), _mm_cmpeq_epi8(w, vc));
        unsigned nMask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (nMask) {
            const unsigned nSlashes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, vSlash)));
            nMask &= ~((nSlashes << 1) | (escapedBefore(nPos) ? 1u : 0u));
            if (nMask)
                return nPos + std::countr_zero(nMask);
        }
        nPos += VECTOR_BYTES;
    }
#endif
    if constexpr (WIDE_SEARCH) {
        const std::uint64_t ma = ONES * static_cast<unsigned char>(a);
        const std::uint64_t mb = ONES * static_cast<unsigned char>(b);
        const std::uint64_t mc = ONES * static_cast<unsigned char>(c);
        const std::uint64_t mSlash = ONES * static_cast<unsigned char>('\\');
        while (nLast - nPos >= WORD_BYTES - 1) {
            const std::uint64_t w = LoadWord(pText + nPos);
            std::uint64_t hit = ZeroBytes(w ^ ma) | ZeroBytes(w ^ mb) | ZeroBytes(w ^ mc);
            if (hit) {
                hit &= ~((ZeroBytes(w ^ mSlash) << 8) | (escapedBefore(nPos) ? 0x80u : 0u));
                if (hit)
                    return nPos + std::countr_zero(hit) / 8;
            }
            nPos += WORD_BYTES;
        }
    }
    for (; nPos <= nLast; ++nPos) {
        const char ch = pText[nPos];
        if ((ch == a || ch == b || ch == c) && !escapedBefore(nPos))
            return nPos;
    }
    return nPos;
}

// Last position in [nFirst, nLast] holding a or b that is nFirst or does not follow a backslash;
// nFirst - 1 when there is none.
inline int FindLastUnescaped(const char* pText, int nFirst, int nLast, char a, char b)
{
    auto escapedBefore = [&](int k) { return k > nFirst && pText[k - 1] == '\\'; };
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    const __m128i vSlash = _mm_set1_epi8('\\');
    while (nLast - nFirst >= VECTOR_BYTES - 1) {
        const int nBlock = nLast - (VECTOR_BYTES - 1);
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pText + nBlock));
        const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(w, va), _mm_cmpeq_epi8(w, vb));
        unsigned nMask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (nMask) {
            const unsigned nSlashes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, vSlash)));
            nMask &= ~((nSlashes << 1) | (escapedBefore(nBlock) ? 1u : 0u));
            if (nMask)
                return nBlock + (31 - std::countl_zero(nMask));
        }
        nLast -= VECTOR_BYTES;
    }
#endif
    if constexpr (WIDE_SEARCH) {
        const std::uint64_t ma = ONES * static_cast<unsigned char>(a);
        const std::uint64_t mb = ONES * static_cast<unsigned char>(b);
        const std::uint64_t mSlash = ONES * static_cast<unsigned char>('\\');
        while (nLast - nFirst >= WORD_BYTES - 1) {
            const int nBlock = nLast - (WORD_BYTES - 1);
            const std::uint64_t w = LoadWord(pText + nBlock);
            std::uint64_t hit = ZeroBytes(w ^ ma) | ZeroBytes(w ^ mb);
            if (hit) {
                hit &= ~((ZeroBytes(w ^ mSlash) << 8) | (escapedBefore(nBlock) ? 0x80u : 0u));
                if (hit)
                    return nBlock + (63 - std::countl_zero(hit)) / 8;
            }
            nLast -= WORD_BYTES;
        }
    }
    for (; nLast >= nFirst; --nLast) {
        const char ch = pText[nLast];
        if ((ch == a || ch == b) && !escapedBefore(nLast))
            return nLast;
    }
    return nLast;
}

// True when `pattern` (at least two bytes, letters folded) occurs anywhere in [nFirst, nLast], quoted
// or not. Two bytes are tested per position at once, so in text the candidates are few.
inline bool ContainsFolded(const char* pText, int nFirst, int nLast, std::string_view pattern)
{
    const int nLen = static_cast<int>(pattern.size());
    const char p0 = Fold(pattern[0]);
    const char p1 = Fold(pattern[1]);
    auto matchesAt = [&](int k) {
        if (nLast - k < nLen - 1)
            return false;
        for (int i = 0; i < nLen; ++i) {
            if (Fold(pText[k + i]) != Fold(pattern[static_cast<size_t>(i)]))
                return false;
        }
        return true;
    };
    int nPos = nFirst;
#if defined(__SSE2__)
    // Setting the 0x20 bit on both sides makes one compare find a letter in either case; a few other
    // bytes pass too (those that differ from a pattern byte in that bit alone), and matchesAt drops them.
    const __m128i vCase = _mm_set1_epi8(0x20);
    const __m128i v0 = _mm_set1_epi8(static_cast<char>(p0 | 0x20));
    const __m128i v1 = _mm_set1_epi8(static_cast<char>(p1 | 0x20));
    auto pairsAt = [&](int k) { // bit i: the bytes at k + i and k + i + 1 may begin the pattern
        const __m128i w0 = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pText + k)), vCase);
        const __m128i w1 = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pText + k + 1)), vCase);
        return _mm_and_si128(_mm_cmpeq_epi8(w0, v0), _mm_cmpeq_epi8(w1, v1));
    };
    auto findIn = [&](std::uint32_t nMask) {
        for (; nMask != 0; nMask &= nMask - 1) {
            if (matchesAt(nPos + std::countr_zero(nMask)))
                return true;
        }
        return false;
    };
    // Two steps per test while both fit (the last load reaches nPos + 2 * VECTOR_BYTES), then one.
    for (; nLast - nPos >= 2 * VECTOR_BYTES; nPos += 2 * VECTOR_BYTES) {
        const __m128i lo = pairsAt(nPos);
        const __m128i hi = pairsAt(nPos + VECTOR_BYTES);
        if (_mm_movemask_epi8(_mm_or_si128(lo, hi)) != 0 &&
            findIn(static_cast<std::uint32_t>(_mm_movemask_epi8(lo)) | static_cast<std::uint32_t>(_mm_movemask_epi8(hi))
                                                                           << VECTOR_BYTES))
            return true;
    }
    for (; nLast - nPos >= VECTOR_BYTES; nPos += VECTOR_BYTES) {
        if (findIn(static_cast<std::uint32_t>(_mm_movemask_epi8(pairsAt(nPos)))))
            return true;
    }
#endif
    for (; nPos <= nLast - 1; ++nPos) {
        if (Fold(pText[nPos]) == p0 && Fold(pText[nPos + 1]) == p1 && matchesAt(nPos))
            return true;
    }
    return false;
}

constexpr int BLOCK_BYTES = 64;

// One bit per byte of a block of up to BLOCK_BYTES: where it holds "<", a quote, and a third byte the
// caller names (a backslash for escapes, ">" for tag ends).
struct BlockMasks
{
    std::uint64_t m_less;
    std::uint64_t m_quotes;
    std::uint64_t m_third;
};

// The masks of the nCount (1..BLOCK_BYTES) bytes at p, a byte at a time: a block cut by the end of its
// range, or every block where there is no SSE2.
inline BlockMasks LoadShortBlockMasks(const char* p, int nCount, char chThird)
{
    BlockMasks masks{0, 0, 0};
    for (int i = 0; i < nCount; ++i) {
        const std::uint64_t nBit = std::uint64_t{1} << i;
        masks.m_less |= p[i] == '<' ? nBit : 0;
        masks.m_quotes |= p[i] == '"' ? nBit : 0;
        masks.m_third |= p[i] == chThird ? nBit : 0;
    }
    return masks;
}

// The masks of the BLOCK_BYTES bytes at p.
inline BlockMasks LoadBlockMasks(const char* p, char chThird)
{
#if defined(__SSE2__)
    const __m128i vLess = _mm_set1_epi8('<');
    const __m128i vQuote = _mm_set1_epi8('"');
    const __m128i vThird = _mm_set1_epi8(chThird);
    BlockMasks masks{0, 0, 0};
#pragma GCC unroll 4
    for (int i = 0; i < BLOCK_BYTES / VECTOR_BYTES; ++i) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i * VECTOR_BYTES));
        const int nShift = i * VECTOR_BYTES;
        masks.m_less |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, vLess))))
                        << nShift;
        masks.m_quotes |=
            static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, vQuote)))) << nShift;
        masks.m_third |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, vThird))))
                         << nShift;
    }
    return masks;
#else
    return LoadShortBlockMasks(p, BLOCK_BYTES, chThird);
#endif
}

// Bit i is the parity of bits 0..i: set from an opening quote up to, not including, its closing one.
inline std::uint64_t PrefixXor(std::uint64_t n)
{
    n ^= n << 1;
    n ^= n << 2;
    n ^= n << 4;
    n ^= n << 8;
    n ^= n << 16;
    n ^= n << 32;
    return n;
}

// Given the opening quote of a string at nOpen, the position right after its closing quote (the next
// quote not preceded by a backslash, or at nScanStart); a position after nLast when it does not close.
[[gnu::always_inline]] inline int SkipQuoted(const char* pText, int nOpen, int nLast, int nScanStart)
{
    const int nClose = FindUnescaped(pText, nOpen + 1, nLast, nScanStart, '"', '"', '"');
    return nClose > nLast ? nLast + 2 : nClose + 1;
}

// Position of the tag's closing bracket, scanning from c + 1 with c as scan start and passing over
// quoted strings; a position after nLast when the tag is not closed within the range.
[[gnu::always_inline]] inline int FindTagEnd(const char* pText, int c, int nLast)
{
    int nPos = c + 1;
    for (;;) {
        nPos = FindUnescaped(pText, nPos, nLast, c, '<', '>', '"');
        if (nPos > nLast || pText[nPos] != '"')
            return nPos;
        nPos = SkipQuoted(pText, nPos, nLast, c);
    }
}

// MatchPattern whose quote test never looks at a byte before nScanFloor; MatchPattern itself is this
// with floor 0. A tag rule passes the first position of its range so that it reads nothing outside it.
int MatchPatternFrom(const char* pText, int nStart, int nLast, std::string_view pattern, bool bNextTag, int nScanFloor);

// NextTagStart, or a later tag start from which MatchPatternFrom with bNextTag finds the same first
// match of `name`: tags whose name cannot begin with it are passed over, as MatchPatternFrom would.
int NextTagStartFor(const char* pText, int nStart, int nLast, std::string_view name);

// One tag a rule found at c and that ends at b (FindTagEnd from c over [.., nLast]): blanks what the rule
// selects in it, as ApplyTagRule does, and returns where the rule's walk resumes (at most b + 1). Reads
// [c - 1, min(b, nLast)] (not c - 1 when c is nFirst, the range's first position) and writes only there.
int ApplyAt(char* pText, int nFirst, int c, int b, int nLast, const TagRuleView& rule);

// The search of NextTagStart for its "<", resumable: from nPos, inside a string when bInString, the
// first "<" outside strings in [nPos, nLast] (with bFilter only one that may open a tag whose name
// begins with chUpper or chLower, or one at nLast), quotes paired with nScanStart as scan start.
// Returns it, or nLast + 1 with bInString telling whether the search ended inside a string. Reads
// pText[nPos - 1] when nPos > nScanStart, and nothing after nLast.
int FindTagOpener(const char* pText, int nPos, int nLast, int nScanStart, bool& bInString, bool bFilter, char chUpper,
                  char chLower);

} // namespace scan_detail
