// Intake for current browsers (--current-browsers), through the real listener and client threads
// against the scripted origin: error pages with their status lines, HTTP/1.1 requests, the head that
// goes on, and CONNECT tunnels, direct and through an upstream proxy.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <memory>
#include <thread>

#include "core/session/ClientThread.h"
#include "strings/StringIds.h"
#include "tests/support/BrotliZstdCompress.h"
#include "tests/support/ClientTestSupport.h"
#include "tests/support/TlsClient.h"
#include "tests/support/ZlibCompress.h"

namespace {

using namespace std::string_literals;

const std::string ESTABLISHED = "HTTP/1.1 200 Connection established\r\n\r\n";

// The proxy the tests here share, started in the mode; Reset keeps the mode.
CProxyUnderTest& CurrentBrowsersProxy()
{
    static CProxyUnderTest& s_proxy = CProxyUnderTest::Start({}, CModePolicy(true));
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
        m_proxy.Configure([nPort](StartupSettings& w) {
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
        {"method TRACE", "TRACE http://{O}/ HTTP/1.1\r\n\r\n", IDS_ERR_BAD_COMMAND, "HTTP/1.0 501 Not Implemented"},
        {"method in lower case", "get http://{O}/ HTTP/1.1\r\n\r\n", IDS_ERR_BAD_COMMAND,
         "HTTP/1.0 501 Not Implemented"},
        {"PUT without a length", "PUT http://{O}/ HTTP/1.1\r\n\r\n", IDS_ERR_BAD_COMMAND,
         "HTTP/1.0 411 Length Required"},
        {"version 1.10", "GET http://{O}/ HTTP/1.10\r\n\r\n", IDS_ERR_PROTOCOL,
         "HTTP/1.0 505 HTTP Version Not Supported"},
        {"version in lower case", "GET http://{O}/ http/1.1\r\n\r\n", IDS_ERR_PROTOCOL,
         "HTTP/1.0 505 HTTP Version Not Supported"},
        {"nothing sent", "", IDS_ERR_BAD_COMMAND, "HTTP/1.0 400 Bad Request"},
        {"chunked body", "POST http://{O}/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n",
         IDS_ERR_BAD_COMMAND, "HTTP/1.0 411 Length Required"},
        {"chunked body with a length",
         "POST http://{O}/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 6\r\n\r\n1\r\na\r\n0\r\n\r\n",
         IDS_ERR_BAD_COMMAND, "HTTP/1.0 400 Bad Request"},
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
        {"tunnel to a bracketed address with a zone", "CONNECT [fe80::1%25eth0]:443 HTTP/1.1\r\n\r\n",
         IDS_ERR_INVALID_ADDRESS, "HTTP/1.0 400 Bad Request"},
        {"tunnel in version 2", "CONNECT example.test:443 HTTP/2\r\n\r\n", IDS_ERR_PROTOCOL,
         "HTTP/1.0 505 HTTP Version Not Supported"},
        {"tunnel to a name that does not resolve", "CONNECT no-such-host.999:443 HTTP/1.1\r\n\r\n",
         IDS_ERR_INVALID_ADDRESS, "HTTP/1.0 502 Bad Gateway"},
        // Heads a server could read as other fields than the proxy does.
        {"blank before the colon of a chunked coding",
         "POST http://{O}/ HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding : chunked\r\n\r\n0\r\n\r\n",
         IDS_ERR_BAD_COMMAND, "HTTP/1.0 400 Bad Request"},
        {"folded line", "GET http://{O}/ HTTP/1.1\r\nX-A: 1\r\n Transfer-Encoding: chunked\r\n\r\n",
         IDS_ERR_BAD_COMMAND, "HTTP/1.0 400 Bad Request"},
        {"CR that ends no line", "GET http://{O}/ HTTP/1.1\r\nX-A: 1\rX-B: 2\r\n\r\n", IDS_ERR_BAD_COMMAND,
         "HTTP/1.0 400 Bad Request"},
        {"NUL in a value", "GET http://{O}/ HTTP/1.1\r\nCookie: a\0b\r\n\r\n"s, IDS_ERR_BAD_COMMAND,
         "HTTP/1.0 400 Bad Request"},
        {"name that is no token", "GET http://{O}/ HTTP/1.1\r\nX(A): 1\r\n\r\n", IDS_ERR_BAD_COMMAND,
         "HTTP/1.0 400 Bad Request"},
        {"line without a colon", "GET http://{O}/ HTTP/1.1\r\nX-A 1\r\n\r\n", IDS_ERR_BAD_COMMAND,
         "HTTP/1.0 400 Bad Request"},
        {"tunnel with a folded line", "CONNECT example.test:443 HTTP/1.1\r\nHost: example.test:443\r\n x\r\n\r\n",
         IDS_ERR_BAD_COMMAND, "HTTP/1.0 400 Bad Request"},
    };
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.name);
        m_proxy.Reset();
        m_proxy.Window().Settings().Apply(FALSE, {}, row.lstHosts);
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

// A server at port 443 on a loopback address of its own, in strAddress; a run before this one may still
// hold one in TIME_WAIT. Its Port() is not 443 when none could be had.
std::unique_ptr<CScriptedOrigin> StartServerAt443(std::string& strAddress)
{
    std::unique_ptr<CScriptedOrigin> spServer;
    for (int nHost = 5; nHost < 60 && (!spServer || spServer->Port() != 443); ++nHost) {
        strAddress = "127.0.5." + std::to_string(nHost);
        spServer = std::make_unique<CScriptedOrigin>(strAddress.c_str(), 443);
    }
    return spServer;
}

// A tunnel passes the browser's bytes that came with its CONNECT head, and everything after, to the
// server unchanged, and the server's answer back; it is counted once and logged as https.
TEST_F(CurrentBrowsersTest, ConnectOpensATunnelToPort443)
{
    std::string strAddress;
    std::unique_ptr<CScriptedOrigin> spServer = StartServerAt443(strAddress);
    ASSERT_EQ(spServer->Port(), 443) << "port 443 cannot be had on any 127.0.5.x";
    CScriptedOrigin& server = *spServer;
    server.SetScript({"tunnelled answer"});
    const std::string strInner = "PING inside the tunnel\r\n\r\n";
    std::string strReply = Exchange(
        m_proxy.Port(), {"CONNECT " + strAddress + ":443 HTTP/1.1\r\nHost: x:443\r\n\r\n" + strInner}, 0, true);
    ASSERT_TRUE(m_proxy.WaitForClientThreads());
    EXPECT_EQ(strReply, ESTABLISHED + "tunnelled answer");
    ASSERT_TRUE(server.WaitForRequests(1));
    EXPECT_EQ(server.Requests().front(), strInner);
    EXPECT_EQ(m_proxy.Log(), std::vector<std::string>{"https://" + strAddress});
    EXPECT_EQ(m_proxy.CountUps(), 1u);
    EXPECT_EQ(m_proxy.CountDowns(), 1u);
}

// Out of descriptors, a browser gets the unavailable page with its status line instead of waiting in
// the accept queue, and once descriptors are free again the same request is served.
TEST_F(CurrentBrowsersTest, OutOfDescriptorsTheBrowserGets503ThenIsServedAgain)
{
    const std::string strRequest = WithOrigin("GET http://{O}/ HTTP/1.1\r\n\r\n");
    // Made while there are descriptors. An accept already waiting holds a descriptor of its own and
    // may take the first connection while the table is full; the second surely finds none.
    SOCKET sFirst = ::socket(AF_INET, SOCK_STREAM, 0);
    SOCKET sBrowser = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(sFirst, INVALID_SOCKET);
    ASSERT_NE(sBrowser, INVALID_SOCKET);
    ASSERT_EQ(SetReceiveTimeout(sBrowser, static_cast<int>(TEST_WAIT / std::chrono::milliseconds(1))), 0);
    const sockaddr_in addr = MakeSocketAddress(htonl(INADDR_LOOPBACK), htons(m_proxy.Port()));
    std::string strAnswer;
    bool bFull = false;
    {
        const CDescriptorsExhausted exhausted;
        bFull = exhausted.IsFull();
        ASSERT_EQ(::connect(sFirst, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::connect(sBrowser, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(SendAll(sBrowser, strRequest.data(), static_cast<int>(strRequest.size())), 0);
        char buf[4096];
        for (int nGot; (nGot = RecvSome(sBrowser, buf, sizeof buf)) > 0;)
            strAnswer.append(buf, static_cast<size_t>(nGot));
    }
    closesocket(sFirst);
    closesocket(sBrowser);
    ASSERT_TRUE(bFull);
    EXPECT_TRUE(SameBytes(strAnswer, PageWithStatus(IDS_ERR_UNAVAILABLE, "HTTP/1.0 503 Service Unavailable")));
    EXPECT_TRUE(SameBytes(Exchange(m_proxy.Port(), {strRequest}),
                          Replace(OK_RESPONSE, "\r\n\r\n", "\r\nConnection: close\r\n\r\n")));
}

// Out of descriptors once the browser's connection was accepted, so that only the server's socket cannot
// be made: for current browsers that is the proxy's shortage, told with the unavailable page as when the
// accept itself finds none; without the mode the connect-failure page stays as it always was.
TEST_F(CurrentBrowsersTest, OutOfDescriptorsForTheServerSocketTheBrowserGets503)
{
    CProxyUnderTest& classic = CProxyUnderTest::Get();
    classic.Reset();
    struct Case
    {
        const char* pszWhat;
        CProxyUnderTest* pProxy;
        std::string strVersion;
        std::string strAnswer;
    };
    const Case CASES[] = {
        {"current browsers", &m_proxy, "HTTP/1.1",
         PageWithStatus(IDS_ERR_UNAVAILABLE, "HTTP/1.0 503 Service Unavailable")},
        {"default mode", &classic, "HTTP/1.0", ExpectedPage(IDS_ERR_CONNECT)},
    };
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.pszWhat);
        const int nBefore = CountOpenDescriptors();
        COwnedSocket browser = ConnectTcp("127.0.0.1", row.pProxy->Port());
        ASSERT_TRUE(browser.IsValid());
        const std::string strLine = WithOrigin("GET http://{O}/ " + row.strVersion + "\r\n");
        ASSERT_EQ(SendAll(browser.Get(), strLine.data(), static_cast<int>(strLine.size())), 0);
        // Accepted once the proxy holds its end of the connection beside ours.
        const auto giveUp = std::chrono::steady_clock::now() + TEST_WAIT;
        while (CountOpenDescriptors() < nBefore + 2 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GE(CountOpenDescriptors(), nBefore + 2) << "the connection was not accepted";
        std::string strAnswer;
        {
            const CDescriptorsExhausted exhausted;
            ASSERT_TRUE(exhausted.IsFull());
            ASSERT_EQ(SendAll(browser.Get(), "\r\n", 2), 0);
            char buf[4096];
            for (int nGot; (nGot = RecvSome(browser.Get(), buf, sizeof buf)) > 0;)
                strAnswer.append(buf, static_cast<size_t>(nGot));
        }
        EXPECT_TRUE(SameBytes(strAnswer, row.strAnswer));
        EXPECT_TRUE(row.pProxy->WaitForClientThreads());
    }
    EXPECT_TRUE(m_origin.Requests().empty());
}

// One banished address in the spellings the resolver reads as that address, numbers in other bases and
// fewer parts, percent-encoded or not: each is refused through GET in both modes and through CONNECT,
// before any lookup. The same kinds of spelling of an allowed address reach its server, which the log
// names by its dotted quad, the string the lookup was given.
TEST_F(CurrentBrowsersTest, BanishedAddressIsRefusedInEverySpelling)
{
    const char* const BANISHED_SPELLINGS[] = {
        "127.0.0.3",     "2130706435",      "0x7f000003",      "0X7F000003",   "017700000003", "0177.0.0.3",
        "0x7f.0.0.3",    "127.0.0.0x3",     "127.000.000.003", "127.3",        "127.0.3",      "0x7f.3",
        "127.0.0.0%783", "%31%32%37.0.0.3", "127%2e0%2e0%2e3", "%30x7f000003", "127.0.0.3.",
    };
    CProxyUnderTest& classic = CProxyUnderTest::Get();
    const std::string strForbidden = PageWithStatus(IDS_ERR_FORBIDDEN, "HTTP/1.0 403 Forbidden");
    for (CProxyUnderTest* pProxy : {&classic, &m_proxy}) {
        pProxy->Reset();
        pProxy->Window().Settings().Apply(FALSE, {}, {"127.0.0.3"});
    }
    for (const std::string strHost : BANISHED_SPELLINGS) {
        SCOPED_TRACE(strHost);
        const std::string strGet = "GET http://" + strHost + "/ HTTP/1.";
        EXPECT_EQ(Exchange(classic.Port(), {strGet + "0\r\n\r\n"}), ExpectedPage(IDS_ERR_FORBIDDEN));
        EXPECT_TRUE(SameBytes(Exchange(m_proxy.Port(), {strGet + "1\r\n\r\n"}), strForbidden));
        EXPECT_TRUE(
            SameBytes(Exchange(m_proxy.Port(), {"CONNECT " + strHost + ":443 HTTP/1.1\r\n\r\n"}), strForbidden));
    }
    for (CProxyUnderTest* pProxy : {&classic, &m_proxy}) {
        ASSERT_TRUE(pProxy->WaitForClientThreads());
        EXPECT_EQ(pProxy->CountUps(), 0u);
        EXPECT_TRUE(pProxy->Log().empty());
    }

    // The allowed controls: the origin on 127.0.0.1, a tunnel's server at 443 of 127.0.5.x.
    std::string strTunnelAddress;
    std::unique_ptr<CScriptedOrigin> spServer = StartServerAt443(strTunnelAddress);
    ASSERT_EQ(spServer->Port(), 443) << "port 443 cannot be had on any 127.0.5.x";
    spServer->SetScript({"tunnelled"});
    in_addr tunnelAddr{};
    ASSERT_EQ(inet_pton(AF_INET, strTunnelAddress.c_str(), &tunnelAddr), 1);
    char szHex[16];
    std::snprintf(szHex, sizeof szHex, "0x%08x", ntohl(tunnelAddr.s_addr));
    const std::string strOrigin = ":" + std::to_string(m_origin.Port());
    struct Control
    {
        CProxyUnderTest* pProxy;
        std::string strRequest;
        std::string strReply;
        std::string strLogged;
    };
    const Control CONTROLS[] = {
        {&classic, "GET http://0x7f000001" + strOrigin + "/ HTTP/1.0\r\n\r\n", OK_RESPONSE, "http://127.0.0.1/"},
        {&m_proxy, "GET http://127.0.0.0%781" + strOrigin + "/ HTTP/1.1\r\n\r\n",
         Replace(OK_RESPONSE, "\r\n\r\n", "\r\nConnection: close\r\n\r\n"), "http://127.0.0.1/"},
        {&m_proxy, "CONNECT "s + szHex + ":443 HTTP/1.1\r\n\r\n", ESTABLISHED + "tunnelled",
         "https://" + strTunnelAddress},
        {&m_proxy, "CONNECT " + Replace(strTunnelAddress, ".", "%2e") + ":443 HTTP/1.1\r\n\r\n",
         ESTABLISHED + "tunnelled", "https://" + strTunnelAddress},
    };
    for (const Control& row : CONTROLS) {
        SCOPED_TRACE(row.strRequest);
        row.pProxy->Reset();
        row.pProxy->Window().Settings().Apply(FALSE, {}, {"127.0.0.3"});
        // The tunnel's server answers once the browser's side has ended; a GET's browser keeps its side
        // open, since a half-close that arrives after its request has gone on reads as a browser gone.
        const bool bCloseSending = row.strRequest.starts_with("CONNECT");
        EXPECT_TRUE(SameBytes(Exchange(row.pProxy->Port(), {row.strRequest}, 0, bCloseSending), row.strReply));
        ASSERT_TRUE(row.pProxy->WaitForClientThreads());
        EXPECT_EQ(row.pProxy->Log(), std::vector<std::string>{row.strLogged});
    }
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

// The head that goes on: HTTP/1.0, the hop-by-hop fields and Expect dropped, Connection: close added,
// and Accept-Encoding: identity only while a rule is in force; upstream keeps the absolute URL and the
// browser's credentials for it.
TEST_F(CurrentBrowsersTest, RequestsGoOnAsHttp10WithConnectionClose)
{
    const std::string strBrowserHead = "Host: {O}\r\nProxy-Connection: keep-alive\r\nExpect: 100-continue\r\n"
                                       "Accept-Encoding: gzip, br\r\nProxy-Authorization: Basic dTpw\r\n"
                                       "Content-Length: 2\r\n\r\nab";
    struct Case
    {
        const char* name;
        BOOL bTextOnly;
        bool bUpstream;
        std::string strAtOrigin;
    };
    const Case CASES[] = {
        {"direct, no rule", FALSE, false,
         "POST /f HTTP/1.0\r\nHost: {O}\r\nAccept-Encoding: gzip, br\r\nContent-Length: 2\r\nConnection: "
         "close\r\n\r\nab"},
        {"direct, Text Only", TRUE, false,
         "POST /f HTTP/1.0\r\nAccept-Encoding: identity\r\nHost: {O}\r\nContent-Length: 2\r\nConnection: "
         "close\r\n\r\nab"},
        {"upstream, Text Only", TRUE, true,
         "POST http://{O}/f HTTP/1.0\r\nAccept-Encoding: identity\r\nHost: {O}\r\nProxy-Authorization: Basic "
         "dTpw\r\nContent-Length: 2\r\nConnection: close\r\n\r\nab"},
    };
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.name);
        m_proxy.Reset();
        m_proxy.Window().Settings().Apply(row.bTextOnly, {}, {});
        if (row.bUpstream)
            UseUpstream(m_origin.Port());
        size_t nBefore = m_origin.Requests().size();
        std::string strReply =
            Exchange(m_proxy.Port(), {WithOrigin("POST http://{O}/f HTTP/1.1\r\n" + strBrowserHead)});
        EXPECT_EQ(strReply, Replace(OK_RESPONSE, "\r\n\r\n", "\r\nConnection: close\r\n\r\n"));
        ASSERT_TRUE(m_origin.WaitForRequests(nBefore + 1));
        EXPECT_TRUE(SameBytes(m_origin.Requests().back(), WithOrigin(row.strAtOrigin)));
    }
}

// The heads Chromium and Firefox send go on: quotes, semicolons and commas in values, every kind of field
// they write (the Chromium head as headless Chromium 156 sent it to a proxy).
TEST_F(CurrentBrowsersTest, BrowsersHeadsAreServed)
{
    const std::string CASES[] = {
        "GET http://{O}/c HTTP/1.1\r\nHost: {O}\r\nProxy-Connection: keep-alive\r\nPragma: no-cache\r\n"
        "Cache-Control: no-cache\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like "
        "Gecko) HeadlessChrome/156.0.0.0 Safari/537.36\r\nsec-ch-ua: \"Chromium\";v=\"156\", "
        "\"Not)A;Brand\";v=\"24\"\r\n"
        "sec-ch-ua-mobile: ?0\r\nUpgrade-Insecure-Requests: 1\r\nAccept: text/html,application/xhtml+xml,*/*;q=0.8"
        "\r\nSec-Fetch-Site: none\r\nAccept-Encoding: gzip, deflate\r\nAccept-Language: en-US,en;q=0.9\r\n\r\n",
        "GET http://{O}/f HTTP/1.1\r\nHost: {O}\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:128.0) "
        "Gecko/20100101 Firefox/128.0\r\nAccept: */*\r\nAccept-Language: en-US,en;q=0.5\r\nReferer: "
        "http://{O}/a?b=c:d\r\nCookie: a=b; c=\"d e\"\r\nIf-None-Match: W/\"1\"\r\nDNT: 1\r\nPriority: u=0, i\r\n"
        "Proxy-Connection: keep-alive\r\n\r\n",
    };
    for (const std::string& strRequest : CASES) {
        SCOPED_TRACE(strRequest.substr(0, 30));
        m_proxy.Reset();
        const size_t nBefore = m_origin.Requests().size();
        const std::string strReply = Exchange(m_proxy.Port(), {WithOrigin(strRequest)});
        EXPECT_EQ(strReply, Replace(OK_RESPONSE, "\r\n\r\n", "\r\nConnection: close\r\n\r\n"));
        EXPECT_TRUE(m_origin.WaitForRequests(nBefore + 1));
    }
}

// A response whose lengths disagree (or cannot be read) cannot be passed on: the browser could not tell
// where its body ends. It gets the 502 page at once, not one byte of the answer, and the proxy ends the
// server's connection without waiting for its close. Lengths that agree pass.
TEST_F(CurrentBrowsersTest, ResponseWithLengthsThatDisagreeIs502)
{
    struct Case
    {
        const char* name;
        std::string strLengths;
        bool bRefused;
    };
    const Case CASES[] = {
        {"two values", "Content-Length: 5\r\nContent-Length: 6\r\n", true},
        {"two values in one field", "Content-Length: 5, 6\r\n", true},
        {"no number", "Content-Length: five\r\n", true},
        {"the same value twice", "Content-Length: 5\r\nContent-Length: 5\r\n", false},
        {"the same value listed twice", "Content-Length: 5, 5\r\n", false},
    };
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.name);
        m_proxy.Reset();
        // The server holds its connection open after the body: only the proxy can end this exchange
        // before the tests' wait is over.
        m_origin.SetScript({"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" + row.strLengths + "\r\nhello"},
                           CScriptedOrigin::End::Hold);
        CTestBrowser browser;
        ASSERT_TRUE(browser.Connect(m_proxy.Port()));
        ASSERT_TRUE(browser.Send(WithOrigin("GET http://{O}/a HTTP/1.1\r\n\r\n")));
        if (row.bRefused) {
            EXPECT_TRUE(SameBytes(browser.ReadToEnd(), PageWithStatus(IDS_ERR_CONNECT, "HTTP/1.0 502 Bad Gateway")));
            EXPECT_TRUE(browser.EndSeen());
            EXPECT_TRUE(m_proxy.WaitForClientThreads());
        } else {
            const std::string strWhole =
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" + row.strLengths + "Connection: close\r\n\r\nhello";
            EXPECT_TRUE(browser.ReadAtLeast(strWhole.size()));
            EXPECT_TRUE(SameBytes(browser.Received(), strWhole));
        }
        m_origin.Release();
        browser.Close();
        EXPECT_TRUE(m_proxy.WaitForClientThreads());
    }
}

// The methods of pages' scripts and of cross-origin preflights go on as they came, with their bodies;
// a HEAD's answer, which has no body, reaches the browser whole.
TEST_F(CurrentBrowsersTest, MethodsOfScriptsAndPreflightsAreServed)
{
    const std::pair<std::string, std::string> CASES[] = {
        {"HEAD http://{O}/m HTTP/1.1\r\n\r\n",
         "HEAD /m HTTP/1.0\r\nHost: {O}\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n"},
        {"OPTIONS http://{O}/m HTTP/1.1\r\nAccess-Control-Request-Method: PUT\r\n\r\n",
         "OPTIONS /m HTTP/1.0\r\nHost: {O}\r\nAccept-Encoding: identity\r\nAccess-Control-Request-Method: "
         "PUT\r\nConnection: close\r\n\r\n"},
        {"DELETE http://{O}/m HTTP/1.0\r\n\r\n",
         "DELETE /m HTTP/1.0\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n"},
        {"PUT http://{O}/m HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
         "PUT /m HTTP/1.0\r\nHost: {O}\r\nAccept-Encoding: identity\r\nContent-Length: 3\r\nConnection: "
         "close\r\n\r\nabc"},
        {"PATCH http://{O}/m HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}",
         "PATCH /m HTTP/1.0\r\nHost: {O}\r\nAccept-Encoding: identity\r\nContent-Length: 2\r\nConnection: "
         "close\r\n\r\n{}"},
    };
    const std::string strHeadAnswer = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1234\r\n\r\n";
    m_proxy.Window().Settings().Apply(TRUE, {}, {});
    for (const auto& [strRequest, strAtOrigin] : CASES) {
        SCOPED_TRACE(strRequest);
        const bool bHead = strRequest.starts_with("HEAD");
        m_origin.SetScript({bHead ? strHeadAnswer : OK_RESPONSE});
        size_t nBefore = m_origin.Requests().size();
        std::string strReply = Exchange(m_proxy.Port(), {WithOrigin(strRequest)});
        ASSERT_TRUE(m_origin.WaitForRequests(nBefore + 1));
        EXPECT_TRUE(SameBytes(m_origin.Requests().back(), WithOrigin(strAtOrigin)));
        EXPECT_EQ(strReply, Replace(bHead ? strHeadAnswer : OK_RESPONSE, "\r\n\r\n", "\r\nConnection: close\r\n\r\n"));
    }
}

// An HTTP/1.1 request without a Host field gets one for the URL's server, and one that names another
// server has it replaced, in place.
TEST_F(CurrentBrowsersTest, HostFieldNamesTheUrlsServer)
{
    const std::pair<std::string, std::string> CASES[] = {
        {"GET http://{O}/h HTTP/1.1\r\nAccept: */*\r\n\r\n",
         "GET /h HTTP/1.0\r\nHost: {O}\r\nAccept: */*\r\nConnection: close\r\n\r\n"},
        {"GET http://{O}/h HTTP/1.1\r\nAccept: */*\r\nHost: banished.test\r\n\r\n",
         "GET /h HTTP/1.0\r\nAccept: */*\r\nHost: {O}\r\nConnection: close\r\n\r\n"},
    };
    for (const auto& [strRequest, strAtOrigin] : CASES) {
        SCOPED_TRACE(strRequest);
        m_proxy.Reset();
        size_t nBefore = m_origin.Requests().size();
        Exchange(m_proxy.Port(), {WithOrigin(strRequest)});
        ASSERT_TRUE(m_origin.WaitForRequests(nBefore + 1));
        EXPECT_TRUE(SameBytes(m_origin.Requests().back(), WithOrigin(strAtOrigin)));
    }
}

// A server's 407 reaches the browser as the 502 page, with its status line; an upstream proxy's passes.
TEST_F(CurrentBrowsersTest, OnlyAnUpstreamProxyAsksForProxyCredentials)
{
    const std::string strChallenge = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n"
                                     "Content-Length: 0\r\n\r\n";
    for (bool bUpstream : {false, true}) {
        SCOPED_TRACE(bUpstream ? "upstream" : "direct");
        m_proxy.Reset();
        if (bUpstream)
            UseUpstream(m_origin.Port());
        m_origin.SetScript({strChallenge});
        std::string strReply = Exchange(m_proxy.Port(), {WithOrigin("GET http://{O}/ HTTP/1.1\r\nHost: {O}\r\n\r\n")});
        ASSERT_TRUE(m_proxy.WaitForClientThreads());
        EXPECT_TRUE(SameBytes(strReply, bUpstream ? Replace(strChallenge, "\r\n\r\n", "\r\nConnection: close\r\n\r\n")
                                                  : PageWithStatus(IDS_ERR_CONNECT, "HTTP/1.0 502 Bad Gateway")));
    }
}

// A page big enough for many chunks, with a picture in every line; bBlanked: as Text Only leaves it,
// every picture's address blanked to spaces of its length.
std::string BigPage(bool bBlanked)
{
    std::string strPage = "<html><body>\n";
    for (int i = 0; i < 600; ++i) {
        std::string strPicture = "pic" + std::to_string(i) + ".gif";
        if (bBlanked)
            strPicture.assign(strPicture.size(), ' ');
        strPage += "<p>line " + std::to_string(i) + " <IMG SRC=\"" + strPicture + "\" alt=x></p>\n";
    }
    return strPage + "</body></html>\n";
}

// The response head as the browser gets it: hop-by-hop fields dropped, Connection: close added; a
// gzip, deflate, br or zstd page decoded (no Content-Encoding or Content-Length any more) and filtered
// exactly as the same page plain, while a rule is in force; otherwise, and for other codings, the body
// unchanged.
TEST_F(CurrentBrowsersTest, ResponsesLoseHopByHopFieldsAndCompressedPagesAreFiltered)
{
    const std::string strPage = BigPage(false);
    const std::string strGzip = Compress(strPage, Wrapper::Gzip);
    const std::string strDeflate = Compress(strPage, Wrapper::Zlib);
    auto head = [](const std::string& strCoding, size_t nLength) {
        return "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nKeep-Alive: timeout=5\r\nContent-Type: text/html\r\n" +
               (strCoding.empty() ? "" : "Content-Encoding: " + strCoding + "\r\n") +
               "Content-Length: " + std::to_string(nLength) + "\r\nVary: Accept-Encoding\r\n\r\n";
    };
    const std::string strFiltered = BigPage(true);
    struct Case
    {
        const char* name;
        std::string strBody;
        std::string strCoding;
        BOOL bTextOnly;
        std::string strExpected;
    };
    const std::string strDecodedHead =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nVary: Accept-Encoding\r\nConnection: "
        "close\r\n\r\n";
    auto keptHead = [](const std::string& strCoding, size_t nLength) {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" +
               (strCoding.empty() ? "" : "Content-Encoding: " + strCoding + "\r\n") +
               "Content-Length: " + std::to_string(nLength) + "\r\nVary: Accept-Encoding\r\nConnection: close\r\n\r\n";
    };
    const Case CASES[] = {
        {"plain, Text Only", strPage, "", TRUE, keptHead("", strPage.size()) + strFiltered},
        {"gzip, Text Only", strGzip, "gzip", TRUE, strDecodedHead + strFiltered},
        {"deflate, Text Only", strDeflate, "deflate", TRUE, strDecodedHead + strFiltered},
        {"gzip, no rule", strGzip, "gzip", FALSE, keptHead("gzip", strGzip.size()) + strGzip},
        {"br, Text Only", BrotliCompress(strPage), "br", TRUE, strDecodedHead + strFiltered},
        {"zstd, Text Only", ZstdCompress(strPage), "zstd", TRUE, strDecodedHead + strFiltered},
        {"unknown coding, Text Only", strGzip, "compress", TRUE, keptHead("compress", strGzip.size()) + strGzip},
    };
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.name);
        m_proxy.Reset();
        m_proxy.Window().Settings().Apply(row.bTextOnly, {}, {});
        // The head in two receives, the body in pieces of odd sizes.
        const std::string strHead = head(row.strCoding, row.strBody.size());
        std::vector<std::string> lstChunks = {strHead.substr(0, 30), strHead.substr(30)};
        for (size_t n = 0; n < row.strBody.size(); n += 3001)
            lstChunks.push_back(row.strBody.substr(n, 3001));
        m_origin.SetScript(lstChunks, CScriptedOrigin::End::Close, 5);
        std::string strReply = Exchange(m_proxy.Port(), {WithOrigin("GET http://{O}/p.html HTTP/1.1\r\n\r\n")});
        EXPECT_TRUE(SameBytes(strReply, row.strExpected));
    }
}

// A body known to be broken (cut inside its gzip, br or zstd stream, labelled gzip but plain, corrupt,
// or shorter than its Content-Length) reaches the browser as far as it is good and then ends with a
// reset, so the browser cannot take it for the whole page; whole bodies, and bodies that have none
// whatever their length says, end in order.
TEST_F(CurrentBrowsersTest, BrokenBodiesEndWithAReset)
{
    const std::string strPage = BigPage(false);
    const std::string strFiltered = BigPage(true);
    const std::string strGzip = Compress(strPage, Wrapper::Gzip);
    const std::string strBr = BrotliCompress(strPage);
    const std::string strZstd = ZstdCompress(strPage);
    std::string strCorrupt = strGzip;
    for (size_t i = strCorrupt.size() / 2; i < strCorrupt.size() / 2 + 8; ++i)
        strCorrupt[i] = static_cast<char>(strCorrupt[i] ^ 0x5a);
    auto head = [](const std::string& strStatus, const std::string& strFields) {
        return "HTTP/1.1 " + strStatus + "\r\nContent-Type: text/html\r\n" + strFields + "\r\n";
    };
    const std::string strGzipField = "Content-Encoding: gzip\r\n";
    const std::string strGzipLength = "Content-Length: " + std::to_string(strGzip.size()) + "\r\n";
    const std::string strPageLength = "Content-Length: " + std::to_string(strPage.size()) + "\r\n";
    const std::string strDecoded = head("200 OK", "Connection: close\r\n") + strFiltered;
    struct Case
    {
        const char* name;
        BOOL bTextOnly;
        std::string strResponse; // what the origin sends before it closes
        std::string strWhole;    // what the browser gets, or would get were the body whole
        size_t nAtLeast;         // how much of it must have come, as it stands there, before a reset
        bool bReset;
    };
    const Case CASES[] = {
        {"gzip cut short", TRUE, head("200 OK", strGzipField) + strGzip.substr(0, strGzip.size() * 2 / 3), strDecoded,
         strPage.size() / 3, true},
        {"plain body labelled gzip", TRUE, head("200 OK", strGzipField + strPageLength) + strPage, strDecoded,
         head("200 OK", "Connection: close\r\n").size(), true},
        {"corrupt gzip", TRUE, head("200 OK", strGzipField + strGzipLength) + strCorrupt, strDecoded,
         strPage.size() / 4, true},
        {"identity body short of its length", TRUE,
         head("200 OK", strPageLength) + strPage.substr(0, strPage.size() / 2),
         head("200 OK", strPageLength + "Connection: close\r\n") + strFiltered, strPage.size() / 2 - 100, true},
        {"gzip passed as it came, short of its length", FALSE,
         head("200 OK", strGzipField + strGzipLength) + strGzip.substr(0, 500),
         head("200 OK", strGzipField + strGzipLength + "Connection: close\r\n") + strGzip.substr(0, 500), 0, true},
        // brotli writes as its input runs out; zstd only whole blocks, and the page is one block.
        {"br cut short", TRUE, head("200 OK", "Content-Encoding: br\r\n") + strBr.substr(0, strBr.size() * 2 / 3),
         strDecoded, strPage.size() / 3, true},
        {"zstd cut short", TRUE,
         head("200 OK", "Content-Encoding: zstd\r\n") + strZstd.substr(0, strZstd.size() * 2 / 3), strDecoded,
         head("200 OK", "Connection: close\r\n").size(), true},
        {"whole gzip", TRUE, head("200 OK", strGzipField + strGzipLength) + strGzip, strDecoded, 0, false},
        {"whole zstd", TRUE, head("200 OK", "Content-Encoding: zstd\r\n") + strZstd, strDecoded, 0, false},
        {"body exactly its length", TRUE, head("200 OK", strPageLength) + strPage,
         head("200 OK", strPageLength + "Connection: close\r\n") + strFiltered, 0, false},
        {"204", TRUE, head("204 No Content", strPageLength),
         head("204 No Content", strPageLength + "Connection: close\r\n"), 0, false},
        {"304", TRUE, head("304 Not Modified", strPageLength),
         head("304 Not Modified", strPageLength + "Connection: close\r\n"), 0, false},
    };
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.name);
        m_proxy.Reset();
        m_proxy.Window().Settings().Apply(row.bTextOnly, {}, {});
        std::vector<std::string> lstChunks;
        for (size_t n = 0; n < row.strResponse.size(); n += 3001)
            lstChunks.push_back(row.strResponse.substr(n, 3001));
        m_origin.SetScript(lstChunks, CScriptedOrigin::End::Close, 5);
        CTestBrowser browser;
        ASSERT_TRUE(browser.Connect(m_proxy.Port()));
        ASSERT_TRUE(browser.Send(WithOrigin("GET http://{O}/p.html HTTP/1.1\r\n\r\n")));
        const std::string strReply = browser.ReadToEnd();
        EXPECT_TRUE(browser.EndSeen());
        EXPECT_EQ(browser.ResetSeen(), row.bReset);
        if (row.bReset) {
            // A corrupt stream may decode to garbage before zlib can tell: only the bytes before it are sure.
            ASSERT_GE(strReply.size(), row.nAtLeast);
            EXPECT_TRUE(SameBytes(strReply.substr(0, row.nAtLeast), row.strWhole.substr(0, row.nAtLeast)));
        } else {
            EXPECT_TRUE(SameBytes(strReply, row.strWhole));
        }
    }
}

// Text Only here reaches the pictures today's pages load from srcset candidates, <picture> sources,
// video posters and image buttons, not only IMG SRC; the links and the text stay.
TEST_F(CurrentBrowsersTest, TextOnlyBlanksTodaysPictureMarkup)
{
    m_proxy.Window().Settings().Apply(TRUE, {}, {});
    const std::string strPage =
        "<picture><source srcset=\"a.webp 2x\"><img src=\"a.jpg\" srcset=\"b.jpg 1x\"></picture>"
        "<video poster=\"p.jpg\"><source src=\"v.mp4\"></video><input type=image src=\"go.png\">"
        "<a href=\"next.html\">next</a>";
    const std::string strBlanked =
        "<picture><source srcset=\"         \"><img src=\"     \" srcset=\"        \"></picture>"
        "<video poster=\"     \"><source src=\"     \"></video><input type=image src=\"      \">"
        "<a href=\"next.html\">next</a>";
    ASSERT_EQ(strPage.size(), strBlanked.size());
    m_origin.SetScript({"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" + strPage});
    std::string strReply = Exchange(m_proxy.Port(), {WithOrigin("GET http://{O}/ HTTP/1.1\r\n\r\n")});
    EXPECT_TRUE(strReply.ends_with("\r\n\r\n" + strBlanked)) << strReply;
}

// An answer without a status line has no head to rewrite: it passes the way it always has.
TEST_F(CurrentBrowsersTest, AnswerWithoutStatusLinePassesAsBefore)
{
    m_proxy.Window().Settings().Apply(TRUE, {}, {});
    m_origin.SetScript({"<html><IMG SRC=\"a.gif\"></html>"});
    std::string strReply = Exchange(m_proxy.Port(), {WithOrigin("GET http://{O}/ HTTP/1.1\r\n\r\n")});
    EXPECT_EQ(strReply, "<html><IMG SRC=\"     \"></html>");
}

} // namespace
