#include <gtest/gtest.h>

#include "core/TagRule.h"

namespace {

struct SplitCase
{
    const char* name;
    const char* text;
    const char* tag;
    const char* param;  // nullptr: absent
    const char* prefix; // nullptr: absent
};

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

TEST(TagRuleTest, SplitViewsAPrivateCopy)
{
    std::string strText = "IMG SRC x";
    TagRule rule(strText);
    strText.assign("XXXXXXXXX");
    EXPECT_EQ(rule.m_tag, "IMG");
    EXPECT_EQ(*rule.m_param, "SRC");
}

TEST(TagRuleTest, BuildsTextForm)
{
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
