// One tag rule over one range of a response, in place. The rule finds tags by the beginning of their
// name (an empty tag finds every tag, "A" finds ABBR too), takes a tag to its first unescaped "<" or
// ">" outside quoted strings (so a "<" closes a tag as well as a ">"), and inside it overwrites quoted
// values with blanks: every quoted value, or with an attribute only the first quoted value after the
// first place its name appears (inside a longer name too), and with a prefix only a value that begins
// with it. The buffer keeps its length; quotes, names and brackets stay.
//
// Blanking happens while the scan goes on, so a later quote test sees the blanks already written: a
// blanked backslash no longer escapes the quote after it. Where the scan resumes after a tag (right
// after the value handled, at the closing bracket, or after the tag) decides whether a tag that begins
// at a "<" closing the previous one is seen; those positions are kept exactly, as pages rely on them.
//
// Nothing outside [first, first+count-1] is read or written. In particular the quote test at the
// range's first position does not look at the byte before it, and a prefix is compared only with bytes
// of its range (see BlankQuotedValue).
#include "filter/TagFilter.h"

#include "filter/Scan.h"
#include "filter/ScanDetail.h"

#include <algorithm>
#include <cstring>

using namespace scan_detail;

namespace {

// True when the value starting at nValue begins with the prefix. A value cut by the end of the range
// before as many bytes as the prefix has does not count as beginning with it, even when the bytes that
// are there agree: the filter blanks only what it has seen to match, and never reads past its range.
bool ValueHasPrefix(const char* pText, int nValue, int nLast, std::string_view prefix)
{
    if (static_cast<long long>(nValue) + static_cast<long long>(prefix.size()) - 1 > nLast)
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (Fold(pText[nValue + static_cast<int>(i)]) != Fold(prefix[i]))
            return false;
    }
    return true;
}

// Position of the tag's closing bracket, scanning from c + 1 with c as scan start and passing over
// quoted strings; a position after nLast when the tag is not closed within the range.
int FindTagEnd(const char* pText, int c, int nLast)
{
    int nPos = c + 1;
    for (;;) {
        nPos = FindUnescaped(pText, nPos, nLast, c, '<', '>', '"');
        if (nPos > nLast || pText[nPos] != '"')
            return nPos;
        nPos = SkipQuoted(pText, nPos, nLast, c);
    }
}

} // namespace

int BlankQuotedValue(char* text, int start, int last, std::optional<std::string_view> prefix)
{
    const int nOpen = FindUnescaped(text, start, last, start, '"', '"', '"');
    if (nOpen > last)
        return last + 1;
    const int nValue = nOpen + 1;
    int nPos = nValue;
    if (prefix && !ValueHasPrefix(text, nValue, last, *prefix)) {
        // Passed over: the original bytes decide where the value closes.
        nPos = FindUnescaped(text, nPos, last, start, '"', '"', '"');
        return nPos > last ? last + 1 : nPos + 1;
    }
    // Blanked: a backslash takes the byte after it along, so an escaped quote never closes the value.
    // Every quote the search stops at then follows a blank or the opening quote, and closes it.
    for (;;) {
        const int nStop = FindFirstOf(text, nPos, last, '"', '\\', '\\');
        std::memset(text + nPos, BLANK, static_cast<size_t>(std::min(nStop, last + 1) - nPos));
        if (nStop > last)
            return last + 1;
        if (text[nStop] == '\\') {
            text[nStop] = BLANK;
            if (nStop == last)
                return last + 1;
            text[nStop + 1] = BLANK;
            nPos = nStop + 2;
        } else if (QuoteAt(text, nStop, start)) {
            return nStop + 1;
        } else {
            nPos = nStop + 1; // unreachable by the reasoning above; kept so the loop always advances
        }
    }
}

void ApplyTagRule(char* text, int first, int count, std::string_view tag, std::optional<std::string_view> param,
                  std::optional<std::string_view> prefix)
{
    if (count <= 0)
        return;
    const int nLast = first + count - 1;
    // A tag can only be found where its name's bytes stand. Most rules name tags that a given chunk
    // does not hold, and this check costs a fraction of the scan it saves.
    if (tag.size() >= 2 && !ContainsFolded(text, first, nLast, tag))
        return;
    // A range that does not begin with a bracket may begin with the name of a tag whose "<" came before.
    const int nBegin = BracketAt(text, first, first) ? NextTagStart(text, first, nLast) : first;
    int c = MatchPatternFrom(text, nBegin, nLast, tag, true, first);
    while (c != -1) {
        const int b = FindTagEnd(text, c, nLast);
        const int x = std::min(b, nLast); // the tag's last position within the range
        int nResume;
        if (param) {
            const int e = MatchPatternFrom(text, c, x, *param, false, first);
            nResume = e == -1 ? b + 1 : BlankQuotedValue(text, e, x, prefix);
        } else {
            int p = c;
            while (p < b && p <= nLast)
                p = BlankQuotedValue(text, p, x, std::nullopt);
            nResume = p;
        }
        c = MatchPatternFrom(text, NextTagStartFor(text, nResume, nLast, tag), nLast, tag, true, first);
    }
}
