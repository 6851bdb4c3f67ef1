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
// tests check against a plain reference walk.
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

int NextTagStart(const char* text, int start, int last)
{
    int nPos = start;
    for (;;) {
        // The "<" is taken without the escape rule; a quote opens a string unless escaped.
        for (;;) {
            nPos = FindFirstOf(text, nPos, last, '<', '"', '"');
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
            nStart = NextTagStart(pText, nStart + 1, nLast);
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
