// The host normaliser that URLs and CONNECT targets share: spellings of one address as a table, and the
// claim that matters for the banish check, held to glibc over generated hosts: a host becomes a dotted
// quad exactly when the lookup reads it as an IPv4 address, and then the quad of that same address.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>

#include "core/net/HostName.h"
#include "tests/core/NumericLookup.h"

namespace {

// The reading a URL's host has in the default mode, as the splitter has always given it.
bool NormaliseHost(std::string& strHost)
{
    const std::optional<CHostName> host = CHostName::Parse(strHost, HostSyntax::DefaultModeUrl);
    if (host)
        strHost = host->Text();
    return host.has_value();
}

TEST(HostNameTest, SpellingsOfOneAddressBecomeItsQuad)
{
    struct Row
    {
        const char* pszHost;
        const char* pszNormal; // nullptr: refused
    };
    const Row ROWS[] = {
        {"127.0.0.3", "127.0.0.3"},
        {"2130706435", "127.0.0.3"},
        {"0x7f000003", "127.0.0.3"},
        {"0X7F000003", "127.0.0.3"},
        {"017700000003", "127.0.0.3"},
        {"0177.0.0.3", "127.0.0.3"},
        {"0x7f.0.0.3", "127.0.0.3"},
        {"127.0.0.0x3", "127.0.0.3"},
        {"127.000.000.003", "127.0.0.3"},
        {"127.3", "127.0.0.3"},
        {"127.0.3", "127.0.0.3"},
        {"0x7f.3", "127.0.0.3"},
        {"127.0.0.0%783", "127.0.0.3"},
        {"%31%32%37.0.0.3", "127.0.0.3"},
        {"127%2e0%2e0%2e3", "127.0.0.3"},
        {"0x7f.0x0.0x0.0x3", "127.0.0.3"},
        {"4294967295", "255.255.255.255"},
        // Not addresses to the resolver: left as names.
        {"127.0.0.3.", "127.0.0.3."},
        {"0x7f000003.", "0x7f000003."},
        {"4294967296", "4294967296"},
        {"127.0.0.256", "127.0.0.256"},
        {"127.0.0.08", "127.0.0.08"},
        {"0x", "0x"},
        {"1.2.3.4.5", "1.2.3.4.5"},
        {"3com.com", "3com.com"},
        {"Host.Example", "Host.Example"},
        {"exa%6Dple.com", "example.com"},
        {"[::ffff:127.0.0.3]", "[::ffff:127.0.0.3]"},
        {"[0:0:0:0:0:0:0:1%25eth0]", "[::1]"},
        {"%5b::1%5d", "[::1]"},
        // Refused.
        {"", nullptr},
        {"%00", nullptr},
        {"a%0ab", nullptr},
        {"exa%20mple.com", nullptr},
        {"127.0.0.3%2f", nullptr},
        {"[::1", nullptr},
    };
    for (const Row& row : ROWS) {
        SCOPED_TRACE(row.pszHost);
        std::string strHost = row.pszHost;
        bool bOk = NormaliseHost(strHost);
        ASSERT_EQ(bOk, row.pszNormal != nullptr);
        if (bOk) {
            EXPECT_EQ(strHost, row.pszNormal);
        }
    }
}

// Hosts built from numbers in every base at their limits, dots and percent-encoded digits: after
// NormaliseHost a host is the quad of the address the lookup reads in it, when it reads one, and
// otherwise the host decoded and nothing more.
TEST(HostNamePropertyTest, QuadExactlyWhenTheLookupReadsAnAddress)
{
    static const char* const PIECES[] = {
        "0",          "1",          "3",
        "7",          "8",          "00",
        "08",         "017",        "0x",
        "0X",         "0x7f",       "0xff",
        "0x1g",       "127",        "255",
        "256",        "65535",      "65536",
        "077",        "0377",       "0400",
        ".",          ".",          ".",
        "16777215",   "16777216",   "4294967295",
        "%31",        "%2e",        "%78",
        "a",          "f",          "-",
        "4294967296", "0xffffffff", "0x100000000",
        "%30",        "0000000000", "99999999999999999999",
    };
    std::mt19937 random(20260311);
    std::uniform_int_distribution<size_t> pieceDist(0, std::size(PIECES) - 1);
    std::uniform_int_distribution<int> countDist(1, 8);
    int nQuads = 0;
    for (int i = 0; i < 40000; ++i) {
        std::string strHost;
        for (int n = countDist(random); n > 0; --n)
            strHost += PIECES[pieceDist(random)];
        std::string strDecoded = strHost;
        for (auto [pszCode, c] : {std::pair{"%31", '1'}, {"%2e", '.'}, {"%78", 'x'}, {"%30", '0'}}) {
            for (size_t n = strDecoded.find(pszCode); n != std::string::npos; n = strDecoded.find(pszCode, n))
                strDecoded.replace(n, 3, 1, c);
        }
        std::string strNormal = strHost;
        ASSERT_TRUE(NormaliseHost(strNormal)) << strHost;
        const std::string strAddress = NumericIpv4Lookup(strDecoded);
        ASSERT_EQ(strNormal, strAddress.empty() ? strDecoded : strAddress) << "for " << strHost;
        nQuads += !strAddress.empty();
    }
    // Both kinds must be common, or the comparison says little about one of them.
    EXPECT_GT(nQuads, 2000);
    EXPECT_LT(nQuads, 36000);
}

// Hosts compare as browsers and DNS read them: letter case and one trailing dot aside; anything else,
// a second trailing dot among them, makes another host.
TEST(HostKeyTest, OneHostWhateverItsCaseAndTrailingDot)
{
    struct Case
    {
        const char* pszA;
        const char* pszB;
        bool bSame;
    };
    const Case CASES[] = {
        {"Example.ORG.", "example.org", true},
        {"a.test", "A.TEST.", true},
        {"127.0.0.3.", "127.0.0.3", true},
        {"a.test..", "a.test", false},
        {"a.test", "b.test", false},
        {"a.test", "a.tes", false},
        {"xn--bcher-kva.test", "XN--BCHER-KVA.TEST", true},
    };
    for (const Case& row : CASES) {
        SCOPED_TRACE(std::string(row.pszA) + " / " + row.pszB);
        EXPECT_EQ(CHostKey(row.pszA) == CHostKey(row.pszB), row.bSame);
    }
    EXPECT_EQ(CHostKey("Example.ORG.").Text(), "example.org");
}

} // namespace
