/*
 * Tests for how a rule text is split at spaces into a tag, an optional parameter and an optional
 * prefix, and for BuildTagRule, which joins the three back into text. FilterRules pairs the Text
 * Only switch and the raw tag texts with their split TagRule list. ProxySettings::Apply produces a
 * FilterRules value whose Text Only rules depend on the TextOnlyReach the settings were built
 * with.
 */
#include <gtest/gtest.h>

#include "core/settings/ProxySettings.h"
#include "core/settings/TagRule.h"

namespace {

// A nullptr in param or prefix means the split must leave that optional empty, which differs from
// an empty string.
struct SplitCase
{
    const char* name;
    const char* text;
    const char* tag;
    const char* param;  // nullptr: absent
    const char* prefix; // nullptr: absent
};

// Only the space byte separates, so "IMG\tSRC" stays one tag; a fourth token is dropped, and the
// prefix ends at its first space.
const SplitCase SPLIT_CASES[] = {
    {"tag only", "IMG", "IMG", nullptr, nullptr},
    {"tag and param", "IMG SRC", "IMG", "SRC", nullptr},
    {"all three", "IMG SRC http://ads", "IMG", "SRC", "http://ads"},
    {"run of blanks is one separator", "IMG  SRC", "IMG", "SRC", nullptr},
    {"leading and trailing blanks", "  A   HREF  ", "A", "HREF", nullptr},
    {"fourth token ignored", "IMG SRC ads extra", "IMG", "SRC", "ads"},
    {"prefix cut at its blank", "A HREF my site", "A", "HREF", "my"},
    {"tab is an ordinary byte", "IMG\tSRC", "IMG\tSRC", nullptr, nullptr},
    {"empty text", "", "", nullptr, nullptr},
    {"only blanks", "   ", "", nullptr, nullptr},
};

TEST(TagRuleTest, SplitsAtBlanks)
{
    for (const SplitCase& c : SPLIT_CASES) {
        SCOPED_TRACE(c.name);
        TagRule rule(c.text);
        EXPECT_EQ(rule.m_tag, c.tag);
        // ASSERT rather than EXPECT, so a missing value is never dereferenced below.
        ASSERT_EQ(rule.m_param.has_value(), c.param != nullptr);
        if (c.param) {
            EXPECT_EQ(*rule.m_param, c.param);
        }
        ASSERT_EQ(rule.m_prefix.has_value(), c.prefix != nullptr);
        if (c.prefix) {
            EXPECT_EQ(*rule.m_prefix, c.prefix);
        }
    }
}

TEST(TagRuleTest, SplitOwnsItsBytes)
{
    // Overwriting the source after construction fails the test if the rule still points into
    // strText's buffer.
    std::string strText = "IMG SRC x";
    TagRule rule(strText);
    strText.assign("XXXXXXXXX");
    EXPECT_EQ(rule.m_tag, "IMG");
    EXPECT_EQ(*rule.m_param, "SRC");
    // Changing the original after copying checks that the copy keeps bytes of its own.
    TagRule copy = rule;
    rule.m_tag.assign("XXX");
    EXPECT_EQ(copy.Tag(), "IMG");
    EXPECT_EQ(copy.Prefix(), std::optional<std::string_view>("x"));
}

// The rules an Apply hands to the relay: Text Only's IMG SRC first, then each text split, in order;
// the texts themselves stay as they were for the dialog and the file.
TEST(TagRuleTest, FilterRulesAreSplitOnceInOrder)
{
    const CStringList lstTags = {"A HREF http://ads", "  FONT", "IMG SRC"};
    // With TRUE, "IMG SRC" appears twice: the Text Only rule comes first, and the identical user
    // text is not merged into it.
    for (BOOL bTextOnly : {FALSE, TRUE}) {
        SCOPED_TRACE(bTextOnly);
        FilterRules rules(bTextOnly, lstTags);
        EXPECT_EQ(rules.m_lstTags, lstTags);
        EXPECT_EQ(rules.m_bTextOnly, bTextOnly);
        std::vector<std::string> lstSplit;
        // value_or("-") makes an absent part visible, so "FONT|-|-" means neither parameter nor
        // prefix.
        for (const TagRule& rule : rules.m_lstRules)
            lstSplit.push_back(rule.m_tag + "|" + rule.m_param.value_or("-") + "|" + rule.m_prefix.value_or("-"));
        std::vector<std::string> lstExpected = {"A|HREF|http://ads", "FONT|-|-", "IMG|SRC|-"};
        if (bTextOnly)
            lstExpected.insert(lstExpected.begin(), "IMG|SRC|-");
        EXPECT_EQ(lstSplit, lstExpected);
    }
    EXPECT_TRUE(FilterRules().m_lstRules.empty());
    EXPECT_TRUE(FilterRules(FALSE, {}).m_lstRules.empty());
}

// The settings made for a mode apply that mode's Text Only: the plain mode keeps its one rule.
TEST(TagRuleTest, TextOnlyReachFollowsTheSettingsMode)
{
    // PictureMarkup adds six rules ahead of the user's "A HREF"; with Text Only off, both reaches
    // keep just that one rule.
    const std::pair<TextOnlyReach, std::vector<std::string>> CASES[] = {
        {TextOnlyReach::ImgSrc, {"IMG SRC", "A HREF"}},
        {TextOnlyReach::PictureMarkup,
         {"IMG SRC", "IMG SRCSET", "SOURCE SRCSET", "SOURCE SRC", "VIDEO POSTER", "INPUT SRC", "A HREF"}},
    };
    for (const auto& [reach, lstExpected] : CASES) {
        ProxySettings settings(reach);
        settings.Apply(TRUE, {"A HREF"}, {});
        std::vector<std::string> lstApplied;
        for (const TagRule& rule : settings.Filter()->m_lstRules)
            lstApplied.push_back(rule.m_tag + " " + rule.m_param.value_or(""));
        EXPECT_EQ(lstApplied, lstExpected);
        settings.Apply(FALSE, {"A HREF"}, {});
        EXPECT_EQ(settings.Filter()->m_lstRules.size(), 1u);
    }
}

TEST(TagRuleTest, BuildsTextForm)
{
    // A prefix is written only after a parameter, so an empty parameter drops it.
    struct
    {
        const char *tag, *param, *prefix, *expected;
    } const cases[] = {
        {"IMG", "SRC", "http://", "IMG SRC http://"},
        {"IMG", "SRC", "", "IMG SRC"},
        {"IMG", "", "http://ads", "IMG"}, // a prefix without a parameter is dropped
        {"IMG", "", "", "IMG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(BuildTagRule(c.tag, c.param, c.prefix), c.expected);
    }
}

} // namespace
