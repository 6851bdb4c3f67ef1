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
#include <bit>
#include <cstdint>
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

// One tag found by a rule at c and ending at b (FindTagEnd): blanks what the rule selects in it and
// returns where the rule's scan resumes.
int scan_detail::ApplyAt(char* pText, int nFirst, int c, int b, int nLast, const TagRuleView& rule)
{
    const int x = std::min(b, nLast); // the tag's last position within the range
    if (rule.param) {
        const int e = MatchPatternFrom(pText, c, x, *rule.param, false, nFirst);
        return e == -1 ? b + 1 : BlankQuotedValue(pText, e, x, rule.prefix);
    }
    int p = c;
    while (p < b && p <= nLast)
        p = BlankQuotedValue(pText, p, x, std::nullopt);
    return p;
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
    const TagRuleView rule{tag, param, prefix};
    // A range that does not begin with a bracket may begin with the name of a tag whose "<" came before.
    const int nBegin = BracketAt(text, first, first) ? NextTagStart(text, first, nLast) : first;
    int c = MatchPatternFrom(text, nBegin, nLast, tag, true, first);
    while (c != -1) {
        const int nResume = ApplyAt(text, first, c, FindTagEnd(text, c, nLast), nLast, rule);
        c = MatchPatternFrom(text, NextTagStartFor(text, nResume, nLast, tag), nLast, tag, true, first);
    }
}

// All rules in one walk
// --------------------
// Applied one after another, each rule walks the whole range: from its start it tries its name at
// every tag start, passes over quoted strings whole and tries the byte after each, and after a tag it
// found resumes where that tag's handling left it. The one walk goes through the range once, the way a
// rule that never matches would, and at each place tries every rule in rule order. That it gives the
// same bytes as the rules one after another rests on three facts, which hold when no byte of the
// range is escaped (no backslash before a quote or a bracket) and no rule has an empty name:
//
// 1. Writes never move a quote or a bracket. A rule writes blanks only inside a quoted string, over
//    bytes that are neither quote nor, with nothing escaped, a backslash before one; a later rule's
//    scan stops at quotes and at brackets outside strings, so it stops at the same places and pairs
//    the quotes the same way, before or after any rule's writes.
// 2. Every walk sees the same strings. Every place a walk tries is outside any string, paired from the
//    range's start: a tag start follows a "<" outside strings, the byte after a string follows its
//    closing quote, and a rule resumes right after a value's closing quote or after the tag's bracket.
//    A rule with a name never matches at a quote, so every tag a rule handles begins outside strings.
// 3. Tags handled at different places do not overlap. A tag found at c ends at its first bracket
//    outside strings, b; it is read and written only within [c, b]; and every walk's next place after
//    it lies after b, since only a "<" outside strings or a string closed outside strings leads on.
//
// So a rule reads, at a tag, only bytes that the rules before it wrote at the same tag, which the one
// walk lets them write first, as the rules one after another do; and what it reads elsewhere (quotes,
// brackets, names outside strings) no write changes. Where a rule resumes after a tag it can miss a
// place the walk tries (a "<" closing the tag is passed over when the rule resumes after it) or try
// one the walk does not; from its resume point it then walks alone, one tag at a time, until its next
// place is one the walk reaches, after which both go the same way, a walk being decided by its place
// alone. By fact 3 it does not matter that a rule walking alone handles its tags before or after the
// others handle theirs.
//
// Where the facts may fail, the range is left to the rules one after another: an escaped byte (a
// blanked backslash could unescape a quote for a later rule), or a rule with an empty name (it matches
// at a quote, and pairs the strings of its tag from there).

namespace {

constexpr int OTHER_FIRST_BYTE = 26; // rules whose name begins with no letter, tried at every place
constexpr std::string_view COMMENT_OPEN = "<!--";
constexpr std::string_view COMMENT_CLOSE = "-->";

// True when no backslash in [nFirst, nLast] stands before a quote or a bracket of the range.
bool NothingEscaped(const char* pText, int nFirst, int nLast)
{
    for (int k = nFirst;; ++k) {
        k = FindFirstOf(pText, k, nLast - 1, '\\', '\\', '\\');
        if (k >= nLast)
            return true;
        const char chNext = pText[k + 1];
        if (chNext == '"' || chNext == '<' || chNext == '>')
            return false;
    }
}

int FirstByteSlot(char ch)
{
    const char chFolded = Fold(ch);
    return chFolded >= 'A' && chFolded <= 'Z' ? chFolded - 'A' : OTHER_FIRST_BYTE;
}

// The first byte has been matched by its slot already when the walk calls this; testing the second
// before the loop turns most of the other names sharing the slot away at once.
[[gnu::always_inline]] inline bool NameAt(const char* pText, int nPos, int nLast, std::string_view name)
{
    const int nSize = static_cast<int>(name.size());
    if (nLast - nPos < nSize - 1)
        return false;
    if (nSize >= 2 && Fold(pText[nPos + 1]) != Fold(name[1]))
        return false;
    for (int i = 0; i < nSize; ++i) {
        if (Fold(pText[nPos + i]) != Fold(name[static_cast<size_t>(i)]))
            return false;
    }
    return true;
}

// One rule's walk from nPos on its own, handling the tags it finds, until it stands on a place at or
// after nUntil; returns that place, or -1 when the rule's walk has ended.
int WalkAlone(char* pText, int nFirst, int nLast, const TagRuleView& rule, int nPos, int nUntil)
{
    while (nPos != -1 && nPos < nUntil) {
        if (nPos > nLast)
            return -1;
        if (QuoteAt(pText, nPos, nFirst))
            nPos = SkipQuoted(pText, nPos, nLast, nFirst);
        else if (NameAt(pText, nPos, nLast, rule.tag))
            nPos =
                NextTagStart(pText, ApplyAt(pText, nFirst, nPos, FindTagEnd(pText, nPos, nLast), nLast, rule), nLast);
        else
            nPos = NextTagStart(pText, nPos + 1, nLast);
    }
    return nPos;
}

// The walk's search for its next "<" outside strings, a block of BLOCK_BYTES at a time with the quotes
// paired by a running parity, which with nothing escaped is exactly how the scans pair them. A block's
// "<" outside strings are found once and handed out one by one, so the next tag of a tag-dense page
// costs a bit test, not a new search. Writes between the calls only blank string bytes, which leaves
// the masks true.
class COpenerSearch
{
public:
    COpenerSearch(const char* pText, int nLast) : m_pText(pText), m_nLast(nLast) {}

    // Begins the search at nPos, which lies outside every string.
    void StartAt(int nPos)
    {
        m_bInside = false;
        Load(nPos);
    }

    // The first "<" outside strings at or after nFrom (not before the position last started at or
    // handed out); a position after the range's end when there is none.
    int Next(int nFrom) { return NextIn(&Block::m_nLess, nFrom); }

    // FindTagEnd for the tag found at place c, which lies in the block in hand or after it: the first
    // "<" or ">" outside strings after c. Moves the block in hand up to it, which passes over no "<"
    // that Next could still hand out.
    int TagEnd(int c) { return NextIn(&Block::m_nBrackets, c + 1); }

private:
    struct Block
    {
        std::uint64_t m_nLess;     // "<" outside strings
        std::uint64_t m_nBrackets; // "<" and ">" outside strings
    };

    int NextIn(std::uint64_t Block::*pMask, int nFrom)
    {
        for (;;) {
            const int nSkip = nFrom - m_nBase;
            const std::uint64_t nMask = m_block.*pMask;
            const std::uint64_t nLeft = nSkip <= 0 ? nMask : nSkip >= BLOCK_BYTES ? 0 : nMask >> nSkip << nSkip;
            if (nLeft != 0)
                return m_nBase + std::countr_zero(nLeft);
            if (m_nLast - m_nBase < BLOCK_BYTES)
                return m_nLast + 1;
            Load(m_nBase + BLOCK_BYTES);
        }
    }

    void Load(int nBase)
    {
        m_nBase = nBase;
        const int nCount = std::min(m_nLast - nBase + 1, BLOCK_BYTES);
        if (nCount <= 0) {
            m_block = Block{0, 0};
            return;
        }
        const BlockMasks masks = nCount == BLOCK_BYTES ? LoadBlockMasks(m_pText + nBase, '>')
                                                       : LoadShortBlockMasks(m_pText + nBase, nCount, '>');
        const std::uint64_t nString = PrefixXor(masks.m_quotes) ^ (m_bInside ? ~std::uint64_t{0} : 0);
        m_block.m_nLess = masks.m_less & ~nString;
        m_block.m_nBrackets = (masks.m_less | masks.m_third) & ~nString;
        m_bInside = (nString >> 63) != 0;
    }

    const char* const m_pText;
    const int m_nLast;
    int m_nBase = 0;        // first position of the block in hand
    Block m_block{0, 0};    // its brackets outside strings
    bool m_bInside = false; // the block after it begins inside a string
};

// Up to MAX_WALK_RULES rules over a range where the facts above hold.
void ApplyInOneWalk(char* pText, int nFirst, int nLast, std::span<const TagRuleView> rules)
{
    std::uint64_t aBySlot[OTHER_FIRST_BYTE + 1] = {};
    std::uint64_t nOnWalk = 0; // rules trying the walk's places
    for (size_t i = 0; i < rules.size(); ++i) {
        // A name with a quote in it cannot match where every quote opens or closes a string.
        if (rules[i].tag.find('"') != std::string_view::npos)
            continue;
        aBySlot[FirstByteSlot(rules[i].tag[0])] |= std::uint64_t{1} << i;
        nOnWalk |= std::uint64_t{1} << i;
    }
    std::uint64_t nAlone = 0;  // rules walking on their own since a tag they handled
    int aNext[MAX_WALK_RULES]; // the next place of each rule walking alone
    // The places the walk tries, as NextTagStart and the quoted-string skip of MatchPatternFrom give
    // them: the first non-blank after each "<" outside strings and comments (a "<" that is itself such
    // a place opens nothing), a range's first byte when it is no bracket, and the byte after a string
    // that opened at a place.
    COpenerSearch openers(pText, nLast);
    openers.StartAt(nFirst);
    int nFrom = nFirst; // where the search for the next "<" goes on
    int p = BracketAt(pText, nFirst, nFirst) ? -1 : nFirst;
    for (;;) {
        if (p == -1) {
            const int k = openers.Next(nFrom);
            if (k > nLast)
                break;
            if (nLast - k >= static_cast<int>(COMMENT_OPEN.size()) - 1 &&
                std::string_view(pText + k, COMMENT_OPEN.size()) == COMMENT_OPEN) {
                // The terminator search starts at the "!", so "<!-->" closes at once.
                const int nClose = MatchPatternFrom(pText, k + 1, nLast, COMMENT_CLOSE, false, 0);
                if (nClose == -1)
                    break; // an unterminated comment hides the rest of the range
                nFrom = nClose + static_cast<int>(COMMENT_CLOSE.size());
                openers.StartAt(nFrom);
                continue;
            }
            p = k + 1;
            while (p <= nLast && pText[p] == BLANK)
                ++p;
            if (p > nLast)
                break;
        }
        if (QuoteAt(pText, p, nFirst)) {
            p = SkipQuoted(pText, p, nLast, nFirst);
            if (p > nLast)
                break;
            continue;
        }
        const std::uint64_t nNamed = aBySlot[FirstByteSlot(pText[p])] | aBySlot[OTHER_FIRST_BYTE];
        for (std::uint64_t nMask = nAlone; nMask != 0; nMask &= nMask - 1) {
            const int i = std::countr_zero(nMask);
            aNext[i] = WalkAlone(pText, nFirst, nLast, rules[static_cast<size_t>(i)], aNext[i], p);
            if (aNext[i] == p || aNext[i] == -1) {
                nAlone &= ~(std::uint64_t{1} << i);
                if (aNext[i] == p)
                    nOnWalk |= std::uint64_t{1} << i;
            }
        }
        // By fact 1 the tag ends at the same bracket for every rule that finds it here.
        int b = -1;
        for (std::uint64_t nMask = nOnWalk & nNamed; nMask != 0; nMask &= nMask - 1) {
            const int i = std::countr_zero(nMask);
            const TagRuleView& rule = rules[static_cast<size_t>(i)];
            if (!NameAt(pText, p, nLast, rule.tag))
                continue;
            if (b == -1)
                b = openers.TagEnd(p);
            const int nResume = ApplyAt(pText, nFirst, p, b, nLast, rule);
            // The rule resumes within the tag or right after its ">", where no "<" outside strings stands
            // before the one the walk goes on to: its next place is the walk's. Only a rule that resumes
            // right after a closing "<" passes over that "<", and walks alone from there.
            if (nResume <= nLast && !(nResume == b + 1 && pText[b] == '<'))
                continue;
            nOnWalk &= ~(std::uint64_t{1} << i);
            aNext[i] = NextTagStart(pText, nResume, nLast);
            if (aNext[i] != -1)
                nAlone |= std::uint64_t{1} << i;
        }
        nFrom = p + 1;
        p = -1;
    }
    for (std::uint64_t nMask = nAlone; nMask != 0; nMask &= nMask - 1) {
        const int i = std::countr_zero(nMask);
        WalkAlone(pText, nFirst, nLast, rules[static_cast<size_t>(i)], aNext[i], nLast + 1);
    }
}

} // namespace

bool OneWalkHolds(const char* text, int first, int count, std::span<const TagRuleView> rules)
{
    return count <= 0 || rules.empty() ||
           (std::none_of(rules.begin(), rules.end(), [](const TagRuleView& rule) { return rule.tag.empty(); }) &&
            NothingEscaped(text, first, first + count - 1));
}

void ApplyTagRulesInOneWalk(char* text, int first, int count, std::span<const TagRuleView> rules)
{
    if (count <= 0)
        return;
    // Each group is exact on its own, so groups one after another are the rules one after another.
    for (size_t nDone = 0; nDone < rules.size(); nDone += MAX_WALK_RULES) {
        const size_t nGroup = std::min(MAX_WALK_RULES, rules.size() - nDone);
        ApplyInOneWalk(text, first, first + count - 1, rules.subspan(nDone, nGroup));
    }
}

bool ApplyTagRules(char* text, int first, int count, std::span<const TagRuleView> rules)
{
    if (OneWalkHolds(text, first, count, rules)) {
        ApplyTagRulesInOneWalk(text, first, count, rules);
        return true;
    }
    for (const TagRuleView& rule : rules)
        ApplyTagRule(text, first, count, rule.tag, rule.param, rule.prefix);
    return false;
}
