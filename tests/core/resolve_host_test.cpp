#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>

#include "core/net/Socket.h"

namespace {

struct ResolveCase
{
    const char* name;
    const char* host; // nullptr: this host
    int nResult;
    const char* expected; // dotted address written on success
};

// Only texts that need no DNS server: dotted addresses, names from /etc/hosts, and malformed texts
// that must be refused before any lookup.
const ResolveCase RESOLVE_CASES[] = {
    {"no name is this host's loopback address", nullptr, 0, "127.0.0.1"},
    {"dotted loopback", "127.0.0.1", 0, "127.0.0.1"},
    {"dotted without reverse entry used as it stands", "192.0.2.77", 0, "192.0.2.77"},
    {"another loopback address", "127.0.0.2", 0, "127.0.0.2"},
    {"name from the hosts file", "localhost", 0, "127.0.0.1"},
    {"octet out of range", "256.1.1.1", -1, nullptr},
    {"three parts are no dotted address", "1.2.3", -1, nullptr},
    {"five parts", "1.2.3.4.5", -1, nullptr},
    {"empty text", "", -1, nullptr},
    {"blank inside", "local host", -1, nullptr},
    {"empty label", "a..b", -1, nullptr},
    {"control byte", "local\rhost", -1, nullptr},
};

TEST(ResolveHostTest, Table)
{
    for (const ResolveCase& c : RESOLVE_CASES) {
        SCOPED_TRACE(c.name);
        sockaddr_in addr;
        std::memset(&addr, 0xAB, sizeof addr);
        sockaddr_in before = addr;
        int nResult = ResolveHostAddress(&addr, c.host);
        EXPECT_EQ(nResult, c.nResult);
        if (c.nResult == 0) {
            char szText[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &addr.sin_addr, szText, sizeof szText);
            EXPECT_STREQ(szText, c.expected);
            // Only the address field is written.
            EXPECT_EQ(addr.sin_port, before.sin_port);
            EXPECT_EQ(addr.sin_family, before.sin_family);
        } else {
            EXPECT_EQ(std::memcmp(&addr, &before, sizeof addr), 0);
        }
    }
}

} // namespace
