// The URL splitter: what the client thread relies on (service type, server, port, object, failure),
// and the canonical form that keeps blanks and control bytes out of the request line sent on.
#include <gtest/gtest.h>

#include <random>

#include "core/http/UrlSplitter.h"
#include "tests/core/CurlUrlSplitter.h"

// Found by argument-dependent lookup, so beside UrlSplit in the global namespace.
void PrintTo(const UrlSplit& result, std::ostream* pOut)
{
    if (!result.bSplit)
        *pOut << "no split";
    else
        *pOut << result.dwService << " [" << result.strServer << "] " << result.nPort << " [" << result.strObject
              << "]";
}

namespace {

using namespace std::string_literals;

struct SplitCase
{
    const char* name;
    std::string url;
    bool bSplits;
    DWORD dwService = 0;
    std::string strServer = {};
    unsigned short nPort = 0;
    std::string strObject = {};
};

const std::string LONG_NAME(MAX_URL_PART_CHARS, 'a');

const SplitCase SPLIT_CASES[] = {
    {"Plain", "http://example.org/index.html", true, AFX_INET_SERVICE_HTTP, "example.org", 80, "/index.html"},
    {"PortAndQuery", "http://h:8080/a?b=1&c", true, AFX_INET_SERVICE_HTTP, "h", 8080, "/a?b=1&c"},
    {"NoPath", "http://h", true, AFX_INET_SERVICE_HTTP, "h", 80, "/"},
    {"QueryWithoutPath", "http://h?q=1", true, AFX_INET_SERVICE_HTTP, "h", 80, "/?q=1"},
    {"EmptyPort", "http://h:/x", true, AFX_INET_SERVICE_HTTP, "h", 80, "/x"},
    {"UserInfoIsNotServer", "http://user:pw@h:81/x", true, AFX_INET_SERVICE_HTTP, "h", 81, "/x"},
    {"SchemeInCapitals", "HTTP://Host.Example/X", true, AFX_INET_SERVICE_HTTP, "Host.Example", 80, "/X"},
    {"FragmentDropped", "http://h/p?q#frag", true, AFX_INET_SERVICE_HTTP, "h", 80, "/p?q"},
    {"DotSegments", "http://h/a/b/../c/./d", true, AFX_INET_SERVICE_HTTP, "h", 80, "/a/c/d"},
    {"DotSegmentsAboveRoot", "http://h/../../x", true, AFX_INET_SERVICE_HTTP, "h", 80, "/x"},
    {"DotsInQueryKept", "http://h/p?a/../b", true, AFX_INET_SERVICE_HTTP, "h", 80, "/p?a/../b"},
    {"BlanksEncoded", "http://h/a b?c d", true, AFX_INET_SERVICE_HTTP, "h", 80, "/a%20b?c%20d"},
    {"TrailingBlankEncoded", "http://h/a ", true, AFX_INET_SERVICE_HTTP, "h", 80, "/a%20"},
    {"HighBytesEncoded", "http://h/\xC3\xA9t\xE9", true, AFX_INET_SERVICE_HTTP, "h", 80, "/%C3%A9t%E9"},
    {"EncodedTextKept", "http://h/a%20b%2e", true, AFX_INET_SERVICE_HTTP, "h", 80, "/a%20b%2e"},
    {"EncodedHost", "http://a%41b/", true, AFX_INET_SERVICE_HTTP, "aAb", 80, "/"},
    {"Https", "https://h/", true, AFX_INET_SERVICE_UNK, "h", 443, "/"},
    {"Ftp", "ftp://h/f.txt", true, AFX_INET_SERVICE_UNK, "h", 21, "/f.txt"},
    {"UnknownScheme", "gopher+x://h/", true, AFX_INET_SERVICE_UNK, "h", 0, "/"},
    {"LongestServer", "http://" + LONG_NAME + "/", true, AFX_INET_SERVICE_HTTP, LONG_NAME, 80, "/"},
    {"LongestObject", "http://h/" + std::string(MAX_URL_PART_CHARS - 1, 'p'), true, AFX_INET_SERVICE_HTTP, "h", 80,
     "/" + std::string(MAX_URL_PART_CHARS - 1, 'p')},

    {"PathOnly", "/index.html", false},
    {"NoScheme", "www.example.org/a", false},
    {"Empty", "", false},
    {"NoHost", "http://", false},
    {"OpaqueUri", "mailto:a@b", false},
    {"PortTooLarge", "http://h:65536/", false},
    {"PortNotNumber", "http://h:8o/", false},
    {"BlankInHost", "http://h h/", false},
    {"NonAsciiHost", "http://\xC3\xA9.example/", false},
    {"EncodedCrLfInHost", "http://a%0d%0ab/", false},
    {"LeadingBlank", " http://h/", false},
    {"CrLfInPath", "http://h/a\r\nX-Injected: 1", false},
    {"TabInPath", "http://h/a\tb", false},
    {"DelInPath", "http://h/a\x7F", false},
    {"NulInPath", "http://h/a\0b"s, false},
    {"ServerTooLong", "http://" + LONG_NAME + "a/", false},
    {"ObjectTooLong", "http://h/" + std::string(MAX_URL_PART_CHARS, 'p'), false},
    {"ObjectTooLongOnceEncoded", "http://h/" + std::string(700, ' '), false},
};

class UrlSplitterTest : public testing::TestWithParam<SplitCase>
{};

TEST_P(UrlSplitterTest, Splits)
{
    const SplitCase& row = GetParam();
    DWORD dwService = 0;
    std::string strServer = {};
    std::string strObject = {};
    unsigned short nPort = 0;
    BOOL bSplit = SplitAsDefaultMode(row.url, dwService, strServer, strObject, nPort);
    ASSERT_EQ(bSplit, row.bSplits ? TRUE : FALSE);
    if (!row.bSplits)
        return;
    EXPECT_EQ(dwService, row.dwService);
    EXPECT_EQ(strServer, row.strServer);
    EXPECT_EQ(nPort, row.nPort);
    EXPECT_EQ(strObject, row.strObject);
}

INSTANTIATE_TEST_SUITE_P(Rows, UrlSplitterTest, testing::ValuesIn(SPLIT_CASES),
                         [](const testing::TestParamInfo<SplitCase>& row) { return std::string(row.param.name); });

// The comparison below means something only against the libcurl release the splitter follows.
TEST(UrlSplitterPropertyTest, ComparesWithTheLibcurlReleaseFollowed)
{
    const std::string strMismatch = LibcurlVersionMismatch();
    EXPECT_TRUE(strMismatch.empty()) << strMismatch;
}

// The check names both releases whenever either the headers or the library is not 7.88, whatever the
// patch level.
TEST(UrlSplitterPropertyTest, VersionCheckNamesBothReleases)
{
    static_assert(FOLLOWED_LIBCURL_MAJOR == 7 && FOLLOWED_LIBCURL_MINOR == 88, "the rows below are for 7.88");
    struct VersionRow
    {
        unsigned int nBuiltWith;
        unsigned int nLoaded;
        const char* pszLoadedNamed; // nullptr: no complaint expected
        const char* pszBuiltNamed;
    };
    const VersionRow ROWS[] = {
        {0x075801, 0x075801, nullptr, nullptr},
        {0x075800, 0x075803, nullptr, nullptr},
        {0x075801, 0x080500, "libcurl 8.5.0 is loaded", "headers of 7.88.1"},
        {0x080500, 0x075801, "libcurl 7.88.1 is loaded", "headers of 8.5.0"},
        {0x075901, 0x075901, "libcurl 7.89.1 is loaded", "headers of 7.89.1"},
        {0x085801, 0x085801, "libcurl 8.88.1 is loaded", "headers of 8.88.1"},
    };
    for (const VersionRow& row : ROWS) {
        const std::string strMismatch = LibcurlVersionMismatch(row.nBuiltWith, row.nLoaded);
        SCOPED_TRACE(testing::Message() << std::hex << row.nBuiltWith << " / " << row.nLoaded);
        if (row.pszLoadedNamed == nullptr) {
            EXPECT_EQ(strMismatch, "");
            continue;
        }
        EXPECT_NE(strMismatch.find(row.pszLoadedNamed), std::string::npos) << strMismatch;
        EXPECT_NE(strMismatch.find(row.pszBuiltNamed), std::string::npos) << strMismatch;
        EXPECT_NE(strMismatch.find("follows libcurl 7.88"), std::string::npos) << strMismatch;
    }
}

// The deliberate difference from libcurl: a host that is a number only once decoded is written as the
// dotted quad the resolver reads, as curl writes the same host when it comes undecoded. Rows that
// differ from curl by design, beside the neighbours that must not: a trailing dot makes a name of it
// for the resolver as for curl, and so do parts that are out of range or not digits of their base.
TEST(UrlSplitterTest, HostsTheResolverReadsAsIpv4AreDottedQuadsWhereCurlDiffers)
{
    struct Row
    {
        const char* pszUrl;
        const char* pszCurlHost;
        const char* pszOurHost;
    };
    const Row ROWS[] = {
        {"http://127.0.0.0%783/", "127.0.0.0x3", "127.0.0.3"},
        {"http://%30x7f000003/", "0x7f000003", "127.0.0.3"},
        {"http://%30%58%37%46%30%30%30%30%30%33/", "0X7F000003", "127.0.0.3"},
        {"http://%31%32%37.1/", "127.1", "127.0.0.1"},
        {"http://2130706435%2e/", "2130706435.", "2130706435."},
        {"http://127.0.0.3./", "127.0.0.3.", "127.0.0.3."},
        {"http://127.0.0.0%780x3/", "127.0.0.0x0x3", "127.0.0.0x0x3"},
        {"http://127.0.0.0%38/", "127.0.0.08", "127.0.0.08"},
        {"http://1.2.3.4%2e5/", "1.2.3.4.5", "1.2.3.4.5"},
        {"http://127.0.0.2%356/", "127.0.0.256", "127.0.0.256"},
    };
    for (const Row& row : ROWS) {
        SCOPED_TRACE(row.pszUrl);
        UrlSplit curls = SplitUrlWith(CurlParseURL, row.pszUrl);
        UrlSplit ours = SplitUrlWith(SplitAsDefaultMode, row.pszUrl);
        ASSERT_TRUE(curls.bSplit);
        ASSERT_TRUE(ours.bSplit);
        EXPECT_EQ(curls.strServer, row.pszCurlHost);
        EXPECT_EQ(ours.strServer, row.pszOurHost);
        // Nothing but the host differs.
        ours.strServer = curls.strServer;
        EXPECT_EQ(ours, curls);
    }
}

// The splitter takes addresses apart exactly as libcurl's URL API does, but for the one deliberate
// difference above (ReferenceParseURL). Addresses are built from pieces that meet each rule where it
// turns: scheme letters and slashes, logins, numeric IPv4 forms at their limits, IPv6 literals with
// zones and ports, percent-encoded hosts, dot segments, queries, fragments.
TEST(UrlSplitterPropertyTest, SplitsAsLibcurlDoes)
{
    static const char* const PIECES[] = {
        "http://",
        "HTTP://",
        "http:/",
        "http:///",
        "http:////",
        "http:",
        "https://",
        "ftp://",
        "file://",
        "gopher+x://",
        "1a://",
        "mailto:",
        "http",
        ":",
        "/",
        "//",
        "@",
        "u:p@",
        "[",
        "]",
        "::1",
        "fe80::1",
        "::ffff:1.2.3.4",
        "0:0:0:0:0:0:0:1",
        "1:2:3:4:5:6:7:8",
        "FE80::A",
        "%25",
        "%",
        "eth0",
        "0123456789abcdefg",
        "abcdefghijabcdefghijabcdefghijabcdefghij",
        "0x7f",
        "0X1F",
        "0x",
        "0",
        "08",
        "017",
        "1",
        "127",
        "255",
        "256",
        "65535",
        "65536",
        "16777215",
        "16777216",
        "4294967295",
        "4294967296",
        "99999999999999999999",
        ".",
        "..",
        "./",
        "../",
        "/./",
        "/../",
        "?",
        "#",
        "a",
        "h",
        "example.org",
        "%41",
        "%31",
        "%78",
        "%2e",
        "%2E",
        "%0a",
        "%7f",
        "%5b",
        "%3a",
        "%zz",
        " ",
        "\xC3\xA9",
        "_",
        "-",
        "+",
        "!",
        "$",
        "=",
        ";",
        ",",
        "\\",
    };
    // Limits the pieces seldom reach: zone ids of 15 and 16 characters, "%25" as the whole zone, groups
    // written with leading zeros, a 40- and a 41-letter scheme.
    const std::string EDGES[] = {
        "http://[fe80::1%25abcdefghijklmno]/",
        "http://[fe80::1%25abcdefghijklmnop]/",
        "http://[fe80::1%25]/",
        "http://[fe80::1%]/",
        "http://[0000:0000:0000:0000:0000:0000:0000:0001]:8/",
        "http://[0000:0000:0000:0000:0000:0000:00000:0001]:8/",
        std::string(40, 'a') + "://h/",
        std::string(41, 'a') + "://h/",
    };
    // Every difference below then says which release it was found with.
    const std::string strMismatch = LibcurlVersionMismatch();
    SCOPED_TRACE(strMismatch.empty() ? "libcurl is the release the splitter follows" : strMismatch);
    for (const std::string& strUrl : EDGES)
        EXPECT_EQ(SplitUrlWith(SplitAsDefaultMode, strUrl), SplitUrlWith(ReferenceParseURL, strUrl))
            << "for " << strUrl;
    // Every scheme with a default port, and a few near them.
    for (const char* pszScheme :
         {"dict", "file", "ftp",   "ftps",  "gopher", "gophers", "http",  "https",  "imap",   "imaps", "ldap", "ldaps",
          "mqtt", "pop3", "pop3s", "rtmp",  "rtmpe",  "rtmps",   "rtmpt", "rtmpte", "rtmpts", "rtsp",  "scp",  "sftp",
          "smb",  "smbs", "smtp",  "smtps", "telnet", "tftp",    "ws",    "wss",    "rtmpx",  "httpx"}) {
        const std::string strUrl = std::string(pszScheme) + "://h/";
        EXPECT_EQ(SplitUrlWith(SplitAsDefaultMode, strUrl), SplitUrlWith(ReferenceParseURL, strUrl))
            << "for " << strUrl;
    }

    std::mt19937 random(20261217);
    std::uniform_int_distribution<size_t> pieceDist(0, std::size(PIECES) - 1);
    std::uniform_int_distribution<int> countDist(1, 9);
    int nSplit = 0;
    int nDeliberate = 0;
    for (int i = 0; i < 60000; ++i) {
        // Most addresses begin with a scheme the rest of the pieces can make something of.
        std::string strUrl = i % 4 == 0 ? "" : "http://";
        for (int n = countDist(random); n > 0; --n)
            strUrl += PIECES[pieceDist(random)];
        UrlSplit ours = SplitUrlWith(SplitAsDefaultMode, strUrl);
        UrlSplit reference = SplitUrlWith(ReferenceParseURL, strUrl);
        ASSERT_EQ(ours, reference) << "for " << testing::PrintToString(strUrl);
        nSplit += ours.bSplit;
        nDeliberate += !(reference == SplitUrlWith(CurlParseURL, strUrl));
    }
    // Both outcomes must be common, or the comparison says little about one of them; and the pieces
    // must reach the deliberate difference, or it is held to nothing.
    EXPECT_GT(nSplit, 10000);
    EXPECT_LT(nSplit, 50000);
    EXPECT_GT(nDeliberate, 50);
}

// Whatever bytes follow the host, a URL that splits yields an object that can stand in a request line:
// it begins with "/" and holds no blank, control byte or byte from 0x80 up.
TEST(UrlSplitterPropertyTest, ObjectNeverHoldsBlanksOrControlBytes)
{
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byteDist(0, 255);
    std::uniform_int_distribution<int> lengthDist(0, 40);
    const char INTERESTING[] = {' ', '\r', '\n', '\t', '\0', '/', '.', '?', '#', '%', '@', ':', '\x7F', '\x80', '\xFF'};
    int nSplit = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string strUrl = "http://h/";
        int nLength = lengthDist(random);
        for (int j = 0; j < nLength; ++j) {
            int n = byteDist(random);
            strUrl += n < 128 ? INTERESTING[static_cast<size_t>(n) % sizeof INTERESTING] : static_cast<char>(n);
        }
        DWORD dwService = 0;
        std::string strServer = {};
        std::string strObject = {};
        unsigned short nPort = 0;
        if (!SplitAsDefaultMode(strUrl, dwService, strServer, strObject, nPort))
            continue;
        ++nSplit;
        ASSERT_FALSE(strObject.empty());
        EXPECT_EQ(strObject[0], '/');
        for (char c : strObject) {
            auto u = static_cast<unsigned char>(c);
            ASSERT_TRUE(u > 0x20 && u < 0x7F)
                << "byte " << int(u) << " in object of " << testing::PrintToString(strUrl);
        }
    }
    // The generator must produce URLs that split, or the loop above checks nothing.
    EXPECT_GT(nSplit, 300);
}

} // namespace
