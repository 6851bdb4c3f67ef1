// The compiled lists' verdicts from tables: anchors, separator, wildcard, regex, exceptions, important,
// badfilter, party by Sec-Fetch-Site and by the public suffix list, domain=, types and their negations,
// match-case, hosts entries; the request's type from its head; the banished-host prefixes against the
// walk over every entry they replace.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/base/AsciiText.h"
#include "core/lists/FilterLists.h"
#include "core/lists/HostPrefixSet.h"

namespace {

// One request as the matcher sees it. The defaults give no page, no Sec-Fetch-Site header and an
// image type, so a row that names only a URL is an image request whose party is unknown.
struct Req
{
    const char* pszUrl;
    const char* pszPage = "";
    FetchSite site = FetchSite::Absent;
    RequestType type = RequestType::Image;
};

// "B rule" (blocked by that rule), "E rule" (excepted by that exception), or "A".
std::string Outcome(const CFilterLists& lists, const Req& req)
{
    // The four fields go into the matcher's request in the order it takes them: URL, page host,
    // fetch site, type.
    const ListVerdict verdict = lists.Match({req.pszUrl, req.pszPage, req.site, req.type});
    switch (verdict.kind) {
    case VerdictKind::Allowed:
        return "A";
    case VerdictKind::Blocked:
        return "B " + std::string(verdict.rule);
    case VerdictKind::Excepted:
        return "E " + std::string(verdict.rule);
    }
    // Reached only if the kind holds a value outside the three cases. This keeps every path
    // returning a string, and an unexpected kind then fails the comparison with a visible "?".
    return "?";
}

// Each call builds a fresh compiled set from one list named "test", so no row's rules leak into
// another row.
std::shared_ptr<const CFilterLists> Compile(const std::string& text)
{
    return CompileFilterLists({{"test", text}});
}

struct Row
{
    const char* pszRules; // lines of one Adblock list
    Req req;
    const char* pszOutcome;
};

// Each row is compiled on its own, so its outcome depends only on the rules it names.
void CheckRows(const std::vector<Row>& rows)
{
    for (const Row& row : rows) {
        // The header line makes the list Adblock even when a row's only rule is a bare host such
        // as "tracker.example.com". On its own, such a line would be detected as a hosts file and
        // matched as an exact host.
        const auto pLists = Compile(std::string("[Adblock Plus 2.0]\n") + row.pszRules);
        EXPECT_EQ(Outcome(*pLists, row.req), row.pszOutcome) << row.pszRules << " | " << row.req.pszUrl;
    }
}

} // namespace

TEST(ListMatchTest, AnchorsSeparatorWildcardAndRegex)
{
    CheckRows({
        {"||ads.example^", {"https://ads.example/x.png"}, "B ||ads.example^"},
        {"||ads.example^", {"https://cdn.ads.example/x.png"}, "B ||ads.example^"},
        {"||ads.example^", {"https://ADS.Example:8443/x.png"}, "B ||ads.example^"},
        {"||ads.example^", {"https://badads.example/x.png"}, "A"},
        {"||ads.example^", {"https://ads.example.org/x.png"}, "A"},
        {"||ads.example^", {"https://site.example/?u=ads.example/"}, "A"},
        {"||ads.example^", {"https://ads.example"}, "B ||ads.example^"},
        {"||ads.example/banner", {"https://x.ads.example/banner1.png"}, "B ||ads.example/banner"},
        {"||example/banner", {"https://ads.example/banner"}, "B ||example/banner"},
        {"||s.example/banner", {"https://ads.example/banner"}, "A"},
        {"|https://ads.", {"https://ads.example/"}, "B |https://ads."},
        {"|https://ads.", {"http://x.example/https://ads."}, "A"},
        {".gif|", {"https://x.example/a.gif"}, "B .gif|"},
        {".gif|", {"https://x.example/a.gif?x=1"}, "A"},
        {"|https://x.example/a.gif|", {"https://x.example/a.gif"}, "B |https://x.example/a.gif|"},
        {"/banner^", {"https://x.example/banner?x"}, "B /banner^"},
        {"/banner^", {"https://x.example/banner"}, "B /banner^"},
        {"/banner^", {"https://x.example/banner-1"}, "A"},
        {"/banner^", {"https://x.example/banner%20"}, "A"},
        {"/banner^^", {"https://x.example/banner"}, "B /banner^^"},
        {"/ad/*/img^", {"https://x.example/ad/1/2/img/"}, "B /ad/*/img^"},
        {"/ad/*/img^", {"https://x.example/ad/img/"}, "A"},
        {"ad*ad*ad|", {"https://x.example/adadad"}, "B ad*ad*ad|"},
        {"ad*ad*ad|", {"https://x.example/adad"}, "A"},
        {"-ad-", {"https://x.example/top-ad-left.png"}, "B -ad-"},
        {"-ad-", {"https://x.example/top-add-left.png"}, "A"},
        {"swf", {"https://x.example/swfobject.js"}, "B swf"},
        {"*", {"https://x.example/"}, "B *"},
        {"/^https:\\/\\/x\\.example\\/[0-9]{3}\\.js$/",
         {"https://x.example/123.js"},
         "B /^https:\\/\\/x\\.example\\/[0-9]{3}\\.js$/"},
        {"/^https:\\/\\/x\\.example\\/[0-9]{3}\\.js$/", {"https://x.example/1234.js"}, "A"},
        {"/ADS[0-9]/", {"https://x.example/ads1"}, "B /ADS[0-9]/"},
        {"/ADS[0-9]/$match-case", {"https://x.example/ads1"}, "A"},
        {"/Banner/$match-case", {"https://x.example/Banner/"}, "B /Banner/$match-case"},
        {"/Banner/$match-case", {"https://x.example/banner/"}, "A"},
        {"||Ads.example^$match-case", {"https://ads.example/"}, "A"},
        // A bare host in an Adblock list is that host and its subdomains; an address only itself.
        {"tracker.example.com", {"https://a.tracker.example.com/"}, "B tracker.example.com"},
        {"tracker.example.com", {"https://x.example/tracker.example.com"}, "A"},
        {"1.2.3.4", {"http://1.2.3.4/x"}, "B 1.2.3.4"},
        {"1.2.3.4", {"http://1.2.3.45/x"}, "A"},
    });
}

TEST(ListMatchTest, ExceptionsImportantAndBadfilter)
{
    // An exception with nothing to override leaves the request Allowed, not Excepted. $important
    // beats a plain exception, and an important exception beats it back. $badfilter removes only a
    // rule with the same options, and a bad-filtered exception lets the block through again.
    CheckRows({
        {"||ads.example^\n@@||ads.example/ok^", {"https://ads.example/ok/1"}, "E @@||ads.example/ok^"},
        {"||ads.example^\n@@||ads.example/ok^", {"https://ads.example/no/1"}, "B ||ads.example^"},
        {"@@||ads.example^", {"https://ads.example/"}, "A"},
        {"||ads.example^$important\n@@||ads.example^", {"https://ads.example/"}, "B ||ads.example^$important"},
        {"||ads.example^$important\n@@||ads.example^$important",
         {"https://ads.example/"},
         "E @@||ads.example^$important"},
        {"||ads.example^\n@@||ads.example^$important", {"https://ads.example/"}, "E @@||ads.example^$important"},
        {"||ads.example^\n||ads.example^$badfilter", {"https://ads.example/"}, "A"},
        {"||ads.example^$script,domain=b.example|a.example\n||ads.example^$domain=a.example|b.example,script,badfilter",
         {"https://ads.example/", "a.example", FetchSite::Absent, RequestType::Script},
         "A"},
        {"||ads.example^$image\n||ads.example^$script,badfilter", {"https://ads.example/"}, "B ||ads.example^$image"},
        {"||ads.example^\n@@||ads.example^\n@@||ads.example^$badfilter", {"https://ads.example/"}, "B ||ads.example^"},
        // The first rule in list order is named, whichever index found it.
        {"/x.png\n||ads.example^", {"https://ads.example/x.png"}, "B /x.png"},
        {"||ads.example^\n/x.png", {"https://ads.example/x.png"}, "B ||ads.example^"},
    });
}

TEST(ListMatchTest, PartyDomainsAndTypes)
{
    using RT = RequestType;
    // Party comes from the header when present: same-site and none count as first party even when
    // the page is elsewhere. Without a page or header the party is unknown, and then neither
    // $third-party nor $1p matches. Public suffixes split the registrable domain: a.github.io and
    // b.github.io are third parties, while a and b under example.co.uk are not.
    CheckRows({
        // Sec-Fetch-Site first; the Referer's registrable domain otherwise; neither: party unknown.
        {"||t.example^$third-party", {"https://t.example/", "", FetchSite::CrossSite}, "B ||t.example^$third-party"},
        {"||t.example^$third-party", {"https://t.example/", "x.other", FetchSite::SameSite}, "A"},
        {"||t.example^$third-party", {"https://t.example/", "x.other", FetchSite::None}, "A"},
        {"||t.example^$third-party", {"https://t.example/", "x.other"}, "B ||t.example^$third-party"},
        {"||t.example^$third-party", {"https://t.example/", "www.t.example"}, "A"},
        {"||t.example^$third-party", {"https://t.example/"}, "A"},
        {"||t.example^$1p", {"https://t.example/"}, "A"},
        {"||t.example^$1p", {"https://t.example/", "", FetchSite::SameOrigin}, "B ||t.example^$1p"},
        {"||t.example^$~third-party", {"https://t.example/", "a.t.example"}, "B ||t.example^$~third-party"},
        {"||example.co.uk^$3p", {"https://a.example.co.uk/", "b.example.co.uk"}, "A"},
        {"||example.co.uk^$3p", {"https://a.example.co.uk/", "b.other.co.uk"}, "B ||example.co.uk^$3p"},
        {"||github.io^$3p", {"https://a.github.io/", "b.github.io"}, "B ||github.io^$3p"},
        {"||t.example^$3p", {"http://10.0.0.1/", "10.0.0.2"}, "A"},
        {"/ad.$3p", {"http://10.0.0.1/ad.png", "10.0.0.2"}, "B /ad.$3p"},
        // domain=: the page and its subdomains; the longest entry decides.
        {"/ad.$domain=site.example", {"https://x.example/ad.png", "www.site.example"}, "B /ad.$domain=site.example"},
        {"/ad.$domain=site.example", {"https://x.example/ad.png", "othersite.example"}, "A"},
        {"/ad.$domain=site.example", {"https://x.example/ad.png"}, "A"},
        {"/ad.$domain=~site.example", {"https://x.example/ad.png"}, "B /ad.$domain=~site.example"},
        {"/ad.$domain=~site.example", {"https://x.example/ad.png", "a.site.example"}, "A"},
        {"/ad.$domain=~site.example", {"https://x.example/ad.png", "b.example"}, "B /ad.$domain=~site.example"},
        {"/ad.$domain=site.example|~www.site.example", {"https://x.example/ad.png", "www.site.example"}, "A"},
        {"/ad.$domain=site.example|~www.site.example",
         {"https://x.example/ad.png", "m.site.example"},
         "B /ad.$domain=site.example|~www.site.example"},
        {"/ad.$domain=~site.example|www.site.example",
         {"https://x.example/ad.png", "www.site.example"},
         "B /ad.$domain=~site.example|www.site.example"},
        {"$script,domain=site.example",
         {"https://x.example/a.js", "site.example", FetchSite::Absent, RT::Script},
         "B $script,domain=site.example"},
        {"$script,domain=site.example", {"https://x.example/a.js", "site.example", FetchSite::Absent, RT::Image}, "A"},
        // Types, negations, and the page itself.
        {"/ad.$script", {"https://x.example/ad.js", "", FetchSite::Absent, RT::Script}, "B /ad.$script"},
        {"/ad.$script", {"https://x.example/ad.js", "", FetchSite::Absent, RT::Image}, "A"},
        {"/ad.$~script", {"https://x.example/ad.js", "", FetchSite::Absent, RT::Script}, "A"},
        {"/ad.$~script", {"https://x.example/ad.js", "", FetchSite::Absent, RT::Font}, "B /ad.$~script"},
        {"/ad.$~script", {"https://x.example/ad.js", "", FetchSite::Absent, RT::Document}, "A"},
        {"/ad.", {"https://x.example/ad.html", "", FetchSite::Absent, RT::Document}, "A"},
        {"/ad.$document", {"https://x.example/ad.html", "", FetchSite::Absent, RT::Document}, "B /ad.$document"},
        {"/ad.$all", {"https://x.example/ad.html", "", FetchSite::Absent, RT::Document}, "B /ad.$all"},
        {"||ads.example^", {"https://ads.example/", "", FetchSite::None, RT::Document}, "B ||ads.example^"},
        {"||ads.example^$~document", {"https://ads.example/", "", FetchSite::None, RT::Document}, "A"},
        {"||ads.example/x", {"https://ads.example/x", "", FetchSite::None, RT::Document}, "A"},
        {"||ads.example^$css", {"https://ads.example/", "", FetchSite::Absent, RT::Stylesheet}, "B ||ads.example^$css"},
        {"||ads.example^$xhr",
         {"https://ads.example/", "", FetchSite::Absent, RT::XmlHttpRequest},
         "B ||ads.example^$xhr"},
        {"||ads.example^$frame",
         {"https://ads.example/", "", FetchSite::Absent, RT::Subdocument},
         "B ||ads.example^$frame"},
        {"||ads.example^$websocket",
         {"wss://ads.example/", "", FetchSite::Absent, RT::WebSocket},
         "B ||ads.example^$websocket"},
        {"||ads.example^$media,object,font,other",
         {"https://ads.example/", "", FetchSite::Absent, RT::Object},
         "B ||ads.example^$media,object,font,other"},
    });
}

TEST(ListMatchTest, HostsEntriesAreExactHosts)
{
    // Two lists are compiled together, so the exception in "rules" can excuse a request that
    // "hosts" blocks. Their format is told from each text. Only two hosts are kept, as the report
    // counts at the end check, and localhost is not one of them.
    const auto pLists = CompileFilterLists({
        {"hosts", "0.0.0.0 Ads.Example.com\n127.0.0.1 localhost\n::1 t.example # x\n"},
        {"rules", "[Adblock Plus 2.0]\n@@||t.example/ok^\n"},
    });
    struct Case
    {
        Req req;
        const char* pszOutcome;
    };
    // Hosts entries match the exact host only, not its subdomains or a URL path. Case and port are
    // ignored, and the entry is named in lower case although the file wrote capitals.
    const Case CASES[] = {
        {{"https://ads.example.com/x"}, "B ads.example.com"},
        {{"https://ADS.EXAMPLE.COM:81/x", "", FetchSite::None, RequestType::Document}, "B ads.example.com"},
        {{"https://a.ads.example.com/x"}, "A"},
        {{"https://example.com/ads.example.com"}, "A"},
        {{"http://localhost/"}, "A"},
        {{"https://t.example/x"}, "B t.example"},
        {{"https://t.example/ok/1"}, "E @@||t.example/ok^"},
    };
    for (const Case& c : CASES)
        EXPECT_EQ(Outcome(*pLists, c.req), c.pszOutcome) << c.req.pszUrl;
    // The verdict names the list that blocked, not just the rule.
    const ListVerdict verdict = pLists->Match({"https://ads.example.com/", "", FetchSite::Absent, RequestType::Image});
    EXPECT_EQ(verdict.listId, "hosts");
    // One report per list, in the order the lists were given, so index 0 is the hosts list.
    ASSERT_EQ(pLists->Reports().size(), 2u);
    EXPECT_EQ(pLists->Reports()[0].format, ListFormat::Hosts);
    EXPECT_EQ(pLists->Reports()[0].nHosts, 2u);
    EXPECT_EQ(pLists->Reports()[1].nRules, 1u);
}

// A match tries the rules the URL's tokens name, not every rule: a rule among many thousands that share
// nothing with it is still found, and the rest still refuse what they name.
TEST(ListMatchTest, ManyRulesStillFindEachOne)
{
    // 20000 pairs of rules whose host and path tokens are all distinct, plus one needle rule, give
    // the 40001 counted below.
    std::string text = "[Adblock Plus 2.0]\n";
    for (int i = 0; i < 20000; ++i)
        text += "||host" + std::to_string(i) + ".example^\n/path" + std::to_string(i) + "/*.js$script\n";
    text += "/needle^\n";
    const auto pLists = Compile(text);
    EXPECT_EQ(pLists->RuleCount(), 40001u);
    EXPECT_EQ(Outcome(*pLists, {"https://x.example/needle?x"}), "B /needle^");
    EXPECT_EQ(Outcome(*pLists, {"https://a.host19999.example/"}), "B ||host19999.example^");
    EXPECT_EQ(Outcome(*pLists, {"https://x.example/path777/a/b.js", "", FetchSite::Absent, RequestType::Script}),
              "B /path777/*.js$script");
    // Same URL and rule as above, but as the default image type: the token finds the rule and its
    // $script mask then refuses it.
    EXPECT_EQ(Outcome(*pLists, {"https://x.example/path777/a/b.js"}), "A");
    // Hosts run from host0 to host19999, so this near miss must not match.
    EXPECT_EQ(Outcome(*pLists, {"https://host20000.example/"}), "A");
}

TEST(ListMatchTest, RequestTypeFromTheHead)
{
    struct Row
    {
        const char* pszDest;
        const char* pszAccept;
        const char* pszUpgrade;
        RequestType type;
    };
    using RT = RequestType;
    const Row ROWS[] = {
        {"script", "*/*", "", RT::Script},
        {"serviceworker", "*/*", "", RT::Script},
        {"image", "image/avif,image/webp,*/*", "", RT::Image},
        {"style", "text/css,*/*;q=0.1", "", RT::Stylesheet},
        {"font", "", "", RT::Font},
        {"audio", "", "", RT::Media},
        {"video", "", "", RT::Media},
        {"track", "", "", RT::Media},
        {"object", "", "", RT::Object},
        {"embed", "", "", RT::Object},
        {"iframe", "text/html", "", RT::Subdocument},
        {"frame", "text/html", "", RT::Subdocument},
        {"empty", "application/json", "", RT::XmlHttpRequest},
        {"document", "text/html", "", RT::Document},
        {" Document ", "", "", RT::Document},
        {"report", "", "", RT::Other},
        {"manifest", "", "", RT::Other},
        {"empty", "", "websocket", RT::WebSocket},
        {"", "", "WebSocket", RT::WebSocket},
        {"", "text/css,*/*;q=0.1", "", RT::Stylesheet},
        {"", "image/avif,image/webp,*/*", "", RT::Image},
        {"", "text/html,application/xhtml+xml,application/xml;q=0.9", "", RT::Document},
        {"", "application/xhtml+xml", "", RT::Document},
        {"", "video/webm,video/ogg,*/*;q=0.5", "", RT::Media},
        {"", "audio/*", "", RT::Media},
        {"", "font/woff2", "", RT::Font},
        {"", "application/javascript", "", RT::Script},
        {"", "application/json, text/plain", "", RT::XmlHttpRequest},
        {"", "*/*", "", RT::Other},
        {"", "", "", RT::Other},
        {"", "", "h2c", RT::Other},
    };
    for (const Row& row : ROWS)
        EXPECT_EQ(RequestTypeFromHeaders(row.pszDest, row.pszAccept, row.pszUpgrade), row.type)
            << row.pszDest << " | " << row.pszAccept << " | " << row.pszUpgrade;
}

TEST(ListMatchTest, PartyFromTheHead)
{
    struct Row
    {
        const char* pszSite;
        const char* pszReferer;
        const char* pszUrlHost;
        PartyVerdict party;
    };
    // Sec-Fetch-Site outweighs the Referer either way: cross-site is third party even when the
    // Referer host equals the URL's. An unknown header value with no Referer, or a Referer that is
    // no URL, leaves the party unknown. The Referer's user info, port and letter case are dropped,
    // a bare public suffix is no registrable domain, and addresses compare exactly.
    const Row ROWS[] = {
        {"cross-site", "", "a.example", PartyVerdict::Third},
        {"cross-site", "https://a.example/", "a.example", PartyVerdict::Third},
        {"same-site", "https://other.example/", "a.example", PartyVerdict::First},
        {"same-origin", "", "a.example", PartyVerdict::First},
        {"none", "", "a.example", PartyVerdict::First},
        {"", "", "a.example", PartyVerdict::Unknown},
        {"bogus", "", "a.example", PartyVerdict::Unknown},
        {"", "https://a.example.co.uk/page", "b.example.co.uk", PartyVerdict::First},
        {"", "https://user@A.Example.CO.UK:8443/page", "b.example.co.uk", PartyVerdict::First},
        {"", "https://a.example.co.uk/", "b.other.co.uk", PartyVerdict::Third},
        {"", "https://co.uk/", "b.example.co.uk", PartyVerdict::Third},
        {"", "https://a.github.io/", "b.github.io", PartyVerdict::Third},
        {"", "https://www.github.io/", "github.io", PartyVerdict::Third},
        {"", "http://10.0.0.1/", "10.0.0.1", PartyVerdict::First},
        {"", "http://10.0.0.1/", "10.0.0.2", PartyVerdict::Third},
        {"", "http://[::1]:8080/", "[::1]", PartyVerdict::First},
        {"", "not a url", "a.example", PartyVerdict::Unknown},
    };
    for (const Row& row : ROWS)
        EXPECT_EQ(RequestParty(ParseFetchSite(row.pszSite), HostOfReferer(row.pszReferer), row.pszUrlHost), row.party)
            << row.pszSite << " | " << row.pszReferer << " | " << row.pszUrlHost;
}

TEST(HostPrefixSetTest, SameVerdictsAsTheWalk)
{
    // The reference: a linear pass that is true as soon as any entry is a prefix of the server
    // name, ignoring ASCII case.
    const auto walk = [](std::string_view server, const std::vector<std::string>& entries) {
        for (const std::string& entry : entries) {
            if (StartsWithNoCase(server, entry))
                return true;
        }
        return false;
    };
    struct Row
    {
        std::vector<std::string> entries;
        const char* pszServer;
    };
    // Edge rows: an empty set never matches, an empty entry is a prefix of everything, and an
    // entry longer than the server cannot match. Pairs that differ only in the ASCII case bit but
    // are not letters ("[", "@" and "`") must not fold, and neither must bytes above 0x7F.
    const Row ROWS[] = {
        {{}, "a.example"},
        {{""}, "a.example"},
        {{"ads."}, "ads.example"},
        {{"ADS."}, "ads.example"},
        {{"ads."}, "ADS.example"},
        {{"ads.example", "ads."}, "ads.other"},
        {{"ads.example.com", "ads.example"}, "ads.example.org"},
        {{"a", "ab", "abc"}, "abd"},
        {{"b", "abc"}, "ab"},
        {{"ads.ex"}, "ads.e"},
        {{"\xc3\x84"}, "\xc3\xa4"}, // not an ASCII letter: never folded
        {{"\xc3\x84"}, "\xc3\x84x"},
        {{"a["}, "A["},
        {{"Z"}, "z"},
        {{"_"}, "_x"},
        {{"@"}, "`"},
    };
    for (const Row& row : ROWS)
        EXPECT_EQ(CHostPrefixSet(row.entries).AnyPrefixOf(row.pszServer), walk(row.pszServer, row.entries))
            << row.pszServer;

    // Random entries and servers over a small alphabet, so that prefixes, case and near misses abound.
    std::mt19937 random(7);
    // Both letter cases, separators and one byte above 0x7F, so folding and non-letters meet
    // often.
    const std::string ALPHABET = "aAbB.-_\xc3";
    const auto word = [&](std::size_t nMax) {
        // Length is anywhere from 0 to nMax, so empty words occur.
        std::string s(random() % (nMax + 1), ' ');
        for (char& c : s)
            c = ALPHABET[random() % ALPHABET.size()];
        return s;
    };
    for (int nRound = 0; nRound < 300; ++nRound) {
        // Zero to eleven entries, including the empty set.
        std::vector<std::string> entries(random() % 12);
        for (std::string& entry : entries)
            entry = word(4) + (random() % 4 == 0 ? "" : word(1));
        const CHostPrefixSet set(entries);
        for (int k = 0; k < 40; ++k) {
            // Servers run up to six characters, so entries longer than the server occur too.
            const std::string server = word(6);
            // ASSERT stops at the first disagreement, so one faulty set does not flood the log.
            ASSERT_EQ(set.AnyPrefixOf(server), walk(server, entries)) << server;
        }
    }
}
