// Request intake through the real listener and client threads: the error pages byte for byte, the
// checks and their order, malformed requests (each followed by a good one), banished hosts, requests
// that would make the proxy call itself, and a browser that never finishes its request.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "core/session/ClientThread.h"
#include "strings/StringIds.h"
#include "tests/support/ClientTestSupport.h"

namespace {

using namespace std::string_literals;

constexpr int SERVED = 0; // a row's outcome when the request must reach the origin

class ClientIntakeTest : public ClientThreadTest
{
protected:
    // A good request, sent after each refusal: the proxy must still serve it.
    void ExpectStillServes()
    {
        size_t nBefore = m_origin.Requests().size();
        std::string strReply = Exchange(m_proxy.Port(), {WithOrigin("GET http://{O}/good HTTP/1.0\r\n\r\n")});
        EXPECT_EQ(strReply, OK_RESPONSE);
        ASSERT_TRUE(m_origin.WaitForRequests(nBefore + 1));
        EXPECT_EQ(m_origin.Requests().back(), "GET /good HTTP/1.0\r\nConnection: close\r\n\r\n");
    }
};

// The six pages as curl receives them (--http0.9: they have no status line). None of the refused
// requests is counted or logged.
TEST_F(ClientIntakeTest, ErrorPagesReachTheBrowserByteForByte)
{
    struct PageCase
    {
        const char* name;
        int nPageId;
        std::vector<std::string> lstCurlArgs;
        bool bUpstream;
        CStringList lstHosts;
    };
    const CHeldPort closed(CHeldPort::Use::Closed);
    const std::string strClosed = "http://127.0.0.1:" + std::to_string(closed.Port()) + "/";
    const PageCase CASES[] = {
        // A name with an all-digit top label is refused before any lookup: no DNS server is asked.
        {"unresolvable server", IDS_ERR_INVALID_ADDRESS, {"http://no-such-host.999/"}, false, {}},
        {"banished server", IDS_ERR_FORBIDDEN, {m_origin.Url("/")}, false, {"127.0.0"}},
        {"nothing listens", IDS_ERR_CONNECT, {strClosed}, false, {}},
        {"method DELETE", IDS_ERR_BAD_COMMAND, {"-X", "DELETE", m_origin.Url("/")}, false, {}},
        {"version 1.1", IDS_ERR_PROTOCOL, {"--http1.1", m_origin.Url("/")}, false, {}},
        {"upstream refuses", IDS_ERR_INVALID_PROXY, {m_origin.Url("/")}, true, {}},
    };
    for (const PageCase& row : CASES) {
        SCOPED_TRACE(row.name);
        m_proxy.Reset();
        FakeMainWindow& wnd = m_proxy.Window();
        wnd.Settings().Apply(FALSE, {}, row.lstHosts);
        if (row.bUpstream) {
            m_proxy.Configure([&closed](StartupSettings& w) {
                w.m_bUseProxy = TRUE;
                w.m_dwProxyAddr = htonl(INADDR_LOOPBACK);
                w.m_nProxyPort = closed.Port();
            });
        }
        std::vector<std::string> lstArgs = {"--http0.9"};
        lstArgs.insert(lstArgs.end(), row.lstCurlArgs.begin(), row.lstCurlArgs.end());
        CommandResult result = RunCurl(m_proxy.Port(), lstArgs);
        EXPECT_EQ(result.nExitCode, 0) << result.strErr;
        EXPECT_EQ(result.strOut, ExpectedPage(row.nPageId));
        ASSERT_TRUE(m_proxy.WaitForClientThreads());
        EXPECT_EQ(m_proxy.CountUps(), 0u);
        EXPECT_EQ(m_proxy.CountDowns(), 0u);
        EXPECT_TRUE(m_proxy.Log().empty());
    }
    EXPECT_TRUE(m_origin.Requests().empty());
}

struct RequestCase
{
    const char* name;
    std::string strRequest;     // "{O}" is the origin's address
    int nOutcome;               // an IDS_ERR_* page, or SERVED
    std::string strAtOrigin;    // SERVED: the exact bytes the origin must receive ("{O}" as above)
    CStringList lstHosts = {};  // banished hosts in force
    bool bCloseSending = false; // the browser closes its sending side after the request
};

// The end of every complete head as it reaches the server.
const std::string CLOSE_CRLF = "Connection: close\r\n\r\n";

const std::string HUGE_HEADER = "X-Big: " + std::string(70 * 1024, 'h') + "\r\n";

const RequestCase REQUEST_CASES[] = {
    {"LowerCaseMethod", "get http://{O}/ HTTP/1.0\r\n\r\n", IDS_ERR_BAD_COMMAND, ""},
    {"MethodHead", "HEAD http://{O}/ HTTP/1.0\r\n\r\n", IDS_ERR_BAD_COMMAND, ""},
    {"MethodConnect", "CONNECT {O} HTTP/1.0\r\n\r\n", IDS_ERR_BAD_COMMAND, ""},
    {"NothingSent", "", IDS_ERR_BAD_COMMAND, "", {}, true},
    {"BlanksOnly", "   \r\n\r\n", IDS_ERR_BAD_COMMAND, ""},
    {"MethodAlone", "GET\r\n\r\n", IDS_ERR_BAD_COMMAND, ""},
    {"PathOnly", "GET / HTTP/1.0\r\n\r\n", IDS_ERR_INVALID_ADDRESS, ""},
    {"NoVersion", "GET http://{O}/\n\n", IDS_ERR_PROTOCOL, ""},
    {"NoVersionCrIsInUrl", "GET http://{O}/\r\n\r\n", IDS_ERR_INVALID_ADDRESS, ""},
    {"CrInUrl", "GET http://{O}/a\rX-Injected: 1 HTTP/1.0\r\n\r\n", IDS_ERR_INVALID_ADDRESS, ""},
    {"NulInUrl", "GET http://{O}/a\0b HTTP/1.0\r\n\r\n"s, IDS_ERR_INVALID_ADDRESS, ""},
    {"SchemeHttps", "GET https://{O}/ HTTP/1.0\r\n\r\n", IDS_ERR_PROTOCOL, ""},
    {"SchemeFtp", "GET ftp://{O}/f HTTP/1.0\r\n\r\n", IDS_ERR_PROTOCOL, ""},
    {"Version11", "GET http://{O}/ HTTP/1.1\r\n\r\n", IDS_ERR_PROTOCOL, ""},
    {"BanishedServer", "GET http://{O}/ HTTP/1.0\r\n\r\n", IDS_ERR_FORBIDDEN, "", {"127.0.0.1"}},
    {"BanishedAndVersion11", "GET http://{O}/ HTTP/1.1\r\n\r\n", IDS_ERR_PROTOCOL, "", {"127.0.0.1"}},
    {"ContentLengthNotANumber", "POST http://{O}/ HTTP/1.0\r\nContent-Length: 1x\r\n\r\n1x", IDS_ERR_BAD_COMMAND, ""},
    {"ContentLengthsDisagree", "POST http://{O}/ HTTP/1.0\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
     IDS_ERR_BAD_COMMAND, ""},
    // The length would count the chunks' framing as body, and the server would read what follows as chunks.
    {"LengthWithTransferEncoding",
     "POST http://{O}/ HTTP/1.0\r\nContent-Length: 8\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
     IDS_ERR_BAD_COMMAND, ""},
    {"HeadBeyondCap", "GET http://{O}/ HTTP/1.0\r\n" + HUGE_HEADER, IDS_ERR_BAD_COMMAND, ""},
    {"RequestLineBeyondCap", "GET http://{O}/" + std::string(64 * 1024, 'a'), IDS_ERR_BAD_COMMAND, ""},
    {"BrowserClosesMidLine", "GET http://{O}/ HTT", IDS_ERR_PROTOCOL, "", {}, true},
    // A body without a length would end only where the browser closes; the next request, or nothing.
    {"PostWithoutLength", "POST http://{O}/ HTTP/1.0\r\n\r\nname=value", IDS_ERR_BAD_COMMAND, ""},
    {"PostWithoutLengthClosed", "POST http://{O}/ HTTP/1.0\r\n\r\nname=value", IDS_ERR_BAD_COMMAND, "", {}, true},

    {"VersionInLowerCase", "GET http://{O}/a http/1.0\r\n\r\n", SERVED, "GET /a http/1.0\r\n" + CLOSE_CRLF},
    {"VersionWithMoreAfterIt", "GET http://{O}/a HTTP/1.0x\r\n\r\n", SERVED, "GET /a HTTP/1.0x\r\n" + CLOSE_CRLF},
    {"LeadingBlanks", "  GET http://{O}/a HTTP/1.0\r\n\r\n", SERVED, "GET /a HTTP/1.0\r\n" + CLOSE_CRLF},
    {"TwoBlanksBeforeVersion", "GET http://{O}/a  HTTP/1.0\r\n\r\n", SERVED, "GET /a%20 HTTP/1.0\r\n" + CLOSE_CRLF},
    {"BareLineFeeds", "GET http://{O}/a HTTP/1.0\nHost: x\n\n", SERVED,
     "GET /a HTTP/1.0\nHost: {O}\nConnection: close\n\n"},
    {"CanonicalObject", "GET http://u:p@{O}/a/../b c?d e HTTP/1.0\r\nHost: h\r\n\r\n", SERVED,
     "GET /b%20c?d%20e HTTP/1.0\r\nHost: {O}\r\n" + CLOSE_CRLF},
    // On shared hosting a Host of a banished site would reach it through an allowed URL.
    {"HostOfAnotherSiteReplaced",
     "GET http://{O}/a HTTP/1.0\r\nhost:  banished.test\r\nX: 1\r\nHost: {O}\r\n\r\n",
     SERVED,
     "GET /a HTTP/1.0\r\nhost:  {O}\r\nX: 1\r\n" + CLOSE_CRLF,
     {"banished"}},
    {"HostNotBanishedInside", "GET http://{O}/ HTTP/1.0\r\n\r\n", SERVED, "GET / HTTP/1.0\r\n" + CLOSE_CRLF, {"0.0.1"}},
    {"HeadJustUnderCap", "GET http://{O}/ HTTP/1.0\r\n" + HUGE_HEADER.substr(0, 60 * 1024) + "\r\n\r\n", SERVED,
     "GET / HTTP/1.0\r\n" + HUGE_HEADER.substr(0, 60 * 1024) + "\r\n" + CLOSE_CRLF},
    {"PipelinedRequestAfterGetDropped", "GET http://{O}/a HTTP/1.0\r\n\r\nGET /admin HTTP/1.0\r\n\r\n", SERVED,
     "GET /a HTTP/1.0\r\n" + CLOSE_CRLF},
    {"BytesAfterLengthZeroDropped", "POST http://{O}/a HTTP/1.0\r\nContent-Length: 0\r\n\r\nGET / HTTP/1.0\r\n\r\n",
     SERVED, "POST /a HTTP/1.0\r\nContent-Length: 0\r\n" + CLOSE_CRLF},
    {"KeepAliveAskedForIsNotPassedOn",
     "GET http://{O}/a HTTP/1.0\r\nConnection: keep-alive, X-Hop\r\nKeep-Alive: 300\r\nX-Hop: 1\r\n"
     "Proxy-Connection: keep-alive\r\nAccept: */*\r\n\r\n",
     SERVED, "GET /a HTTP/1.0\r\nAccept: */*\r\n" + CLOSE_CRLF},
};

TEST_F(ClientIntakeTest, MalformedAndUnusualRequests)
{
    for (const RequestCase& row : REQUEST_CASES) {
        SCOPED_TRACE(row.name);
        m_proxy.Reset();
        m_proxy.Window().Settings().Apply(FALSE, {}, row.lstHosts);
        size_t nBefore = m_origin.Requests().size();

        std::string strReply = Exchange(m_proxy.Port(), {WithOrigin(row.strRequest)}, 0, row.bCloseSending);
        ASSERT_TRUE(m_proxy.WaitForClientThreads());
        if (row.nOutcome == SERVED) {
            EXPECT_EQ(strReply, OK_RESPONSE);
            ASSERT_TRUE(m_origin.WaitForRequests(nBefore + 1));
            EXPECT_TRUE(SameBytes(m_origin.Requests().back(), WithOrigin(row.strAtOrigin)));
            EXPECT_EQ(m_proxy.CountUps(), 1u);
            EXPECT_EQ(m_proxy.CountDowns(), 1u);
        } else {
            EXPECT_EQ(strReply, ExpectedPage(row.nOutcome));
            EXPECT_EQ(m_origin.Requests().size(), nBefore);
            EXPECT_EQ(m_proxy.CountUps(), 0u);
            EXPECT_TRUE(m_proxy.Log().empty());
        }
        m_proxy.Window().Settings().Apply(FALSE, {}, {});
        ExpectStillServes();
    }
}

TEST(ClientHostCheckTest, BanishedHostsArePrefixesInAnyLetterCase)
{
    struct HostCase
    {
        CStringList lstHosts;
        const char* pszServer;
        BOOL bAllowed;
        HostSyntax syntax = HostSyntax::DefaultModeUrl;
    };
    const HostCase CASES[] = {
        {{}, "www.example.org", TRUE},
        {{"www.example"}, "www.example.org", FALSE},
        {{"WWW.Example"}, "www.EXAMPLE.org", FALSE},
        {{"example"}, "www.example.org", TRUE},
        {{"www.example.org.uk"}, "www.example.org", TRUE},
        {{"ads.", "www."}, "www.example.org", FALSE},
        {{""}, "anything", FALSE},
        // In the browsers' modes an IPv6 entry, with or without brackets, banishes its address however
        // either is written; the default mode compares its literals as it always has.
        {{"0:0::1"}, "[::1]", FALSE, HostSyntax::Request},
        {{"[0:0:0:0:0:0:0:1]"}, "[0::1]", FALSE, HostSyntax::Request},
        {{"[2001:DB8::A]"}, "[2001:db8:0:0::a]", FALSE, HostSyntax::Request},
        {{"::2"}, "[::1]", TRUE, HostSyntax::Request},
        {{"0:0::1"}, "[::1]", TRUE},
        {{"[::1]"}, "[::1]", FALSE},
    };
    for (const HostCase& row : CASES) {
        SCOPED_TRACE(row.pszServer);
        const std::optional<CHostName> server = CHostName::Parse(row.pszServer, row.syntax);
        ASSERT_TRUE(server);
        EXPECT_EQ(IsHostAllowed(*server, row.lstHosts), row.bAllowed);
    }
}

// A request for the proxy's own address and port, or an upstream proxy that is the proxy itself, is
// refused instead of looping; nothing is counted, and the proxy goes on serving.
TEST_F(ClientIntakeTest, RequestsThatWouldLoopAreRefused)
{
    const std::string strSelf = std::to_string(m_proxy.Port());
    struct LoopCase
    {
        const char* name;
        std::string strUrl;
        bool bUpstream;
        DWORD dwProxyAddr;
        int nPageId;
    };
    const LoopCase CASES[] = {
        {"own address", "http://127.0.0.1:" + strSelf + "/", false, 0, IDS_ERR_FORBIDDEN},
        {"localhost", "http://localhost:" + strSelf + "/", false, 0, IDS_ERR_FORBIDDEN},
        {"any address", "http://0.0.0.0:" + strSelf + "/", false, 0, IDS_ERR_FORBIDDEN},
        {"upstream is this host", m_origin.Url("/"), true, 0, IDS_ERR_INVALID_PROXY},
        {"upstream is 127.0.0.1", m_origin.Url("/"), true, htonl(INADDR_LOOPBACK), IDS_ERR_INVALID_PROXY},
    };
    for (const LoopCase& row : CASES) {
        SCOPED_TRACE(row.name);
        m_proxy.Reset();
        if (row.bUpstream) {
            m_proxy.Configure([&](StartupSettings& w) {
                w.m_bUseProxy = TRUE;
                w.m_dwProxyAddr = row.dwProxyAddr;
                w.m_nProxyPort = m_proxy.Port();
            });
        }
        CommandResult result = RunCurl(m_proxy.Port(), {"--http0.9", row.strUrl});
        EXPECT_EQ(result.strOut, ExpectedPage(row.nPageId)) << result.strErr;
        ASSERT_TRUE(m_proxy.WaitForClientThreads());
        EXPECT_EQ(m_proxy.CountUps(), 0u);
        EXPECT_EQ(m_proxy.Window().CountPosted(WM_CLIENT_ACCEPTED), 1u);
    }
    m_proxy.Reset();
    ExpectStillServes();
}

// Only the listening address is the proxy itself: a server on another loopback address at the proxy's
// port is a server like any other, while the proxy's own address and port are still refused.
TEST_F(ClientIntakeTest, OtherLoopbackAddressAtTheListeningPortIsServed)
{
    CScriptedOrigin neighbour("127.0.0.2", m_proxy.Port());
    ASSERT_EQ(neighbour.Port(), m_proxy.Port()) << "127.0.0.2 at the proxy's port cannot be had";
    neighbour.SetScript({OK_RESPONSE});

    std::string strReply = Exchange(m_proxy.Port(), {"GET " + neighbour.Url("/near") + " HTTP/1.0\r\n\r\n"});
    EXPECT_EQ(strReply, OK_RESPONSE);
    ASSERT_TRUE(neighbour.WaitForRequests(1));
    EXPECT_EQ(neighbour.Requests().front(), "GET /near HTTP/1.0\r\n" + CLOSE_CRLF);
    ASSERT_TRUE(m_proxy.WaitForClientThreads());
    EXPECT_EQ(m_proxy.CountUps(), 1u);

    const std::string strSelf = std::to_string(m_proxy.Port());
    for (const char* pszOwn : {"127.0.0.1", "0.0.0.0"}) {
        SCOPED_TRACE(pszOwn);
        std::string strRequest = "GET http://"s + pszOwn + ":" + strSelf + "/ HTTP/1.0\r\n\r\n";
        EXPECT_EQ(Exchange(m_proxy.Port(), {strRequest}), ExpectedPage(IDS_ERR_FORBIDDEN));
    }
}

// A browser that stops sending in the middle of its request does not hold its thread for ever.
TEST_F(ClientIntakeTest, SilentBrowserIsRefusedAfterTheIdleTimeout)
{
    struct SilentCase
    {
        const char* name;
        std::string strSent;
        std::string strExpected;
    };
    const SilentCase CASES[] = {
        {"nothing at all", "", ExpectedPage(IDS_ERR_BAD_COMMAND)},
        {"half a request line", WithOrigin("GET http://{O}/ HT"), ExpectedPage(IDS_ERR_BAD_COMMAND)},
        {"request line without the empty line", WithOrigin("GET http://{O}/ HTTP/1.0\r\nHost: h\r\n"),
         ExpectedPage(IDS_ERR_BAD_COMMAND)},
    };
    for (const SilentCase& row : CASES) {
        SCOPED_TRACE(row.name);
        m_proxy.Reset();
        m_proxy.SetRequestTimeout(200);
        CTestBrowser browser;
        ASSERT_TRUE(browser.Connect(m_proxy.Port()));
        ASSERT_TRUE(browser.Send(row.strSent));
        EXPECT_EQ(browser.ReadToEnd(), row.strExpected);
        EXPECT_TRUE(browser.EndSeen());
        ASSERT_TRUE(m_proxy.WaitForClientThreads());
        EXPECT_EQ(m_proxy.CountUps(), 0u);
    }
    EXPECT_TRUE(m_origin.Requests().empty());
}

// The head's time-out counts from the connection, not from the last receive: a browser that sends a
// byte at a time, each well within the time-out, is refused all the same and never reaches the server.
TEST_F(ClientIntakeTest, TricklingHeadIsRefusedAtItsDeadline)
{
    m_proxy.SetRequestTimeout(300);
    std::vector<std::string> lstParts = {WithOrigin("GET http://{O}/ HTTP/1.0\r\nX-Slow: ")};
    for (int i = 0; i < 20; ++i)
        lstParts.push_back("s");
    lstParts.push_back("\r\n\r\n");
    EXPECT_EQ(Exchange(m_proxy.Port(), lstParts, 60), ExpectedPage(IDS_ERR_BAD_COMMAND));
    ASSERT_TRUE(m_proxy.WaitForClientThreads());
    EXPECT_EQ(m_proxy.CountUps(), 0u);
    EXPECT_TRUE(m_origin.Requests().empty());
}

// A body that stops arriving: the server got the head and what came of the body; the browser gets
// nothing back, and the connection is counted down again.
TEST_F(ClientIntakeTest, BodyThatStopsArrivingEndsTheConnection)
{
    m_proxy.SetRequestTimeout(200);
    CTestBrowser browser;
    ASSERT_TRUE(browser.Connect(m_proxy.Port()));
    std::string strHead = WithOrigin("POST http://{O}/form HTTP/1.0\r\nContent-Length: 10\r\n\r\n");
    ASSERT_TRUE(browser.Send(strHead + "abc"));
    EXPECT_EQ(browser.ReadToEnd(), "");
    ASSERT_TRUE(m_proxy.WaitForClientThreads());
    ASSERT_TRUE(m_origin.WaitForRequests(1));
    EXPECT_EQ(m_origin.Requests()[0], "POST /form HTTP/1.0\r\nContent-Length: 10\r\n" + CLOSE_CRLF + "abc");
    EXPECT_EQ(m_proxy.CountUps(), 1u);
    EXPECT_EQ(m_proxy.CountDowns(), 1u);
}

} // namespace
