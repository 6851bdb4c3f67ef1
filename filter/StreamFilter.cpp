// One tag rule's walk (ApplyTagRule, TagFilter.cpp) written as a machine that stops where it needs a
// byte that has not come yet and goes on from there when it comes, and the rules' walks one after
// another over a response that arrives in pieces.
//
// ApplyTagRule finds a tag's closing bracket before it looks inside the tag, which would need the whole
// tag at once. Here the search for the bracket runs alongside the search for the attribute and the
// value, a byte at a time and only as far as they need it: a position is inside the tag exactly when
// the bracket search has passed every position before it without finding one. It reads the bytes as
// they were before the tag's own writes (it keeps the byte before its cursor), since ApplyTagRule found
// the bracket before writing. Each step of every search is the one ApplyTagRule takes, and each test of
// "the range's last position" becomes "the response has ended" once Finish says so: until then the
// walk waits. So the bytes equal ApplyTagRule's over the whole response, whatever the cuts were.
//
// A walk can still write a position only from its cursor on (a value is blanked at or after the byte
// the walk stands on), so the positions before it are decided; the next rule may read them, and once
// every rule has passed a byte it goes to the browser. The only bytes a walk waits on are those a test
// still has to see: a tag name, an attribute or a prefix (their length), "<!--" (four bytes), and the
// byte under the cursor. The hold therefore never exceeds the rules' fields plus a few bytes each.
//
// The rules apply one after another as in ApplyTagRules: a rule reads only bytes every rule before it
// has decided, so it sees their blanks, and ApplyTagRules gives the bytes of the rules one after another.
//
// Stepping a byte at a time is what makes that exact for any cut, but it is slow (20 rules took 58 M
// instructions per 0.5 MB article page in 1 KiB receives, eleven times the plain mode's slices). So it is
// only the fallback: over the bytes of the receive in hand, a tag whose closing bracket is among them is
// handled by ApplyTagRule's own code, whose tests against the range's last byte are then tests against
// the bracket; the search for the next tag and for a comment's end use the range's searches, stopping a
// few bytes short of the end so that every look ahead they make falls on bytes that have come; and the
// rules share one look at each window of those bytes (WindowMasks). With that the same page takes
// 12.5 M, and 7.4 M in 16 KiB receives (callgrind, bench/filter/instructions.sh; the slices take 5.4 M).
// What the rules still do each on their own is the rest of the gap: the tags they find, comments, and
// the few bytes at each receive's end and in the hold.
#include "filter/StreamFilter.h"

#include "filter/ScanDetail.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

using namespace scan_detail;

namespace {

enum Phase : unsigned char
{
    START,         // the range's first byte: a bracket starts NextTagStart, anything else is tried as a name
    TRY,           // MatchPattern for the tag name at m_nPos
    TRY_STRING,    // MatchPattern passing over a quoted string; m_nPos looks for its closing quote
    NEXT_TAG,      // NextTagStart from m_nScan, at m_nPos (m_bInString)
    COMMENT_CHECK, // a "<" at m_nPos outside strings: "<!--" opens a comment
    AFTER_BRACKET, // the first non-blank after the "<" is the next name to try
    COMMENT,       // the search for "-->" at m_nPos
    COMMENT_STRING,
    TAG_BEGIN, // a tag found at m_nTag
    PARAM,     // the attribute's search at m_nPos
    PARAM_STRING,
    OPEN,        // a value's opening quote, searched from m_nPos with m_nScan as scan start
    PREFIX,      // the value begins at m_nPos: does it begin with the prefix?
    VALUE,       // the value's bytes at m_nPos, blanked or passed over
    AFTER_VALUE, // no attribute: another value of the same tag from m_nPos, or the walk goes on
    DONE,        // the walk has ended: it writes nothing more
};

enum class Within
{
    Yes,
    No,
    Wait,
};

// The response's bytes a walk may look at: the hold, then the range just fed.
struct Text
{
    char* pHold;
    long long nHoldBase;
    long long nHoldEnd;
    char* pRange;

    char& At(long long k) const { return k < nHoldEnd ? pHold[k - nHoldBase] : pRange[k - nHoldEnd]; }
    // The bytes from k on that lie one after another in memory, up to nAvail.
    const char* Run(long long k, long long nAvail, long long& nCount) const
    {
        if (k < nHoldEnd) {
            nCount = std::min(nHoldEnd, nAvail) - k;
            return pHold + (k - nHoldBase);
        }
        nCount = nAvail - k;
        return pRange + (k - nHoldEnd);
    }
};

// The rules' searches for their next tag share one look at the bytes. The range just fed is taken a
// window at a time: every rule runs to the window's end before the next window, which changes nothing,
// since a rule reads only bytes the rules before it have decided, whatever bytes have come. Over a
// window, once for all rules: where its "<" stand, the parity of its quotes, and which kinds of byte
// follow a "<" in each 64 bytes.
//
// The parity counts the quotes the walks count: those not right after a backslash. A rule pairs them as
// the parity does, up to which side it starts on, which its own state at its cursor tells; the "<" it
// stops at are taken without the escape rule, as NextTagStart takes them. Writes leave the masks true
// but in two ways. A "<" may be blanked, which the rule sees when it checks the byte; a byte after a "<"
// is blanked only with the "<" itself or after a quote. And a quote after a backslash becomes one the
// walks count when that backslash is blanked without it, which only a backslash before it can do (it
// takes the byte after it along): from the first backslash, backslash, quote of a window on, the rules
// search on their own. Blanking never removes a counted quote: the blanks stop at quotes and
// backslashes, and a backslash takes along only a quote that was not counted.
constexpr int WINDOW_WORDS = 64;
constexpr int WINDOW_BYTES = WINDOW_WORDS * BLOCK_BYTES;
constexpr int OTHER_FIRST_BYTE = 26; // a byte after "<" that no tag search may pass over (MayOpen, Scan.cpp)
constexpr int NO_LETTER = 27;        // any other byte that is no letter
constexpr std::uint32_t EVERY_SLOT = ~std::uint32_t{0};

int SlotOf(char ch)
{
    const char chFolded = Fold(ch);
    if (chFolded >= 'A' && chFolded <= 'Z')
        return chFolded - 'A';
    return ch == BLANK || ch == '!' || ch == '<' || ch == '"' || ch == '\\' ? OTHER_FIRST_BYTE : NO_LETTER;
}

// The kinds of byte after a "<" at which a rule's search must stop: those that may begin its name and
// those that stop every search. A rule with no name stops at every "<".
std::uint32_t RuleSlots(std::string_view tag)
{
    if (tag.empty())
        return EVERY_SLOT;
    const int nSlot = SlotOf(tag[0]);
    const std::uint32_t nOwn = nSlot == OTHER_FIRST_BYTE ? 0 : std::uint32_t{1} << nSlot;
    return nOwn | std::uint32_t{1} << OTHER_FIRST_BYTE | (nSlot < OTHER_FIRST_BYTE ? 0 : std::uint32_t{1} << NO_LETTER);
}

struct WindowMasks
{
    const char* m_pBytes = nullptr; // the range just fed; the window is m_pBytes[m_nBase .. m_nBase + m_nCount)
    int m_nBase = 0;
    int m_nCount = 0;
    int m_nCleanLast = -1;                    // the masks hold for every rule up to here: nothing escaped before
    std::uint64_t m_less[WINDOW_WORDS];       // "<"
    std::uint64_t m_parity[WINDOW_WORDS];     // bit i: the quotes up to and with byte i are odd in number
    std::uint64_t m_slotWords[NO_LETTER + 1]; // bit w: a "<" in the 64 bytes w is followed by a byte of the slot

    void Load(const char* pBytes, int nBase, int nCount)
    {
        m_pBytes = pBytes;
        m_nBase = nBase;
        m_nCount = nCount;
        m_nCleanLast = nBase + nCount - 1;
        std::uint64_t nSlashesBefore = 0; // the backslashes of the 64 bytes before, for the pairs across
        std::uint64_t nCarry = 0;
        std::uint64_t nEscapeIn = nBase > 0 && pBytes[nBase - 1] == '\\' ? 1 : 0;
        std::fill(std::begin(m_slotWords), std::end(m_slotWords), 0);
        for (int w = 0; w * BLOCK_BYTES < nCount; ++w) {
            const int nAt = nBase + w * BLOCK_BYTES;
            const int nIn = std::min(BLOCK_BYTES, nCount - w * BLOCK_BYTES);
            const BlockMasks masks =
                nIn == BLOCK_BYTES ? LoadBlockMasks(pBytes + nAt, '\\') : LoadShortBlockMasks(pBytes + nAt, nIn, '\\');
            m_less[w] = masks.m_less;
            m_parity[w] = PrefixXor(masks.m_quotes & ~(masks.m_third << 1 | nEscapeIn)) ^ nCarry;
            nEscapeIn = masks.m_third >> 63;
            nCarry = (m_parity[w] >> 63) != 0 ? ~std::uint64_t{0} : 0;
            const std::uint64_t nSlashes = masks.m_third;
            const std::uint64_t nAfterPair =
                masks.m_quotes & (nSlashes << 1 | nSlashesBefore >> 63) & (nSlashes << 2 | nSlashesBefore >> 62);
            if (nAfterPair != 0 && m_nCleanLast == nBase + nCount - 1)
                m_nCleanLast = nAt + std::countr_zero(nAfterPair) - 1;
            nSlashesBefore = nSlashes;
            const std::uint64_t nWord = std::uint64_t{1} << w;
            // A "<" before a backslash that no quote follows, where both bytes after it lie in the 64: the
            // backslash as a name's first byte is no letter, and it stops no search.
            const int nSure = nIn - 2;
            const std::uint64_t nLone = nSure <= 0 ? 0
                                                   : masks.m_less & nSlashes >> 1 & ~(masks.m_quotes >> 2) &
                                                         (~std::uint64_t{0} >> (BLOCK_BYTES - nSure));
            if (nLone != 0)
                m_slotWords[NO_LETTER] |= nWord;
            for (std::uint64_t nLess = masks.m_less & ~nLone; nLess != 0; nLess &= nLess - 1) {
                const int k = nAt + std::countr_zero(nLess) + 1;
                if (k < nBase + nCount) {
                    // A backslash stops a search only before a quote; as the first byte of a name it is no letter.
                    const bool bLoneBackslash = pBytes[k] == '\\' && k + 1 < nBase + nCount && pBytes[k + 1] != '"';
                    m_slotWords[bLoneBackslash ? NO_LETTER : SlotOf(pBytes[k])] |= nWord;
                } else { // the byte after it has not come: every rule looks
                    for (std::uint64_t& nSlotWords : m_slotWords)
                        nSlotWords |= nWord;
                }
            }
        }
    }

    bool Parity(int k) const // k in the window
    {
        const int i = k - m_nBase;
        return ((m_parity[i / BLOCK_BYTES] >> (i % BLOCK_BYTES)) & 1) != 0;
    }

    // True when the name cannot begin at k: a byte of it up to nAvailLast differs.
    bool NameFails(int k, int nAvailLast, std::string_view name) const
    {
        for (size_t i = 0; i < name.size() && k + static_cast<int>(i) <= nAvailLast; ++i) {
            if (Fold(m_pBytes[k + static_cast<int>(i)]) != Fold(name[i]))
                return true;
        }
        return false;
    }

    // From k (after the window's first byte) to nLast (two bytes before nAvailLast at most), both in the
    // window, inside a string at k when
    // bInString: the first "<" outside strings where the rule's walk would try its name (the byte after
    // it of nSlots, and with a letter, the name not failing on the bytes up to nAvailLast), or nLast + 1
    // with bInString telling whether nLast + 1 lies inside a string. A "<" followed by a letter the name
    // fails at is passed over as one followed by a byte no name of the rule begins with.
    int FindOpener(int k, int nLast, int nAvailLast, bool& bInString, std::uint32_t nSlots, std::string_view tag) const
    {
        // Outside strings, for this rule, is where the parity after the byte before differs from
        // bInString's side in the same way as at k.
        const std::uint64_t nFlip = Parity(k - 1) != bInString ? ~std::uint64_t{0} : 0;
        const int nFromWord = (k - m_nBase) / BLOCK_BYTES;
        const int nLastWord = (nLast - m_nBase) / BLOCK_BYTES;
        std::uint64_t nWords = 0;
        for (std::uint32_t nLeft = nSlots & ((std::uint32_t{1} << (NO_LETTER + 1)) - 1); nLeft != 0; nLeft &= nLeft - 1)
            nWords |= m_slotWords[std::countr_zero(nLeft)];
        nWords &= (~std::uint64_t{0} << nFromWord) & (~std::uint64_t{0} >> (WINDOW_WORDS - 1 - nLastWord));
        for (; nWords != 0; nWords &= nWords - 1) {
            const int w = std::countr_zero(nWords);
            std::uint64_t nLess = m_less[w] & (m_parity[w] ^ ~nFlip);
            const int nAt = m_nBase + w * BLOCK_BYTES;
            if (w == nFromWord)
                nLess &= ~std::uint64_t{0} << ((k - m_nBase) % BLOCK_BYTES);
            if (w == nLastWord)
                nLess &= ~std::uint64_t{0} >> (BLOCK_BYTES - 1 - (nLast - m_nBase) % BLOCK_BYTES);
            for (; nLess != 0; nLess &= nLess - 1) {
                const int j = nAt + std::countr_zero(nLess);
                const int nSlot = SlotOf(m_pBytes[j + 1]);
                // A backslash stops the search only before a quote (MayOpen), unless the name begins with one.
                const bool bLoneBackslash =
                    m_pBytes[j + 1] == '\\' && m_pBytes[j + 2] != '"' && !tag.empty() && tag[0] != '\\';
                if (((std::uint32_t{1} << nSlot) & nSlots) != 0 && !bLoneBackslash &&
                    !(nSlot < OTHER_FIRST_BYTE && !tag.empty() && NameFails(j + 1, nAvailLast, tag))) {
                    bInString = false;
                    return j;
                }
            }
        }
        bInString = Parity(nLast) != (nFlip != 0);
        return nLast + 1;
    }
};

class CWalk
{
public:
    CWalk(TagWalkState& state, const TagRuleView& rule, const Text& text, long long nAvail, bool bEnded,
          const WindowMasks* pWindow)
        : s(state), m_rule(rule), m_text(text), m_nAvail(nAvail), m_bEnded(bEnded), m_pWindow(pWindow)
    {}

    // Runs until the walk needs a byte at or after nAvail (or ends); returns its first undecided position.
    long long Run();

private:
    bool Have(long long k) const { return k < m_nAvail; }
    char At(long long k) const { return m_text.At(k); }
    bool QuoteAt(long long k, long long nScanStart) const
    {
        return At(k) == '"' && (k == nScanStart || At(k - 1) != '\\');
    }
    bool PatternAt(long long n, std::string_view pattern) const
    {
        for (size_t i = 0; i < pattern.size(); ++i) {
            const long long k = n + static_cast<long long>(i);
            if (Fold(At(k)) != Fold(pattern[i]) || QuoteAt(k, s.m_nFirst))
                return false;
        }
        return true;
    }
    // The first position in [k, nAvail) holding a, b or c, or nAvail.
    long long FindAny(long long k, char a, char b, char c) const
    {
        while (k < m_nAvail) {
            long long nCount = 0;
            const char* p = m_text.Run(k, m_nAvail, nCount);
            const int nLast = static_cast<int>(std::min<long long>(nCount, 1 << 30)) - 1;
            const int nHit = FindFirstOf(p, 0, nLast, a, b, c);
            if (nHit <= nLast)
                return k + nHit;
            k += nLast + 1;
        }
        return m_nAvail;
    }
    // The closing quote of a string whose bytes are searched from k (the scan began before k), or nAvail.
    long long FindClosingQuote(long long k) const
    {
        for (;; ++k) {
            k = FindAny(k, '"', '"', '"');
            if (k >= m_nAvail || At(k - 1) != '\\')
                return k;
        }
    }

    // The fast paths read the range just fed as one block: position k is pRange[k - nHoldEnd]. They run
    // only from a position after the range's first, so that the byte looked back at is in the block too.
    bool InBlock(long long k) const { return k > m_text.nHoldEnd; }
    int Local(long long k) const { return static_cast<int>(k - m_text.nHoldEnd); }
    // A scan start before the block is never a position the block's searches reach.
    int LocalScanStart(long long k) const { return k >= m_text.nHoldEnd ? Local(k) : -1; }
    // A "<" at k that the walk would pass over: the byte after it can begin neither the rule's name nor a
    // comment, a string, a run of blanks or another tag (MayOpen, Scan.cpp), so the search may go on two
    // bytes later as if the walk had tried the name there. Mostly what the bytes held at a receive's
    // start get, where the later rules of many stand.
    bool PassesOver(long long k) const
    {
        if (m_rule.tag.empty() || !Have(k + 2))
            return false;
        const char ch = At(k + 1);
        return !(ch == BLANK || ch == '!' || ch == '<' || ch == '"' || Fold(ch) == Fold(m_rule.tag[0]) ||
                 (ch == '\\' && At(k + 2) == '"'));
    }
    bool FindOpenerFast();
    int SearchAlone(const char* pBlock, int nPos, int nLast, int nScanStart, bool& bInString) const;
    bool ApplyWholeTag();
    bool SkipCommentFast();

    // False while the byte it needs has not come. The result waits in the state.
    bool Suspend() const { return !m_bEnded; }
    void Go(Phase phase, long long nPos)
    {
        s.m_phase = phase;
        s.m_nPos = nPos;
    }
    void NextTagFrom(long long nStart)
    {
        s.m_nScan = nStart;
        s.m_bInString = false;
        Go(NEXT_TAG, nStart);
    }
    // The bracket search has looked at every position up to k (or found the bracket, or run out).
    void SeeTagEnd(long long k);
    // k <= x, where x is the tag's last position: its bracket or the range's last byte.
    Within InsideTag(long long k);
    // x + 1, once InsideTag has said No.
    long long AfterTag() const { return s.m_bTagEndFound ? s.m_nTagEnd + 1 : m_nAvail; }
    void ValueDone(long long nResume)
    {
        if (m_rule.param)
            NextTagFrom(nResume);
        else
            Go(AFTER_VALUE, nResume);
    }
    long long Frontier() const;

    TagWalkState& s;
    const TagRuleView& m_rule;
    const Text& m_text;
    const long long m_nAvail;
    const bool m_bEnded;
    const WindowMasks* const m_pWindow; // null, or the window that nAvail ends
};

// NEXT_TAG over the block with the range's search, as far as every "<" it finds has the bytes after it
// that COMMENT_CHECK and the name test look at. A "<" that cannot open a tag of this rule (FindTagOpening
// in Scan.cpp) is passed over as the walk would pass it: the name fails at the byte after it, which is
// neither quote nor "<" nor an escape of the quote after it, and the walk goes on from the byte after
// that. True when it found a "<" (the walk is then at COMMENT_CHECK); otherwise the cursor has moved on
// and the byte-by-byte search takes over near the end of the bytes.
// FindTagOpener for this rule over a block, up to nLast (two bytes before the bytes' end at most). Its
// test of the bytes after a "<" cannot see past nLast, so a "<" at nLast - 1 followed by a backslash
// and a quote, where the walk must stop (it starts its next search at that quote, which then opens a
// string), is passed over there and stopped at here.
int CWalk::SearchAlone(const char* pBlock, int nPos, int nLast, int nScanStart, bool& bInString) const
{
    const std::string_view tag = m_rule.tag;
    const char chFirst = tag.empty() ? '<' : Fold(tag[0]);
    const int k = FindTagOpener(pBlock, nPos, nLast, nScanStart, bInString, !tag.empty(), chFirst, Unfold(chFirst));
    if (k > nLast && !bInString && nLast - 1 >= nPos && pBlock[nLast - 1] == '<' && pBlock[nLast] == '\\' &&
        pBlock[nLast + 1] == '"')
        return nLast - 1;
    return k;
}

bool CWalk::FindOpenerFast()
{
    const long long nSafe = m_nAvail - 4; // "<!--" and MayOpen's look at the two bytes after a "<"
    const std::string_view tag = m_rule.tag;
    if (!InBlock(s.m_nPos) || s.m_nPos > nSafe)
        return false;
    // The rule searches alone up to the window's first byte, with the window's masks up to its first
    // escape, and alone again after it.
    const int nWindowBase = m_pWindow != nullptr ? m_pWindow->m_nBase : 0;
    const int nCleanLast = m_pWindow != nullptr ? m_pWindow->m_nCleanLast : -1;
    while (s.m_nPos <= nSafe) {
        const int nPos = Local(s.m_nPos);
        bool bInString = s.m_bInString;
        int nLast = Local(nSafe);
        int k = 0;
        // The quote at a scan start counts even after a backslash, which the parity does not know.
        const bool bScanStartQuote = s.m_nScan == s.m_nPos && m_text.pRange[nPos] == '"';
        if (nPos > nWindowBase && nPos <= nCleanLast && !bScanStartQuote) {
            nLast = std::min(nLast, nCleanLast);
            k = m_pWindow->FindOpener(nPos, nLast, Local(m_nAvail - 1), bInString, RuleSlots(tag), tag);
            // A "<" blanked since the window was looked at is no tag start: the rule searches alone from
            // its cursor, which has not moved.
            if (k <= nLast && m_text.pRange[k] != '<') {
                nLast = Local(nSafe);
                bInString = s.m_bInString;
                k = SearchAlone(m_text.pRange, nPos, nLast, LocalScanStart(s.m_nScan), bInString);
            }
        } else {
            if (nPos <= nWindowBase)
                nLast = std::min(nLast, nWindowBase);
            k = SearchAlone(m_text.pRange, nPos, nLast, LocalScanStart(s.m_nScan), bInString);
        }
        s.m_bInString = bInString;
        if (k <= nLast) {
            Go(COMMENT_CHECK, m_text.nHoldEnd + k);
            return true;
        }
        s.m_nPos = m_text.nHoldEnd + k;
    }
    return false;
}

// TAG_BEGIN for a tag whose closing bracket has come: ApplyTagRule's own handling of it over the block.
// Every test against "the range's last position" inside it is against the bracket, which lies before
// the bytes' end, so it gives what it gives over the whole response. True when done (the walk then
// looks for the next tag from where ApplyTagRule resumes); false leaves the tag to the byte-by-byte walk.
bool CWalk::ApplyWholeTag()
{
    const long long c = s.m_nTag;
    if (!InBlock(c) && !(c == m_text.nHoldEnd && c == s.m_nFirst))
        return false;
    const int nLast = Local(m_nAvail - 1);
    const int b = FindTagEnd(m_text.pRange, Local(c), nLast);
    if (b > nLast)
        return false;
    const int nResume = ApplyAt(m_text.pRange, LocalScanStart(s.m_nFirst), Local(c), b, nLast, m_rule);
    NextTagFrom(m_text.nHoldEnd + nResume);
    return true;
}

// COMMENT over the block, while "-->" fits before the bytes' end. True when it left the comment or
// entered a string in it; otherwise the cursor has moved on for the byte-by-byte search.
bool CWalk::SkipCommentFast()
{
    const long long nSafe = m_nAvail - 3;
    if (!InBlock(s.m_nPos) || s.m_nPos > nSafe)
        return false;
    const char* p = m_text.pRange;
    const int nSafeLocal = Local(nSafe);
    for (int j = Local(s.m_nPos);; ++j) {
        j = FindFirstOf(p, j, nSafeLocal, '"', '-', '-');
        if (j > nSafeLocal)
            break;
        if (p[j] == '"' && p[j - 1] != '\\') {
            Go(COMMENT_STRING, m_text.nHoldEnd + j + 1);
            return true;
        }
        if (p[j] == '-' && p[j + 1] == '-' && p[j + 2] == '>') {
            NextTagFrom(m_text.nHoldEnd + j + 3);
            return true;
        }
    }
    s.m_nPos = nSafe + 1;
    return false;
}

void CWalk::SeeTagEnd(long long k)
{
    while (!s.m_bTagEndFound && !s.m_bTagEndPast && s.m_nTagEnd <= k) {
        const long long p = s.m_nTagEnd;
        if (!Have(p)) {
            s.m_bTagEndPast = m_bEnded;
            return;
        }
        const char ch = At(p);
        const bool bEscaped = s.m_chTagEndPrev == '\\';
        if (!s.m_bTagEndInString) {
            if ((ch == '<' || ch == '>') && !bEscaped) {
                s.m_bTagEndFound = true;
                return;
            }
            if (ch == '"' && !bEscaped)
                s.m_bTagEndInString = true;
        } else if (ch == '"' && !bEscaped) {
            s.m_bTagEndInString = false;
        }
        s.m_chTagEndPrev = ch;
        ++s.m_nTagEnd;
    }
}

Within CWalk::InsideTag(long long k)
{
    if (!Have(k))
        return m_bEnded ? Within::No : Within::Wait;
    SeeTagEnd(k - 1);
    return s.m_bTagEndFound && s.m_nTagEnd < k ? Within::No : Within::Yes;
}

long long CWalk::Frontier() const
{
    switch (s.m_phase) {
    case START:
        return s.m_nFirst;
    case TAG_BEGIN:
        return s.m_nTag;
    case PARAM:
    case PARAM_STRING:
        // A failed search resumes after the bracket, which the search may have passed by a byte.
        return s.m_bTagEndFound ? std::min(s.m_nPos, s.m_nTagEnd + 1) : s.m_nPos;
    case DONE:
        return m_nAvail;
    default:
        return s.m_nPos;
    }
}

long long CWalk::Run()
{
    const std::string_view tag = m_rule.tag;
    for (;;) {
        switch (s.m_phase) {
        case START:
            if (!Have(s.m_nFirst)) {
                if (Suspend())
                    return Frontier();
                s.m_phase = DONE;
                break;
            }
            if (At(s.m_nFirst) == '<' || At(s.m_nFirst) == '>')
                NextTagFrom(s.m_nFirst);
            else
                Go(TRY, s.m_nFirst);
            break;
        case TRY: {
            const long long n = s.m_nPos;
            if (tag.empty()) {
                s.m_nTag = n;
                s.m_phase = TAG_BEGIN;
                break;
            }
            if (!Have(n + static_cast<long long>(tag.size()) - 1)) {
                if (Suspend())
                    return Frontier();
                s.m_phase = DONE;
                break;
            }
            if (QuoteAt(n, s.m_nFirst)) {
                Go(TRY_STRING, n + 1);
            } else if (PatternAt(n, tag)) {
                s.m_nTag = n;
                s.m_phase = TAG_BEGIN;
            } else {
                NextTagFrom(n + 1);
            }
            break;
        }
        case TRY_STRING: {
            const long long k = FindClosingQuote(s.m_nPos);
            s.m_nPos = k;
            if (!Have(k)) {
                if (Suspend())
                    return Frontier();
                s.m_phase = DONE;
                break;
            }
            Go(TRY, k + 1);
            break;
        }
        case NEXT_TAG: {
            if (FindOpenerFast())
                break;
            long long k = s.m_nPos;
            bool bFast = false;
            for (;;) {
                // Once in the block just fed, the search there is the fast one.
                if (k > s.m_nPos && InBlock(k) && k <= m_nAvail - 4) {
                    bFast = true;
                    break;
                }
                if (k > s.m_nScan && Have(k))
                    k = s.m_bInString ? FindAny(k, '"', '"', '"') : FindAny(k, '<', '"', '"');
                if (!Have(k))
                    break;
                const char ch = At(k);
                if (!s.m_bInString && ch == '<') {
                    if (PassesOver(k)) {
                        k += 2;
                        continue;
                    }
                    break;
                }
                if (ch == '"' && (k == s.m_nScan || At(k - 1) != '\\'))
                    s.m_bInString = !s.m_bInString;
                ++k;
            }
            s.m_nPos = k;
            if (bFast)
                break;
            if (!Have(k)) {
                if (Suspend())
                    return Frontier();
                s.m_phase = DONE;
                break;
            }
            s.m_phase = COMMENT_CHECK;
            break;
        }
        case COMMENT_CHECK: {
            const long long k = s.m_nPos;
            if (!Have(k + 3)) {
                if (Suspend())
                    return Frontier();
                Go(AFTER_BRACKET, k + 1);
                break;
            }
            if (At(k + 1) == '!' && At(k + 2) == '-' && At(k + 3) == '-')
                Go(COMMENT, k + 1); // the terminator search starts at the "!", so "<!-->" closes at once
            else
                Go(AFTER_BRACKET, k + 1);
            break;
        }
        case AFTER_BRACKET: {
            long long p = s.m_nPos;
            while (Have(p) && At(p) == BLANK)
                ++p;
            s.m_nPos = p;
            if (!Have(p)) {
                if (Suspend())
                    return Frontier();
                s.m_phase = DONE;
                break;
            }
            s.m_phase = TRY;
            break;
        }
        case COMMENT: {
            if (SkipCommentFast())
                break;
            long long j = s.m_nPos;
            bool bFast = false;
            for (;;) {
                // Once in the block just fed, the search there is the fast one.
                if (j > s.m_nPos && InBlock(j) && j <= m_nAvail - 3) {
                    bFast = true;
                    break;
                }
                if (!Have(j + 2))
                    break;
                if (At(j) == '"' && At(j - 1) != '\\') {
                    Go(COMMENT_STRING, j + 1);
                    break;
                }
                if (At(j) == '-' && At(j + 1) == '-' && At(j + 2) == '>') {
                    NextTagFrom(j + 3);
                    break;
                }
                ++j;
            }
            if (bFast) {
                s.m_nPos = j;
                break;
            }
            if (s.m_phase == COMMENT) {
                s.m_nPos = j;
                if (Suspend())
                    return Frontier();
                s.m_phase = DONE;
            }
            break;
        }
        case COMMENT_STRING: {
            const long long j = FindClosingQuote(s.m_nPos);
            s.m_nPos = j;
            if (!Have(j)) {
                if (Suspend())
                    return Frontier();
                s.m_phase = DONE;
                break;
            }
            Go(COMMENT, j + 1);
            break;
        }
        case TAG_BEGIN: {
            const long long c = s.m_nTag;
            if (!Have(c)) {
                if (Suspend())
                    return Frontier();
                s.m_phase = DONE;
                break;
            }
            if (ApplyWholeTag())
                break;
            s.m_chTagEndPrev = At(c);
            s.m_nTagEnd = c + 1;
            s.m_bTagEndInString = false;
            s.m_bTagEndFound = false;
            s.m_bTagEndPast = false;
            s.m_nScan = c;
            Go(m_rule.param ? PARAM : OPEN, c);
            break;
        }
        case PARAM: {
            const std::string_view param = *m_rule.param;
            const long long pm = s.m_nPos;
            if (param.empty()) {
                s.m_nScan = pm;
                s.m_phase = OPEN;
                break;
            }
            const Within within = InsideTag(pm + static_cast<long long>(param.size()) - 1);
            if (within == Within::Wait)
                return Frontier();
            if (within == Within::No)
                NextTagFrom(AfterTag());
            else if (QuoteAt(pm, s.m_nFirst))
                Go(PARAM_STRING, pm + 1);
            else if (PatternAt(pm, param))
                s.m_nScan = pm, s.m_phase = OPEN;
            else
                s.m_nPos = pm + 1;
            break;
        }
        case PARAM_STRING: {
            const long long k = s.m_nPos;
            const Within within = InsideTag(k);
            if (within == Within::Wait)
                return Frontier();
            if (within == Within::No)
                NextTagFrom(AfterTag());
            else if (QuoteAt(k, s.m_nFirst))
                Go(PARAM, k + 1);
            else
                s.m_nPos = k + 1;
            break;
        }
        case OPEN: {
            const long long v = s.m_nPos;
            const Within within = InsideTag(v);
            if (within == Within::Wait)
                return Frontier();
            if (within == Within::No) {
                ValueDone(AfterTag());
            } else if (QuoteAt(v, s.m_nScan)) {
                s.m_bBlankNext = false;
                s.m_bBlank = true;
                Go(m_rule.param && m_rule.prefix ? PREFIX : VALUE, v + 1);
            } else {
                s.m_nPos = v + 1;
            }
            break;
        }
        case PREFIX: {
            const std::string_view prefix = *m_rule.prefix;
            const long long nValue = s.m_nPos;
            const Within within = InsideTag(nValue + static_cast<long long>(prefix.size()) - 1);
            if (within == Within::Wait)
                return Frontier();
            s.m_bBlank = within == Within::Yes;
            for (size_t i = 0; s.m_bBlank && i < prefix.size(); ++i)
                s.m_bBlank = Fold(At(nValue + static_cast<long long>(i))) == Fold(prefix[i]);
            s.m_phase = VALUE;
            break;
        }
        case VALUE: {
            const long long v = s.m_nPos;
            const Within within = InsideTag(v);
            if (within == Within::Wait)
                return Frontier();
            if (within == Within::No) {
                ValueDone(AfterTag());
                break;
            }
            SeeTagEnd(v); // the bracket search reads the byte before it is written
            if (s.m_bBlankNext) {
                m_text.At(v) = BLANK;
                s.m_bBlankNext = false;
            }
            if (QuoteAt(v, s.m_nScan)) {
                ValueDone(v + 1);
                break;
            }
            if (s.m_bBlank) {
                const char ch = At(v);
                m_text.At(v) = BLANK;
                s.m_bBlankNext = ch == '\\' && !(s.m_bTagEndFound && s.m_nTagEnd == v);
            }
            s.m_nPos = v + 1;
            break;
        }
        case AFTER_VALUE: {
            const long long p = s.m_nPos;
            if (!Have(p)) {
                if (Suspend())
                    return Frontier();
                s.m_phase = DONE;
                break;
            }
            SeeTagEnd(p);
            if (s.m_bTagEndFound && s.m_nTagEnd <= p) {
                NextTagFrom(p);
            } else {
                s.m_nScan = p;
                s.m_phase = OPEN;
            }
            break;
        }
        case DONE:
        default:
            return m_nAvail;
        }
    }
}

constexpr size_t WALK_SLACK_BYTES = 6; // "<!--", the byte under the cursor and the one before it

} // namespace

size_t StreamHoldBytes(std::span<const TagRuleView> rules)
{
    size_t nBytes = 2;
    for (const TagRuleView& rule : rules) {
        size_t nLongest = rule.tag.size();
        if (rule.param)
            nLongest = std::max(nLongest, rule.param->size());
        if (rule.prefix)
            nLongest = std::max(nLongest, rule.prefix->size());
        nBytes += nLongest + WALK_SLACK_BYTES;
    }
    return nBytes;
}

void StartTagStream(TagStream& stream, std::span<const TagRuleView> rules)
{
    stream.nHoldBase = stream.nSent;
    stream.nHeld = 0;
    for (size_t i = 0; i < rules.size(); ++i) {
        stream.walks[i] = TagWalkState{};
        stream.walks[i].m_nFirst = stream.nSent;
        stream.walks[i].m_nPos = stream.nSent;
        stream.walks[i].m_phase = START;
    }
}

namespace {

// Runs every walk as far as its bytes go; returns the first position some rule has not decided.
long long RunWalks(TagStream& stream, std::span<const TagRuleView> rules, const Text& text, long long nEnd, bool bEnded)
{
    // Fed bytes go a window at a time (see WindowMasks); the held ones and the end of the response need none.
    WindowMasks window;
    const long long nRangeBytes = text.pRange == nullptr ? 0 : nEnd - text.nHoldEnd;
    long long nAvail = nEnd;
    for (int nBase = 0;; nBase += WINDOW_BYTES) {
        const bool bWindow = !bEnded && nBase < nRangeBytes;
        long long nWindowEnd = nEnd;
        if (bWindow) {
            const int nCount = static_cast<int>(std::min<long long>(WINDOW_BYTES, nRangeBytes - nBase));
            window.Load(text.pRange, nBase, nCount);
            nWindowEnd = text.nHoldEnd + nBase + nCount;
        }
        nAvail = nWindowEnd;
        for (size_t i = 0; i < rules.size(); ++i) {
            const long long nDecided =
                CWalk(stream.walks[i], rules[i], text, nAvail, bEnded, bWindow ? &window : nullptr).Run();
            // A walk still looks back at the byte before its first undecided one, which must keep the bytes
            // it gave: the next rule stops short of it.
            nAvail = bEnded || stream.walks[i].m_phase == DONE ? nDecided : nDecided - 1;
        }
        if (nWindowEnd >= nEnd)
            return nAvail;
    }
}

} // namespace

StreamOutput FeedTagStream(TagStream& stream, std::span<const TagRuleView> rules, char* pRange, int nLength, char* pOut)
{
    const long long nHoldEnd = stream.nHoldBase + stream.nHeld;
    const Text text{stream.hold.data(), stream.nHoldBase, nHoldEnd, pRange};
    const long long nEnd = nHoldEnd + nLength;
    const long long nDecided = std::max(RunWalks(stream, rules, text, nEnd, false), stream.nSent);

    StreamOutput out;
    out.nHeldOut = static_cast<int>(std::max<long long>(0, std::min(nDecided, nHoldEnd) - stream.nSent));
    if (out.nHeldOut > 0)
        std::memcpy(pOut, stream.hold.data() + (stream.nSent - stream.nHoldBase), static_cast<size_t>(out.nHeldOut));
    out.nRangeOut = static_cast<int>(std::max<long long>(0, nDecided - nHoldEnd));
    stream.nSent = nDecided;

    // The walks may still look at the byte before the first undecided one.
    const long long nKeep = std::max(nDecided - 1, stream.nHoldBase);
    const long long nFromHold = std::max<long long>(0, nHoldEnd - nKeep);
    const long long nRangeFrom = std::max(nKeep, nHoldEnd) - nHoldEnd;
    const long long nHeld = nFromHold + (nLength - nRangeFrom);
    // The walks never wait on more than StreamHoldBytes; should that ever fail, stop rather than write
    // past the hold or send a byte no rule has seen.
    if (nHeld > static_cast<long long>(stream.hold.size()))
        __builtin_trap();
    if (nFromHold > 0)
        std::memmove(stream.hold.data(), stream.hold.data() + (nKeep - stream.nHoldBase),
                     static_cast<size_t>(nFromHold));
    if (nLength > nRangeFrom)
        std::memcpy(stream.hold.data() + nFromHold, pRange + nRangeFrom, static_cast<size_t>(nLength - nRangeFrom));
    stream.nHoldBase = nKeep;
    stream.nHeld = static_cast<int>(nHeld);
    return out;
}

int EndTagStream(TagStream& stream, std::span<const TagRuleView> rules, char* pOut)
{
    const long long nHoldEnd = stream.nHoldBase + stream.nHeld;
    const Text text{stream.hold.data(), stream.nHoldBase, nHoldEnd, nullptr};
    RunWalks(stream, rules, text, nHoldEnd, true);
    const int nOut = static_cast<int>(nHoldEnd - stream.nSent);
    if (nOut > 0)
        std::memcpy(pOut, stream.hold.data() + (stream.nSent - stream.nHoldBase), static_cast<size_t>(nOut));
    stream.nSent = nHoldEnd;
    stream.nHoldBase = nHoldEnd;
    stream.nHeld = 0;
    return std::max(nOut, 0);
}
