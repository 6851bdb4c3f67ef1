/*
 * Checks the byte classifiers and tag searches of filter/Scan.h against tables of texts, each with
 * the answer it should give. Every test loops over BOTH_GUARDS and rebuilds a GuardedBuffer for
 * each row, so a row runs once per guard placement. SCOPED_TRACE puts the row's name on any
 * failure. Ranges are passed as a first index and an inclusive last index, so the whole text is 0
 * to Size() - 1.
 */
#include <gtest/gtest.h>

#include "filter/Scan.h"
#include "tests/filter/GuardedBuffer.h"

#include <string>
#include <string_view>

namespace {

// Every row runs with its text against a guard page on each side; the range is the whole text, so a
// read past its last byte (or in front of its first) crashes the row.

struct ClassifyCase
{
    const char* name;
    std::string_view text;
    // Index of the byte being classified.
    int pos;
    // First index of the scan; the rows expect the byte in front of it never to be read as an
    // escape.
    int scanStart;
    bool expected;
};

// A '<' or '>' counts unless the one byte right before it is a backslash and that byte lies inside
// the scan. In "a\>b" the '>' at 2 follows the backslash at 1: false from start 0, true from start
// 2.
const ClassifyCase BRACKET_CASES[] = {
    {"escaped by the byte before", "a\\>b", 2, 0, false},
    {"at the scan start the byte before is not looked at", "a\\>b", 2, 2, true},
    {"opening bracket", "a<", 1, 0, true},
    {"first byte of the buffer", "<", 0, 0, true},
    {"escape is exactly one backslash before", "\\a>", 2, 0, true},
    {"not a bracket", "ab", 1, 0, false},
};

// Only '"' counts, never an apostrophe. The escape test looks at one byte only, so in \\" the
// quote at 2 is still escaped by the backslash at 1, even though that backslash is itself escaped.
const ClassifyCase QUOTE_CASES[] = {
    {"after two backslashes still escaped", "\\\\\"", 2, 0, false},
    {"plain quote", "a\"", 1, 0, true},
    {"first byte of the buffer", "\"", 0, 0, true},
    {"escaped quote at the scan start counts", "\\\"", 1, 1, true},
    {"apostrophe is no quote", "a'", 1, 0, false},
};

TEST(ScanTest, ClassifiesBracketsAndQuotes)
{
    // Each row runs twice, once for each entry of BOTH_GUARDS.
    for (auto guard : BOTH_GUARDS) {
        for (const ClassifyCase& c : BRACKET_CASES) {
            SCOPED_TRACE(c.name);
            GuardedBuffer buf(c.text, guard);
            EXPECT_EQ(IsTagBracket(buf.Data(), c.pos, c.scanStart), c.expected);
        }
        for (const ClassifyCase& c : QUOTE_CASES) {
            SCOPED_TRACE(c.name);
            GuardedBuffer buf(c.text, guard);
            EXPECT_EQ(IsQuote(buf.Data(), c.pos, c.scanStart), c.expected);
        }
    }
}

// One NextTagStart row: the scan starts at start and runs to the text's last byte.
struct TagStartCase
{
    const char* name;
    std::string_view text;
    int start;
    // Index of the first non-blank byte after the opening '<', which is the tag's name, or -1 when
    // no tag starts in the range.
    int expected;
};

// In "<!-->x<B>" the "-->" may reuse the opener's dashes: the comment ends at the '>' at 4, and B
// at 7 is the result. In "abc "x<y" <B>" the quoted '<' at 6 is passed over, and B at 11 is
// returned.
const TagStartCase TAG_START_CASES[] = {
    {"bracket inside a quoted string is passed over", "abc \"x<y\" <B>", 0, 11},
    {"tags inside a comment are not seen", "<!-- <IMG> --><B>", 0, 15},
    {"opener and terminator share dashes", "<!-->x<B>", 0, 7},
    {"three dashes close at once too", "<!--->x<B>", 0, 8},
    {"comments one after another", "<!--a--><!--b--><I>", 0, 17},
    {"unterminated comment ends the scan", "<!-- unterminated <B>", 0, -1},
    {"quoted terminator inside a comment", "<!-- say \"-->\" --><B>", 0, 19},
    {"lone quote in a comment never closes", "<!-- 5\" --><B>", 0, -1},
    {"escaped quote in a comment opens nothing", "<!-- \\\"--><B>", 0, 11},
    {"blanks after the bracket are skipped", "<   B", 0, 4},
    {"only blanks after the bracket", "<   ", 0, -1},
    {"bracket as last byte", "abc<", 0, -1},
    {"lone quote hides the tags after it", "5\" <B> \"x\" <I>", 0, -1},
    {"backslash does not keep the bracket from opening", "\\<B>", 0, 2},
    {"no comment opener: the name is the exclamation mark", "<!- <B>", 0, 1},
    {"comment opener cut by the range", "<!-", 0, 1},
    {"a quote right after the bracket is the result", "<\"x\"B>", 0, 1},
    {"quote at the start of the scan is never escaped", "\\\"<B>\"<I>", 1, 7},
    {"same text scanned from before the backslash", "\\\"<B>\"<I>", 0, 3},
    {"empty range", "", 0, -1},
};

TEST(ScanTest, NextTagStart)
{
    for (auto guard : BOTH_GUARDS) {
        for (const TagStartCase& c : TAG_START_CASES) {
            SCOPED_TRACE(c.name);
            GuardedBuffer buf(c.text, guard);
            // Size() - 1 is the inclusive last index; for the empty text it is -1, and the rows
            // expect -1.
            EXPECT_EQ(NextTagStart(buf.Data(), c.start, buf.Size() - 1), c.expected);
        }
    }
}

// Texts long enough for the tag search to take whole 64-byte blocks once it has passed over the
// first string: escapes, strings and brackets on both sides of a block's end. The filtered search (the
// name test of MatchPattern) must stop at the same tag.
struct LongRunCase
{
    const char* name;
    std::string text;
    // Index of the name byte of the tag the search must stop at, or -1.
    int expected;
};

// The cast is needed because std::string takes an unsigned count.
std::string Repeat(char ch, int nCount)
{
    return std::string(static_cast<size_t>(nCount), ch);
}

TEST(ScanTest, TagSearchOverLongRuns)
{
    // Row one worked through: the opening string ends at index 2, the x run fills 3 to 65, the
    // backslash is at 66 and escapes the quote at 67, the y run fills 68 to 131, so '<' is at 132
    // and B at 133.
    const LongRunCase cases[] = {
        {"quote escaped by the last byte of the block before",
         "\"a\"" + Repeat('x', 63) + "\\\"" + Repeat('y', 64) + "<B>", 133},
        {"backslash at a block end escapes only the byte after it",
         "\"a\"" + Repeat('x', 63) + "\\y\"<I>\"" + Repeat('z', 64) + "<B>", 138},
        {"escaped quote inside a block opens nothing",
         "\"a\"" + Repeat('x', 10) + "\\\"" + Repeat('y', 5) + "\"<I>\"" + Repeat('z', 60) + "<B>", 86},
        {"string opening at a block's first byte", "\"a\"" + Repeat('x', 64) + "\"<I>\"" + Repeat('y', 64) + "<B>",
         137},
        {"string across a block end hides its tag",
         "\"a\"" + Repeat('x', 60) + "\"<I>" + Repeat('y', 60) + "\"" + Repeat('z', 10) + "<B>", 139},
        {"string open for more than a block", "\"a\"" + Repeat('x', 10) + "\"" + Repeat('y', 150) + "<I>\"<B>", 169},
        {"string left open hides the rest", "\"a\"\"" + Repeat('y', 100) + "<B>", -1},
    };
    for (auto guard : BOTH_GUARDS) {
        for (const LongRunCase& c : cases) {
            SCOPED_TRACE(c.name);
            GuardedBuffer buf(c.text, guard);
            // Inclusive last index, shared by both searches.
            const int nLast = buf.Size() - 1;
            EXPECT_EQ(NextTagStart(buf.Data(), 0, nLast), c.expected);
            // With nextTag set and pattern "B", MatchPattern must stop at the same byte as the
            // plain tag search, since B is the only tag name left visible in each text.
            EXPECT_EQ(MatchPattern(buf.Data(), 0, nLast, "B", true), c.expected);
        }
    }
}

struct MatchCase
{
    const char* name;
    std::string_view text;
    int start;
    std::string_view pattern;
    // true: the pattern is tried only where a tag name starts, and also at start itself. false: it
    // is tried at any byte outside quoted strings.
    bool nextTag;
    // Index of the first byte of the match, or -1.
    int expected;
};

// In "<img src=x>" from start 1, the start byte is itself tried as a name, so the result is 1. In
// "a@b", '`' and '@' differ only in bit 0x20 but are not letters, so nothing is found. An empty
// pattern is found at start, even when start is one past the range.
const MatchCase MATCH_CASES[] = {
    {"tag found at the next tag start", "<B><IMG>", 0, "IMG", true, 4},
    {"tag pattern only at the start of a name", "<B IMG><I>", 0, "IMG", true, -1},
    {"letters match in either case", "<img src=x>", 1, "IMG", true, 1},
    {"attribute search passes quoted strings whole", "ALT=\"SRC\" SRC=x", 0, "SRC", false, 10},
    {"escaped quote neither opens a string nor stops", "SR\\\"C SRC", 0, "SRC", false, 6},
    {"byte after a quoted string is tried as a tag", "\"IMG\"IMG", 0, "IMG", true, 5},
    {"but not a later byte that starts no tag", "\"IMG\" IMG", 0, "IMG", true, -1},
    {"longer name matches", "IMGX", 0, "IMG", true, 0},
    {"pattern must fit in the range", "IM", 0, "IMG", false, -1},
    {"empty pattern found at once", "abc", 1, "", false, 1},
    {"empty pattern found one past the range", "abc", 3, "", true, 3},
    {"no start, no match", "IMG", -1, "IMG", false, -1},
    {"unescaped quote inside a candidate fails it", "xA\"B", 0, "A\"B", false, -1},
    {"bytes from 0x80 up are not folded", "<\xC9T>", 1, "\xE9T", true, -1},
    {"bytes from 0x80 up match themselves", "<\xC9T>", 1, "\xC9T", true, 1},
    {"only letters are folded", "<{>", 1, "[", true, -1},
    {"folding is not a bit mask", "a@b", 0, "`", false, -1},
    {"unterminated string hides the rest", "x\"IMG", 0, "IMG", false, -1},
    // Past the first sixteen bytes; the tag search tests the bytes after each "<" one bracket at a time
    // here, and sixteen bytes at a time once four brackets have been passed over (the rows after these).
    {"a \"<\" right after \"<\" is the name and opens nothing", "<B>text of a run <<IMG> text", 0, "IMG", true, -1},
    {"blanks after a \"<\" come before the name", "<B>text of a run <x<  IMG>", 0, "IMG", true, 22},
    {"comment after passed-over brackets hides its tag", "<B>text of a run <x<y<!-- <IMG> --><IMG>", 0, "IMG", true,
     36},
    {"quote after \"<\" and a backslash opens a string", "<B>text of a run <\\\"<IMG>\"<IMG>", 0, "IMG", true, 27},
    {"a \"<\" right after \"<\" is the name, after brackets passed over",
     "<B><p<q<r<s and a run of text <<IMG> text and more text after it", 0, "IMG", true, -1},
    {"blanks after a \"<\", after brackets passed over",
     "<B><p<q<r<s and a run of text <x<  IMG> and more text after it", 0, "IMG", true, 35},
    {"comment after brackets passed over hides its tag",
     "<B><p<q<r<s and a run of text <x<y<!-- <IMG> --><IMG> and more text after it", 0, "IMG", true, 49},
    {"quote after \"<\" and a backslash, after brackets passed over",
     "<B><p<q<r<s and a run of text <\\\"<IMG>\"<IMG> and more text after it", 0, "IMG", true, 40},
};

TEST(ScanTest, MatchPattern)
{
    for (auto guard : BOTH_GUARDS) {
        for (const MatchCase& c : MATCH_CASES) {
            SCOPED_TRACE(c.name);
            GuardedBuffer buf(c.text, guard);
            EXPECT_EQ(MatchPattern(buf.Data(), c.start, buf.Size() - 1, c.pattern, c.nextTag), c.expected);
        }
    }
}

// A match must lie wholly in the range even when the buffer goes on after it.
TEST(ScanTest, MatchPatternStopsAtTheRangeEnd)
{
    // I, M and G sit at 4, 5 and 6 of "<B><IMG>".
    GuardedBuffer buf("<B><IMG>");
    // The last index 5 cuts G off, so nothing matches, even though the buffer goes on.
    EXPECT_EQ(MatchPattern(buf.Data(), 0, 5, "IMG", true), -1);
    // With the last index 6, the whole name fits and the match is at 4.
    EXPECT_EQ(MatchPattern(buf.Data(), 0, 6, "IMG", true), 4);
    // From 1 to 3 the only '<' is the range's last byte, and a bracket with no byte after it opens
    // no tag.
    EXPECT_EQ(NextTagStart(buf.Data(), 1, 3), -1);
}

} // namespace
