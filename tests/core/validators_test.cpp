// The validators of filtered pages: the rule-set identity, our tags wrapped and read back, the
// If-None-Match lists a browser sends (malformed ones refused), what becomes of a request's conditional
// fields under each rule state, and the response head's validators rewritten.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/http/Validators.h"
#include "core/settings/TagRule.h"

namespace {

// Checks the validator helpers that filtered pages depend on: rule-set ids, wrapping an origin's
// entity tag into a weak tag that carries the id and unwrapping it again, If-None-Match list
// parsing, the bounded store of revoked validators, the plan made for a request's conditional
// fields, and the rewrite of a response head's ETag and Last-Modified. ID_A and ID_B are built
// once and shared by every test, so the wrapped tags in later tables embed a real id rather than a
// literal. Each table feeds its rows through the function under test, with SCOPED_TRACE naming the
// row so a failure points at its case.
const std::string ID_A = RuleSetId({TagRule("IMG SRC")});
// ID_B puts a second rule after IMG SRC, so it differs from ID_A only by that added rule.
const std::string ID_B = RuleSetId({TagRule("IMG SRC"), TagRule("A HREF ads")});

TEST(RuleSetId, SameRulesSameIdOtherRulesOther)
{
    // The id has exactly RULE_SET_ID_DIGITS lowercase hex characters; the malformed-tag test
    // relies on this length when it cuts or extends the id by one digit.
    EXPECT_EQ(ID_A.size(), RULE_SET_ID_DIGITS);
    EXPECT_EQ(ID_A.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Text Only is IMG SRC first: the same rules however they were set, and again after any Apply.
    EXPECT_EQ(FilterRules(TRUE, {}).m_strRuleId, ID_A);
    // A rule written with two blanks between its fields still gives ID_A, so a run of blanks
    // between fields does not change the id.
    EXPECT_EQ(FilterRules(FALSE, {"IMG  SRC"}).m_strRuleId, ID_A);
    EXPECT_EQ(FilterRules(TRUE, {"A HREF ads"}).m_strRuleId, ID_B);
    // With no rules at all the id is empty; this is the "no rule" state that the planning table
    // passes as "".
    EXPECT_EQ(FilterRules(FALSE, {}).m_strRuleId, "");
    // Fields are told apart by their lengths and presence, the order counts.
    const std::string lstOthers[] = {
        RuleSetId({TagRule("IMGSRC")}),
        RuleSetId({TagRule("IMG")}),
        RuleSetId({TagRule("IMG SRC x")}),
        RuleSetId({TagRule("A HREF ads"), TagRule("IMG SRC")}),
        RuleSetId({TagRule("IMG SRC"), TagRule("IMG SRC")}),
    };
    // Each variant changes one thing: fields joined, a field missing, a field added, the order
    // swapped, or a rule doubled. None may collide with ID_A or ID_B.
    for (const std::string& strOther : lstOthers) {
        EXPECT_NE(strOther, ID_A);
        EXPECT_NE(strOther, ID_B);
    }
}

TEST(EntityTags, WrapAndUnwrapKeepTheOriginsTag)
{
    struct Case
    {
        const char* pszOrigin;
        const char* pszWrapped; // nullptr: no tag of ours
        const char* pszUnwraps; // the origin's tag as it is sent back
    };
    // Rows that are refused stop after the has_value check, and the rest are wrapped with ID_A and
    // then unwrapped. For example, "abc" becomes W/"gwk-<id>-s-abc" and the weak W/"v1" becomes
    // W/"gwk-<id>-w-v1". Unwrapping restores the W/ prefix and the opening quote, and the blanks
    // around the origin tag are gone.
    const Case CASES[] = {
        {"\"abc\"", "-s-abc\"", "\"abc\""},
        {" W/\"v1\" ", "-w-v1\"", "W/\"v1\""},
        {"\"\"", "-s-\"", "\"\""},
        {"\"a,b-c/W\"", "-s-a,b-c/W\"", "\"a,b-c/W\""},
        {"abc", nullptr, nullptr},             // no quotes
        {"w/\"abc\"", nullptr, nullptr},       // W is upper case
        {"\"a\" \"b\"", nullptr, nullptr},     // two tags
        {"\"a\"b", nullptr, nullptr},          // bytes after it
        {"\"a b\"", nullptr, nullptr},         // a blank inside
        {"\"caf\xc3\xa9\"", nullptr, nullptr}, // not printable ASCII
        {"*", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.pszOrigin);
        const std::optional<std::string> wrapped = WrapEntityTag(row.pszOrigin, ID_A);
        ASSERT_EQ(wrapped.has_value(), row.pszWrapped != nullptr);
        if (!wrapped)
            continue;
        EXPECT_EQ(*wrapped, "W/\"gwk-" + ID_A + row.pszWrapped);
        const std::optional<OurEntityTag> ours = UnwrapEntityTag(*wrapped);
        ASSERT_TRUE(ours.has_value());
        EXPECT_EQ(ours->ruleId, ID_A);
        EXPECT_EQ(ours->originTag, row.pszUnwraps);
    }
    // A quoted tag of MAX_ORIGIN_TAG_BYTES bytes, quotes included, is still wrapped; one more byte
    // inside the quotes gives MAX_ORIGIN_TAG_BYTES + 1 and the wrap is refused.
    const std::string strLong = "\"" + std::string(MAX_ORIGIN_TAG_BYTES - 2, 'x') + "\"";
    EXPECT_TRUE(WrapEntityTag(strLong, ID_A).has_value());
    EXPECT_FALSE(WrapEntityTag("\"x" + strLong.substr(1), ID_A).has_value());
}

// What a browser might send back that claims to be ours and is not whole: never unwrapped.
TEST(EntityTags, MalformedTagsOfOursAreRefused)
{
    // A well-formed tag is checked first, so each refusal below can come only from its own single
    // defect.
    const std::string strGood = "W/\"gwk-" + ID_A + "-s-abc\"";
    ASSERT_TRUE(UnwrapEntityTag(strGood).has_value());
    // The long entry places MAX_ORIGIN_TAG_BYTES bytes between the quotes of the origin part,
    // which is two bytes more than the longest tag a wrap accepts.
    const std::string lstBad[] = {
        "\"gwk-" + ID_A + "-s-abc\"",                 // strong
        "W/\"gwk-" + ID_A.substr(1) + "-s-abc\"",     // id one digit short
        "W/\"gwk-" + ID_A + "0-s-abc\"",              // id one digit long
        "W/\"gwk-" + std::string(16, 'G') + "-s-a\"", // id not hex
        "W/\"gwk-" + std::string(16, 'A') + "-s-a\"", // id in upper case
        "W/\"gwk-" + ID_A + "-x-abc\"",               // neither s nor w
        "W/\"gwk-" + ID_A + "-s-abc",                 // quote left open
        "W/\"gwk-" + ID_A + "-s-a\"bc\"",             // quote inside
        "W/\"gwk-" + ID_A + "-s-a\r\nX: y\"",         // line break inside
        "W/\"gwk-" + ID_A + "-s-" + std::string(MAX_ORIGIN_TAG_BYTES, 'x') + "\"",
        "W/\"gwk-",
    };
    for (const std::string& strBad : lstBad) {
        SCOPED_TRACE(strBad);
        EXPECT_FALSE(UnwrapEntityTag(strBad).has_value());
    }
}

TEST(EntityTags, IfNoneMatchLists)
{
    using List = std::vector<std::string_view>;
    EXPECT_EQ(SplitEntityTagList("\"a\""), List({"\"a\""}));
    // Blanks, tabs and a CR around entries are trimmed, and empty entries between commas are
    // skipped. A comma inside quotes belongs to the tag, so "c,d" stays one entry.
    EXPECT_EQ(SplitEntityTagList(" \"a\" ,W/\"b\",, \t\"c,d\" \r"), List({"\"a\"", "W/\"b\"", "\"c,d\""}));
    EXPECT_EQ(SplitEntityTagList(" * "), List({"*"}));
    // An empty field gives an empty list, not a refusal.
    EXPECT_EQ(SplitEntityTagList(""), List());
    const char* lstBad[] = {
        "\"a",         // quote left open
        "\"a\" \"b\"", // no comma between
        "\"a\"x",      // bytes after a tag
        "a",           // no quotes
        "*, \"a\"",    // * is alone or nothing
        "\"a\x01\"",   // a control byte
        "\"a\"\r\n\"b\"",
    };
    for (const char* pszBad : lstBad) {
        SCOPED_TRACE(pszBad);
        EXPECT_FALSE(SplitEntityTagList(pszBad).has_value());
    }
    // MAX_LISTED_TAGS entries with a trailing comma are accepted. One more tag makes the whole
    // list refused instead of cut short.
    std::string strMany;
    for (size_t i = 0; i < MAX_LISTED_TAGS; ++i)
        strMany += "\"t\",";
    EXPECT_EQ(SplitEntityTagList(strMany)->size(), MAX_LISTED_TAGS);
    EXPECT_FALSE(SplitEntityTagList(strMany + "\"t\"").has_value());
}

TEST(RevokedValidators, RemembersTheNewestUpToItsCapacity)
{
    CRevokedValidators revoked;
    // Tags "0" through "CAPACITY" are revoked, CAPACITY + 1 in all, so the oldest, "0", is pushed
    // out and "1" becomes the oldest one kept.
    for (size_t i = 0; i <= CRevokedValidators::CAPACITY; ++i)
        revoked.Revoke(ValidatorKey(ValidatorKind::EntityTag, "\"" + std::to_string(i) + "\""));
    EXPECT_FALSE(revoked.IsRevoked(ValidatorKey(ValidatorKind::EntityTag, "\"0\"")));
    // The key trims the blanks around a tag, so " "1" " finds the entry revoked as "1".
    EXPECT_TRUE(revoked.IsRevoked(ValidatorKey(ValidatorKind::EntityTag, " \"1\" ")));
    // This expects "1024" to have been revoked, so it assumes CAPACITY is at least 1024.
    EXPECT_TRUE(revoked.IsRevoked(ValidatorKey(ValidatorKind::EntityTag, "\"1024\"")));
    // A date is no tag, even with the same bytes.
    EXPECT_FALSE(revoked.IsRevoked(ValidatorKey(ValidatorKind::Date, "\"1\"")));
}

// What becomes of a request's conditional fields, for every rule state.
TEST(PlanConditionals, Table)
{
    const std::string strOursA = "W/\"gwk-" + ID_A + "-s-v1\"";
    const std::string strOursAWeak = "W/\"gwk-" + ID_A + "-w-v2\"";
    const std::string strOursB = "W/\"gwk-" + ID_B + "-s-v1\"";
    const std::string strRevokedA = "W/\"gwk-" + ID_A + "-s-gone\"";
    // The store holds one of our wrapped tags, one origin tag and one date. Rows that send any of
    // these come out Unconditional, even with no rule in force.
    CRevokedValidators revoked;
    revoked.Revoke(ValidatorKey(ValidatorKind::EntityTag, strRevokedA));
    revoked.Revoke(ValidatorKey(ValidatorKind::EntityTag, "\"old\""));
    revoked.Revoke(ValidatorKey(ValidatorKind::Date, "Mon, 01 Jan 2024 00:00:00 GMT"));

    using Action = ConditionalPlan::Action;
    // Under a rule, the rows drop the origin's own validators when either bHtmlObject is set or
    // the Accept line is HTML. The picture rows, which have neither, keep them.
    constexpr const char* HTML = "Accept: text/html,application/xhtml+xml,*/*;q=0.8\r\n";
    constexpr const char* IMAGE = "Accept: image/avif,image/webp,*/*;q=0.8\r\n";
    struct Case
    {
        const char* name;
        const char* pszMethod;
        std::string strFields;
        std::string_view ruleId;
        bool bHtmlObject;
        Action action;
        std::string strIfNoneMatch = {}; // Unwrap's
        bool bRangeGoes = false;
    };
    // For example, in "two of ours, over two fields" both tags carry ID_A and neither is revoked,
    // so the plan unwraps them and joins the origin tags as "v1", W/"v2". In the If-Range rows
    // that end Unconditional, bRangeGoes is set so that Range is dropped as well.
    const Case CASES[] = {
        {"nothing conditional", "GET", std::string(HTML), ID_A, true, Action::Keep},
        {"ours under the rules in force", "GET", HTML + ("If-None-Match: " + strOursA + "\r\n"), ID_A, true,
         Action::Unwrap, "\"v1\""},
        {"ours, weak origin tag, with a date beside", "GET",
         "If-Modified-Since: Tue, 02 Jan 2024 00:00:00 GMT\r\nIf-None-Match: " + strOursAWeak + "\r\n", ID_A, true,
         Action::Unwrap, "W/\"v2\""},
        {"two of ours, over two fields", "HEAD",
         "If-None-Match: " + strOursA + "\r\nIf-None-Match: " + strOursAWeak + "\r\n", ID_A, false, Action::Unwrap,
         "\"v1\", W/\"v2\""},
        {"ours under other rules", "GET", "If-None-Match: " + strOursB + "\r\n", ID_A, true, Action::Unconditional},
        {"ours under other rules, not HTML", "GET", IMAGE + ("If-None-Match: " + strOursB + "\r\n"), ID_A, false,
         Action::Unconditional},
        {"ours and ours under other rules", "GET", "If-None-Match: " + strOursA + ", " + strOursB + "\r\n", ID_A, true,
         Action::Unconditional},
        {"ours, revoked", "GET", "If-None-Match: " + strRevokedA + "\r\n", ID_A, true, Action::Unconditional},
        {"ours, malformed", "GET", "If-None-Match: W/\"gwk-" + ID_A + "-q-v1\"\r\n", ID_A, true, Action::Unconditional},
        {"malformed list under a rule", "GET", IMAGE + std::string("If-None-Match: \"a\" \"b\"\r\n"), ID_A, false,
         Action::Unconditional},
        {"folded If-None-Match under a rule", "GET", "If-None-Match: \"a\",\r\n \"b\"\r\n", ID_A, false,
         Action::Unconditional},
        {"the origin's tag for what may be a page (object)", "GET", "If-None-Match: \"v1\"\r\n", ID_A, true,
         Action::Unconditional},
        {"the origin's tag for what may be a page (Accept)", "GET", HTML + std::string("If-None-Match: \"v1\"\r\n"),
         ID_A, false, Action::Unconditional},
        {"the origin's date for a page", "GET", "If-Modified-Since: Tue, 02 Jan 2024 00:00:00 GMT\r\n", ID_A, true,
         Action::Unconditional},
        {"the origin's tag for a picture", "GET", IMAGE + std::string("If-None-Match: \"p1\"\r\n"), ID_A, false,
         Action::Keep},
        {"the origin's date for a picture", "GET", IMAGE + std::string("If-Modified-Since: x\r\n"), ID_A, false,
         Action::Keep},
        {"a revoked origin's tag for a picture", "GET", IMAGE + std::string("If-None-Match: \"old\"\r\n"), ID_A, false,
         Action::Unconditional},
        {"ours and the origin's", "GET", "If-None-Match: " + strOursA + ", \"v1\"\r\n", ID_A, true,
         Action::Unconditional},
        {"If-Range for a page takes Range with it", "GET",
         "Range: bytes=10-\r\nIf-Range: \"v1\"\r\nIf-None-Match: " + strOursA + "\r\n", ID_A, true,
         Action::Unconditional, "", true},
        {"If-Range for a picture stays", "GET", IMAGE + std::string("Range: bytes=10-\r\nIf-Range: \"p1\"\r\n"), ID_A,
         false, Action::Keep},
        {"If-Range with ours", "GET", IMAGE + ("Range: bytes=10-\r\nIf-Range: " + strOursA + "\r\n"), ID_A, false,
         Action::Unconditional, "", true},
        {"other methods pass", "POST", "If-None-Match: " + strOursB + "\r\n", ID_A, true, Action::Keep},
        {"no rule: ours", "GET", "If-None-Match: " + strOursA + "\r\n", "", true, Action::Unconditional},
        {"no rule: ours beside the origin's", "GET", "If-None-Match: \"v1\", " + strOursA + "\r\n", "", false,
         Action::Unconditional},
        {"no rule: malformed ours", "GET", "If-None-Match: \"v1\" W/\"gwk-x\"\r\n", "", false, Action::Unconditional},
        {"no rule: the origin's tag", "GET", HTML + std::string("If-None-Match: \"v1\"\r\n"), "", true, Action::Keep},
        {"no rule: a malformed list of the origin's", "GET", "If-None-Match: \"v1\" \"v2\"\r\n", "", true,
         Action::Keep},
        {"no rule: the origin's date", "GET", "If-Modified-Since: Tue, 02 Jan 2024 00:00:00 GMT\r\n", "", true,
         Action::Keep},
        {"no rule: a revoked date", "GET", "If-Modified-Since: Mon, 01 Jan 2024 00:00:00 GMT\r\n", "", true,
         Action::Unconditional},
        {"no rule: a revoked origin's tag", "GET", "If-None-Match: \"old\"\r\n", "", true, Action::Unconditional},
    };
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.name);
        // Each row's fields go into a minimal request head that ends with the blank line.
        const std::string strHead =
            std::string(row.pszMethod) + " /p HTTP/1.1\r\nHost: o.test\r\n" + row.strFields + "\r\n";
        // The third argument passes the rule id in force, the revoked store, and whether the
        // object may be an HTML page.
        const ConditionalPlan plan = PlanConditionals(strHead, row.pszMethod, {row.ruleId, &revoked, row.bHtmlObject});
        EXPECT_EQ(plan.action, row.action);
        EXPECT_EQ(plan.strIfNoneMatch, row.strIfNoneMatch);
        // Only an Unwrap plan carries the rule id; every other action leaves it empty.
        EXPECT_EQ(plan.strRuleId, row.action == Action::Unwrap ? row.ruleId : "");
        EXPECT_EQ(plan.bRangeGoes, row.bRangeGoes);
    }
}

TEST(WrapResponseValidators, Table)
{
    const std::string strOurs = "W/\"gwk-" + ID_A + "-s-v1\"";
    struct Case
    {
        const char* name;
        std::string strHead;
        std::string strExpected;
        std::string strIssued;
    };
    // The rows expect Last-Modified to be removed and an ETag to be replaced in its place, with
    // the name written as ETag. No ETag is left when the tag cannot be wrapped, appears twice, or
    // is folded. Names match whole and regardless of case, and the status line is not read as a
    // field.
    const Case CASES[] = {
        {"tag wrapped in its place, date dropped",
         "HTTP/1.1 200 OK\r\nLast-Modified: Tue, 02 Jan 2024 00:00:00 GMT\r\nETag: \"v1\"\r\nServer: s\r\n\r\n",
         "HTTP/1.1 200 OK\r\nETag: " + strOurs + "\r\nServer: s\r\n\r\n", strOurs},
        {"letter case and LF line ends", "HTTP/1.0 200 OK\netag:  \"v1\" \nlast-modified: x\n\n",
         "HTTP/1.0 200 OK\nETag: " + strOurs + "\n\n", strOurs},
        {"no tag: none added", "HTTP/1.1 200 OK\r\nLast-Modified: x\r\nServer: s\r\n\r\n",
         "HTTP/1.1 200 OK\r\nServer: s\r\n\r\n", ""},
        {"a tag that cannot be wrapped goes", "HTTP/1.1 200 OK\r\nETag: v1\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n", ""},
        {"two tags: neither stands", "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nETag: \"v2\"\r\n\r\n",
         "HTTP/1.1 200 OK\r\n\r\n", ""},
        {"a folded tag goes with its line", "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\n \"v2\"\r\nX: 1\r\n\r\n",
         "HTTP/1.1 200 OK\r\nX: 1\r\n\r\n", ""},
        {"names must match whole", "HTTP/1.1 200 OK\r\nX-ETag: \"v1\"\r\nLast-Modified-X: y\r\n\r\n",
         "HTTP/1.1 200 OK\r\nX-ETag: \"v1\"\r\nLast-Modified-X: y\r\n\r\n", ""},
        {"the status line is no field", "ETag: \"v1\"\r\n\r\n", "ETag: \"v1\"\r\n\r\n", ""},
    };
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.name);
        // strIssued starts as "unset", so a row that expects "" shows the function cleared it
        // rather than left it alone.
        std::string strIssued = "unset";
        EXPECT_EQ(WrapResponseValidators(row.strHead, ID_A, &strIssued), row.strExpected);
        EXPECT_EQ(strIssued, row.strIssued);
    }
    // The keys come from the origin's head. The tag is trimmed of its trailing blank and listed
    // before the date, and each is keyed by its own kind, so they match what the revoked store is
    // asked about.
    EXPECT_EQ(ResponseValidatorKeys("HTTP/1.1 200 OK\r\nETag: \"v1\" \r\nLast-Modified: d\r\n\r\n"),
              std::vector<std::string>(
                  {ValidatorKey(ValidatorKind::EntityTag, "\"v1\""), ValidatorKey(ValidatorKind::Date, "d")}));
}

} // namespace
