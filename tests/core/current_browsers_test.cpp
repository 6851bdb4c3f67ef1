// Intake for current browsers (--current-browsers), through the real listener and client threads
// against the scripted origin: error pages with their status lines, HTTP/1.1 requests, the head that
// goes on, and CONNECT tunnels, direct and through an upstream proxy.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "core/ClientThread.h"
#include "strings/StringIds.h"
#include "tests/support/ClientTestSupport.h"

namespace {

using namespace std::string_literals;

constexpr const char* TUNNEL_ADDRESS = "127.0.0.5"; // a loopback address of its own, so port 443 is free
const std::string ESTABLISHED = "HTTP/1.1 200 Connection established\r\n\r\n";

// The proxy the tests here share, started in the mode; Reset keeps the mode.
CProxyUnderTest& CurrentBrowsersProxy()
{
    static CProxyUnderTest& s_proxy = CProxyUnderTest::Start([](FakeMainWindow& w) { w.m_bCurrentBrowsers = TRUE; });
    return s_proxy;
}

// A page as a current browser receives it, written out here apart from the string table's own.
std::string PageWithStatus(int nPageId, const std::string& strStatusLine)
{
    const std::string strPage = ExpectedPage(nPageId);
    return strStatusLine + "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(strPage.size()) +
           "\r\nConnection: close\r\n\r\n" + strPage;
}

class CurrentBrowsersTest : public ClientThreadTest
{
protected:
    CurrentBrowsersTest() : ClientThreadTest(CurrentBrowsersProxy()) {}

    void UseUpstream(unsigned short nPort)
    {
        m_proxy.Configure([nPort](FakeMainWindow& w) {
            w.m_bUseProxy = TRUE;
            w.m_dwProxyAddr = htonl(INADDR_LOOPBACK);
            w.m_nProxyPort = nPort;
        });
    }
};

// Every refusal with its status line; nothing reaches the origin, nothing is counted or logged.
TEST_F(CurrentBrowsersTest, RefusalsCarryTheirStatusLines)
{
    struct Case
    {
        const char* name;
        std::string strRequest; // "{O}" is the origin's address
        int nPageId;
        const char* pszStatusLine;
        CStringList lstHosts = {};
        bool bUpstreamNowhere = false; // upstream mode, towards a port where nothing listens
    };
    const std::string strClosed = std::to_string(FindFreePort());
    const Case CASES[] = {
        {"path only", "GET / HTTP/1.1\r\n\r\n", IDS_ERR_INVALID_ADDRESS, "HTTP/1.0 400 Bad Request"},
        // An all-digit top label is refused before any lookup: no DNS server is asked.
        {"name does not resolve", "GET http://no-such-host.999/ HTTP/1.1\r\n\r\n", IDS_ERR_INVALID_ADDRESS,
         "HTTP/1.0 502 Bad Gateway"},
        {"banished", "GET http://{O}/ HTTP/1.1\r\n\r\n", IDS_ERR_FORBIDDEN, "HTTP/1.0 403 Forbidden", {"127.0.0"}},
        {"nothing listens", "GET http://127.0.0.1:" + strClosed + "/ HTTP/1.1\r\n\r\n", IDS_ERR_CONNECT,
         "HTTP/1.0 502 Bad Gateway"},
        {"method DELETE", "DELETE http://{O}/ HTTP/1.1\r\n\r\n", IDS_ERR_BAD_COMMAND, "HTTP/1.0 400 Bad Request"},
        {"nothing sent", "", IDS_ERR_BAD_COMMAND, "HTTP/1.0 400 Bad Request"},
        {"chunked body", "POST http://{O}/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n",
         IDS_ERR_BAD_COMMAND, "HTTP/1.0 411 Length Required"},
        {"version 2.0", "GET http://{O}/ HTTP/2.0\r\n\r\n", IDS_ERR_PROTOCOL,
         "HTTP/1.0 505 HTTP Version Not Supported"},
        {"version 1.2", "GET http://{O}/ HTTP/1.2\r\n\r\n", IDS_ERR_PROTOCOL,
         "HTTP/1.0 505 HTTP Version Not Supported"},
        {"scheme ftp", "GET ftp://{O}/f HTTP/1.1\r\n\r\n", IDS_ERR_PROTOCOL, "HTTP/1.0 400 Bad Request"},
        {"upstream refuses",
         "GET http://{O}/ HTTP/1.1\r\n\r\n",
         IDS_ERR_INVALID_PROXY,
         "HTTP/1.0 502 Bad Gateway",
         {},
         true},
        {"tunnel to port 80", "CONNECT example.test:80 HTTP/1.1\r\n\r\n", IDS_ERR_FORBIDDEN, "HTTP/1.0 403 Forbidden"},
        {"tunnel to a banished host",
         "CONNECT ads.example.test:443 HTTP/1.1\r\n\r\n",
         IDS_ERR_FORBIDDEN,
         "HTTP/1.0 403 Forbidden",
         {"ads."}},
        {"tunnel without a port", "CONNECT example.test HTTP/1.1\r\n\r\n", IDS_ERR_INVALID_ADDRESS,
         "HTTP/1.0 400 Bad Request"},
        {"tunnel to a bracketed address", "CONNECT [::1]:443 HTTP/1.1\r\n\r\n", IDS_ERR_INVALID_ADDRESS,
         "HTTP/1.0 400 Bad Request"},
        {"tunnel in version 2", "CONNECT example.test:443 HTTP/2\r\n\r\n", IDS_ERR_PROTOCOL,
         "HTTP/1.0 505 HTTP Version Not Supported"},
        {"tunnel to a name that does not resolve", "CONNECT no-such-host.999:443 HTTP/1.1\r\n\r\n",
         IDS_ERR_INVALID_ADDRESS, "HTTP/1.0 502 Bad Gateway"},
    };
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.name);
        m_proxy.Reset();
        m_proxy.Window().Apply("", FALSE, {}, row.lstHosts);
        if (row.bUpstreamNowhere)
            UseUpstream(FindFreePort());
        std::string strReply = Exchange(m_proxy.Port(), {WithOrigin(row.strRequest)}, 0, row.strRequest.empty());
        ASSERT_TRUE(m_proxy.WaitForClientThreads());
        EXPECT_TRUE(SameBytes(strReply, PageWithStatus(row.nPageId, row.pszStatusLine)));
        EXPECT_EQ(m_proxy.CountUps(), 0u);
        EXPECT_TRUE(m_proxy.Log().empty());
    }
    EXPECT_TRUE(m_origin.Requests().empty());
}

// A tunnel passes the browser's bytes that came with its CONNECT head, and everything after, to the
// server unchanged, and the server's answer back; it is counted once and logged as https.
TEST_F(CurrentBrowsersTest, ConnectOpensATunnelToPort443)
{
    CScriptedOrigin server(TUNNEL_ADDRESS, 443);
    ASSERT_EQ(server.Port(), 443) << "port 443 on " << TUNNEL_ADDRESS << " cannot be had";
    server.SetScript({"tunnelled answer"});
    const std::string strInner = "PING inside the tunnel\r\n\r\n";
    std::string strReply = Exchange(
        m_proxy.Port(), {"CONNECT "s + TUNNEL_ADDRESS + ":443 HTTP/1.1\r\nHost: x:443\r\n\r\n" + strInner}, 0, true);
    ASSERT_TRUE(m_proxy.WaitForClientThreads());
    EXPECT_EQ(strReply, ESTABLISHED + "tunnelled answer");
    ASSERT_TRUE(server.WaitForRequests(1));
    EXPECT_EQ(server.Requests().front(), strInner);
    EXPECT_EQ(m_proxy.Log(), std::vector<std::string>{"https://"s + TUNNEL_ADDRESS});
    EXPECT_EQ(m_proxy.CountUps(), 1u);
    EXPECT_EQ(m_proxy.CountDowns(), 1u);
}

// Behind an upstream proxy the CONNECT head goes there byte for byte and its answer, a refusal here,
// reaches the browser as it came; the host needs no lookup of the proxy's own.
TEST_F(CurrentBrowsersTest, ConnectThroughUpstreamRelaysItsAnswer)
{
    const std::string strRefusal = "HTTP/1.1 403 Filtered\r\nContent-Length: 2\r\n\r\nno";
    m_origin.SetScript({strRefusal});
    UseUpstream(m_origin.Port());
    const std::string strConnect = "CONNECT secure.example.test:443 HTTP/1.1\r\nProxy-Connection: keep-alive\r\n\r\n";
    std::string strReply = Exchange(m_proxy.Port(), {strConnect}, 0, true);
    ASSERT_TRUE(m_proxy.WaitForClientThreads());
    EXPECT_EQ(strReply, strRefusal);
    ASSERT_TRUE(m_origin.WaitForRequests(1));
    EXPECT_EQ(m_origin.Requests().front(), strConnect);
    EXPECT_EQ(m_proxy.Log(), std::vector<std::string>{"https://secure.example.test"});
    EXPECT_EQ(m_proxy.CountUps(), 1u);
    EXPECT_EQ(m_proxy.CountDowns(), 1u);
}

} // namespace
