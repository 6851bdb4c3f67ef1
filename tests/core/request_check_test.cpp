// The request checks as the pure functions they are: each refusal once, with the page and status it
// decides, and what a request that passes carries on. The sockets around them are the intake tests'.
#include <gtest/gtest.h>

#include "core/session/RequestCheck.h"
#include "strings/StringIds.h"

namespace {

struct Verdict
{
    int nPageId = 0; // 0: served
    int nStatus = 0;
    std::string strReason;
    CheckedRequest request;
};

// The head "line\nrest" through both checks, as the intake runs them.
Verdict Check(const std::string& strHead, bool bCurrentBrowsers, const CStringList& lstBanished = {},
              const CheckedRequest* pConnect = nullptr)
{
    const CModePolicy mode(bCurrentBrowsers);
    const RequestCheckContext check{mode, lstBanished, pConnect};
    const size_t nLf = strHead.find('\n');
    const std::string_view line = std::string_view(strHead).substr(0, nLf);
    const std::string_view rest = std::string_view(strHead).substr(nLf + 1);
    std::variant<CheckedRequest, Refusal> checked = CheckRequestLine(line, check);
    if (std::holds_alternative<CheckedRequest>(checked))
        checked = CheckRequestHead(std::get<CheckedRequest>(checked), line, rest, false, check);
    if (const Refusal* pRefusal = std::get_if<Refusal>(&checked))
        return {pRefusal->nPageId, pRefusal->nStatus, pRefusal->strReason, {}};
    return {0, 0, "", std::get<CheckedRequest>(checked)};
}

} // namespace

// The first failing check decides the page, whatever fails after it; the log's reason names it.
TEST(RequestCheckTest, EachRefusalDecidesItsPage)
{
    CheckedRequest connect;
    connect.server = CHostName::Parse("a.test", HostSyntax::Request).value();
    struct Case
    {
        const char* pszWhat;
        std::string strHead;
        bool bCurrentBrowsers;
        int nPageId;
        int nStatus;
        const CheckedRequest* pConnect = nullptr;
    };
    const Case CASES[] = {
        {"TRACE, current browsers", "TRACE http://a.test/ HTTP/1.1\r\n\r\n", true, IDS_ERR_BAD_COMMAND, 501},
        {"PUT, default mode", "PUT http://a.test/ HTTP/1.0\r\n\r\n", false, IDS_ERR_BAD_COMMAND, 400},
        {"path only", "GET / HTTP/1.1\r\n\r\n", true, IDS_ERR_INVALID_ADDRESS, 400},
        {"ftp URL", "GET ftp://a.test/ HTTP/1.1\r\n\r\n", true, IDS_ERR_PROTOCOL, 400},
        {"HTTP/1.1, default mode", "GET http://a.test/ HTTP/1.1\r\n\r\n", false, IDS_ERR_PROTOCOL, 505},
        {"banished, before a bad head", "GET http://ads.a.test/ HTTP/1.1\r\nContent-Length: x\r\n\r\n", true,
         IDS_ERR_FORBIDDEN, 403},
        {"tunnel to port 22", "CONNECT a.test:22 HTTP/1.1\r\n\r\n", true, IDS_ERR_FORBIDDEN, 403},
        {"CONNECT without a port", "CONNECT a.test HTTP/1.1\r\n\r\n", true, IDS_ERR_INVALID_ADDRESS, 400},
        {"space before a colon", "GET http://a.test/ HTTP/1.1\r\nTransfer-Encoding : chunked\r\n\r\n", true,
         IDS_ERR_BAD_COMMAND, 400},
        {"two lengths", "POST http://a.test/ HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", true,
         IDS_ERR_BAD_COMMAND, 400},
        {"length and chunks", "POST http://a.test/ HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
         true, IDS_ERR_BAD_COMMAND, 400},
        {"POST without a length", "POST http://a.test/ HTTP/1.0\r\n\r\n", false, IDS_ERR_BAD_COMMAND, 411},
        {"inside: another host's URL", "GET https://b.test/ HTTP/1.1\r\nHost: a.test\r\n\r\n", true,
         IDS_ERR_INVALID_ADDRESS, 400, &connect},
        {"inside: another host's Host field", "GET / HTTP/1.1\r\nHost: b.test\r\n\r\n", true, IDS_ERR_INVALID_ADDRESS,
         400, &connect},
        {"inside: CONNECT", "CONNECT a.test:443 HTTP/1.1\r\n\r\n", true, IDS_ERR_BAD_COMMAND, 400, &connect},
    };
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.pszWhat);
        const Verdict verdict = Check(row.strHead, row.bCurrentBrowsers, {"ads."}, row.pConnect);
        EXPECT_EQ(verdict.nPageId, row.nPageId);
        EXPECT_EQ(verdict.nStatus, row.nStatus);
        EXPECT_FALSE(verdict.strReason.empty());
    }
}

// A request that passes carries what the rest of its way reads: the server, port and object, whether
// the object marks HTML, its body's length, and inside an intercepted connection whether it keeps the
// connection.
TEST(RequestCheckTest, PassedRequestCarriesWhatItsWayReads)
{
    CheckedRequest connect;
    connect.server = CHostName::Parse("a.test", HostSyntax::Request).value();
    const Verdict plain = Check("POST http://a.test:8080/x.gif?q HTTP/1.1\r\nContent-Length: 3\r\n\r\n", true);
    ASSERT_EQ(plain.nPageId, 0) << plain.strReason;
    EXPECT_EQ(plain.request.server.Text(), "a.test");
    EXPECT_EQ(plain.request.nPort, 8080);
    EXPECT_EQ(plain.request.strObject, "/x.gif?q");
    EXPECT_FALSE(plain.request.bHtml);
    EXPECT_TRUE(plain.request.bHasLength);
    EXPECT_EQ(plain.request.nBodyLength, 3u);
    EXPECT_FALSE(plain.request.bKeepAlive);

    const Verdict tunnel = Check("CONNECT a.test:443 HTTP/1.1\r\nHost: a.test:443\r\n\r\n", true);
    ASSERT_EQ(tunnel.nPageId, 0) << tunnel.strReason;
    EXPECT_TRUE(tunnel.request.bTunnel);
    EXPECT_EQ(tunnel.request.nPort, 443);

    struct Inside
    {
        std::string strHead;
        bool bKeepAlive;
    };
    for (const Inside& row : {Inside{"GET /page HTTP/1.1\r\nHost: A.TEST.\r\n\r\n", true},
                              Inside{"GET /page HTTP/1.1\r\nHost: a.test\r\nConnection: close\r\n\r\n", false},
                              Inside{"GET https://a.test:443/page HTTP/1.0\r\n\r\n", false}}) {
        SCOPED_TRACE(row.strHead);
        const Verdict inside = Check(row.strHead, true, {}, &connect);
        ASSERT_EQ(inside.nPageId, 0) << inside.strReason;
        EXPECT_EQ(inside.request.server.Text(), "a.test");
        EXPECT_EQ(inside.request.strObject, "/page");
        EXPECT_TRUE(inside.request.bHtml);
        EXPECT_EQ(inside.request.bKeepAlive, row.bKeepAlive);
    }
}

// Entries with a scheme, a path, user info or a port can never match a server name: the host they name
// is offered instead. Entries that can match, prefixes and IPv6 literals among them, are left alone.
TEST(RequestCheckTest, UnmatchableBanishEntriesNameTheirHost)
{
    const std::pair<const char*, std::optional<std::string>> CASES[] = {
        {"shop.test", std::nullopt},
        {"ads.", std::nullopt},
        {"[::1]", std::nullopt},
        {"[2001:db8::", std::nullopt},
        {"2001:db8::1", std::nullopt},
        {"::1", std::nullopt},
        {"https://shop.test/", "shop.test"},
        {"HTTP://ads.example", "ads.example"},
        {"shop.test/basket?x=1", "shop.test"},
        {"shop.test:8080", "shop.test"},
        {"user:pw@shop.test:443/x", "shop.test"},
        {"[::1]:8080", "[::1]"},
        {"http://", ""},
        {"/path", ""},
    };
    for (const auto& [pszEntry, expected] : CASES) {
        SCOPED_TRACE(pszEntry);
        EXPECT_EQ(HostOfUnmatchableEntry(pszEntry), expected);
        // An entry taken for unmatchable truly is: no server name a request can carry starts with it.
        if (expected && !expected->empty()) {
            const std::optional<CHostName> host = CHostName::Parse(*expected, HostSyntax::Request);
            ASSERT_TRUE(host) << *expected;
            EXPECT_TRUE(IsHostAllowed(*host, {pszEntry}));
        }
    }
}
