// Real browsers and command-line clients browsing through a proxy to an origin inside the test's own
// network. tinyproxy stands in for the proxy first, so those cases prove the harness; the same shapes
// then hold our own program (the headless driver, started with --current-browsers) to what today's
// browsers expect.
#include <gtest/gtest.h>

#include <set>

#include <algorithm>
#include <string>
#include <vector>

#include "core/desktop/SystemProxy.h"
#include "tests/support/BrowserHarness.h"

namespace {

using namespace std::chrono_literals;

constexpr auto DEAD_PROXY_TIMEOUT = 45s;
constexpr const char* PAGE_TEXT = "Glimmerwhisk browser page";
const std::string PAGE = std::string("<html><head><title>Browser page</title></head><body><p>") + PAGE_TEXT +
                         "</p><img src=\"pic.gif\" alt=\"picture\"></body></html>\n";
// The smallest valid GIF: one transparent pixel.
const std::string PICTURE("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01\x00\x00\x00"
                          "\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
                          43);

using LoadFunction = CommandResult (*)(const std::string&, const ClientOptions&);

struct ClientRow
{
    const char* pszName;
    LoadFunction pfnLoad;
};

class BrowserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string strError;
        ASSERT_TRUE(EnterTestNetwork(strError)) << strError;
        m_origin.AddFile("page.html", PAGE);
        m_origin.AddFile("pic.gif", PICTURE);
        ASSERT_TRUE(m_origin.Start()) << m_origin.LastError();
        ASSERT_TRUE(m_proxy.Start()) << m_proxy.LastError();
        m_options.nProxyPort = m_proxy.Port();
    }

    // The request the origin logged for this scheme and URI, or nullptr.
    const OriginRequest* FindRequest(const std::string& strScheme, const std::string& strUri)
    {
        m_lstRequests = m_origin.Requests();
        auto it = std::find_if(m_lstRequests.begin(), m_lstRequests.end(),
                               [&](const OriginRequest& r) { return r.strScheme == strScheme && r.strUri == strUri; });
        return it == m_lstRequests.end() ? nullptr : &*it;
    }

    // The page and then its picture reached the origin over strScheme, both answered.
    void ExpectPageAndPicture(const std::string& strScheme, const std::string& strFolder)
    {
        for (const std::string& strUri : {strFolder + "page.html", strFolder + "pic.gif"}) {
            const OriginRequest* pRequest = FindRequest(strScheme, strUri);
            ASSERT_NE(pRequest, nullptr) << strScheme << " " << strUri << " missing from\n" << m_origin.ReadAccessLog();
            EXPECT_EQ(pRequest->nStatus, 200) << strUri;
            EXPECT_EQ(pRequest->strMethod, "GET") << strUri;
            // A tunnelled request carries no Via: tinyproxy only sees encrypted bytes.
            if (strScheme == "http") {
                EXPECT_NE(pRequest->strVia.find("tinyproxy"), std::string::npos) << strUri;
            }
        }
    }

    COriginServer m_origin;
    CTinyproxyServer m_proxy;
    ClientOptions m_options;
    std::vector<OriginRequest> m_lstRequests;
};

TEST_F(BrowserTest, ChromiumLoadsPageAndPictureThroughProxy)
{
    CommandResult r = LoadInChromium(COriginServer::Url("/page.html"), m_options);
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    EXPECT_NE(r.strOut.find(PAGE_TEXT), std::string::npos) << r.strOut;
    ExpectPageAndPicture("http", "/");
}

TEST_F(BrowserTest, FirefoxLoadsPageAndPictureThroughProxy)
{
    CommandResult r = LoadInFirefox(COriginServer::Url("/page.html"), m_options);
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    ExpectPageAndPicture("http", "/");
}

TEST_F(BrowserTest, ChromiumLoadsHttpsPageThroughConnect)
{
    m_options.bIgnoreCertificateErrors = true;
    CommandResult r = LoadInChromium(COriginServer::TlsUrl("/page.html"), m_options);
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    EXPECT_NE(r.strOut.find(PAGE_TEXT), std::string::npos) << r.strOut;
    ExpectPageAndPicture("https", "/");
    EXPECT_EQ(FindRequest("http", "/page.html"), nullptr) << m_origin.ReadAccessLog();
}

TEST_F(BrowserTest, ChromiumUnpacksGzippedPage)
{
    CommandResult r = LoadInChromium(COriginServer::Url("/gzip/page.html"), m_options);
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    EXPECT_NE(r.strOut.find(PAGE_TEXT), std::string::npos) << r.strOut;
    ExpectPageAndPicture("http", "/gzip/");
    const OriginRequest* pPage = FindRequest("http", "/gzip/page.html");
    ASSERT_NE(pPage, nullptr);
    EXPECT_TRUE(pPage->bGzipped) << m_origin.ReadAccessLog();
}

TEST_F(BrowserTest, CommandLineClientsFetchThroughProxy)
{
    for (const ClientRow& row : {ClientRow{"curl", FetchWithCurl}, ClientRow{"wget", FetchWithWget}}) {
        SCOPED_TRACE(row.pszName);
        CommandResult r = row.pfnLoad(COriginServer::Url("/page.html?by=" + std::string(row.pszName)), m_options);
        ASSERT_EQ(r.nExitCode, 0) << r.strErr;
        EXPECT_EQ(r.strOut, PAGE);
        const OriginRequest* pRequest = FindRequest("http", "/page.html?by=" + std::string(row.pszName));
        ASSERT_NE(pRequest, nullptr) << m_origin.ReadAccessLog();
        EXPECT_NE(pRequest->strVia.find("tinyproxy"), std::string::npos);
    }
}

// Without a proxy to talk to, no client reaches the origin by itself: what the cases above saw
// arrived through the proxy. Firefox's --screenshot never ends on its "proxy refused" page, so its
// run ends at the time limit, which is long enough for it to have started and tried the origin.
TEST_F(BrowserTest, NoClientGoesAroundADeadProxy)
{
    m_proxy.Stop();
    const CHeldPort closed(CHeldPort::Use::Closed);
    m_options.nProxyPort = closed.Port();
    m_options.timeout = DEAD_PROXY_TIMEOUT;
    const ClientRow lstRows[] = {
        {"chromium", LoadInChromium}, {"firefox", LoadInFirefox}, {"curl", FetchWithCurl}, {"wget", FetchWithWget}};
    for (const ClientRow& row : lstRows) {
        SCOPED_TRACE(row.pszName);
        CommandResult r = row.pfnLoad(COriginServer::Url("/page.html"), m_options);
        EXPECT_EQ(r.strOut.find(PAGE_TEXT), std::string::npos) << r.strOut;
    }
    EXPECT_EQ(m_origin.ReadAccessLog(), "");
}

// Our program as today's browsers use it: glimmerwhisk_headless --current-browsers on a free port
// inside the test network, with the rules the test gives.
class CurrentBrowsersBrowserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
#ifndef HEADLESS_PROGRAM
        GTEST_SKIP() << "glimmerwhisk_headless is built only with PROXY_BUILD_BENCH";
#endif
        std::string strError;
        ASSERT_TRUE(EnterTestNetwork(strError)) << strError;
        m_origin.AddFile("page.html", PAGE);
        m_origin.AddFile("pic.gif", PICTURE);
        ASSERT_TRUE(m_origin.Start()) << m_origin.LastError();
    }

    // Starts the program with the switch and lstRuleArgs (--text-only, --banish HOST ...), with lstEnv
    // ("NAME=value") in its environment.
    void StartProxy([[maybe_unused]] const std::vector<std::string>& lstRuleArgs,
                    [[maybe_unused]] const std::vector<std::string>& lstEnv = {})
    {
#ifdef HEADLESS_PROGRAM
        const unsigned short nPort = FindFreePort();
        std::vector<std::string> lstArgs = {HEADLESS_PROGRAM, "--port", std::to_string(nPort), "--current-browsers"};
        lstArgs.insert(lstArgs.end(), lstRuleArgs.begin(), lstRuleArgs.end());
        ASSERT_TRUE(m_program.Start(lstArgs, m_folder.Path() + "/proxy.log", lstEnv));
        ASSERT_TRUE(WaitForPort(nPort, 20s)) << "the program did not start listening";
        m_options.nProxyPort = nPort;
#endif
    }

#ifdef GLIMMERWHISK_PROGRAM
    // As a person sets it up: a home whose browsers trust the local authority because --trust-ca put it
    // there, then the program with --filter-https and lstRuleArgs in that home, trusting the origin
    // through SSL_CERT_FILE. The browsers use the home's stores.
    void StartFilteringHttps(std::vector<std::string> lstRuleArgs)
    {
        PrepareBrowserHome(m_home);
        CommandResult trust = RunCommand({GLIMMERWHISK_PROGRAM, "--trust-ca"}, 60s, {"HOME=" + m_home.Path()});
        ASSERT_EQ(trust.nExitCode, 0) << trust.strOut << trust.strErr;
        lstRuleArgs.insert(lstRuleArgs.begin(), "--filter-https");
        ASSERT_NO_FATAL_FAILURE(
            StartProxy(lstRuleArgs, {"HOME=" + m_home.Path(), "SSL_CERT_FILE=" + m_origin.CertificatePath()}));
        m_options.strHome = m_home.Path();
    }
#endif

    bool OriginSaw(const std::string& strScheme, const std::string& strUri) const
    {
        std::vector<OriginRequest> lstRequests = m_origin.Requests();
        return std::any_of(lstRequests.begin(), lstRequests.end(), [&](const OriginRequest& r) {
            return r.strScheme == strScheme && r.strUri == strUri && r.nStatus == 200;
        });
    }

    COriginServer m_origin;
    CTempFolder m_folder{"glimmerwhisk-current"};
    CTempFolder m_home{"glimmerwhisk-home"};
    CChildProcess m_program;
    ClientOptions m_options;
};

// Text Only: the browser gets the page with its picture's address blanked, so it never asks for it.
TEST_F(CurrentBrowsersBrowserTest, TextOnlyPageLoadsWithoutItsPicture)
{
    ASSERT_NO_FATAL_FAILURE(StartProxy({"--text-only"}));
    const ClientRow lstRows[] = {{"chromium", LoadInChromium}, {"firefox", LoadInFirefox}};
    for (const ClientRow& row : lstRows) {
        SCOPED_TRACE(row.pszName);
        const std::string strUri = "/page.html?by=" + std::string(row.pszName);
        CommandResult r = row.pfnLoad(COriginServer::Url(strUri), m_options);
        ASSERT_EQ(r.nExitCode, 0) << r.strErr;
        EXPECT_TRUE(OriginSaw("http", strUri)) << m_origin.ReadAccessLog();
    }
    EXPECT_FALSE(OriginSaw("http", "/pic.gif")) << m_origin.ReadAccessLog();
}

// A page that nginx would send gzip-compressed is asked for uncompressed while a rule is in force,
// and is filtered like any other.
TEST_F(CurrentBrowsersBrowserTest, GzipPageIsFiltered)
{
    ASSERT_NO_FATAL_FAILURE(StartProxy({"--text-only"}));
    CommandResult r = LoadInChromium(COriginServer::Url("/gzip/page.html"), m_options);
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    EXPECT_NE(r.strOut.find(PAGE_TEXT), std::string::npos) << r.strOut;
    EXPECT_TRUE(OriginSaw("http", "/gzip/page.html")) << m_origin.ReadAccessLog();
    EXPECT_FALSE(OriginSaw("http", "/gzip/pic.gif")) << m_origin.ReadAccessLog();
}

// A banished host: the browser shows the Forbidden page, the origin hears nothing.
TEST_F(CurrentBrowsersBrowserTest, BanishedHostShowsForbiddenPage)
{
    ASSERT_NO_FATAL_FAILURE(StartProxy({"--banish", TEST_ORIGIN_HOST}));
    CommandResult r = LoadInChromium(COriginServer::Url("/page.html"), m_options);
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    EXPECT_NE(r.strOut.find("Forbidden Connection"), std::string::npos) << r.strOut;
    EXPECT_EQ(r.strOut.find(PAGE_TEXT), std::string::npos) << r.strOut;
    EXPECT_EQ(m_origin.ReadAccessLog(), "");
}

// https goes through a CONNECT tunnel, unfiltered: the picture is fetched even under Text Only.
TEST_F(CurrentBrowsersBrowserTest, ChromiumLoadsHttpsPageThroughTunnel)
{
    ASSERT_NO_FATAL_FAILURE(StartProxy({"--text-only"}));
    m_options.bIgnoreCertificateErrors = true;
    CommandResult r = LoadInChromium(COriginServer::TlsUrl("/page.html"), m_options);
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    EXPECT_NE(r.strOut.find(PAGE_TEXT), std::string::npos) << r.strOut;
    EXPECT_TRUE(OriginSaw("https", "/page.html")) << m_origin.ReadAccessLog();
    EXPECT_TRUE(OriginSaw("https", "/pic.gif")) << m_origin.ReadAccessLog();
}

// https filtered: each browser trusts the program's own authority because --trust-ca put it into its
// store, as a person sets it up (no switch that waives certificate errors); the program trusts the
// origin through SSL_CERT_FILE. The page reaches the origin only through a handshake the browser
// accepted, and Text Only keeps its picture from being asked for.
TEST_F(CurrentBrowsersBrowserTest, HttpsPageIsFilteredForBrowsersThatTrustTheLocalAuthority)
{
#ifndef GLIMMERWHISK_PROGRAM
    GTEST_SKIP() << "--trust-ca is the desktop program's, built only with the user interface";
#else
    ASSERT_NO_FATAL_FAILURE(StartFilteringHttps({"--text-only"}));
    const ClientRow lstRows[] = {{"chromium", LoadInChromium}, {"firefox", LoadInFirefox}};
    for (const ClientRow& row : lstRows) {
        SCOPED_TRACE(row.pszName);
        const std::string strUri = "/page.html?by=" + std::string(row.pszName);
        CommandResult r = row.pfnLoad(COriginServer::TlsUrl(strUri), m_options);
        ASSERT_EQ(r.nExitCode, 0) << r.strErr;
        EXPECT_TRUE(OriginSaw("https", strUri))
            << m_origin.ReadAccessLog() << ReadWholeFile(m_folder.Path() + "/proxy.log");
    }
    EXPECT_FALSE(OriginSaw("https", "/pic.gif")) << m_origin.ReadAccessLog();
#endif
}

// A page with many pictures over https, as a person browses with the program: the browser's requests
// share a few kept-alive connections, each carried to the origin on one connection of its own, instead
// of a new TLS connection (two handshakes) for every picture.
TEST_F(CurrentBrowsersBrowserTest, HttpsPicturesShareKeptAliveConnections)
{
#ifndef GLIMMERWHISK_PROGRAM
    GTEST_SKIP() << "--trust-ca is the desktop program's, built only with the user interface";
#else
    constexpr int PICTURES = 40;
    std::string strGallery = "<html><body>";
    for (int i = 0; i < PICTURES; ++i) {
        m_origin.AddFile("g" + std::to_string(i) + ".gif", PICTURE);
        strGallery += "<img src=\"g" + std::to_string(i) + ".gif\">";
    }
    m_origin.AddFile("gallery.html", strGallery + "</body></html>\n");
    m_origin.Stop();
    ASSERT_TRUE(m_origin.Start()) << m_origin.LastError();
    ASSERT_NO_FATAL_FAILURE(StartFilteringHttps({}));
    CommandResult r = LoadInChromium(COriginServer::TlsUrl("/gallery.html"), m_options);
    ASSERT_EQ(r.nExitCode, 0) << r.strErr;
    std::set<unsigned long> connections;
    int nPictures = 0;
    for (const OriginRequest& request : m_origin.Requests()) {
        connections.insert(request.nConnection);
        nPictures += request.strUri.ends_with(".gif") && request.nStatus == 200 ? 1 : 0;
    }
    EXPECT_EQ(nPictures, PICTURES) << m_origin.ReadAccessLog();
    RecordProperty("origin_connections", static_cast<int>(connections.size()));
    // Chromium opens at most six connections to a host; without keep-alive there would be one per request.
    EXPECT_LE(connections.size(), 8u) << m_origin.ReadAccessLog();
#endif
}

// Chromium with no proxy switch, on a GNOME desktop whose settings (gsettings' keyfile backend, no
// session bus) were pointed at the program by the core's CSystemProxy: the page comes back with Text
// Only applied, so it went through the program. The same Chromium without the settings pointed goes
// straight to the origin and fetches the picture: the settings alone made the difference.
TEST_F(CurrentBrowsersBrowserTest, ChromiumFollowsGnomesProxySettings)
{
    ASSERT_NO_FATAL_FAILURE(StartProxy({"--text-only"}));
    const unsigned short nProxyPort = m_options.nProxyPort;
    m_options.nProxyPort = 0;
    DesktopFolders desktop;
    desktop.strConfigHome = m_folder.Path() + "/config";
    desktop.strStateHome = m_folder.Path() + "/state";
    desktop.strCurrentDesktop = "GNOME";
    setenv("XDG_CONFIG_HOME", desktop.strConfigHome.c_str(), 1);
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    m_options.lstChromiumEnv = {"XDG_CURRENT_DESKTOP=GNOME", "GSETTINGS_BACKEND=keyfile",
                                "XDG_CONFIG_HOME=" + desktop.strConfigHome};
    // A folder for each case, so that the origin's log tells whose picture it served.
    m_origin.Stop();
    for (const char* pszFolder : {"pointed/", "direct/"}) {
        m_origin.AddFile(std::string(pszFolder) + "page.html", PAGE);
        m_origin.AddFile(std::string(pszFolder) + "pic.gif", PICTURE);
    }
    ASSERT_TRUE(m_origin.Start()) << m_origin.LastError();
    struct Case
    {
        const char* pszName;
        bool bPointed;
    };
    for (const Case& row : {Case{"settings pointed at the program", true}, Case{"settings as they were", false}}) {
        SCOPED_TRACE(row.pszName);
        CSystemProxy systemProxy(desktop);
        if (row.bPointed) {
            const DesktopOutcome applied = systemProxy.Apply(nProxyPort);
            ASSERT_TRUE(applied.bOk) << applied.strError;
        }
        const std::string strFolder = row.bPointed ? "/pointed/" : "/direct/";
        CommandResult r = LoadInChromium(COriginServer::Url(strFolder + "page.html"), m_options);
        ASSERT_EQ(r.nExitCode, 0) << r.strErr;
        EXPECT_NE(r.strOut.find(PAGE_TEXT), std::string::npos) << r.strOut;
        EXPECT_TRUE(OriginSaw("http", strFolder + "page.html")) << m_origin.ReadAccessLog();
        EXPECT_EQ(OriginSaw("http", strFolder + "pic.gif"), !row.bPointed) << m_origin.ReadAccessLog();
        EXPECT_TRUE(systemProxy.Restore().bOk);
    }
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("GSETTINGS_BACKEND");
}

TEST_F(CurrentBrowsersBrowserTest, CommandLineClientsFetchInHttp11)
{
    ASSERT_NO_FATAL_FAILURE(StartProxy({}));
    for (const ClientRow& row : {ClientRow{"curl", FetchWithCurl}, ClientRow{"wget", FetchWithWget}}) {
        SCOPED_TRACE(row.pszName);
        const std::string strUri = "/page.html?by=" + std::string(row.pszName);
        CommandResult r = row.pfnLoad(COriginServer::Url(strUri), m_options);
        ASSERT_EQ(r.nExitCode, 0) << r.strErr;
        EXPECT_EQ(r.strOut, PAGE);
        EXPECT_TRUE(OriginSaw("http", strUri)) << m_origin.ReadAccessLog();
    }
}

// Text Only turned on and off between reloads of one page in one Chromium profile, whose cache lives on:
// the copy kept from before the rule is not revalidated into view, the filtered copy is revalidated (the
// origin answers 304) while the rule stays, and the whole page comes back once it is off. The program is
// started again for each setting, as a person changes the rules on its command line.
TEST_F(CurrentBrowsersBrowserTest, ChromiumShowsThePageOfTheRulesInForceAfterEachReload)
{
    const CTempFolder profile("glimmerwhisk-kept-profile");
    m_options.strChromiumProfile = profile.Path();
    struct Reload
    {
        const char* name;
        bool bTextOnly;
        bool bPicture; // the page shown still names its picture
    };
    const Reload RELOADS[] = {
        {"no rule", false, true},
        {"Text Only turned on", true, false},
        {"Text Only kept", true, false},
        {"Text Only turned off", false, true},
    };
    for (const Reload& reload : RELOADS) {
        SCOPED_TRACE(reload.name);
        m_program.Stop();
        ASSERT_NO_FATAL_FAILURE(
            StartProxy(reload.bTextOnly ? std::vector<std::string>{"--text-only"} : std::vector<std::string>{}));
        CommandResult r = LoadInChromium(COriginServer::Url("/page.html"), m_options);
        ASSERT_EQ(r.nExitCode, 0) << r.strErr;
        EXPECT_NE(r.strOut.find(PAGE_TEXT), std::string::npos) << r.strOut;
        EXPECT_EQ(r.strOut.find("pic.gif") != std::string::npos, reload.bPicture) << r.strOut;
    }
    // The filtered copy was revalidated once: Chromium asked with our tag, the origin with its own.
    const std::vector<OriginRequest> lstRequests = m_origin.Requests();
    EXPECT_TRUE(std::any_of(lstRequests.begin(), lstRequests.end(), [](const OriginRequest& r) {
        return r.strUri == "/page.html" && r.nStatus == 304;
    })) << m_origin.ReadAccessLog();
}

} // namespace
