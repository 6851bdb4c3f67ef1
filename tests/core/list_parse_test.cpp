// Filter lists read into values: the format told from the content, every line a rule, a host, a
// comment or a skip counted by its reason, each option, and the hostile lines a list from outside can
// hold (huge, NULs, not UTF-8, regexes RE2 refuses), each refused without taking the rest of the list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/lists/ListParse.h"

namespace {

// The expected vectors below list hosts in file order, so they rely on the hosts being kept in
// that order.
std::vector<std::string> Hosts(const ParsedList& list)
{
    return {list.hosts.begin(), list.hosts.end()};
}

std::string SkipSummary(const ParsedList& list)
{
    // The summary has one "name=count;" for each nonzero skip reason in enum order, then one
    // "option:count;" for each unsupported option. For example, "||ads.example^$popup" gives
    // "unsupported option=1;popup:1;", and a clean list gives "".
    std::string summary;
    for (std::size_t i = 0; i < SKIP_REASON_COUNT; ++i) {
        if (list.skipped[i])
            summary +=
                std::string(SkipReasonName(static_cast<SkipReason>(i))) + "=" + std::to_string(list.skipped[i]) + ";";
    }
    for (const auto& [name, count] : list.unsupportedOptions)
        summary += name + ":" + std::to_string(count) + ";";
    return summary;
}

} // namespace

TEST(ListParseTest, FormatIsToldFromTheContent)
{
    struct Row
    {
        const char* pszText;
        ListFormat format;
    };
    // Only hosts lines, comments and bare names make a hosts file. A "!" header, a "[...]" header
    // or any Adblock syntax (||, ##, a path, $options) makes the whole list Adblock, even beside
    // hosts lines.
    const Row ROWS[] = {
        {"0.0.0.0 ads.example\n127.0.0.1 t.example # tracker\n", ListFormat::Hosts},
        {"# a comment\n::1 ads.example\n\nads2.example\n", ListFormat::Hosts},
        {"ads.example\ntracker.example\n", ListFormat::Hosts},
        {"[Adblock Plus 2.0]\nads.example\n", ListFormat::Adblock},
        {"! Title: x\nads.example\n", ListFormat::Adblock},
        {"0.0.0.0 ads.example\n||tracker.example^\n", ListFormat::Adblock},
        {"example.com##.ad\n", ListFormat::Adblock},
        {"/banner/*\n", ListFormat::Adblock},
        {"ads.example$third-party\n", ListFormat::Adblock},
    };
    for (const Row& row : ROWS)
        EXPECT_EQ(DetectListFormat(row.pszText), row.format) << row.pszText;
}

TEST(ListParseTest, HostsFileLines)
{
    // The second argument forces the hosts format. Kept: names in their written case, tab
    // separators, several names on one line, a trailing comment or CR stripped, and a bare name.
    // The loopback and broadcast names and an address as a host give no host, yet only three lines
    // count as malformed, and no other skip reason appears.
    const ParsedList list = ParseList("# header\n"
                                      "0.0.0.0 Ads.Example.com\n"
                                      "127.0.0.1\ttracker.example  # trailing comment\n"
                                      "::1 six.example seven.example\n"
                                      "bare.example\r\n"
                                      "127.0.0.1 localhost\n"
                                      "::1 ip6-localhost ip6-loopback\n"
                                      "255.255.255.255 broadcasthost\n"
                                      "0.0.0.0 0.0.0.0\n"
                                      "fe80::1%lo0 localhost\n"
                                      "0.0.0.0 bad..host\n"
                                      "0.0.0.0\n"
                                      "two words\n",
                                      ListFormat::Hosts);
    EXPECT_EQ(list.format, ListFormat::Hosts);
    EXPECT_EQ(Hosts(list), (std::vector<std::string>{"Ads.Example.com", "tracker.example", "six.example",
                                                     "seven.example", "bare.example"}));
    EXPECT_EQ(SkipSummary(list), "malformed=3;");
}

TEST(ListParseTest, AdblockRuleShapes)
{
    struct Row
    {
        const char* pszLine;
        const char* pszPattern;
        StartAnchor start;
        bool bEnd;
        bool bRegex;
        bool bException;
        std::uint32_t nTypes;
    };
    const std::uint32_t DOC = TypeBit(RequestType::Document);
    // "||" and "|" anchors leave the pattern and become flags, and a regex loses its slashes. A
    // domain-anchored rule ending in "^" with no type options also covers documents, while one
    // with a path does not. A bare host gains "^" and the domain anchor, but "adserver.js" stays
    // an unanchored substring.
    const Row ROWS[] = {
        {"||ads.example^", "ads.example^", StartAnchor::Domain, false, false, false, DEFAULT_TYPES | DOC},
        {"||ads.example^$script", "ads.example^", StartAnchor::Domain, false, false, false,
         TypeBit(RequestType::Script)},
        {"||ads.example/banner", "ads.example/banner", StartAnchor::Domain, false, false, false, DEFAULT_TYPES},
        {"|https://x.example/a.js|", "https://x.example/a.js", StartAnchor::Start, true, false, false, DEFAULT_TYPES},
        {"/banner/*/img^", "/banner/*/img^", StartAnchor::None, false, false, false, DEFAULT_TYPES},
        {"@@||cdn.example^$image", "cdn.example^", StartAnchor::Domain, false, false, true,
         TypeBit(RequestType::Image)},
        {"/^https?:\\/\\/x\\.example\\/[a-z]{4}\\.js$/", "^https?:\\/\\/x\\.example\\/[a-z]{4}\\.js$",
         StartAnchor::None, false, true, false, DEFAULT_TYPES},
        {"/ads\\d+/$script", "ads\\d+", StartAnchor::None, false, true, false, TypeBit(RequestType::Script)},
        // A bare host in an Adblock list is that host and its subdomains; a file name is a substring.
        {"tracker.example.com", "tracker.example.com^", StartAnchor::Domain, false, false, false, DEFAULT_TYPES | DOC},
        {"1.2.3.4", "1.2.3.4^", StartAnchor::Domain, false, false, false, DEFAULT_TYPES | DOC},
        {"adserver.js", "adserver.js", StartAnchor::None, false, false, false, DEFAULT_TYPES},
        {"$third-party,script", "", StartAnchor::None, false, false, false, TypeBit(RequestType::Script)},
    };
    for (const Row& row : ROWS) {
        // The header forces Adblock detection, since a bare host line on its own would be read as
        // a hosts file.
        const std::string text = std::string("[Adblock Plus 2.0]\n") + row.pszLine;
        const ParsedList list = ParseList(text);
        ASSERT_EQ(list.rules.size(), 1u) << row.pszLine << " " << SkipSummary(list);
        const NetRule& rule = list.rules[0];
        EXPECT_EQ(rule.text, row.pszLine);
        EXPECT_EQ(rule.pattern, row.pszPattern) << row.pszLine;
        EXPECT_EQ(rule.start, row.start) << row.pszLine;
        EXPECT_EQ(rule.bEndAnchor, row.bEnd) << row.pszLine;
        EXPECT_EQ(rule.bRegex, row.bRegex) << row.pszLine;
        EXPECT_EQ(rule.bException, row.bException) << row.pszLine;
        EXPECT_EQ(rule.nTypeMask, row.nTypes) << row.pszLine;
    }
}

TEST(ListParseTest, EachOptionIsRead)
{
    struct Row
    {
        const char* pszOptions;
        std::uint32_t nTypes;
        Party party;
        bool bImportant;
        bool bMatchCase;
        bool bBadFilter;
        const char* pszDomains; // "host,~host"
    };
    const auto T = [](std::initializer_list<RequestType> types) {
        std::uint32_t nMask = 0;
        for (RequestType type : types)
            nMask |= TypeBit(type);
        return nMask;
    };
    using RT = RequestType;
    // Option names ignore case, but domain entries keep their written case. "~first-party" means
    // third party, aliases like "css" share one bit, a later "~image" removes an earlier "image",
    // and a lone negation starts from the default types, not from all of them.
    const Row ROWS[] = {
        {"third-party", DEFAULT_TYPES, Party::Third, false, false, false, ""},
        {"3p", DEFAULT_TYPES, Party::Third, false, false, false, ""},
        {"~first-party", DEFAULT_TYPES, Party::Third, false, false, false, ""},
        {"first-party", DEFAULT_TYPES, Party::First, false, false, false, ""},
        {"1p", DEFAULT_TYPES, Party::First, false, false, false, ""},
        {"~third-party", DEFAULT_TYPES, Party::First, false, false, false, ""},
        {"script,image", T({RT::Script, RT::Image}), Party::Any, false, false, false, ""},
        {"stylesheet,css", T({RT::Stylesheet}), Party::Any, false, false, false, ""},
        {"xmlhttprequest,xhr", T({RT::XmlHttpRequest}), Party::Any, false, false, false, ""},
        {"subdocument,frame", T({RT::Subdocument}), Party::Any, false, false, false, ""},
        {"font,media,object,websocket,other", T({RT::Font, RT::Media, RT::Object, RT::WebSocket, RT::Other}),
         Party::Any, false, false, false, ""},
        {"document", T({RT::Document}), Party::Any, false, false, false, ""},
        {"doc", T({RT::Document}), Party::Any, false, false, false, ""},
        {"all", ALL_TYPES, Party::Any, false, false, false, ""},
        {"~script", DEFAULT_TYPES & ~T({RT::Script}), Party::Any, false, false, false, ""},
        {"~script,~image", DEFAULT_TYPES & ~T({RT::Script, RT::Image}), Party::Any, false, false, false, ""},
        {"script,image,~image", T({RT::Script}), Party::Any, false, false, false, ""},
        {"important", DEFAULT_TYPES, Party::Any, true, false, false, ""},
        {"match-case", DEFAULT_TYPES, Party::Any, false, true, false, ""},
        {"badfilter", DEFAULT_TYPES, Party::Any, false, false, true, ""},
        {"Domain=A.example|~b.A.example", DEFAULT_TYPES, Party::Any, false, false, false, "A.example,~b.A.example"},
        {"SCRIPT,Third-Party", T({RT::Script}), Party::Third, false, false, false, ""},
    };
    for (const Row& row : ROWS) {
        // Every row puts its options on the same plain pattern, and the format is forced, so only
        // the options differ.
        const std::string line = std::string("/ad/banner$") + row.pszOptions;
        const ParsedList list = ParseList(line, ListFormat::Adblock);
        ASSERT_EQ(list.rules.size(), 1u) << line << " " << SkipSummary(list);
        const NetRule& rule = list.rules[0];
        EXPECT_EQ(rule.nTypeMask, row.nTypes) << line;
        EXPECT_EQ(rule.party, row.party) << line;
        EXPECT_EQ(rule.bImportant, row.bImportant) << line;
        EXPECT_EQ(rule.bMatchCase, row.bMatchCase) << line;
        EXPECT_EQ(rule.bBadFilter, row.bBadFilter) << line;
        std::string domains;
        // Entries are rendered as "host,~host" in rule order to compare with the row's string.
        for (const DomainEntry& entry : rule.domains)
            domains += (domains.empty() ? "" : ",") + std::string(entry.bNegated ? "~" : "") + std::string(entry.host);
        EXPECT_EQ(domains, row.pszDomains) << line;
    }
}

// Every line that is not honoured is counted once, by its reason, and is never a rule with fewer
// conditions than written.
TEST(ListParseTest, SkippedLinesAreCountedByReason)
{
    struct Row
    {
        const char* pszLine;
        const char* pszSummary;
    };
    // A line with an unsupported option is dropped whole, counted once as a line and once under
    // that option's name; "~ping" counts under "ping". A value on a type option, and a domain
    // given as a wildcard TLD or a regex, are unsupported too. The regexes RE2 refuses: a
    // backreference, a lookahead, a repeat too large, an open class. Malformed lines include
    // contradictory options and empty lists.
    const Row ROWS[] = {
        {"example.com##.ad-banner", "cosmetic=1;"},
        {"##.ad-banner", "cosmetic=1;"},
        {"example.com#@#.ad", "cosmetic=1;"},
        {"example.com#?#div:has(> .ad)", "cosmetic=1;"},
        {"example.com#$#body { color: red }", "cosmetic=1;"},
        {"example.com##+js(nobab)", "scriptlet=1;"},
        {"example.com#%#window.x=1", "scriptlet=1;"},
        {"example.com$$script[data-ad]", "html filter=1;"},
        {"example.com##^script:has-text(ad)", "html filter=1;"},
        {"||ads.example^$redirect=noopjs", "unsupported option=1;redirect:1;"},
        {"||ads.example^$csp=script-src 'none'", "unsupported option=1;csp:1;"},
        {"||ads.example^$removeparam=utm", "unsupported option=1;removeparam:1;"},
        {"||ads.example^$popup", "unsupported option=1;popup:1;"},
        {"||ads.example^$image,ping", "unsupported option=1;ping:1;"},
        {"||ads.example^$~ping", "unsupported option=1;ping:1;"},
        {"@@||ads.example^$generichide", "unsupported option=1;generichide:1;"},
        {"||ads.example^$frobnicate", "unsupported option=1;frobnicate:1;"},
        {"||ads.example^$script=1", "unsupported option=1;script:1;"},
        {"||ads.example^$domain=google.*", "unsupported option=1;domain-entity:1;"},
        {"||ads.example^$domain=/re/", "unsupported option=1;domain-entity:1;"},
        {"/(a)\\1/", "bad regex=1;"},
        {"/ad(?=s)/", "bad regex=1;"},
        {"/((a{1000}){1000}){1000}/", "bad regex=1;"},
        {"/ab[/", "bad regex=1;"},
        {"||ads.example^$", "malformed=1;"},
        {"||ads.example^$script,,image", "malformed=1;"},
        {"||ads.example^$third-party,first-party", "malformed=1;"},
        {"||ads.example^$script,~script", "malformed=1;"},
        {"||ads.example^$domain=", "malformed=1;"},
        {"||ads.example^$domain=a.example|", "malformed=1;"},
        {"||ads.example^$~important", "malformed=1;"},
        {"||ads.example^$~all", "malformed=1;"},
    };
    for (const Row& row : ROWS) {
        const ParsedList list = ParseList(row.pszLine, ListFormat::Adblock);
        // No rule survives, so a line is never kept with some of its conditions quietly dropped.
        EXPECT_TRUE(list.rules.empty()) << row.pszLine;
        EXPECT_EQ(SkipSummary(list), row.pszSummary) << row.pszLine;
    }
}

TEST(ListParseTest, CommentsHeadersAndExpires)
{
    // Four of the five lines before the rule count as comments, and none counts as skipped. "4
    // days" becomes 4 × 86400 = 345600 seconds.
    const ParsedList list = ParseList("[Adblock Plus 2.0]\n"
                                      "! Title: Test\n"
                                      "! Expires: 4 days (update frequency)\n"
                                      "# also a comment\n"
                                      "\n"
                                      "||ads.example^\n");
    EXPECT_EQ(list.rules.size(), 1u);
    EXPECT_EQ(list.nCommentLines, 4u);
    EXPECT_EQ(SkipSummary(list), "");
    ASSERT_TRUE(list.expiresSeconds);
    EXPECT_EQ(*list.expiresSeconds, 4u * 86400);

    struct Row
    {
        const char* pszValue;
        std::optional<std::uint32_t> seconds;
    };
    // A count with day or hour units, long or short, may be followed by other text. Zero, an
    // unknown unit, no number or an empty value give nothing. 99999999 days is 8639999913600
    // seconds, past the uint32 range, so it is refused rather than wrapped.
    const Row ROWS[] = {
        {"12 hours (update frequency)", 12 * 3600},
        {"1 day", 86400},
        {"6 days", 6 * 86400},
        {"2d", 2 * 86400},
        {"3h", 3 * 3600},
        {"soon", std::nullopt},
        {"0 days", std::nullopt},
        {"5 fortnights", std::nullopt},
        {"99999999 days", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : ROWS)
        EXPECT_EQ(ParseExpires(row.pszValue), row.seconds) << row.pszValue;
}

// Hostile lines are refused one by one; the lines around them still count.
TEST(ListParseTest, HostileLinesAreRefusedAndTheRestKept)
{
    struct Row
    {
        std::string line;
        const char* pszSummary;
    };
    // The first line is one byte over the limit, and the second is two bytes more again. The NUL
    // line passes its length, 15, because a C string would end at the NUL.
    const Row ROWS[] = {
        {std::string(MAX_LIST_LINE_BYTES + 1, 'a'), "too long=1;"},
        {"||" + std::string(MAX_LIST_LINE_BYTES, 'a') + "^", "too long=1;"},
        {std::string("||ads\0.example^", 15), "bad bytes=1;"},
        {"||ads.example^\x01", "bad bytes=1;"},
        {"||ads.example^\x7f", "bad bytes=1;"},
        {"||ads.\xff.example^", "bad bytes=1;"},             // never a UTF-8 byte
        {"||ads.\xc0\xaf.example^", "bad bytes=1;"},         // overlong '/'
        {"||ads.\xed\xa0\x80.example^", "bad bytes=1;"},     // a surrogate
        {"||ads.\xf4\x90\x80\x80.example^", "bad bytes=1;"}, // past U+10FFFF
        {"||ads.\xe2\x82", "bad bytes=1;"},                  // cut short
        {"/" +
             [] {
                 std::string many;
                 for (int i = 0; i < 700; ++i)
                     many += "a{1000}";
                 return many;
             }() +
             "/",
         "bad regex=1;"}, // over RE2's memory budget for one rule
    };
    for (const Row& row : ROWS) {
        for (const ListFormat format : {ListFormat::Adblock, ListFormat::Hosts}) {
            // Each hostile line sits between valid lines of both formats, so one parse shows it
            // being refused while its neighbours are kept.
            const std::string text = "||before.example^\n0.0.0.0 before.example\n" + row.line + "\n||after.example^\n";
            const ParsedList list = ParseList(text, format);
            const bool bRegex = row.line.starts_with("/");
            // Regex rows are skipped for hosts files; the byte and length rows still show their
            // own reason there, not "malformed".
            if (format == ListFormat::Hosts && bRegex)
                continue; // a hosts file has no regexes
            // Each format refuses the other's lines: "||host^" is no host, a blank is in no URL.
            EXPECT_EQ(SkipSummary(list),
                      std::string(row.pszSummary) + (format == ListFormat::Hosts ? "malformed=2;" : "malformed=1;"))
                << row.line.substr(0, 40);
            if (format == ListFormat::Adblock)
                EXPECT_EQ(list.rules.size(), 2u) << row.line.substr(0, 40);
            else
                EXPECT_EQ(Hosts(list), std::vector<std::string>{"before.example"}) << row.line.substr(0, 40);
        }
    }
    // Valid UTF-8 beyond ASCII is text like any other.
    EXPECT_EQ(ParseList("||b\xc3\xbc"
                        "cher.example/\xe2\x82\xac^",
                        ListFormat::Adblock)
                  .rules.size(),
              1u);
}

// "$badfilter" names a rule by its text less that option, whatever the options' order and letter case.
TEST(ListParseTest, BadFilterKeyIgnoresOrderAndCase)
{
    // EXPECT is used rather than ASSERT because ASSERT cannot stand in a function that returns a
    // value. A failed parse yields an empty key, so the comparisons below still run.
    const auto key = [](const char* pszLine) {
        const ParsedList list = ParseList(pszLine, ListFormat::Adblock);
        EXPECT_EQ(list.rules.size(), 1u) << pszLine;
        return list.rules.empty() ? std::string() : BadFilterKey(list.rules[0]);
    };
    // The rule's letter case, the option order, the domain order and the option's letter case all
    // differ, yet the keys are equal.
    EXPECT_EQ(key("||Ads.example^$script,domain=b.example|a.example"),
              key("||ads.example^$domain=a.example|b.example,SCRIPT,badfilter"));
    EXPECT_EQ(key("@@||ads.example^$image"), key("@@||ads.example^$badfilter,image"));
    // An exception and a block with the same pattern and options keep distinct keys.
    EXPECT_NE(key("@@||ads.example^$image"), key("||ads.example^$image,badfilter"));
    EXPECT_NE(key("||ads.example^$image"), key("||ads.example^$script,badfilter"));
    // Under $match-case the pattern's letter case stays in the key.
    EXPECT_NE(key("/Ad/$match-case"), key("/ad/$match-case,badfilter"));
    // The "$" escaped inside the regex is not the option separator, so both keys see the same
    // pattern and the option "script".
    EXPECT_EQ(key("/ad\\$/$script"), key("/ad\\$/$badfilter,script"));
}
