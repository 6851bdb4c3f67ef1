// Forwarding and the response relay through the real listener and client threads, against a
// scripted origin that sends given chunks (each its own receive), closes mid-tag, resets or never
// answers, and against a scripted upstream proxy that records what it gets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <random>
#include <thread>

#include "strings/StringIds.h"
#include "tests/support/ClientTestSupport.h"

namespace {

const std::string HEAD_ONLY = "HTTP/1.0 200 OK\r\n\r\n"; // a header block that declares nothing
// The end of every complete head as it reaches the server: it is told to close after its response.
const std::string CLOSE_CRLF = "Connection: close\r\n\r\n";

std::string Join(const std::vector<std::string>& lstParts)
{
    std::string str;
    for (const std::string& s : lstParts)
        str += s;
    return str;
}

class ClientRelayTest : public ClientThreadTest
{
protected:
    void SetRules(BOOL bTextOnly, CStringList lstTags) { m_proxy.Window().Settings().Apply(bTextOnly, lstTags, {}); }

    void UseUpstream(DWORD dwAddr, unsigned short nPort)
    {
        m_proxy.Configure([&](StartupSettings& wnd) {
            wnd.m_bUseProxy = TRUE;
            wnd.m_dwProxyAddr = dwAddr;
            wnd.m_nProxyPort = nPort;
        });
    }

    // Waits until the request has gone on and its client thread has had time to reach the relay.
    void WaitUntilRelaying(size_t nLogged)
    {
        FakeMainWindow& wnd = m_proxy.Window();
        ASSERT_TRUE(wnd.WaitFor([&] { return wnd.m_lstLog.size() >= nLogged; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // After the connection has ended: it was counted up and down exactly once.
    void ExpectCountedOnce()
    {
        ASSERT_TRUE(m_proxy.WaitForClientThreads());
        EXPECT_EQ(m_proxy.CountUps(), 1u);
        EXPECT_EQ(m_proxy.CountDowns(), 1u);
        EXPECT_EQ(m_proxy.Window().m_nConnections, 0u);
    }
};

// Direct: the request line is rewritten (path form, canonical object) and the Host field names the
// URL's server; the port in the URL is where the connection goes, and the logged URL has none.
TEST_F(ClientRelayTest, DirectRequestGoesOutInPathForm)
{
    std::string strReply = Exchange(m_proxy.Port(), {WithOrigin("GET http://u:pw@{O}/a/./b/../c d?x=1 HTTP/1.0\r\n"
                                                                "Host: h\r\nX-Test: 1\r\n\r\n")});
    EXPECT_EQ(strReply, OK_RESPONSE);
    ASSERT_TRUE(m_origin.WaitForRequests(1));
    EXPECT_EQ(m_origin.Requests()[0],
              WithOrigin("GET /a/c%20d?x=1 HTTP/1.0\r\nHost: {O}\r\nX-Test: 1\r\n") + CLOSE_CRLF);
    ExpectCountedOnce();
    EXPECT_EQ(m_proxy.Log(), std::vector<std::string>{"http://127.0.0.1/a/c%20d?x=1"});

    // The same through curl as the browser.
    m_proxy.Reset();
    CommandResult result = RunCurl(m_proxy.Port(), {m_origin.Url("/page.txt?q")});
    EXPECT_EQ(result.nExitCode, 0) << result.strErr;
    EXPECT_EQ(result.strOut, "served");
    ASSERT_TRUE(m_origin.WaitForRequests(2));
    EXPECT_EQ(m_origin.Requests()[1].substr(0, 29), "GET /page.txt?q HTTP/1.0\r\nHos");
    ExpectCountedOnce();
    EXPECT_EQ(m_proxy.Log(), std::vector<std::string>{"http://127.0.0.1/page.txt?q"});
}

// The browser's credentials for a proxy go to an upstream proxy only, and a 407 is relayed only from
// one: from a server it would have the browser prompt for proxy credentials and send them everywhere.
// The status line may come cut anywhere; each chunk of the script is a receive of its own.
TEST_F(ClientRelayTest, ProxyCredentialsAreAnUpstreamProxysAlone)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> lstResponse;
        bool bUpstream;
        bool bRefused; // the browser gets the 502 page instead of the response
    };
    const std::string strChallenge = "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n";
    const Case CASES[] = {
        {"407 from a server", {strChallenge}, false, true},
        {"407 cut inside its code", {"HTTP/1.1 4", "07 X\r\n\r\n"}, false, true},
        {"407 cut before the code", {"HTTP/1.1", "  407\r\n\r\n"}, false, true},
        {"407 from the upstream proxy", {strChallenge}, true, false},
        {"401 from a server", {"HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic\r\n\r\n"}, false, false},
        {"4070 is no 407", {"HTTP/1.0 4070 X\r\n\r\nbody"}, false, false},
        {"407 in the body", {"HTTP/1.0 200 OK\r\n\r\n", "HTTP/1.0 407 X\r\n"}, false, false},
    };
    const std::string strRequest = "GET http://{O}/p HTTP/1.0\r\nProxy-Authorization: Basic dTpw\r\n\r\n";
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.name);
        m_proxy.Reset();
        if (row.bUpstream)
            UseUpstream(htonl(INADDR_LOOPBACK), m_origin.Port());
        m_origin.SetScript(row.lstResponse);
        size_t nBefore = m_origin.Requests().size();
        std::string strReply = Exchange(m_proxy.Port(), {WithOrigin(strRequest)});
        EXPECT_EQ(strReply, row.bRefused ? ExpectedPage(IDS_ERR_CONNECT) : Join(row.lstResponse));
        ASSERT_TRUE(m_origin.WaitForRequests(nBefore + 1));
        EXPECT_EQ(m_origin.Requests().back().find("Proxy-Authorization") != std::string::npos, row.bUpstream);
        ExpectCountedOnce();
    }
}

// Upstream: the upstream proxy gets the request as the browser sent it, absolute URL included, but
// for the hop-by-hop fields and a Host field that names the URL's server; "this host" (address 0) is the
// loopback address. The server is never looked up.
TEST_F(ClientRelayTest, UpstreamProxyGetsTheRequestByteForByte)
{
    const std::string strLine = "GET http://server.invalid:8080/a/../b c HTTP/1.0\r\n";
    const std::string strRequest = strLine + "Host: server.invalid\r\nProxy-Connection: keep-alive\r\n\r\n";
    const std::string strKept = strLine + "Host: server.invalid:8080\r\n";
    for (DWORD dwAddr : {DWORD(0), DWORD(htonl(INADDR_LOOPBACK))}) {
        SCOPED_TRACE(dwAddr);
        m_proxy.Reset();
        UseUpstream(dwAddr, m_origin.Port());
        size_t nBefore = m_origin.Requests().size();
        EXPECT_EQ(Exchange(m_proxy.Port(), {strRequest}), OK_RESPONSE);
        ASSERT_TRUE(m_origin.WaitForRequests(nBefore + 1));
        EXPECT_EQ(m_origin.Requests().back(), strKept + CLOSE_CRLF);
        ExpectCountedOnce();
        EXPECT_EQ(m_proxy.Log(), std::vector<std::string>{"http://server.invalid/b%20c"});
    }

    m_proxy.Reset();
    UseUpstream(0, m_origin.Port());
    CommandResult result = RunCurl(m_proxy.Port(), {"http://server.invalid/x.txt"});
    EXPECT_EQ(result.strOut, "served") << result.strErr;
    ASSERT_TRUE(m_origin.WaitForRequests(3));
    EXPECT_EQ(m_origin.Requests()[2].substr(0, 47), "GET http://server.invalid/x.txt HTTP/1.0\r\nHost:");
    ExpectCountedOnce();
}

// Whether a response is filtered, from its object and its first chunk; curl is the browser. The
// response declares no type unless the row says so.
TEST_F(ClientRelayTest, HtmlFlagFromObjectAndFirstChunk)
{
    struct FlagCase
    {
        const char* pszObject;
        std::vector<std::string> lstChunks;
        bool bFiltered;
    };
    const std::string IMG = "<IMG SRC=\"x\">";
    const std::string LONG_HEAD = PadChunk("HTTP/1.0 200 OK\r\nX-Pad: ", "\r\n"); // a whole chunk of headers
    const FlagCase CASES[] = {
        {"/", {HEAD_ONLY + IMG}, true},
        {"/index.html", {HEAD_ONLY + IMG}, true},
        {"/a/b.HTM", {HEAD_ONLY + IMG}, true},
        {"/dir", {HEAD_ONLY + IMG}, true},
        {"/page.htmx", {HEAD_ONLY + IMG}, true},
        {"/image.gif", {HEAD_ONLY + IMG}, false},
        {"/docs.old/page", {HEAD_ONLY + IMG}, false},
        {"/cgi?x=1.5", {HEAD_ONLY + IMG}, false},
        {"/pic.gif", {"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + IMG}, true},
        {"/pic.gif", {"HTTP/1.0 200 OK\r\nContent-Type: Text/HTML\r\n\r\n" + IMG}, false},
        {"/pic.gif", {LONG_HEAD, "Content-Type: text/html\r\n\r\n" + IMG}, false},
        {"/", {LONG_HEAD, "\r\n" + IMG}, true},
    };
    SetRules(TRUE, {});
    for (const FlagCase& row : CASES) {
        SCOPED_TRACE(row.pszObject + (" " + row.lstChunks.back().substr(0, 30)));
        m_proxy.Reset();
        SetRules(TRUE, {});
        m_origin.SetScript(row.lstChunks);
        CommandResult result = RunCurl(m_proxy.Port(), {m_origin.Url(row.pszObject)});
        EXPECT_EQ(result.nExitCode, 0) << result.strErr;
        std::string strBody = result.strOut.substr(result.strOut.find('<'));
        EXPECT_EQ(strBody, row.bFiltered ? "<IMG SRC=\" \">" : IMG);
        ExpectCountedOnce();
    }
}

// The response's own header block: a declared non-HTML type or an encoding keeps the bytes as they
// are, whatever the object looks like; headers themselves are never filtered.
TEST_F(ClientRelayTest, ResponseHeadersKeepNonHtmlUnchanged)
{
    struct HeadCase
    {
        const char* name;
        const char* pszObject;
        std::vector<std::string> lstChunks;
        std::string strExpected;
    };
    const std::string IMG = "<IMG SRC=\"x\">";
    const std::string BLANKED = "<IMG SRC=\" \">";
    const std::string PNG_HEAD = "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\n";
    const std::string GZIP_HEAD = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n\r\n";
    const std::string HTML_HEAD = "HTTP/1.0 200 OK\r\nContent-Encoding: identity\r\nContent-Type: TEXT/HTML; "
                                  "charset=utf-8\r\n\r\n";
    const std::string LONG_HEAD = PadChunk("HTTP/1.0 200 OK\r\nX-Pad: ", "\r\n");
    const std::string TAGGED_HEAD = "HTTP/1.0 200 OK\r\nX-Note: <IMG SRC=\"kept\">\r\n\r\n";
    // The quoted value spans two chunks of the body: blanking it would blank the chunk-size line too.
    const std::vector<std::string> CHUNKED = {
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\nc\r\n<IMG SRC=\"ab\r\n",
        "4\r\ncd\">\r\n0\r\n\r\n"};
    const HeadCase CASES[] = {
        {"image without a dot", "/avatar/42", {PNG_HEAD + IMG}, PNG_HEAD + IMG},
        {"compressed page", "/", {GZIP_HEAD + IMG}, GZIP_HEAD + IMG},
        {"compressed page with text/html", "/pic.gif", {GZIP_HEAD + IMG}, GZIP_HEAD + IMG},
        {"chunked page", "/", CHUNKED, Join(CHUNKED)},
        {"type in the second chunk",
         "/",
         {LONG_HEAD, "Content-Type: image/png\r\n\r\n" + IMG},
         LONG_HEAD + "Content-Type: image/png\r\n\r\n" + IMG},
        {"html declared, identity", "/", {HTML_HEAD + IMG}, HTML_HEAD + BLANKED},
        {"no header block", "/", {"<P>" + IMG}, "<P>" + BLANKED},
        {"bracket in a header", "/", {TAGGED_HEAD + IMG}, TAGGED_HEAD + BLANKED},
    };
    for (const HeadCase& row : CASES) {
        SCOPED_TRACE(row.name);
        m_proxy.Reset();
        SetRules(TRUE, {});
        m_origin.SetScript(row.lstChunks);
        std::string strRequest = WithOrigin(std::string("GET http://{O}") + row.pszObject + " HTTP/1.0\r\n\r\n");
        EXPECT_TRUE(SameBytes(Exchange(m_proxy.Port(), {strRequest}), row.strExpected));
        ExpectCountedOnce();
    }
}

// Filtering across chunk boundaries, to the end of the response: what the browser gets has the
// server's length, with the values blanked that the rules select.
TEST_F(ClientRelayTest, FilteringAcrossChunksAndAtTheEnd)
{
    struct ChunkCase
    {
        const char* name;
        BOOL bTextOnly;
        CStringList lstTags;
        std::vector<std::string> lstChunks;
        CScriptedOrigin::End end;
        std::string strExpected;
    };
    using End = CScriptedOrigin::End;
    // Every chunk but the last is a full receive slice, so the boundary lies where the row puts it
    // even when the origin's sends arrive merged.
    const std::string CUT_NAME = PadChunk(HEAD_ONLY + "<P>Hello ", "<IMG SR");
    const std::string CUT_QUOTE = PadChunk("", "<IMG SRC=\"");
    const std::string THREE_FIRST = PadChunk("", "<IMG SRC=\"a.g");
    const std::string THREE_MIDDLE = PadChunk("if\" ALT=\"", "");
    const std::string TWO_RULES = PadChunk("", "<A HREF=\"x\"><IMG SR");
    const std::string BACKSLASH_CHUNK = PadChunk(HEAD_ONLY + "<P>", "<A HREF=\"x\\");
    const ChunkCase CASES[] = {
        {"tag cut in its name", TRUE, {}, {CUT_NAME, "C=\"a.gif\"><B>"}, End::Close, CUT_NAME + "C=\"     \"><B>"},
        {"value cut after its quote", TRUE, {}, {CUT_QUOTE, "pics/a.gif\">"}, End::Close, CUT_QUOTE + "          \">"},
        {"tag over three chunks",
         TRUE,
         {},
         {THREE_FIRST, THREE_MIDDLE, "\">"},
         End::Close,
         PadChunk("", "<IMG SRC=\"   ") + PadChunk("  \" ALT=\"", "") + "\">"},
        {"two rules in order",
         TRUE,
         {"A HREF"},
         {TWO_RULES, "C=\"y\">"},
         End::Close,
         PadChunk("", "<A HREF=\" \"><IMG SR") + "C=\" \">"},
        {"rule with a prefix",
         FALSE,
         {"A HREF http://ads"},
         {"<A HREF=\"http://ads/1\"><A HREF=\"http://ok/\">"},
         End::Close,
         "<A HREF=\"            \"><A HREF=\"http://ok/\">"},
        {"bracket at a chunk start counts",
         FALSE,
         {"A HREF"},
         {BACKSLASH_CHUNK, ">y\">"},
         End::Close,
         BACKSLASH_CHUNK.substr(0, 1022) + "  >y\">"},
        {"text after the last tag", TRUE, {}, {"<IMG SRC=\"x\">abc"}, End::Close, "<IMG SRC=\" \">abc"},
        {"server closes mid-tag", TRUE, {}, {"<P>x<IMG SRC=\"abc\" AL"}, End::Close, "<P>x<IMG SRC=\"   \" AL"},
        {"server resets mid-tag", TRUE, {}, {"<P>x<IMG SRC=\"abc\" AL"}, End::Reset, "<P>x<IMG SRC=\"   \" AL"},
        {"no rules at all",
         FALSE,
         {},
         {PadChunk("", "<IMG SR"), "C=\"a\">"},
         End::Close,
         PadChunk("", "<IMG SR") + "C=\"a\">"},
    };
    for (const ChunkCase& row : CASES) {
        SCOPED_TRACE(row.name);
        m_proxy.Reset();
        SetRules(row.bTextOnly, row.lstTags);
        m_origin.SetScript(row.lstChunks, row.end, 0); // no pause: the sizes alone place the boundaries
        std::string strReply = Exchange(m_proxy.Port(), {WithOrigin("GET http://{O}/ HTTP/1.0\r\n\r\n")});
        EXPECT_EQ(strReply.size(), Join(row.lstChunks).size());
        EXPECT_TRUE(SameBytes(strReply, row.strExpected));
        ExpectCountedOnce();
    }
}

// An Apply during a response takes effect from the next chunk on; when it removes every rule, the
// bytes held back from the last chunk still come first, unfiltered.
TEST_F(ClientRelayTest, RulesAreReadAnewForEveryChunk)
{
    struct ApplyCase
    {
        const char* name;
        std::string strFirst;      // first chunk
        std::string strSeenBefore; // what the browser has by the time of the Apply
        BOOL bTextOnlyAfter;
        CStringList lstTagsAfter;
        std::string strSecond; // second chunk
        std::string strExpected;
    };
    const ApplyCase CASES[] = {
        {"text-only switched off",
         HEAD_ONLY + "<IMG SRC=\"a\">",
         HEAD_ONLY + "<IMG SRC=\" \">",
         FALSE,
         {},
         "<IMG SRC=\"b\">",
         HEAD_ONLY + "<IMG SRC=\" \"><IMG SRC=\"b\">"},
        {"rule added",
         HEAD_ONLY + "<A HREF=\"a\">",
         HEAD_ONLY + "<A HREF=\"a\">",
         TRUE,
         {"A HREF"},
         "<A HREF=\"b\"><IMG SRC=\"c\">",
         HEAD_ONLY + "<A HREF=\"a\"><A HREF=\" \"><IMG SRC=\" \">"},
        {"every rule removed mid-tag",
         HEAD_ONLY + "<P>a<IMG SRC=\"a\" AL",
         HEAD_ONLY + "<P>a<",
         FALSE,
         {},
         "T=\"b\"><IMG SRC=\"c\">",
         HEAD_ONLY + "<P>a<IMG SRC=\"a\" ALT=\"b\"><IMG SRC=\"c\">"},
    };
    for (const ApplyCase& row : CASES) {
        SCOPED_TRACE(row.name);
        m_proxy.Reset();
        SetRules(TRUE, {});
        m_origin.SetScript({row.strFirst, row.strSecond}, CScriptedOrigin::End::Close, 0, 1);
        CTestBrowser browser;
        ASSERT_TRUE(browser.Connect(m_proxy.Port()));
        ASSERT_TRUE(browser.Send(WithOrigin("GET http://{O}/ HTTP/1.0\r\n\r\n")));
        ASSERT_TRUE(browser.ReadAtLeast(row.strSeenBefore.size()));
        EXPECT_EQ(browser.Received(), row.strSeenBefore);
        SetRules(row.bTextOnlyAfter, row.lstTagsAfter);
        m_origin.Signal();
        EXPECT_EQ(browser.ReadToEnd(), row.strExpected);
        ExpectCountedOnce();
    }
}

// Applies racing a live relay: while a long page streams, another thread keeps switching between two
// rule sets that blank different values. Rules are read once per chunk, so every chunk comes out as
// exactly one of the two sets filters it, never as a mixture.
TEST_F(ClientRelayTest, ApplyRacingAStreamingPageActsOnWholeChunks)
{
    constexpr size_t CHUNKS = 400;
    const std::string TAGS = "<IMG SRC=\"pic\"><A HREF=\"ad\">";
    // Every chunk is a full receive slice and ends outside a tag, so nothing is carried between chunks.
    std::vector<std::string> lstChunks = {PadChunk(HEAD_ONLY + TAGS, "")};
    lstChunks.resize(CHUNKS, PadChunk(TAGS, ""));
    auto filtered = [&](const std::string& strChunk, const char* pszImg, const char* pszHref) {
        return Replace(Replace(strChunk, "SRC=\"pic\"", pszImg), "HREF=\"ad\"", pszHref);
    };

    m_proxy.Reset();
    SetRules(TRUE, {});
    m_origin.SetScript(lstChunks, CScriptedOrigin::End::Close, 0);
    std::atomic<bool> bDone{false};
    std::thread applier([&] {
        for (bool bSetA = false; !bDone.load(); bSetA = !bSetA) {
            if (bSetA)
                SetRules(TRUE, {}); // blanks the picture only
            else
                SetRules(FALSE, {"A HREF"}); // blanks the link only
            // A breath between Applies, so that the relay's reads fall on both sets rather than mostly
            // on whichever one the applier holds the lock for.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    CTestBrowser browser;
    const bool bConnected = browser.Connect(m_proxy.Port());
    if (bConnected)
        browser.Send(WithOrigin("GET http://{O}/ HTTP/1.0\r\n\r\n"));
    const std::string strReply = bConnected ? browser.ReadToEnd() : std::string();
    bDone = true;
    applier.join();

    ASSERT_TRUE(bConnected);
    ASSERT_EQ(strReply.size(), Join(lstChunks).size());
    size_t nMixed = 0, nAt = 0;
    for (const std::string& strChunk : lstChunks) {
        const std::string strGot = strReply.substr(nAt, strChunk.size());
        nAt += strChunk.size();
        if (strGot != filtered(strChunk, "SRC=\"   \"", "HREF=\"ad\"") &&
            strGot != filtered(strChunk, "SRC=\"pic\"", "HREF=\"  \""))
            ++nMixed;
    }
    EXPECT_EQ(nMixed, 0u) << "chunks matching neither rule set";
    ExpectCountedOnce();
}

// The request is read whole however it arrives: a request line split between packets, a header block
// far beyond one receive, and a body that comes later, up to its Content-Length and no further.
TEST_F(ClientRelayTest, RequestArrivingInPiecesIsForwardedWhole)
{
    const std::string strCookie = "Cookie: " + std::string(3000, 'c') + "\r\n";
    const std::string strBody(5000, 'b');
    struct PiecesCase
    {
        const char* name;
        bool bUpstream;
        std::vector<std::string> lstParts;
        std::string strAtOrigin;
    };
    const std::string strHead = "POST http://{O}/form HTTP/1.0\r\nContent-Length: 5000\r\n";
    const PiecesCase CASES[] = {
        {"request line split",
         false,
         {"GET http://{O}/a HT", "TP/1.0\r\n", strCookie, "\r\n"},
         "GET /a HTTP/1.0\r\n" + strCookie + CLOSE_CRLF},
        {"body after the head",
         false,
         {strHead + strCookie + "\r\n", strBody.substr(0, 100), strBody.substr(100)},
         "POST /form HTTP/1.0\r\nContent-Length: 5000\r\n" + strCookie + CLOSE_CRLF + strBody},
        {"bytes beyond the length dropped",
         false,
         {strHead + "\r\n" + strBody.substr(0, 10), strBody.substr(10) + "EXTRA"},
         "POST /form HTTP/1.0\r\nContent-Length: 5000\r\n" + CLOSE_CRLF + strBody},
        {"upstream, split",
         true,
         {strHead + strCookie, "\r\n" + strBody.substr(0, 7), strBody.substr(7)},
         strHead + strCookie + CLOSE_CRLF + strBody},
    };
    for (const PiecesCase& row : CASES) {
        SCOPED_TRACE(row.name);
        m_proxy.Reset();
        if (row.bUpstream)
            UseUpstream(0, m_origin.Port());
        size_t nBefore = m_origin.Requests().size();
        std::vector<std::string> lstParts;
        for (const std::string& strPart : row.lstParts)
            lstParts.push_back(WithOrigin(strPart));
        EXPECT_EQ(Exchange(m_proxy.Port(), lstParts, 60), OK_RESPONSE);
        ASSERT_TRUE(m_origin.WaitForRequests(nBefore + 1));
        EXPECT_TRUE(SameBytes(m_origin.Requests().back(), WithOrigin(row.strAtOrigin)));
        ExpectCountedOnce();
    }
}

// A browser that closes its side in the middle of its head has sent all it will. The server must be
// told, or it waits for the rest of the head while the proxy waits for its answer.
TEST_F(ClientRelayTest, HeadCutShortByTheBrowserReachesTheServerAsEnded)
{
    for (bool bUpstream : {false, true}) {
        SCOPED_TRACE(bUpstream ? "upstream" : "direct");
        m_proxy.Reset();
        if (bUpstream)
            UseUpstream(0, m_origin.Port());
        size_t nBefore = m_origin.Requests().size();
        size_t nClosedBefore = m_origin.HeadsEndedByClose();
        const std::string strHead = WithOrigin("GET http://{O}/a HTTP/1.0\r\nCookie: x\r\n");
        EXPECT_EQ(Exchange(m_proxy.Port(), {strHead}, 0, true), OK_RESPONSE);
        ASSERT_TRUE(m_origin.WaitForRequests(nBefore + 1));
        EXPECT_EQ(m_origin.HeadsEndedByClose(), nClosedBefore + 1);
        EXPECT_TRUE(SameBytes(m_origin.Requests().back(), bUpstream ? strHead : "GET /a HTTP/1.0\r\nCookie: x\r\n"));
        ExpectCountedOnce();
    }
}

// curl sending a 4 KiB cookie and a 1 MB binary body, directly and through an upstream proxy.
TEST_F(ClientRelayTest, LargeCookieAndMegabyteBodyArriveIntact)
{
    std::mt19937 random(7);
    std::string strBody(1 << 20, '\0');
    for (char& c : strBody)
        c = static_cast<char>(random());
    const std::string strCookie(4096, 'k');
    CTempFolder folder;
    std::string strBodyPath = folder.WriteFile("body.bin", strBody);

    for (bool bUpstream : {false, true}) {
        SCOPED_TRACE(bUpstream ? "upstream" : "direct");
        m_proxy.Reset();
        if (bUpstream)
            UseUpstream(0, m_origin.Port());
        size_t nBefore = m_origin.Requests().size();
        CommandResult result = RunCurl(m_proxy.Port(), {"-H", "Cookie: " + strCookie, "--data-binary",
                                                        "@" + strBodyPath, m_origin.Url("/upload")});
        EXPECT_EQ(result.strOut, "served") << result.strErr;
        ASSERT_TRUE(m_origin.WaitForRequests(nBefore + 1));
        const std::string strGot = m_origin.Requests().back();
        EXPECT_EQ(strGot.substr(0, bUpstream ? 12 : 13), bUpstream ? "POST http://" : "POST /upload ");
        EXPECT_NE(strGot.find("\r\nCookie: " + strCookie + "\r\n"), std::string::npos);
        ASSERT_GE(strGot.size(), strBody.size());
        EXPECT_TRUE(SameBytes(strGot.substr(strGot.size() - strBody.size()), strBody));
        EXPECT_EQ(strGot.substr(strGot.size() - strBody.size() - 4, 4), "\r\n\r\n");
        ExpectCountedOnce();
    }
}

// A server that never answers holds its own connection only: the count shows it, others are served,
// and when it finally closes, the browser sees the end and the count goes back down.
TEST_F(ClientRelayTest, ServerThatNeverAnswersHoldsOnlyItsOwnConnection)
{
    m_origin.SetScript({}, CScriptedOrigin::End::Hold);
    CTestBrowser waiting;
    ASSERT_TRUE(waiting.Connect(m_proxy.Port()));
    ASSERT_TRUE(waiting.Send(WithOrigin("GET http://{O}/slow HTTP/1.0\r\n\r\n")));
    ASSERT_TRUE(m_origin.WaitForRequests(1));
    FakeMainWindow& wnd = m_proxy.Window();
    EXPECT_TRUE(wnd.WaitFor([&] { return wnd.m_nConnections == 1; }));

    CScriptedOrigin other;
    other.SetScript({OK_RESPONSE});
    EXPECT_EQ(Exchange(m_proxy.Port(), {"GET " + other.Url("/") + " HTTP/1.0\r\n\r\n"}), OK_RESPONSE);
    EXPECT_TRUE(wnd.WaitFor([&] { return wnd.m_nConnections == 1 && wnd.m_nCountDowns == 1; }));

    m_origin.Release();
    EXPECT_EQ(waiting.ReadToEnd(), "");
    EXPECT_TRUE(waiting.EndSeen());
    ASSERT_TRUE(m_proxy.WaitForClientThreads());
    EXPECT_EQ(m_proxy.CountUps(), 2u);
    EXPECT_EQ(m_proxy.CountDowns(), 2u);
    EXPECT_EQ(wnd.m_nConnections, 0u);
}

// A request that cannot be sent on: the user is told, the browser gets no page, nothing is logged,
// and the connection is counted down again. The server resets the connection while the client thread
// is held in its count notification (the test holds the window's lock), so the send comes after it.
TEST_F(ClientRelayTest, RequestThatCannotBeSentIsReportedToTheUser)
{
    m_origin.SetScript({}, CScriptedOrigin::End::ResetAtOnce);
    FakeMainWindow& wnd = m_proxy.Window();
    CTestBrowser browser;
    ASSERT_TRUE(browser.Connect(m_proxy.Port()));
    // The listener must have handed the connection on before the test holds the window's lock.
    ASSERT_TRUE(wnd.WaitFor([&] { return !wnd.m_lstPosted.empty(); }));
    ASSERT_EQ(wnd.CountPosted(WM_CLIENT_ACCEPTED), 1u);
    {
        std::unique_lock<std::mutex> holdPosts(wnd.m_mutex);
        ASSERT_TRUE(browser.Send(WithOrigin("GET http://{O}/ HTTP/1.0\r\n\r\n")));
        ASSERT_TRUE(m_origin.WaitForRequests(1));
        // Lets the reset arrive before the client thread, released below, sends its request.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(browser.ReadToEnd(), "");
    ExpectCountedOnce();
    std::lock_guard<std::mutex> lock(wnd.m_mutex);
    EXPECT_EQ(wnd.m_lstMessages, std::vector<std::string>{"SEND HTTP SERVER ERROR"});
    EXPECT_TRUE(wnd.m_lstLog.empty());
}

// While the server is silent the relay watches the browser. One that ended its sending side right
// behind its request still reads and gets the response whenever it comes. One that resets has gone,
// and so has one that closes after it was left waiting: their threads end while a server that never
// answers stays silent.
TEST_F(ClientRelayTest, BrowserThatGoesAwayEndsTheWaitForASilentServer)
{
    enum class Then
    {
        Read,
        Reset,
        Close
    };
    struct WatchCase
    {
        const char* name;
        bool bEndSendingFirst;
        Then then;
    };
    const WatchCase CASES[] = {
        {"ends sending, then reads", true, Then::Read},
        {"ends sending, then resets", true, Then::Reset},
        {"gives up", false, Then::Close},
    };
    for (const WatchCase& row : CASES) {
        SCOPED_TRACE(row.name);
        m_proxy.Reset();
        // The scripted origin answers once signalled; the silent server never does.
        m_origin.SetScript({OK_RESPONSE}, CScriptedOrigin::End::Close, 40, 0);
        CSilentServer silent;
        ASSERT_NE(silent.Port(), 0);
        const std::string strUrl = row.then == Then::Read ? m_origin.Url("/a") : silent.Url("/a");
        CTestBrowser browser;
        {
            // The client thread posts to the window before it forwards the request: holding the window
            // makes the browser's end arrive before the proxy looks for it, however the threads run.
            std::unique_lock<std::mutex> holdPosts(m_proxy.Window().m_mutex, std::defer_lock);
            if (row.bEndSendingFirst)
                holdPosts.lock();
            ASSERT_TRUE(browser.Connect(m_proxy.Port()));
            ASSERT_TRUE(browser.Send("GET " + strUrl + " HTTP/1.0\r\n\r\n"));
            if (row.bEndSendingFirst)
                browser.CloseSending();
        }
        // The proxy decides what the browser's end means before it logs the request.
        WaitUntilRelaying(1);
        if (row.then == Then::Read) {
            m_origin.Signal();
            EXPECT_EQ(browser.ReadToEnd(), OK_RESPONSE);
        } else if (row.then == Then::Reset) {
            browser.Abort();
        } else {
            browser.Close();
        }
        ExpectCountedOnce();
    }
}

// A server that resets every connection makes every send fail. The first failure opens the box and
// holds it open (nobody clicks); the others answer their browser with the connect error page instead
// of opening boxes of their own. Every request's send comes after the reset: the test holds the
// window's lock, where each client thread posts its count before it sends.
TEST_F(ClientRelayTest, OneSendErrorBoxAtATime)
{
    constexpr size_t BROWSERS = 40;
    m_origin.SetScript({}, CScriptedOrigin::End::ResetAtOnce);
    FakeMainWindow& wnd = m_proxy.Window();
    std::vector<std::unique_ptr<CTestBrowser>> browsers;
    for (size_t i = 0; i < BROWSERS; ++i) {
        browsers.push_back(std::make_unique<CTestBrowser>());
        ASSERT_TRUE(browsers.back()->Connect(m_proxy.Port()));
    }
    ASSERT_TRUE(wnd.WaitFor([&] {
        size_t n = 0;
        for (const FakeMainWindow::Posted& p : wnd.m_lstPosted)
            n += p.nMessage == WM_CLIENT_ACCEPTED ? 1 : 0;
        return n == BROWSERS;
    }));
    {
        std::unique_lock<std::mutex> holdPosts(wnd.m_mutex);
        wnd.m_bHoldMessages = true;
        for (auto& pBrowser : browsers)
            EXPECT_TRUE(pBrowser->Send(WithOrigin("GET http://{O}/ HTTP/1.0\r\n\r\n")));
        EXPECT_TRUE(m_origin.WaitForRequests(BROWSERS));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Every thread but the one whose box is open has answered its browser and ended.
    EXPECT_TRUE(wnd.WaitFor([&] { return wnd.m_nCountDowns == BROWSERS - 1; }));
    wnd.ReleaseMessages();
    size_t nPages = 0;
    size_t nEmpty = 0;
    for (auto& pBrowser : browsers) {
        std::string strAnswer = pBrowser->ReadToEnd();
        EXPECT_TRUE(pBrowser->EndSeen());
        nPages += strAnswer == ExpectedPage(IDS_ERR_CONNECT) ? 1 : 0;
        nEmpty += strAnswer.empty() ? 1 : 0;
    }
    EXPECT_EQ(nPages, BROWSERS - 1);
    EXPECT_EQ(nEmpty, 1u);
    ASSERT_TRUE(m_proxy.WaitForClientThreads());
    std::lock_guard<std::mutex> lock(wnd.m_mutex);
    EXPECT_EQ(wnd.m_nMostMessagesOpen, 1u);
    EXPECT_EQ(wnd.m_lstMessages, std::vector<std::string>{"SEND HTTP SERVER ERROR"});
    EXPECT_EQ(wnd.m_nCountDowns, BROWSERS);
    EXPECT_TRUE(wnd.m_lstLog.empty());
}

} // namespace
