/*
 * Checks the tag filter of filter/TagFilter.h: a rule names a tag pattern, an optional attribute
 * and an optional prefix, and a matching tag gets the bytes inside its quoted value overwritten
 * with blanks, with the quotes kept. ApplyTagRule takes a first index and a byte count, and each
 * row compares the whole buffer afterwards with the text expected. BlankQuotedValue is tested on
 * its own: it takes a first index and an inclusive last index, and returns where the scan goes on.
 * Most tests repeat each row for both guard placements.
 */
#include <gtest/gtest.h>

#include "filter/TagFilter.h"
#include "tests/filter/GuardedBuffer.h"

#include <optional>
#include <string>
#include <string_view>

namespace {

// A rule as the tables write it. The attribute and prefix are nullable pointers so rows can leave
// them out; Param() and Prefix() turn a null pointer into std::nullopt for ApplyTagRule.
struct Rule
{
    std::string_view tag;
    const char* param = nullptr;  // nullptr: none
    const char* prefix = nullptr; // nullptr: none

    std::optional<std::string_view> Param() const
    {
        return param ? std::optional<std::string_view>(param) : std::nullopt;
    }
    std::optional<std::string_view> Prefix() const
    {
        return prefix ? std::optional<std::string_view>(prefix) : std::nullopt;
    }
};

// Blanks only the value of the first SRC in an IMG tag.
const Rule IMG_SRC{"IMG", "SRC"};
// Without an attribute, every quoted value in the tag is blanked, as the rows show.
const Rule IMG{"IMG"};

struct RuleCase
{
    const char* name;
    Rule rule;
    std::string_view input;
    // The whole buffer after the call. In "trailing backslash runs the value on, to the end", the
    // value opened after SRC= is never closed, so the blanking runs to the buffer's end.
    std::string_view expected;
};

// The whole buffer is the range; each row runs against a guard page on either side of it.
const RuleCase RULE_CASES[] = {
    {"attribute value blanked", IMG_SRC, R"(<IMG SRC="pic.gif" ALT="x">)", R"(<IMG SRC="       " ALT="x">)"},
    {"without attribute every value", IMG, R"(<IMG SRC="pic.gif" ALT="x">)", R"(<IMG SRC="       " ALT=" ">)"},
    {"names in either case", IMG_SRC, R"(<img src="b.gif">)", R"(<img src="     ">)"},
    {"prefix in either case, one tag only",
     {"IMG", "SRC", "ads"},
     R"(<IMG SRC="ADS/x.gif"><IMG SRC="img/x.gif">)",
     R"(<IMG SRC="         "><IMG SRC="img/x.gif">)"},
    {"prefix compared past the closing quote", {"IMG", "SRC", "xyz"}, R"(<IMG SRC="x">)", R"(<IMG SRC="x">)"},
    {"prefix that takes in the quote and bracket", {"IMG", "SRC", "x\">"}, R"(<IMG SRC="x">)", R"(<IMG SRC=" ">)"},
    {"tag pattern matches longer names", {"A"}, R"(<ABBR TITLE="t"><A HREF="u">)", R"(<ABBR TITLE=" "><A HREF=" ">)"},
    {"attribute found inside a longer name", IMG_SRC, R"(<IMG LOWSRC="a" SRC="b">)", R"(<IMG LOWSRC=" " SRC="b">)"},
    {"one value per tag", IMG_SRC, R"(<IMG SRC="a" SRC="b">)", R"(<IMG SRC=" " SRC="b">)"},
    {"first quoted value after the name, whoever owns it", IMG_SRC, R"(<IMG SRC=b.gif ALT="x">)",
     R"(<IMG SRC=b.gif ALT=" ">)"},
    {"attribute name inside a value is not found", IMG_SRC, R"(<IMG ALT="see SRC" SRC="x">)",
     R"(<IMG ALT="see SRC" SRC=" ">)"},
    {"escaped quote blanked with its backslash", IMG, R"(<IMG ALT="a\"b" SRC="c">)", R"(<IMG ALT="    " SRC=" ">)"},
    {"escaped quote left alone outside the handled value", IMG_SRC, R"(<IMG ALT="a\"b" SRC="c">)",
     R"(<IMG ALT="a\"b" SRC=" ">)"},
    {"trailing backslash runs the value on, to the end", IMG, R"(<IMG SRC="a\" ALT="b">)", R"(<IMG SRC="        "b" )"},
    {"blanked backslash pair no longer escapes", IMG, R"(<IMG SRC="a\\" ALT="b">)", R"(<IMG SRC="   " ALT=" ">)"},
    {"tags inside comments are not seen", IMG_SRC, R"(<!-- <IMG SRC="x"> --><IMG SRC="y">)",
     R"(<!-- <IMG SRC="x"> --><IMG SRC=" ">)"},
    {"blanks after the bracket", IMG_SRC, R"(< IMG SRC="x">)", R"(< IMG SRC=" ">)"},
    {"range ends inside the value", IMG_SRC, R"(<IMG SRC="abc)", R"(<IMG SRC="   )"},
    {"range begins with the name", IMG_SRC, R"(IMG SRC="x">)", R"(IMG SRC=" ">)"},
    {"tag right after a closing bracket", IMG, R"(<IMG SRC=x><IMG SRC="y">)", R"(<IMG SRC=x><IMG SRC=" ">)"},
    {"resumes at the closing quote's next byte: '<' seen", IMG_SRC, R"(<IMG SRC="x"<IMG SRC="y">)",
     R"(<IMG SRC=" "<IMG SRC=" ">)"},
    {"resumes after the closing '<': next tag hidden", IMG_SRC, R"(<IMG SRC=x<IMG SRC="y">)",
     R"(<IMG SRC=x<IMG SRC="y">)"},
    {"without attribute, last value at the '<': next tag seen", IMG, R"(<IMG SRC="x"<IMG SRC="y">)",
     R"(<IMG SRC=" "<IMG SRC=" ">)"},
    {"without attribute, value then '<' later: next tag hidden", IMG, R"(<IMG SRC="x" <IMG SRC="y">)",
     R"(<IMG SRC=" " <IMG SRC="y">)"},
    {"after a tag, an escaped quote right after the next name start opens a string", IMG_SRC,
     R"(<IMG SRC="x"><\"><IMG SRC="y">)", R"(<IMG SRC=" "><\"><IMG SRC="y">)"},
    {"after a tag, a '<' right after the next name start opens a tag", IMG_SRC, R"(<IMG SRC="x"><p<IMG SRC="y">)",
     R"(<IMG SRC=" "><p<IMG SRC=" ">)"},
    {"end tag not matched", IMG_SRC, R"(<IMG SRC="x"></IMG>)", R"(<IMG SRC=" "></IMG>)"},
    {"lone quote in text hides the tag", IMG_SRC, R"(<P>5" disk <IMG SRC="x">)", R"(<P>5" disk <IMG SRC="x">)"},
    {"empty tag matches every tag", {"", "SRC"}, R"(<TD><IMG SRC="x"></TD>)", R"(<TD><IMG SRC=" "></TD>)"},
    {"apostrophes do not quote", IMG, R"(<IMG SRC="x" ALT='y'>)", R"(<IMG SRC=" " ALT='y'>)"},
    {"quoted '>' does not close the tag", IMG_SRC, R"(<IMG ALT="a>b" SRC="x">)", R"(<IMG ALT="a>b" SRC=" ">)"},
    {"escaped '>' does not close the tag", IMG_SRC, R"(<IMG ALT=a\> SRC="x">)", R"(<IMG ALT=a\> SRC=" ">)"},
    {"attribute missing: tag left alone", IMG_SRC, R"(<IMG ALT="x"><IMG SRC="y">)", R"(<IMG ALT="x"><IMG SRC=" ">)"},
    {"attribute beyond the tag's end is not used", IMG_SRC, R"(<IMG ALT="x"> SRC="y")", R"(<IMG ALT="x"> SRC="y")"},
    {"empty value", IMG_SRC, R"(<IMG SRC="">)", R"(<IMG SRC="">)"},

    // The prefix runs past the end of its range (the tag's end, or the buffer's): not a match.
    {"value cut before the prefix's end", {"IMG", "SRC", "ads"}, R"(<IMG SRC="ad)", R"(<IMG SRC="ad)"},
    {"value cut right after the prefix", {"IMG", "SRC", "ads"}, R"(<IMG SRC="ads)", R"(<IMG SRC="   )"},
    {"prefix runs past the tag's bracket", {"IMG", "SRC", "x\">y"}, R"(<IMG SRC="x">y)", R"(<IMG SRC="x">y)"},
};

TEST(TagFilterTest, ApplyTagRule)
{
    for (auto guard : BOTH_GUARDS) {
        for (const RuleCase& c : RULE_CASES) {
            SCOPED_TRACE(c.name);
            GuardedBuffer buf(c.input, guard);
            // The count is the whole buffer, so the range ends exactly at the guard.
            ApplyTagRule(buf.Data(), 0, buf.Size(), c.rule.tag, c.rule.Param(), c.rule.Prefix());
            EXPECT_EQ(buf.Str(), c.expected);
        }
    }
}

// A range inside a larger buffer: the bytes around it are neither changed nor do they steer the scan.
TEST(TagFilterTest, WorksOnlyInsideItsRange)
{
    struct
    {
        const char* name;
        std::string_view buffer;
        // First index of the range.
        int first;
        // Byte count; the rows with 0 and -3 expect the buffer to be left as it was.
        int count;
        std::string_view expected;
    } const cases[] = {
        {"bytes after the range do not close the value", R"(<IMG SRC="ab"x)", 0, 12, R"(<IMG SRC="  "x)"},
        {"name at the range start, its bracket outside", R"(<IMG SRC="x">)", 1, 12, R"(<IMG SRC=" ">)"},
        {"count 0 changes nothing", R"(<IMG SRC="x">)", 0, 0, R"(<IMG SRC="x">)"},
        {"negative count changes nothing", R"(<IMG SRC="x">)", 0, -3, R"(<IMG SRC="x">)"},
        {"range ends before the value", R"(<IMG SRC="x">)", 0, 9, R"(<IMG SRC="x">)"},
        {"range starts past the tag", R"(<IMG SRC="x"> SRC="y">)", 13, 9, R"(<IMG SRC="x"> SRC="y">)"},
        // The byte in front of the range is not looked at: its quote counts, hiding the tag.
        {"quote at the range's first byte is never escaped", R"(\"<IMG SRC="x">)", 1, 14, R"(\"<IMG SRC="x">)"},
    };
    // A plain std::string: the bytes outside the range must be readable here, so no guard page
    // borders the range.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string buffer(c.buffer);
        ApplyTagRule(buffer.data(), c.first, c.count, "IMG", "SRC", std::nullopt);
        EXPECT_EQ(buffer, c.expected);
    }
}

// The look for the name's bytes before the scan steps over 16 and 32 bytes at a time; a name at any
// offset, in any case, must still be found, and a byte that differs from the name's only in case
// bit 0x20 must not count unless both are the same letter.
TEST(TagFilterTest, NameFoundAtEveryOffset)
{
    // Each case places "<" plus the tag after nPad x bytes. The rule's name must be found at every
    // one of the 71 offsets, or must fail at every one of them.
    struct
    {
        const char* name;
        std::string_view rule;
        std::string_view tag;
        bool bBlanked;
    } const cases[] = {
        {"mixed case", "IMG", "iMg", true},
        {"non-letters", "@[1", "@[1", true},
        {"case bit on a non-letter", "@[1", "`{1", false},
        {"case bit on the second byte", "@[1", "@{1", false},
        {"name longer than the tag", "IMGX", "IMG", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int nPad = 0; nPad <= 70; ++nPad) {
            SCOPED_TRACE(nPad);
            // '<' lands at index nPad; with the tail of 70 - nPad y bytes, every buffer of a case
            // has the same length.
            const std::string strHead = std::string(static_cast<size_t>(nPad), 'x') + "<" + std::string(c.tag);
            const std::string strTail = std::string(static_cast<size_t>(70 - nPad), 'y');
            GuardedBuffer buf(strHead + R"( SRC="v">)" + strTail);
            ApplyTagRule(buf.Data(), 0, buf.Size(), c.rule, "SRC", std::nullopt);
            // Only the value's byte changes: "v" becomes a blank when the name matched.
            EXPECT_EQ(buf.Str(), strHead + (c.bBlanked ? R"( SRC=" ">)" : R"( SRC="v">)") + strTail);
        }
    }
}

// For "SRC="abc" X" the closing quote is at 8, so the function returns 9. When no quote is found,
// it returns one past the inclusive last index (7 for the 7-byte "SRC=abc"). A prefix that
// differs, or that is longer than what is left, leaves the bytes as they were.
TEST(TagFilterTest, BlankQuotedValue)
{
    struct
    {
        const char* name;
        std::string_view input;
        const char* prefix; // nullptr: none
        std::string_view expected;
        // Index the caller goes on from.
        int resume;
    } const cases[] = {
        {"closed value: resume after its quote", R"(SRC="abc" X)", nullptr, R"(SRC="   " X)", 9},
        {"no quote: resume past the range", "SRC=abc", nullptr, "SRC=abc", 7},
        {"unterminated value blanked to the end", R"(SRC="ab)", nullptr, R"(SRC="  )", 7},
        {"prefix differs: passed over, resume after it", R"(="xy" "z")", "ab", R"(="xy" "z")", 5},
        {"passed over: escaped quote does not close", R"("a\"b" X)", "z", R"("a\"b" X)", 6},
        {"blanked: escaped quote does not close", R"("a\"b" X)", nullptr, R"("    " X)", 6},
        {"backslash as the last byte", R"("ab\)", nullptr, R"("   )", 4},
        {"prefix longer than what is left", R"("ab)", "abc", R"("ab)", 3},
    };
    for (auto guard : BOTH_GUARDS) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            GuardedBuffer buf(c.input, guard);
            const auto prefix = c.prefix ? std::optional<std::string_view>(c.prefix) : std::nullopt;
            // Size() - 1 is passed as the inclusive last index, unlike ApplyTagRule's count.
            EXPECT_EQ(BlankQuotedValue(buf.Data(), 0, buf.Size() - 1, prefix), c.resume);
            EXPECT_EQ(buf.Str(), c.expected);
        }
    }
}

} // namespace
