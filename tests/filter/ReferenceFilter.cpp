// Byte-at-a-time transcription of the filter, used only as the oracle of the tests and fuzz targets.
// Keep it plain: no search helpers, no skipping ahead. When the library's behaviour is meant to change,
// change this file the same way, one loop at a time.
#include "tests/filter/ReferenceFilter.h"

namespace reference {
namespace {

// Fills every blanked value byte, and is the only byte NextTagStart steps over between a '<' and a
// tag name.
constexpr char BLANK = ' ';

// Upper-cases ASCII a to z and leaves every other byte as it is, so tag, parameter and prefix
// comparisons ignore case for those letters only.
char Fold(char ch)
{
    return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
}

// MatchPattern with the position below which the quote test never looks back. The public MatchPattern
// uses 0; a tag rule uses the first position of its range.
int MatchFrom(const char* pText, int nStart, int nLast, std::string_view pattern, bool bNextTag, int nScanFloor)
{
    if (nStart == -1)
        return -1;
    const long long nLen = static_cast<long long>(pattern.size());
    for (;;) {
        // A pattern that would run past nLast ends the search: with "SRC" (length 3) and nLast 9,
        // the last start tried is 7. For an empty pattern this allows nStart up to nLast + 1,
        // which the next line returns.
        if (nStart + nLen - 1 > nLast)
            return -1;
        if (nLen == 0)
            return nStart;
        // A match never begins inside a string. From an unescaped quote the scan jumps past its
        // closing quote, or to nLast + 2 when there is none, and the bounds test above then
        // returns -1.
        if (IsQuote(pText, nStart, nScanFloor)) {
            ++nStart;
            while (nStart <= nLast && !IsQuote(pText, nStart, nScanFloor))
                ++nStart;
            ++nStart;
            continue;
        }
        bool bMatch = true;
        for (long long i = 0; i < nLen; ++i) {
            const int k = nStart + static_cast<int>(i);
            // A window holding an unescaped quote is rejected even when its letters fold equal, so
            // a pattern cannot span the edge of a string.
            if (Fold(pText[k]) != Fold(pattern[i]) || IsQuote(pText, k, nScanFloor)) {
                bMatch = false;
                break;
            }
        }
        if (bMatch)
            return nStart;
        // In tag mode only the positions NextTagStart yields are tried. A name is therefore found
        // only right after a bracket and its blanks, or at the position the caller started from.
        if (bNextTag) {
            nStart = NextTagStart(pText, nStart + 1, nLast);
            if (nStart == -1)
                return -1;
        } else {
            ++nStart;
        }
    }
}

} // namespace

// At nScanStart the byte before is never read, so a bracket at the start of a scan counts even
// after a backslash, for example a chunk starting with ">" after one ending in "\".
bool IsTagBracket(const char* pText, int nPos, int nScanStart)
{
    return (pText[nPos] == '<' || pText[nPos] == '>') && (nPos == nScanStart || pText[nPos - 1] != '\\');
}

bool IsQuote(const char* pText, int nPos, int nScanStart)
{
    return pText[nPos] == '"' && (nPos == nScanStart || pText[nPos - 1] != '\\');
}

// Returns the first non-blank byte after the next '<' outside strings and comments, or -1 when
// there is none; from 0 on "<   IMG" it returns 4. Here any '<' counts, escaped or not.
int NextTagStart(const char* pText, int nStart, int nLast)
{
    int nPos = nStart;
    for (;;) {
        while (nPos <= nLast && pText[nPos] != '<') {
            if (IsQuote(pText, nPos, nStart)) {
                ++nPos;
                while (nPos <= nLast && !IsQuote(pText, nPos, nStart))
                    ++nPos;
                ++nPos;
            } else {
                ++nPos;
            }
        }
        // A '<' that opens "<!--" is not a tag: the scan resumes after the next "-->", and an
        // unclosed comment gives -1.
        if (nPos + 3 <= nLast && pText[nPos] == '<' && pText[nPos + 1] == '!' && pText[nPos + 2] == '-' &&
            pText[nPos + 3] == '-') {
            // MatchPattern skips quoted strings, so a "-->" inside quotes within the comment does
            // not end it.
            const int nEnd = MatchPattern(pText, nPos + 1, nLast, "-->", false);
            if (nEnd == -1)
                return -1;
            nStart = nEnd + 3;
            nPos = nStart;
            continue;
        }
        break;
    }
    ++nPos;
    if (nPos > nLast)
        return -1;
    // Running out of range while skipping blanks gives -1, the same as a '<' at nLast.
    while (pText[nPos] == BLANK) {
        ++nPos;
        if (nPos > nLast)
            return -1;
    }
    return nPos;
}

int MatchPattern(const char* pText, int nStart, int nLast, std::string_view pattern, bool bNextTag)
{
    return MatchFrom(pText, nStart, nLast, pattern, bNextTag, 0);
}

// Blanks the contents of the first quoted string at or after nStart when prefix is absent or folds
// equal to the value's first bytes, and returns the position after its closing quote. With no
// opening quote, or with a string left open to nLast, it returns nLast + 1; an open string is
// still blanked to nLast.
int BlankQuotedValue(char* pText, int nStart, int nLast, std::optional<std::string_view> prefix)
{
    int nPos = nStart;
    while (nPos <= nLast && !IsQuote(pText, nPos, nStart))
        ++nPos;
    if (nPos > nLast)
        return nLast + 1;
    const int nValue = nPos + 1;
    bool bBlank = true;
    if (prefix) {
        // A prefix that runs past the range counts as not matching.
        if (static_cast<long long>(nValue) + static_cast<long long>(prefix->size()) - 1 > nLast) {
            bBlank = false;
        } else {
            for (size_t i = 0; i < prefix->size(); ++i) {
                if (Fold(pText[nValue + static_cast<int>(i)]) != Fold((*prefix)[i])) {
                    bBlank = false;
                    break;
                }
            }
        }
    }
    nPos = nValue;
    while (nPos <= nLast && !IsQuote(pText, nPos, nStart)) {
        if (bBlank) {
            const char ch = pText[nPos];
            pText[nPos] = BLANK;
            // Blanking only the backslash would let IsQuote take the escaped quote after it for
            // the closing one. Blanking both keeps a value like a\"b" blanked through to its real
            // closing quote, and the nLast test keeps the write inside the range.
            if (ch == '\\' && nPos != nLast)
                pText[nPos + 1] = BLANK;
        }
        ++nPos;
    }
    return nPos <= nLast ? nPos + 1 : nLast + 1;
}

// Applies one rule to the range from nFirst through nFirst + nCount - 1. For each tag whose name
// matches, it blanks the quoted value after param, or every quoted value in the tag when there is
// no param, then resumes at the next tag after what it handled.
void ApplyTagRule(char* pText, int nFirst, int nCount, std::string_view tag, std::optional<std::string_view> param,
                  std::optional<std::string_view> prefix)
{
    if (nCount <= 0)
        return;
    const int nLast = nFirst + nCount - 1;
    // A range that does not open with a bracket has its first byte tried as a tag name, so a carry
    // beginning "IMG SRC" is filtered as the rest of a cut tag.
    const int nBegin = IsTagBracket(pText, nFirst, nFirst) ? NextTagStart(pText, nFirst, nLast) : nFirst;
    int c = MatchFrom(pText, nBegin, nLast, tag, true, nFirst);
    while (c != -1) {
        int nPos = c + 1;
        // Quoted strings are stepped over, so a '>' inside a value such as ALT="a > b" does not
        // end the tag.
        while (nPos <= nLast && !IsTagBracket(pText, nPos, c)) {
            if (IsQuote(pText, nPos, c)) {
                ++nPos;
                while (nPos <= nLast && !IsQuote(pText, nPos, c))
                    ++nPos;
                ++nPos;
            } else {
                ++nPos;
            }
        }
        const int b = nPos;
        // b may be nLast + 1 for a tag left open; x clamps it, so such a tag is searched and
        // blanked up to nLast.
        const int x = b <= nLast ? b : nLast;
        int nResume;
        if (param) {
            const int e = MatchFrom(pText, c, x, *param, false, nFirst);
            // When param is missing from the tag, scanning resumes after its bracket; otherwise it
            // resumes after the value's closing quote, which may lie past b.
            nResume = e == -1 ? b + 1 : BlankQuotedValue(pText, e, x, prefix);
        } else {
            int p = c;
            // Each call returns a position past c, so this loop always advances and ends.
            while (p < b && p <= nLast)
                p = BlankQuotedValue(pText, p, x, std::nullopt);
            nResume = p;
        }
        const int nNext = NextTagStart(pText, nResume, nLast);
        c = MatchFrom(pText, nNext, nLast, tag, true, nFirst);
    }
}

// On the first call for a chunk, the bytes before the chunk's first tag bracket are added to the
// held bytes in pCarry, and the bytes after its last bracket are held back in filterCarry. Every
// call then applies its rule to the chunk's middle and to pCarry as two separate ranges. Example:
// held "IMG SR" with chunk C="a.gif"><B> gives carry IMG SRC="a.gif", nOffset 9 and middle "><B>".
void FilterChunk(char* pChunk, int& nOffset, int& nLength, char* pCarry, int& nCarryLength, bool& bFirstCall,
                 std::string_view tag, std::optional<std::string_view> param, std::optional<std::string_view> prefix,
                 FilterCarry& filterCarry)
{
    if (bFirstCall) {
        nOffset = 0;
        if (filterCarry.m_nLength > 0) {
            for (int i = 0; i < filterCarry.m_nLength; ++i)
                pCarry[i] = filterCarry.m_bytes[i];
            nCarryLength = filterCarry.m_nLength;
            // A bracket at index 0 counts whatever the previous chunk ended with. When nothing is
            // held there is no head, and the chunk keeps its leading text.
            while (nLength > 0 && !IsTagBracket(pChunk, nOffset, 0)) {
                pCarry[nCarryLength++] = pChunk[nOffset];
                ++nOffset;
                --nLength;
            }
            filterCarry.m_nLength = 0;
        } else {
            nCarryLength = 0;
        }
        // Tail bytes are taken from the end and each is put in front, so filterCarry keeps them in
        // text order. A chunk with no bracket and nothing held goes to filterCarry whole.
        while (nLength > 0 && !IsTagBracket(pChunk, nOffset + nLength - 1, nOffset)) {
            // In front of the bytes already held: shift them up by one.
            for (int i = filterCarry.m_nLength; i > 0; --i)
                filterCarry.m_bytes[i] = filterCarry.m_bytes[i - 1];
            filterCarry.m_bytes[0] = pChunk[nOffset + nLength - 1];
            ++filterCarry.m_nLength;
            --nLength;
        }
        // Later rules for the same chunk then see the same ranges and move nothing.
        bFirstCall = false;
    }
    // The two ranges are filtered separately, so a lone quote in one cannot hide tags in the
    // other.
    ApplyTagRule(pChunk, nOffset, nLength, tag, param, prefix);
    ApplyTagRule(pCarry, 0, nCarryLength, tag, param, prefix);
}

int FilterChunkRules(char* pChunk, int& nOffset, int& nLength, char* pCarry, int& nCarryLength,
                     std::span<const TagRuleView> rules, FilterCarry& filterCarry)
{
    bool bFirstCall = true;
    // bFirstCall is fresh on every call, so only the first rule cuts. With no rules nothing is
    // cut, and nOffset, nLength, nCarryLength and filterCarry keep the caller's values.
    for (const TagRuleView& rule : rules)
        reference::FilterChunk(pChunk, nOffset, nLength, pCarry, nCarryLength, bFirstCall, rule.tag, rule.param,
                               rule.prefix, filterCarry);
    return 0;
}

} // namespace reference
