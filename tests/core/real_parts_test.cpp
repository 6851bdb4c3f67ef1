// The proxy between real programs: nginx as the origin, tinyproxy as the upstream proxy, and curl,
// lynx and ab as browsers, all started by the test on 127.0.0.1. The proxy runs headless, as the main
// window runs it.
#include <gtest/gtest.h>

#include <memory>

#include "core/base/AsciiText.h"
#include "core/http/HeadFields.h"
#include "tests/core/TestPages.h"
#include "tests/support/ClientTestSupport.h"
#include "tests/support/ProxyUnderTest.h"
#include "tests/support/ServerHarness.h"

namespace {

using namespace std::chrono_literals;

constexpr auto CLIENT_TIMEOUT = 90s;
constexpr const char* CURL_MAX_SECONDS = "60";
constexpr size_t SMALL_PAGE_BYTES = 6 * 1024;
constexpr size_t LARGE_PAGE_BYTES = 1024 * 1024;
constexpr int AB_REQUESTS = 300;
constexpr int AB_CONCURRENCY = 10;

// Bytes that a filter would love to touch: markup and the HTML content type inside binary data.
std::string MakeBinary(size_t nBytes, unsigned nSeed)
{
    std::string strBytes = "\x89PNG\r\n\x1a\n";
    strBytes += "Content-Type: text/html\r\n\r\n<html><img src=\"http://ads.example.com/x.gif\"><a href=\"y\">";
    unsigned nState = nSeed;
    while (strBytes.size() < nBytes) {
        nState = nState * 1103515245u + 12345u;
        strBytes += static_cast<char>((nState >> 16) & 0xFF);
        if (strBytes.size() % 257 == 0)
            strBytes += "<IMG SRC=\"pic.gif\">\"'<";
    }
    return strBytes;
}

// A page that nginx sends whole and then closes, in the middle of an IMG tag's value.
constexpr const char* CUT_TAIL = "<img alt=\"cut\" src=\"http://img.example.net/cut/here";

struct Pages
{
    TestPage small = MakeTestPage(SMALL_PAGE_BYTES);
    TestPage large = MakeTestPage(LARGE_PAGE_BYTES);
    std::string strImage = MakeBinary(40 * 1024, 7);
    std::string strAvatar = MakeBinary(9 * 1024, 42);
};

// The head and the body of a response that curl -i printed.
struct Response
{
    std::string strHead;
    std::string strBody;
};

Response SplitResponse(const std::string& strOut)
{
    size_t nEnd = strOut.find("\r\n\r\n");
    if (nEnd == std::string::npos)
        return {strOut, {}};
    return {strOut.substr(0, nEnd + 4), strOut.substr(nEnd + 4)};
}

CommandResult CurlVia(CProxyUnderTest& proxy, const std::string& strUrl)
{
    return RunCommand({"curl", "-sS", "-i", "--http1.0", "--max-time", CURL_MAX_SECONDS, "-x", proxy.Address(), strUrl},
                      CLIENT_TIMEOUT);
}

class RealPartsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_pPages = std::make_unique<Pages>();
        s_pNginx = std::make_unique<CNginxServer>();
        s_pNginx->AddFile("page.html", s_pPages->small.strOriginal);
        s_pNginx->AddFile("index.html", s_pPages->small.strOriginal);
        s_pNginx->AddFile("large.html", s_pPages->large.strOriginal);
        s_pNginx->AddFile("cut.html", s_pPages->small.strOriginal + CUT_TAIL);
        s_pNginx->AddFile("image.png", s_pPages->strImage);
        s_pNginx->AddFile("avatar/42", s_pPages->strAvatar);
        s_pTinyproxy = std::make_unique<CTinyproxyServer>();
        if (!s_pNginx->Start()) {
            s_strSetupError = s_pNginx->LastError();
            return;
        }
        if (!s_pTinyproxy->Start()) {
            s_strSetupError = s_pTinyproxy->LastError();
            return;
        }
        s_pDirect = &CProxyUnderTest::Start();
        const unsigned short nTinyPort = s_pTinyproxy->Port();
        s_pUpstream = &CProxyUnderTest::Start([nTinyPort](StartupSettings& wnd) {
            wnd.m_bUseProxy = TRUE;
            wnd.m_dwProxyAddr = htonl(INADDR_LOOPBACK);
            wnd.m_nProxyPort = nTinyPort;
        });
        if (s_pDirect->Port() == 0 || s_pUpstream->Port() == 0)
            s_strSetupError = "the proxy could not listen";
    }

    static void TearDownTestSuite()
    {
        // The proxies' listeners live on with the process; the servers stop here.
        s_pTinyproxy.reset();
        s_pNginx.reset();
        s_pPages.reset();
    }

    void SetUp() override { ASSERT_TRUE(s_strSetupError.empty()) << s_strSetupError; }

    static void SetRules(CProxyUnderTest& proxy, BOOL bTextOnly, CStringList lstTags = {})
    {
        proxy.Window().Settings().Apply(bTextOnly, std::move(lstTags), {});
    }

    // Waits until every connection that reached a server has been counted down again, and checks
    // that exactly nNew more went up since nUpsBefore.
    static void ExpectCountsBalanced(CProxyUnderTest& proxy, unsigned nUpsBefore, unsigned nNew)
    {
        FakeMainWindow& wnd = proxy.Window();
        bool bSettled = wnd.WaitFor(
            [&] { return wnd.m_nCountUps == nUpsBefore + nNew && wnd.m_nCountDowns == wnd.m_nCountUps; }, 30s);
        std::lock_guard<std::mutex> lock(wnd.m_mutex);
        EXPECT_TRUE(bSettled) << "up " << wnd.m_nCountUps - nUpsBefore << " of " << nNew << ", down "
                              << wnd.m_nCountDowns;
        EXPECT_EQ(wnd.m_nConnections, 0u);
    }

    static std::string LastLogged(CProxyUnderTest& proxy)
    {
        std::lock_guard<std::mutex> lock(proxy.Window().m_mutex);
        return proxy.Window().m_lstLog.empty() ? std::string() : proxy.Window().m_lstLog.back();
    }

    static inline std::unique_ptr<Pages> s_pPages;
    static inline std::unique_ptr<CNginxServer> s_pNginx;
    static inline std::unique_ptr<CTinyproxyServer> s_pTinyproxy;
    static inline CProxyUnderTest* s_pDirect = nullptr;
    static inline CProxyUnderTest* s_pUpstream = nullptr;
    static inline std::string s_strSetupError;
};

TEST_F(RealPartsTest, CurlGetsRealPagesFilteredByTheRulesInForce)
{
    struct Row
    {
        const char* name;
        const char* path;
        BOOL bTextOnly;
        CStringList lstTags;
        std::string TestPage::*expected;
    };
    const Row rows[] = {
        {"no rule: the page passes unchanged", "/page.html", FALSE, {}, &TestPage::strOriginal},
        {"text only blanks every IMG SRC", "/page.html", TRUE, {}, &TestPage::strTextOnly},
        {"a tag rule with a prefix blanks only the ad links",
         "/page.html",
         FALSE,
         {"A HREF http://ads."},
         &TestPage::strAdsRule},
        {"a URL without a dot that nginx answers with text/html", "/", TRUE, {}, &TestPage::strTextOnly},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetRules(*s_pDirect, row.bTextOnly, row.lstTags);
        const unsigned nUps = s_pDirect->CountUps();
        CommandResult r = CurlVia(*s_pDirect, s_pNginx->Url(row.path));
        ASSERT_EQ(r.nExitCode, 0) << r.strErr;
        Response response = SplitResponse(r.strOut);
        // The head goes through untouched, so its length still fits the filtered body.
        EXPECT_EQ(response.strHead.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response.strHead;
        EXPECT_NE(response.strHead.find("\r\nContent-Type: text/html\r\n"), std::string::npos) << response.strHead;
        EXPECT_NE(response.strHead.find("\r\nContent-Length: " + std::to_string(response.strBody.size()) + "\r\n"),
                  std::string::npos)
            << response.strHead;
        EXPECT_EQ(response.strBody, s_pPages->small.*row.expected);
        // The log shows the URL without its port.
        EXPECT_EQ(LastLogged(*s_pDirect), std::string("http://127.0.0.1") + row.path);
        ExpectCountsBalanced(*s_pDirect, nUps, 1);
    }
}

TEST_F(RealPartsTest, LynxGetsTheRealPageFiltered)
{
    SetRules(*s_pDirect, TRUE);
    const unsigned nUps = s_pDirect->CountUps();
    CommandResult r = RunCommand({"lynx", "-source", s_pNginx->Url("/page.html")}, CLIENT_TIMEOUT,
                                 {"http_proxy=http://" + s_pDirect->Address() + "/"});
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    EXPECT_EQ(r.strOut, s_pPages->small.strTextOnly);
    ExpectCountsBalanced(*s_pDirect, nUps, 1);
}

// Neither the object's name nor markup-like bytes in the body make a non-HTML response HTML: what
// its own head declares decides.
TEST_F(RealPartsTest, ImagesAndBinariesArriveByteIdentical)
{
    SetRules(*s_pDirect, TRUE, {"A", "IMG SRC"});
    struct Row
    {
        const char* name;
        const char* path;
        const std::string* pExpected;
    };
    const Row rows[] = {
        {"an image whose bytes hold markup and text/html", "/image.png", &s_pPages->strImage},
        {"a URL without a dot (image/octet-stream)", "/avatar/42", &s_pPages->strAvatar},
        {"the same, sent slowly in many small pieces", "/slow/avatar/42", &s_pPages->strAvatar},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CommandResult r = CurlVia(*s_pDirect, s_pNginx->Url(row.path));
        ASSERT_EQ(r.nExitCode, 0) << r.strErr;
        Response response = SplitResponse(r.strOut);
        EXPECT_TRUE(response.strBody == *row.pExpected) << "body of " << response.strBody.size() << " bytes differs";
    }
}

// A 1 MB page arrives in hundreds of receives whose boundaries the test does not control, so the
// check is what holds for every split: the same length, every byte the original or a blank, blanks
// only inside IMG SRC values, and every such value blanked, since a tag cut by receive boundaries, over
// two slices or more, is still filtered whole (the relay tests pin those cuts down byte by byte).
TEST_F(RealPartsTest, LargePageIsFilteredWhileItStreams)
{
    SetRules(*s_pDirect, TRUE);
    const TestPage& page = s_pPages->large;
    size_t nToBlank = 0;
    for (size_t i = 0; i < page.strOriginal.size(); ++i)
        nToBlank += page.strTextOnly[i] != page.strOriginal[i] ? 1 : 0;
    for (const char* pszPath : {"/large.html", "/slow/large.html"}) {
        SCOPED_TRACE(pszPath);
        CommandResult r = CurlVia(*s_pDirect, s_pNginx->Url(pszPath));
        ASSERT_EQ(r.nExitCode, 0) << r.strErr;
        const std::string strBody = SplitResponse(r.strOut).strBody;
        ASSERT_EQ(strBody.size(), page.strOriginal.size());
        size_t nWrong = 0, nBlanked = 0;
        for (size_t i = 0; i < strBody.size(); ++i) {
            if (strBody[i] == page.strOriginal[i])
                continue;
            if (strBody[i] == ' ' && page.strTextOnly[i] == ' ')
                ++nBlanked;
            else
                ++nWrong;
        }
        EXPECT_EQ(nWrong, 0u);
        EXPECT_EQ(nBlanked, nToBlank) << "value bytes blanked";
    }
}

TEST_F(RealPartsTest, OriginClosingInsideATagStillDeliversEveryByte)
{
    SetRules(*s_pDirect, TRUE);
    const unsigned nUps = s_pDirect->CountUps();
    CommandResult r = CurlVia(*s_pDirect, s_pNginx->Url("/cut.html"));
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    const std::string strTail = CUT_TAIL;
    const size_t nValue = strTail.find("src=\"") + 5;
    const std::string strExpected =
        s_pPages->small.strTextOnly + strTail.substr(0, nValue) + std::string(strTail.size() - nValue, ' ');
    EXPECT_EQ(SplitResponse(r.strOut).strBody, strExpected);
    ExpectCountsBalanced(*s_pDirect, nUps, 1);
}

TEST_F(RealPartsTest, UpstreamModeThroughTinyproxy)
{
    SetRules(*s_pUpstream, TRUE);
    const unsigned nUps = s_pUpstream->CountUps();
    CommandResult page = CurlVia(*s_pUpstream, s_pNginx->Url("/page.html"));
    ASSERT_EQ(page.nExitCode, 0) << page.strErr;
    Response response = SplitResponse(page.strOut);
    // tinyproxy's own mark shows the request went its way.
    EXPECT_NE(response.strHead.find("tinyproxy"), std::string::npos) << response.strHead;
    EXPECT_EQ(response.strBody, s_pPages->small.strTextOnly);
    EXPECT_EQ(LastLogged(*s_pUpstream), "http://127.0.0.1/page.html");

    CommandResult image = CurlVia(*s_pUpstream, s_pNginx->Url("/avatar/42"));
    ASSERT_EQ(image.nExitCode, 0) << image.strErr;
    EXPECT_TRUE(SplitResponse(image.strOut).strBody == s_pPages->strAvatar);
    ExpectCountsBalanced(*s_pUpstream, nUps, 2);
}

TEST_F(RealPartsTest, AbQuickRunHasNoFailures)
{
    SetRules(*s_pDirect, TRUE);
    const unsigned nUps = s_pDirect->CountUps();
    CommandResult r = RunCommand({"ab", "-q", "-n", std::to_string(AB_REQUESTS), "-c", std::to_string(AB_CONCURRENCY),
                                  "-X", s_pDirect->Address(), s_pNginx->Url("/page.html")},
                                 CLIENT_TIMEOUT);
    ASSERT_EQ(r.nExitCode, 0) << r.strOut << r.strErr;
    EXPECT_NE(r.strOut.find("Complete requests:      " + std::to_string(AB_REQUESTS) + "\n"), std::string::npos)
        << r.strOut;
    EXPECT_NE(r.strOut.find("Failed requests:        0\n"), std::string::npos) << r.strOut;
    EXPECT_EQ(r.strOut.find("Non-2xx responses"), std::string::npos) << r.strOut;
    EXPECT_NE(r.strOut.find("Document Length:        " + std::to_string(s_pPages->small.strOriginal.size())),
              std::string::npos)
        << r.strOut;
    ExpectCountsBalanced(*s_pDirect, nUps, AB_REQUESTS);
}

// ab -k asks for keep-alive and reuses its connection when the proxy allows; nginx keeps a
// connection that asks for keep-alive open for its keep-alive time (the default here). The origin
// must close after each response, or the relay, which reads to the end, holds every page until then:
// each page is complete at once, ab opens a new connection for each request, and the count is back to
// zero as soon as ab is done.
TEST_F(RealPartsTest, KeepAliveBrowserGetsEveryPageWhole)
{
    SetRules(*s_pDirect, FALSE);
    const unsigned nUps = s_pDirect->CountUps();
    constexpr int KEEP_ALIVE_REQUESTS = 20;
    CommandResult r = RunCommand({"ab", "-q", "-k", "-s", "20", "-n", std::to_string(KEEP_ALIVE_REQUESTS), "-c", "2",
                                  "-X", s_pDirect->Address(), s_pNginx->Url("/page.html")},
                                 CLIENT_TIMEOUT);
    ASSERT_EQ(r.nExitCode, 0) << r.strOut << r.strErr;
    EXPECT_NE(r.strOut.find("Complete requests:      " + std::to_string(KEEP_ALIVE_REQUESTS) + "\n"), std::string::npos)
        << r.strOut;
    EXPECT_NE(r.strOut.find("Failed requests:        0\n"), std::string::npos) << r.strOut;
    ExpectCountsBalanced(*s_pDirect, nUps, KEEP_ALIVE_REQUESTS);
}

// What a browser keeps of a page and sends back to revalidate it, as HTTP caching has it: a 200 replaces
// the copy and its validators, a 304 keeps the copy and takes whatever validators it carries.
struct CachingClient
{
    std::string strBody;
    std::string strETag;
    std::string strLastModified;

    // Asks for strUrl through the proxy, conditionally when the copy has validators, accepting strAccept;
    // returns the status (0 for no answer) and leaves what the browser would show in strBody.
    int Load(unsigned short nPort, const std::string& strUrl, const std::string& strAccept)
    {
        std::string strRequest = "GET " + strUrl + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: " + strAccept + "\r\n";
        if (!strETag.empty())
            strRequest += "If-None-Match: " + strETag + "\r\n";
        if (!strLastModified.empty())
            strRequest += "If-Modified-Since: " + strLastModified + "\r\n";
        const std::string strReply = Exchange(nPort, {strRequest + "\r\n"});
        const size_t nHeadEnd = strReply.find("\r\n\r\n");
        if (nHeadEnd == std::string::npos || strReply.size() < 12)
            return 0;
        const int nStatus = std::stoi(strReply.substr(9, 3));
        if (nStatus == 200) {
            strBody = strReply.substr(nHeadEnd + 4);
            strETag.clear();
            strLastModified.clear();
        }
        CHeadFields fields(AfterFirstLine(std::string_view(strReply).substr(0, nHeadEnd + 4)));
        for (HeadField field; fields.Next(field);) {
            if (EqualsNoCase(field.name, "etag"))
                strETag = TrimHeaderValue(field.value);
            else if (EqualsNoCase(field.name, "last-modified"))
                strLastModified = TrimHeaderValue(field.value);
        }
        return nStatus;
    }
};

// The browsers' mode with a client that caches, against nginx, which answers 304 whenever a validator
// matches: a copy kept from before a rule, or from under other rules, is never revalidated into view; one
// filtered under the rules in force is; turning the rules off brings the origin's page back.
TEST_F(RealPartsTest, CachedCopiesStandOnlyUnderTheRulesTheyWereFilteredUnder)
{
    static CProxyUnderTest& s_browsers = CProxyUnderTest::Start({}, CModePolicy(true));
    ASSERT_NE(s_browsers.Port(), 0);
    constexpr const char* HTML = "text/html,application/xhtml+xml,*/*;q=0.8";
    const std::string strPageUrl = s_pNginx->Url("/page.html");
    const TestPage& page = s_pPages->small;
    CachingClient browser;
    struct Step
    {
        const char* name;
        BOOL bTextOnly;
        CStringList lstTags;
        int nStatus;
        std::string TestPage::*shown;
        bool bOurTag; // the copy's tag is ours (and it has no date); otherwise nginx's tag and date
    };
    const Step STEPS[] = {
        {"no rule: nginx's page and validators", FALSE, {}, 200, &TestPage::strOriginal, false},
        {"no rule again: revalidated by nginx", FALSE, {}, 304, &TestPage::strOriginal, false},
        {"Text Only: the copy from before the rule is not revalidated", TRUE, {}, 200, &TestPage::strTextOnly, true},
        {"Text Only again: revalidated", TRUE, {}, 304, &TestPage::strTextOnly, true},
        {"Text Only applied once more: the same rules, still revalidated", TRUE, {}, 304, &TestPage::strTextOnly, true},
        {"other rules: the copy is not revalidated", FALSE, {"A HREF http://ads."}, 200, &TestPage::strAdsRule, true},
        {"no rule: nginx's page comes back whole", FALSE, {}, 200, &TestPage::strOriginal, false},
    };
    for (const Step& step : STEPS) {
        SCOPED_TRACE(step.name);
        SetRules(s_browsers, step.bTextOnly, step.lstTags);
        ASSERT_EQ(browser.Load(s_browsers.Port(), strPageUrl, HTML), step.nStatus);
        EXPECT_EQ(browser.strBody, page.*step.shown);
        EXPECT_EQ(browser.strETag.starts_with("W/\"gwk-"), step.bOurTag) << browser.strETag;
        EXPECT_FALSE(browser.strETag.empty());
        EXPECT_EQ(browser.strLastModified.empty(), step.bOurTag) << browser.strLastModified;
    }
    // A picture keeps nginx's validators under a rule, and its copy is revalidated.
    SetRules(s_browsers, TRUE);
    CachingClient images;
    ASSERT_EQ(images.Load(s_browsers.Port(), s_pNginx->Url("/image.png"), "image/avif,image/webp,*/*;q=0.8"), 200);
    EXPECT_EQ(images.strBody, s_pPages->strImage);
    EXPECT_FALSE(images.strETag.starts_with("W/\"gwk-")) << images.strETag;
    EXPECT_EQ(images.Load(s_browsers.Port(), s_pNginx->Url("/image.png"), "image/avif,image/webp,*/*;q=0.8"), 304);
    SetRules(s_browsers, FALSE);
}

} // namespace
