// The host normaliser that URLs and CONNECT targets share: spellings of one address as a table, and the
// claim that matters for the banish check, held to glibc over generated hosts: a host becomes a dotted
// quad exactly when the lookup reads it as an IPv4 address, and then the quad of that same address.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <optional>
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

// A browser's host in the browsers' modes: IPv6 literals in the one RFC 5952 form the banish check, the
// lists and the lookup all see, and each way such a host is refused. Every row comes from the network.
TEST(HostNameTest, BrowsersHostsInOneFormAndEveryRefusal)
{
    struct Row
    {
        std::string strHost;
        HostSyntax syntax;
        const char* pszNormal; // nullptr: refused
        HostKind kind = HostKind::Ipv6;
    };
    const auto R = HostSyntax::Request;
    const Row ROWS[] = {
        {"[::1]", R, "[::1]"},
        {"[0:0:0:0:0:0:0:1]", R, "[::1]"},
        {"[0000:0000:0000:0000:0000:0000:0000:0001]", R, "[::1]"},
        {"[FE80::A]", R, "[fe80::a]"},
        {"[2001:0DB8::0001]", R, "[2001:db8::1]"},
        {"[1::2:0:0:0:3]", R, "[1:0:0:2::3]"},         // the longest run of zeros, not the first
        {"[1:0:0:2:0:0:3:4]", R, "[1::2:0:0:3:4]"},    // of two equal runs, the first
        {"[1:0:1:1:1:1:1:1]", R, "[1:0:1:1:1:1:1:1]"}, // a single zero group stays
        {"[::]", R, "[::]"},
        {"[::1.2.3.4]", R, "[::102:304]"},
        {"[2001:db8::1]", HostSyntax::Plain, "[2001:db8::1]"},
        // Refused.
        {"[::1", R, nullptr},                                       // unterminated
        {"[", R, nullptr},                                          //
        {"[]", R, nullptr},                                         // empty
        {"[fe80::1%25eth0]", R, nullptr},                           // a zone, encoded
        {"[fe80::1%eth0]", R, nullptr},                             // a zone
        {"[fe80::1%]", R, nullptr},                                 //
        {"[::1]x", R, nullptr},                                     // junk after the bracket
        {"[::1]:443", R, nullptr},                                  // a port is not the host's
        {"[::1]]", R, nullptr},                                     //
        {"[::ffff:127.0.0.1]", R, nullptr},                         // IPv4-mapped, dotted
        {"[::FFFF:7f00:1]", R, nullptr},                            // IPv4-mapped, in hex
        {"[0:0:0:0:0:ffff:1.2.3.4]", R, nullptr},                   //
        {"%5b::1%5d", R, nullptr},                                  // an encoded bracket
        {"%5b::1]", R, nullptr},                                    //
        {"[0000:0000:0000:0000:0000:0000:0000:00001]", R, nullptr}, // five digits in a group
        {"[::1" + std::string(60, '0') + "]", R, nullptr},          // longer than any address
        {"[::g]", R, nullptr},                                      //
        {"[1:2:3:4:5:6:7:8:9]", R, nullptr},                        //
        {"[ ::1]", R, nullptr},                                     //
        {"[::1 ]", R, nullptr},                                     //
        {"::1", R, nullptr},                                        // no brackets
        {"[[::1]]", R, nullptr},                                    //
        // Names: the one byte check, and no longer than DNS carries.
        {"exa%6Dple.com", R, "example.com", HostKind::Name},
        {"0x7f.1", R, "127.0.0.1", HostKind::Ipv4},
        {"Host.Example.", R, "Host.Example.", HostKind::Name},
        {std::string(253, 'a'), R, "", HostKind::Name},
        {std::string(254, 'a'), R, nullptr},
        {std::string(3 * 253 + 1, 'a'), R, nullptr},
        {"a~b", R, nullptr},
        {"a|b", R, nullptr},
        {"exa%256Dple.com", R, nullptr},
        {"exa%6Dple.com", HostSyntax::Plain, nullptr}, // a server name is never encoded
        {"", R, nullptr},
        // The default mode reads as it always has, zone and all.
        {"a~b", HostSyntax::DefaultModeUrl, "a~b", HostKind::Name},
        {std::string(254, 'a'), HostSyntax::DefaultModeUrl, "", HostKind::Name},
        {"[FE80::A%25eth0]", HostSyntax::DefaultModeUrl, "[FE80::A]"},
        {"[::ffff:127.0.0.1]", HostSyntax::DefaultModeUrl, "[::ffff:127.0.0.1]"},
    };
    for (const Row& row : ROWS) {
        SCOPED_TRACE(testing::PrintToString(row.strHost));
        const std::optional<CHostName> host = CHostName::Parse(row.strHost, row.syntax);
        ASSERT_EQ(host.has_value(), row.pszNormal != nullptr);
        if (!host)
            continue;
        EXPECT_EQ(host->Text(), *row.pszNormal != '\0' ? std::string(row.pszNormal) : row.strHost);
        EXPECT_EQ(host->Kind(), row.kind);
        if (row.kind == HostKind::Ipv6) {
            EXPECT_EQ(host->Address(), host->Text().substr(1, host->Text().size() - 2));
        }
    }
}

// The RFC 5952 writer against glibc's, which writes the same form but for the addresses it gives a
// dotted tail (the first five groups zero), over addresses rich in runs of zeros.
TEST(HostNamePropertyTest, Ipv6FormIsGlibcsWithoutDottedTails)
{
    std::mt19937 random(20260514);
    const unsigned GROUPS[] = {0, 0, 0, 0, 1, 0x10, 0xabcd, 0xF00};
    std::uniform_int_distribution<size_t> groupDist(0, std::size(GROUPS) - 1);
    int nCompared = 0;
    for (int i = 0; i < 20000; ++i) {
        unsigned char abAddress[16];
        for (size_t nGroup = 0; nGroup < 8; ++nGroup) {
            const unsigned nValue = GROUPS[groupDist(random)];
            abAddress[2 * nGroup] = static_cast<unsigned char>(nValue >> 8);
            abAddress[2 * nGroup + 1] = static_cast<unsigned char>(nValue & 0xFF);
        }
        if (std::all_of(abAddress, abAddress + 10, [](unsigned char b) { return b == 0; }))
            continue;
        char szGlibc[INET6_ADDRSTRLEN];
        ASSERT_NE(inet_ntop(AF_INET6, abAddress, szGlibc, sizeof szGlibc), nullptr);
        const std::string strOurs = FormatIpv6(abAddress);
        ASSERT_EQ(strOurs, szGlibc);
        // And read back as the same host.
        const std::optional<CHostName> host = CHostName::Parse("[" + strOurs + "]", HostSyntax::Request);
        ASSERT_TRUE(host);
        ASSERT_EQ(host->Text(), "[" + strOurs + "]");
        ++nCompared;
    }
    EXPECT_GT(nCompared, 15000);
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
