// Markup scanning over raw response bytes. The filter never parses HTML: it knows tag brackets, double
// quoted strings, comments and tag names, and nothing else. Apostrophes, character references, CDATA
// and script bodies are ordinary bytes, so a lone double quote in text hides every tag up to the next
// quote; browsers and saved rules have long relied on exactly this behaviour, so it stays.
//
// A bracket or quote right after a backslash is an ordinary byte, except at the position where the
// asking scan began: the byte before it belongs to someone else and is not looked at. Only one byte is
// looked back at, so a quote after two backslashes is still escaped.
//
// The scans jump from one interesting byte to the next with the word-wide searches of ScanDetail.h;
// the positions they stop at and the order of their tests are those of a byte-by-byte walk, which the
// tests check against a plain reference walk. Once a tag search has passed over a string, the strings
// of a page usually come thick, so it goes on 64 bytes at a time: bit masks of the quotes, backslashes
// and "<" of a block, the unescaped quotes paired by a running parity, and only the "<" outside every
// string looked at. Any position it hands back to the byte-by-byte search is re-checked there.
#include "filter/Scan.h"

#include "filter/ScanDetail.h"

using namespace scan_detail;

namespace {

constexpr std::string_view COMMENT_OPEN = "<!--";
constexpr std::string_view COMMENT_CLOSE = "-->";

bool PatternAt(const char* pText, int nPos, std::string_view pattern, int nScanFloor)
{
    for (size_t i = 0; i < pattern.size(); ++i) {
        const int k = nPos + static_cast<int>(i);
        if (Fold(pText[k]) != Fold(pattern[i]))
            return false;
        // Only reachable when the pattern itself holds a quote: a string may not begin inside a match.
        if (pText[k] == '"' && QuoteAt(pText, k, nScanFloor))
            return false;
    }
    return true;
}

} // namespace

bool IsTagBracket(const char* text, int pos, int scanStart)
{
    return BracketAt(text, pos, scanStart);
}

bool IsQuote(const char* text, int pos, int scanStart)
{
    return QuoteAt(text, pos, scanStart);
}

namespace {

// True when the "<" right before position k (k <= nLast) may open a tag whose name begins with
// chUpper or chLower, or when the scan must stop there for another reason: the byte at k is a blank
// (the name starts later), "!" (a comment may open), "<" (that byte is the name's start and opens
// nothing), a quote, the name's first letter, or a backslash right before a quote.
[[gnu::always_inline]] inline bool MayOpen(const char* pText, int k, int nLast, char chUpper, char chLower)
{
    const char ch = pText[k];
    return ch == BLANK || ch == '!' || ch == '<' || ch == '"' || ch == chUpper || ch == chLower ||
           (ch == '\\' && k < nLast && pText[k + 1] == '"');
}

#if defined(__SSE2__)
// FindTagOpening sixteen bytes at a time, for as long as sixteen bytes and the two after them remain;
// returns where it stopped (a position to test one byte at a time, or where fewer bytes remain).
int FindTagOpeningWide(const char* pText, int nPos, int nLast, char chUpper, char chLower)
{
    const __m128i vLess = _mm_set1_epi8('<');
    const __m128i vQuote = _mm_set1_epi8('"');
    const __m128i vBlank = _mm_set1_epi8(BLANK);
    const __m128i vBang = _mm_set1_epi8('!');
    const __m128i vSlash = _mm_set1_epi8('\\');
    const __m128i vUpper = _mm_set1_epi8(chUpper);
    const __m128i vLower = _mm_set1_epi8(chLower);
    while (nLast - nPos >= VECTOR_BYTES + 1) { // the third load reaches nPos + VECTOR_BYTES + 1
        const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pText + nPos));
        const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pText + nPos + 1));
        const __m128i w2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pText + nPos + 2));
        const __m128i less = _mm_cmpeq_epi8(w0, vLess);
        const __m128i quote = _mm_cmpeq_epi8(w0, vQuote);
        if (_mm_movemask_epi8(_mm_or_si128(less, quote)) != 0) {
            const __m128i next =
                _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w1, vBlank), _mm_cmpeq_epi8(w1, vBang)),
                                          _mm_or_si128(_mm_cmpeq_epi8(w1, vLess), _mm_cmpeq_epi8(w1, vQuote))),
                             _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w1, vUpper), _mm_cmpeq_epi8(w1, vLower)),
                                          _mm_and_si128(_mm_cmpeq_epi8(w1, vSlash), _mm_cmpeq_epi8(w2, vQuote))));
            const unsigned nMask =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(quote, _mm_and_si128(less, next))));
            if (nMask)
                return nPos + std::countr_zero(nMask);
        }
        nPos += VECTOR_BYTES;
    }
    return nPos;
}
#endif

// First position in [nPos, nLast] holding a quote, or a "<" that may open a tag beginning with chUpper
// or chLower (see MayOpen; a "<" at nLast always counts); a position after nLast when there is none.
// Every "<" passed over would give a tag whose first byte fails the name, and the scan after that tag
// would go on exactly where this one does: the byte after the "<" is neither quote nor "<", and a quote
// after it is judged the same whether the scan restarts at it or not.
//
// Ordinary pages have few such brackets, and a plain search for "<" and quotes costs less there; the
// wide test of the bytes after each "<" starts only after a run of brackets passed over, which is
// what pages of escaped or foreign brackets consist of.
[[gnu::always_inline]] inline int FindTagOpening(const char* pText, int nPos, int nLast, char chUpper, char chLower)
{
    constexpr int PASSED_BEFORE_WIDE = 4;
    int nPassed = 0;
    for (;;) {
#if defined(__SSE2__)
        if (nPassed == PASSED_BEFORE_WIDE)
            nPos = FindTagOpeningWide(pText, nPos, nLast, chUpper, chLower);
#endif
        nPos = FindFirstOf(pText, nPos, nLast, '<', '"', '"');
        if (nPos >= nLast || pText[nPos] == '"' || MayOpen(pText, nPos + 1, nLast, chUpper, chLower))
            return nPos;
        nPos += 2; // the byte after the "<" is neither "<" nor a quote
        ++nPassed;
    }
}

#if defined(__SSE2__)
constexpr int STRINGS_BEFORE_BLOCKS = 1;

// The search of TagStartFrom for its "<", 64 bytes at a time while a whole block lies before nLast.
// Quotes that open or close a string are those not escaped (QuoteAt with nScanStart), paired in order,
// which is what skipping string after string does; a "<" outside every string is the result when it
// may open (see FindTagOpening) or when bFilter is off. Returns that "<", or where the byte-by-byte
// search goes on: a position outside any string, or the opening quote of the string the block ended in.
[[gnu::always_inline]] inline int FindOpeningInBlocks(const char* pText, int nPos, int nLast, int nScanStart,
                                                      bool bFilter, char chUpper, char chLower)
{
    if (nLast - nPos < BLOCK_BYTES)
        return nPos; // also where a string left open ran past nLast: nothing more is read
    std::uint64_t nEscapeIn = nPos > nScanStart && pText[nPos - 1] == '\\' ? 1 : 0;
    std::uint64_t nInside = 0; // all ones while the scan is inside a string
    int nOpen = nPos;          // the opening quote of that string
    while (nLast - nPos >= BLOCK_BYTES) {
        const BlockMasks masks = LoadBlockMasks(pText + nPos, '\\');
        const std::uint64_t nQuotes = masks.m_quotes & ~(masks.m_third << 1 | nEscapeIn);
        const std::uint64_t nString = PrefixXor(nQuotes) ^ nInside;
        for (std::uint64_t nLess = masks.m_less & ~nString; nLess != 0; nLess &= nLess - 1) {
            const int k = nPos + std::countr_zero(nLess);
            if (!bFilter || MayOpen(pText, k + 1, nLast, chUpper, chLower))
                return k;
        }
        if ((nString >> 63) != 0 && nQuotes != 0)
            nOpen = nPos + 63 - std::countl_zero(nQuotes);
        nInside = (nString >> 63) != 0 ? ~std::uint64_t{0} : 0;
        nEscapeIn = masks.m_third >> 63;
        nPos += BLOCK_BYTES;
    }
    return nInside != 0 ? nOpen : nPos;
}
#endif

// NextTagStart; with bFilter set, a "<" that cannot open a tag beginning with chUpper or chLower is
// passed over (see FindTagOpening), which gives the same first match of such a name.
int TagStartFrom(const char* text, int start, int last, bool bFilter, char chUpper, char chLower)
{
    int nPos = start;
    for (;;) {
        // The "<" is taken without the escape rule; a quote opens a string unless escaped.
        for (int nStrings = 0;; ++nStrings) {
#if defined(__SSE2__)
            if (nStrings >= STRINGS_BEFORE_BLOCKS)
                nPos = FindOpeningInBlocks(text, nPos, last, start, bFilter, chUpper, chLower);
#endif
            nPos = bFilter ? FindTagOpening(text, nPos, last, chUpper, chLower)
                           : FindFirstOf(text, nPos, last, '<', '"', '"');
            if (nPos > last || text[nPos] == '<')
                break;
            nPos = QuoteAt(text, nPos, start) ? SkipQuoted(text, nPos, last, start) : nPos + 1;
        }
        if (last - nPos < static_cast<int>(COMMENT_OPEN.size()) - 1 ||
            std::string_view(text + nPos, COMMENT_OPEN.size()) != COMMENT_OPEN)
            break;
        // The terminator search starts at the "!", so "<!-->" closes at once.
        const int nClose = MatchPatternFrom(text, nPos + 1, last, COMMENT_CLOSE, false, 0);
        if (nClose == -1)
            return -1; // an unterminated comment hides the rest of the range
        start = nClose + static_cast<int>(COMMENT_CLOSE.size());
        nPos = start;
    }
    ++nPos;
    if (nPos > last)
        return -1;
    while (text[nPos] == BLANK) {
        ++nPos;
        if (nPos > last)
            return -1;
    }
    return nPos;
}

} // namespace

int scan_detail::FindTagOpener(const char* pText, int nPos, int nLast, int nScanStart, bool& bInString, bool bFilter,
                               char chUpper, char chLower)
{
    for (int nStrings = 0;; ++nStrings) {
        if (bInString) {
            const int nClose = FindUnescaped(pText, nPos, nLast, nScanStart, '"', '"', '"');
            if (nClose > nLast)
                return nLast + 1;
            bInString = false;
            nPos = nClose + 1;
        }
#if defined(__SSE2__)
        // As in TagStartFrom: once strings have come, whole blocks with their quotes paired go faster. It
        // hands back a "<" or a position outside every string, which the search below looks at again.
        if (nStrings >= STRINGS_BEFORE_BLOCKS)
            nPos = FindOpeningInBlocks(pText, nPos, nLast, nScanStart, bFilter, chUpper, chLower);
#endif
        nPos = bFilter ? FindTagOpening(pText, nPos, nLast, chUpper, chLower)
                       : FindFirstOf(pText, nPos, nLast, '<', '"', '"');
        if (nPos > nLast)
            return nLast + 1;
        if (pText[nPos] == '<')
            return nPos;
        bInString = QuoteAt(pText, nPos, nScanStart);
        ++nPos;
    }
}

int NextTagStart(const char* text, int start, int last)
{
    return TagStartFrom(text, start, last, false, '<', '<');
}

int scan_detail::NextTagStartFor(const char* pText, int nStart, int nLast, std::string_view name)
{
    if (name.empty())
        return TagStartFrom(pText, nStart, nLast, false, '<', '<');
    const char chFirst = Fold(name[0]);
    return TagStartFrom(pText, nStart, nLast, true, chFirst, Unfold(chFirst));
}

int MatchPattern(const char* text, int start, int last, std::string_view pattern, bool nextTag)
{
    return MatchPatternFrom(text, start, last, pattern, nextTag, 0);
}

int scan_detail::MatchPatternFrom(const char* pText, int nStart, int nLast, std::string_view pattern, bool bNextTag,
                                  int nScanFloor)
{
    if (nStart == -1)
        return -1;
    if (static_cast<long long>(nStart) + static_cast<long long>(pattern.size()) - 1 > nLast)
        return -1;
    if (pattern.empty())
        return nStart;
    // Last position where the whole pattern still fits; positive pattern length keeps it <= nLast.
    const int nLastStart = nLast - static_cast<int>(pattern.size()) + 1;
    const char chFirst = Fold(pattern[0]);
    const char chFirstLower = Unfold(chFirst);
    while (nStart <= nLastStart) {
        if (QuoteAt(pText, nStart, nScanFloor)) {
            // A quoted string is passed over whole; the byte after it is tried, tag start or not.
            nStart = SkipQuoted(pText, nStart, nLast, nScanFloor);
            continue;
        }
        if (PatternAt(pText, nStart, pattern, nScanFloor))
            return nStart;
        if (bNextTag) {
            nStart = TagStartFrom(pText, nStart + 1, nLast, true, chFirst, chFirstLower);
            if (nStart == -1)
                return -1;
        } else {
            // Positions holding neither a quote nor the pattern's first letter can neither match nor
            // open a string: jump over them.
            nStart = FindFirstOf(pText, nStart + 1, nLastStart, '"', chFirst, chFirstLower);
        }
    }
    return -1;
}
