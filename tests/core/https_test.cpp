// Filtering https (--filter-https) end to end: a browser's CONNECT to port 443 is answered by the proxy,
// which finishes TLS with the browser under a leaf of its local authority, opens TLS of its own to the
// origin and checks it as a browser would, then treats the requests inside like plain http ones. The
// origins are nginx (or one of our own: the WebSocket echo, or one answering from a script) on
// TEST_NET_ADDRESS:443, inside the test network, where TEST_ORIGIN_HOST names them, with certificates of
// the tests' own authority, which the proxy trusts through SSL_CERT_FILE.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <openssl/x509.h>
#include <poll.h>
#include <thread>

#include "core/tls/HttpsInterception.h"
#include "tests/support/BrowserHarness.h"
#include "tests/support/ChunkedBody.h"
#include "tests/support/ProxyUnderTest.h"
#include "tests/support/TestPki.h"
#include "tests/support/TlsClient.h"
#include "tests/support/TlsOrigins.h"
#include "tests/support/ZlibCompress.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace std::string_literals;

const std::string ESTABLISHED = "HTTP/1.1 200 Connection established\r\n\r\n";
const std::string HOST = TEST_ORIGIN_HOST;
const std::string PAGE = "<HTML><BODY><P>words<IMG SRC=\"pic.gif\"><A HREF=\"http://ads.example.test/\">ad</A>"
                         "</BODY></HTML>";

// PAGE with strValue blanked as a rule blanks it: each of its characters a space.
std::string Blanked(const std::string& strValue)
{
    std::string strPage = PAGE;
    return strPage.replace(strPage.find(strValue), strValue.size(), std::string(strValue.size(), ' '));
}

std::string Lowered(std::string str)
{
    for (char& c : str)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return str;
}

// The response's head, its blank line included; empty when it has none.
std::string HeadOf(const std::string& strResponse)
{
    const size_t nEnd = strResponse.find("\r\n\r\n");
    return nEnd == std::string::npos ? std::string() : strResponse.substr(0, nEnd + 4);
}

std::string BodyOf(const std::string& strResponse)
{
    const size_t nEnd = strResponse.find("\r\n\r\n");
    return nEnd == std::string::npos ? std::string() : strResponse.substr(nEnd + 4);
}

// "HTTP/1.x NNN ..." carries the status nStatus.
bool HasStatus(const std::string& strResponse, int nStatus)
{
    return strResponse.starts_with("HTTP/1.") && strResponse.compare(8, 5, " " + std::to_string(nStatus) + " ") == 0;
}

// The response head has this field line (lower case, no line end).
bool HasField(const std::string& strResponse, const std::string& strField)
{
    return Lowered(HeadOf(strResponse)).find("\r\n" + strField + "\r\n") != std::string::npos;
}

bool HasFieldNamed(const std::string& strResponse, const std::string& strName)
{
    return Lowered(HeadOf(strResponse)).find("\r\n" + strName + ":") != std::string::npos;
}

// A kept-alive request for strPath, as a browser sends it.
std::string Get(const std::string& strPath)
{
    return "GET " + strPath + " HTTP/1.1\r\nHost: " + HOST + "\r\n\r\n";
}

// A 200 answer of strType that keeps the connection, its body's length given.
std::string LengthAnswer(const std::string& strBody, const std::string& strType = "text/plain")
{
    return "HTTP/1.1 200 OK\r\nContent-Type: " + strType + "\r\nContent-Length: " + std::to_string(strBody.size()) +
           "\r\n\r\n" + strBody;
}

// The request line of each request, oldest first.
std::vector<std::string> RequestLines(const std::vector<std::string>& lstRequests)
{
    std::vector<std::string> lstLines;
    for (const std::string& strRequest : lstRequests)
        lstLines.push_back(strRequest.substr(0, strRequest.find("\r\n")));
    return lstLines;
}

// A browser's https connection through the proxy: the CONNECT, then TLS inside the tunnel.
class CHttpsBrowser
{
public:
    // CONNECT strHost:443; once the proxy has established the tunnel, TLS with strServerName in the
    // ClientHello (empty: none, as for an address), trusting strCaFile alone and asking that the
    // certificate name strHost. False when any step failed; Failure() says which.
    bool Open(unsigned short nProxyPort, const std::string& strHost, const std::string& strServerName,
              const std::string& strCaFile)
    {
        m_socket = OpenTunnel(nProxyPort, "CONNECT " + strHost + ":443 HTTP/1.1\r\nHost: " + strHost + ":443\r\n\r\n",
                              m_strConnectAnswer);
        if (m_strConnectAnswer != ESTABLISHED) {
            m_strFailure = "the CONNECT was answered with: " + m_strConnectAnswer;
            return false;
        }
        m_pTls = std::make_unique<CTlsClient>(m_socket.Get());
        // An IPv6 literal's certificate names the address without its brackets.
        const std::string strName = strHost.starts_with('[') ? strHost.substr(1, strHost.size() - 2) : strHost;
        if (m_pTls->Handshake(strServerName, strCaFile, strName))
            return true;
        m_strFailure = "handshake: " + m_pTls->Failure();
        return false;
    }

    // Sends strRequest inside the tunnel and reads one response as a browser delimits it: its head, then
    // no body for HEAD, 204 and 304, the chunks up to the trailer's end, the body its Content-Length
    // gives, or everything up to the end. The response starts where the last one ended, so bytes that
    // came after a response show at the start of the next.
    std::string Exchange(const std::string& strRequest)
    {
        const size_t nStart = m_nTaken;
        if (!m_pTls->Send(strRequest))
            return "<send failed>";
        size_t nHeadEnd = std::string::npos;
        while ((nHeadEnd = m_pTls->Received().find("\r\n\r\n", nStart)) == std::string::npos &&
               m_pTls->ReadAtLeast(m_pTls->Received().size() + 1)) {
        }
        m_nTaken = nHeadEnd == std::string::npos ? m_pTls->Received().size() : nHeadEnd + 4;
        const std::string strHead = m_pTls->Received().substr(nStart, m_nTaken - nStart);
        const bool bBodyless = strRequest.starts_with("HEAD ") || HasStatus(strHead, 204) || HasStatus(strHead, 304);
        // After a 101 what follows is the other protocol's.
        if (nHeadEnd == std::string::npos || bBodyless || HasStatus(strHead, 101))
            return strHead;
        const std::string strLowered = Lowered(strHead);
        const size_t nLength = strLowered.find("\r\ncontent-length:");
        size_t nChunked = 0;
        if (HasField(strHead, "transfer-encoding: chunked")) {
            while (!Dechunked(std::string_view(m_pTls->Received()).substr(m_nTaken), nChunked) &&
                   m_pTls->ReadAtLeast(m_pTls->Received().size() + 1)) {
            }
            m_nTaken += nChunked;
        } else if (nLength != std::string::npos) {
            m_nTaken += std::stoul(strLowered.substr(nLength + 17));
            m_pTls->ReadAtLeast(m_nTaken);
        } else {
            m_nTaken = m_pTls->ReadToEnd().size();
        }
        m_nTaken = std::min(m_nTaken, m_pTls->Received().size());
        return m_pTls->Received().substr(nStart, m_nTaken - nStart);
    }

    CTlsClient& Tls() { return *m_pTls; }
    const std::string& Failure() const { return m_strFailure; }
    // Ends the connection, as a browser closing its tab does.
    void Close()
    {
        m_pTls.reset();
        m_socket.Reset();
    }

private:
    COwnedSocket m_socket;
    std::unique_ptr<CTlsClient> m_pTls;
    size_t m_nTaken = 0; // received bytes that Exchange has taken as responses
    std::string m_strConnectAnswer;
    std::string m_strFailure;
};

class HttpsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        std::string strError;
        ASSERT_TRUE(EnterTestNetwork(strError)) << strError;
        ASSERT_FALSE(m_pki.RootPath().empty());
    }

    // A proxy for current browsers that filters https with a local authority of its own. It trusts the
    // tests' root and, as on a machine where the user installed it for every program, its own
    // authority too. Null (with a test failure) when it cannot be started.
    CProxyUnderTest* StartProxy(const std::vector<std::string>& lstPassThrough = {},
                                TunnelLimits tunnelLimits = TunnelLimits())
    {
        LocalCaResult ca = LoadOrCreateCa(m_folder.Path() + "/ca/glimmerwhisk");
        if (!ca.pCa) {
            ADD_FAILURE() << ca.strError;
            return nullptr;
        }
        m_strLocalCaPath = ca.pCa->strCertPath;
        m_pLocalCa = ca.pCa.get();
        const std::string strTrust =
            m_folder.WriteFile("trust.pem", ReadWholeFile(m_pki.RootPath()) + ReadWholeFile(m_strLocalCaPath));
        ::setenv("SSL_CERT_FILE", strTrust.c_str(), 1);
        CPassThroughList passThrough;
        for (const std::string& strEntry : lstPassThrough)
            EXPECT_TRUE(passThrough.Add(strEntry)) << strEntry;
        std::string strError;
        m_spHttps = CHttpsInterception::Create(std::move(ca.pCa), std::move(passThrough), strError);
        if (!m_spHttps) {
            ADD_FAILURE() << "no interception: " << strError;
            return nullptr;
        }
        CProxyUnderTest& proxy = CProxyUnderTest::Start({}, CModePolicy(true), m_spHttps, tunnelLimits);
        if (proxy.Port() == 0) {
            ADD_FAILURE() << "no listener could be started";
            return nullptr;
        }
        return &proxy;
    }

    // nginx as TEST_ORIGIN_HOST presenting cert, serving PAGE as /page.html.
    bool StartOrigin(CTlsOrigin& origin, const TestCertificate& cert, bool bOldTlsOnly = false)
    {
        origin.AddFile("page.html", PAGE);
        const bool bStarted = origin.Start(TEST_NET_ADDRESS, cert, bOldTlsOnly);
        EXPECT_TRUE(bStarted) << origin.LastError();
        return bStarted;
    }

    // A browser connected through pProxy to HOST, its tunnel intercepted; null (with a test failure)
    // when any step failed.
    std::unique_ptr<CHttpsBrowser> OpenBrowser(CProxyUnderTest& proxy)
    {
        auto pBrowser = std::make_unique<CHttpsBrowser>();
        if (pBrowser->Open(proxy.Port(), HOST, HOST, m_strLocalCaPath))
            return pBrowser;
        ADD_FAILURE() << pBrowser->Failure();
        return nullptr;
    }

    CTestPki m_pki;
    CTempFolder m_folder{"glimmerwhisk-https"};
    std::string m_strLocalCaPath;
    const CLocalCa* m_pLocalCa = nullptr; // owned by the interception
    std::shared_ptr<CHttpsInterception> m_spHttps;
};

// A page under Text Only, and under a tag rule, reaches the browser blanked through the intercepted
// tunnel, whether the CONNECT names the host or its address; the browser accepted our leaf for that
// host, checked against the local authority alone; the log names the https URL.
TEST_F(HttpsTest, FilteredPageArrivesThroughTheInterceptedTunnel)
{
    CProxyUnderTest* pProxy = StartProxy();
    ASSERT_TRUE(pProxy);
    CTlsOrigin origin;
    ASSERT_TRUE(StartOrigin(origin, m_pki.Issue({HOST, TEST_NET_ADDRESS})));
    struct Case
    {
        const char* pszWhat;
        std::string strHost;
        std::string strServerName;
        BOOL bTextOnly;
        CStringList lstTags;
        std::string strLeafName;
        std::string strBody;
    };
    const Case CASES[] = {
        {"Text Only, by name", HOST, HOST, TRUE, {}, "DNS:" + HOST, Blanked("pic.gif")},
        {"tag rule, by address",
         TEST_NET_ADDRESS,
         "",
         FALSE,
         {"A HREF"},
         std::string("IP:") + TEST_NET_ADDRESS,
         Blanked("http://ads.example.test/")},
    };
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.pszWhat);
        pProxy->Reset();
        pProxy->Window().Settings().Apply(row.bTextOnly, row.lstTags, {});
        CHttpsBrowser browser;
        ASSERT_TRUE(browser.Open(pProxy->Port(), row.strHost, row.strServerName, m_strLocalCaPath))
            << browser.Failure();
        X509Ptr pLeaf = browser.Tls().PeerCertificate();
        ASSERT_TRUE(pLeaf);
        EXPECT_EQ(SubjectAltNames(pLeaf.get()), std::vector<std::string>{row.strLeafName});
        const std::string strAnswer =
            browser.Exchange("GET /page.html HTTP/1.1\r\nHost: " + row.strHost + "\r\nConnection: close\r\n\r\n");
        browser.Close();
        EXPECT_TRUE(HasStatus(strAnswer, 200)) << strAnswer;
        EXPECT_EQ(BodyOf(strAnswer), row.strBody);
        ASSERT_TRUE(pProxy->WaitForClientThreads());
        EXPECT_EQ(pProxy->Log(), std::vector<std::string>{"https://" + row.strHost + "/page.html"});
    }
    origin.Stop();
    EXPECT_EQ(origin.Requests(), (std::vector<std::string>{"GET /page.html 200", "GET /page.html 200"}));
}

// Every origin a browser would refuse: inside the tunnel, which the browser accepted, a 502 page that
// names the host and the reason and may not be kept; the origin is asked nothing.
TEST_F(HttpsTest, RefusedOriginGets502PageAndIsAskedNothing)
{
    CProxyUnderTest* pProxy = StartProxy();
    ASSERT_TRUE(pProxy);
    CLeafIssuer ownLeaves(*m_pLocalCa);
    X509Ptr pOwnLeaf = ownLeaves.IssueFor(HOST);
    ASSERT_TRUE(pOwnLeaf);
    struct Case
    {
        const char* pszWhat;
        TestCertificate cert;
        bool bOldTlsOnly;
        OriginRefusal refusal;
    };
    const Case CASES[] = {
        {"expired", m_pki.Issue({HOST}, LeafKind::Expired), false, OriginRefusal::Expired},
        {"not yet valid", m_pki.Issue({HOST}, LeafKind::NotYetValid), false, OriginRefusal::NotYetValid},
        {"another host", m_pki.Issue({"other.glimmerwhisk.test"}), false, OriginRefusal::OtherHost},
        {"the host in the common name only", m_pki.Issue({HOST}, LeafKind::CommonNameOnly), false,
         OriginRefusal::OtherHost},
        {"self-signed", m_pki.Issue({HOST}, LeafKind::SelfSigned), false, OriginRefusal::SelfSigned},
        {"unknown issuer", m_pki.Issue({HOST}, LeafKind::UnknownIssuer), false, OriginRefusal::UnknownIssuer},
        {"our own authority's leaf", m_pki.Save(pOwnLeaf.get(), ownLeaves.LeafKey()), false, OriginRefusal::LocalCa},
        {"TLS 1.0 only", m_pki.Issue({HOST}), true, OriginRefusal::OldTls},
    };
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.pszWhat);
        pProxy->Reset();
        CTlsOrigin origin;
        ASSERT_TRUE(StartOrigin(origin, row.cert, row.bOldTlsOnly));
        CHttpsBrowser browser;
        ASSERT_TRUE(browser.Open(pProxy->Port(), HOST, HOST, m_strLocalCaPath)) << browser.Failure();
        const std::string strAnswer =
            browser.Exchange("GET /page.html HTTP/1.1\r\nHost: " + HOST + "\r\nConnection: close\r\n\r\n");
        browser.Close();
        EXPECT_TRUE(HasStatus(strAnswer, 502)) << strAnswer;
        EXPECT_NE(Lowered(HeadOf(strAnswer)).find("\r\ncache-control: no-store\r\n"), std::string::npos) << strAnswer;
        EXPECT_NE(BodyOf(strAnswer).find(HOST), std::string::npos) << strAnswer;
        EXPECT_NE(BodyOf(strAnswer).find(OriginRefusalText(row.refusal)), std::string::npos)
            << "wanted \"" << OriginRefusalText(row.refusal) << "\" in " << strAnswer;
        ASSERT_TRUE(pProxy->WaitForClientThreads());
        origin.Stop();
        EXPECT_EQ(origin.Requests(), std::vector<std::string>{}) << origin.ErrorLog();
    }
}

// A tunnel to an IPv6 literal, in any spelling: our leaf names the address as an iPAddress, and the
// origin is held to its certificate's iPAddress names alone, as the address a browser would check,
// never to a DNS name.
TEST_F(HttpsTest, Ipv6LiteralIsNamedAndCheckedAsAnAddress)
{
    CProxyUnderTest* pProxy = StartProxy();
    ASSERT_TRUE(pProxy);
    struct Case
    {
        const char* pszWhat;
        std::vector<std::string> lstOriginNames;
        bool bServed;
    };
    const Case CASES[] = {
        {"the address", {"::1"}, true},
        {"the address among names", {HOST, "::1"}, true},
        {"another address", {"::2"}, false},
        {"names only", {HOST, "localhost"}, false},
    };
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.pszWhat);
        pProxy->Reset();
        CTlsOrigin origin;
        origin.AddFile("page.html", PAGE);
        ASSERT_TRUE(origin.Start("[::1]", m_pki.Issue(row.lstOriginNames))) << origin.LastError();
        CHttpsBrowser browser;
        ASSERT_TRUE(browser.Open(pProxy->Port(), "[0:0::0001]", "", m_strLocalCaPath)) << browser.Failure();
        X509Ptr pLeaf = browser.Tls().PeerCertificate();
        ASSERT_TRUE(pLeaf);
        EXPECT_EQ(SubjectAltNames(pLeaf.get()), std::vector<std::string>{"IP:::1"});
        const std::string strAnswer =
            browser.Exchange("GET /page.html HTTP/1.1\r\nHost: [::1]\r\nConnection: close\r\n\r\n");
        browser.Close();
        ASSERT_TRUE(pProxy->WaitForClientThreads());
        origin.Stop();
        if (row.bServed) {
            EXPECT_TRUE(HasStatus(strAnswer, 200)) << strAnswer;
            EXPECT_EQ(pProxy->Log(), std::vector<std::string>{"https://[::1]/page.html"});
        } else {
            EXPECT_TRUE(HasStatus(strAnswer, 502)) << strAnswer;
            EXPECT_NE(BodyOf(strAnswer).find(OriginRefusalText(OriginRefusal::OtherHost)), std::string::npos)
                << strAnswer;
            EXPECT_EQ(origin.Requests(), std::vector<std::string>{}) << origin.ErrorLog();
        }
    }
}

// A ClientHello that names another host than the CONNECT did is answered with the alert for a name the
// server does not know, and the origin is asked nothing.
TEST_F(HttpsTest, ServerNameOfAnotherHostIsRefused)
{
    CProxyUnderTest* pProxy = StartProxy();
    ASSERT_TRUE(pProxy);
    CTlsOrigin origin;
    ASSERT_TRUE(StartOrigin(origin, m_pki.Issue({HOST})));
    CHttpsBrowser browser;
    EXPECT_FALSE(browser.Open(pProxy->Port(), HOST, "other.glimmerwhisk.test", m_strLocalCaPath));
    EXPECT_NE(browser.Failure().find("unrecognized name"), std::string::npos) << browser.Failure();
    browser.Close();
    ASSERT_TRUE(pProxy->WaitForClientThreads());
    origin.Stop();
    EXPECT_EQ(origin.Requests(), std::vector<std::string>{});
}

// Inside a tunnel to an allowed host, a request may only be for that host: a Host field or an absolute
// URL naming another (a banished one among them) and a CONNECT are refused with 400 and never reach
// any origin. The same host with its port given is served.
TEST_F(HttpsTest, RequestForAnotherHostInsideTheTunnelIs400)
{
    CProxyUnderTest* pProxy = StartProxy();
    ASSERT_TRUE(pProxy);
    CTlsOrigin origin;
    ASSERT_TRUE(StartOrigin(origin, m_pki.Issue({HOST})));
    struct Case
    {
        const char* pszWhat;
        std::string strRequest;
        int nStatus;
    };
    const Case CASES[] = {
        {"Host names another host", "GET /page.html HTTP/1.1\r\nHost: other.glimmerwhisk.test\r\n", 400},
        {"absolute URL names a banished host",
         "GET https://ads.example.test/page.html HTTP/1.1\r\nHost: " + HOST + "\r\n", 400},
        {"absolute http URL names another host",
         "GET http://other.glimmerwhisk.test/page.html HTTP/1.1\r\nHost: " + HOST + "\r\n", 400},
        {"CONNECT inside", "CONNECT other.glimmerwhisk.test:443 HTTP/1.1\r\nHost: other.glimmerwhisk.test:443\r\n",
         400},
        // Heads the origin could read otherwise: malformed requests are refused inside as outside.
        {"CR inside the path", "GET /page.html\rX-A: 1 HTTP/1.1\r\nHost: " + HOST + "\r\n", 400},
        {"NUL inside the path", "GET /page.html\0 HTTP/1.1\r\nHost: "s + HOST + "\r\n", 400},
        {"blank before a colon", "GET /page.html HTTP/1.1\r\nHost: " + HOST + "\r\nTransfer-Encoding : chunked\r\n",
         400},
        {"Host with the port of the tunnel", "GET /page.html HTTP/1.1\r\nHost: " + HOST + ":443\r\n", 200},
    };
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.pszWhat);
        pProxy->Reset();
        pProxy->Window().Settings().Apply(FALSE, {}, {"ads."});
        CHttpsBrowser browser;
        ASSERT_TRUE(browser.Open(pProxy->Port(), HOST, HOST, m_strLocalCaPath)) << browser.Failure();
        const std::string strAnswer = browser.Exchange(row.strRequest + "Connection: close\r\n\r\n");
        browser.Close();
        EXPECT_TRUE(HasStatus(strAnswer, row.nStatus)) << strAnswer;
        ASSERT_TRUE(pProxy->WaitForClientThreads());
    }
    origin.Stop();
    EXPECT_EQ(origin.Requests(), std::vector<std::string>{"GET /page.html 200"});
}

// A pass-through host's tunnel is never opened: the browser sees the origin's own certificate, which
// it checks against the tests' root, and gets the page unfiltered even under Text Only.
TEST_F(HttpsTest, PassThroughHostShowsTheOriginsOwnCertificate)
{
    CProxyUnderTest* pProxy = StartProxy({"*.glimmerwhisk.test"});
    ASSERT_TRUE(pProxy);
    pProxy->Window().Settings().Apply(TRUE, {}, {});
    const TestCertificate cert = m_pki.Issue({HOST});
    CTlsOrigin origin;
    ASSERT_TRUE(StartOrigin(origin, cert));
    CHttpsBrowser browser;
    ASSERT_TRUE(browser.Open(pProxy->Port(), HOST, HOST, m_pki.RootPath())) << browser.Failure();
    X509Ptr pPeer = browser.Tls().PeerCertificate();
    X509Ptr pOrigin = ReadCertificateFile(cert.strCertPath);
    ASSERT_TRUE(pPeer && pOrigin);
    EXPECT_EQ(X509_cmp(pPeer.get(), pOrigin.get()), 0);
    const std::string strAnswer =
        browser.Exchange("GET /page.html HTTP/1.1\r\nHost: " + HOST + "\r\nConnection: close\r\n\r\n");
    browser.Close();
    EXPECT_TRUE(HasStatus(strAnswer, 200)) << strAnswer;
    EXPECT_EQ(BodyOf(strAnswer), PAGE);
    ASSERT_TRUE(pProxy->WaitForClientThreads());
    EXPECT_EQ(pProxy->Log(), std::vector<std::string>{"https://" + HOST});
    origin.Stop();
    EXPECT_EQ(origin.Requests(), std::vector<std::string>{"GET /page.html 200"});
}

// A WebSocket through an intercepted connection: the upgrade reaches the origin, its 101 with the
// matching accept value reaches the browser, and from then on bytes go both ways unchanged.
TEST_F(HttpsTest, WebSocketEchoesThroughTheInterceptedTunnel)
{
    CProxyUnderTest* pProxy = StartProxy();
    ASSERT_TRUE(pProxy);
    CWebSocketEchoOrigin origin(TEST_NET_ADDRESS, m_pki.Issue({HOST}));
    ASSERT_TRUE(origin.IsListening()) << origin.LastError();
    CHttpsBrowser browser;
    ASSERT_TRUE(browser.Open(pProxy->Port(), HOST, HOST, m_strLocalCaPath)) << browser.Failure();
    const std::string strKey = "AQIDBAUGBwgJCgsMDQ4PEA==";
    const std::string strUpgrade = browser.Exchange("GET /echo HTTP/1.1\r\nHost: " + HOST +
                                                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                                    "Sec-WebSocket-Key: " +
                                                    strKey + "\r\nSec-WebSocket-Version: 13\r\n\r\n");
    ASSERT_TRUE(HasStatus(strUpgrade, 101)) << strUpgrade;
    EXPECT_NE(HeadOf(strUpgrade).find("\r\nSec-WebSocket-Accept: " + WebSocketAccept(strKey) + "\r\n"),
              std::string::npos)
        << strUpgrade;
    const std::string strFrames("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58\0binary\xff", 18);
    const size_t nBefore = browser.Tls().Received().size();
    ASSERT_TRUE(browser.Tls().Send(strFrames));
    ASSERT_TRUE(browser.Tls().ReadAtLeast(nBefore + strFrames.size()));
    EXPECT_EQ(browser.Tls().Received().substr(nBefore), strFrames);
    browser.Close();
    ASSERT_TRUE(pProxy->WaitForClientThreads());
    EXPECT_EQ(origin.Accepted(), 1);
    ASSERT_EQ(origin.Heads().size(), 1u);
    EXPECT_NE(Lowered(origin.Heads().front()).find("\r\nupgrade: websocket\r\n"), std::string::npos)
        << origin.Heads().front();
    EXPECT_EQ(pProxy->Log(), std::vector<std::string>{"https://" + HOST + "/echo"});
}

// One intercepted browser connection carries the browser's requests one after another over one origin
// connection, however many: each goes on as HTTP/1.1 without asking to close, each answer reaches the
// browser whole and keeps its connection, and each is logged.
TEST_F(HttpsTest, KeptAliveRequestsShareOneOriginConnection)
{
    CProxyUnderTest* pProxy = StartProxy();
    ASSERT_TRUE(pProxy);
    for (const int nRequests : {2, 20}) {
        SCOPED_TRACE(std::to_string(nRequests) + " requests");
        pProxy->Reset();
        std::vector<ScriptedResponse> lstScript;
        for (int i = 0; i < nRequests; ++i)
            lstScript.push_back({{LengthAnswer("answer " + std::to_string(i))}});
        CScriptedTlsOrigin origin(TEST_NET_ADDRESS, m_pki.Issue({HOST}), lstScript);
        ASSERT_TRUE(origin.IsListening()) << origin.LastError();
        std::unique_ptr<CHttpsBrowser> pBrowser = OpenBrowser(*pProxy);
        ASSERT_TRUE(pBrowser);
        std::vector<std::string> lstLog;
        for (int i = 0; i < nRequests; ++i) {
            const std::string strPath = "/" + std::to_string(i) + ".txt";
            const std::string strAnswer = pBrowser->Exchange(Get(strPath));
            ASSERT_TRUE(HasStatus(strAnswer, 200)) << i << ": " << strAnswer;
            EXPECT_EQ(BodyOf(strAnswer), "answer " + std::to_string(i));
            EXPECT_FALSE(HasFieldNamed(strAnswer, "connection")) << strAnswer;
            lstLog.push_back("https://" + HOST + strPath);
        }
        EXPECT_EQ(origin.Accepted(), 1);
        const std::vector<std::string> lstRequests = origin.Requests();
        ASSERT_EQ(lstRequests.size(), static_cast<size_t>(nRequests));
        for (int i = 0; i < nRequests; ++i) {
            EXPECT_TRUE(lstRequests[i].starts_with("GET /" + std::to_string(i) + ".txt HTTP/1.1\r\n"))
                << lstRequests[i];
            EXPECT_FALSE(HasFieldNamed(lstRequests[i], "connection")) << lstRequests[i];
        }
        pBrowser->Close();
        ASSERT_TRUE(pProxy->WaitForClientThreads());
        EXPECT_EQ(pProxy->Log(), lstLog);
    }
}

// A page whose body the proxy must take apart to filter (chunked, gzip with a length, gzip in chunks)
// reaches the browser in chunks of the proxy's whose sizes are true, decoded, with the rule applied
// across chunk boundaries (with extensions and a trailer) and receive boundaries alike; the connection
// lives on for the next request, on the same origin connection.
TEST_F(HttpsTest, RebuiltBodyArrivesInTrueChunksAndKeepsTheConnection)
{
    CProxyUnderTest* pProxy = StartProxy();
    ASSERT_TRUE(pProxy);
    const std::string strAds = "http://ads.example.test/";
    // A chunk ends inside the href the rule blanks, a receive ends a few bytes later, and another one
    // inside the trailer.
    const size_t nChunkCut = PAGE.find(strAds) + std::string("http://ads.").size();
    const size_t nReceiveCut = PAGE.find(".test/");
    const size_t nLastCut = PAGE.find("</BODY>");
    const std::string strChunkedHead =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\nTrailer: X-Check\r\n\r\n";
    const std::string strFirst = strChunkedHead + Chunk(PAGE.substr(0, nChunkCut), ";name=value") +
                                 Chunk(PAGE.substr(nChunkCut, nLastCut - nChunkCut), ";flag;q=\"a;b\"");
    const size_t nFirstPiece = strFirst.size() - (nLastCut - nChunkCut) - 2 + (nReceiveCut - nChunkCut);
    const std::string strChunked = strFirst + Chunk(PAGE.substr(nLastCut)) + "0\r\nX-Check: done\r\n\r\n";
    const size_t nTrailerCut = strChunked.size() - 8;

    const std::string strGzip = Compress(PAGE, Wrapper::Gzip);
    const size_t nGzipCut = strGzip.size() / 2;
    const std::string strGzipHead = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n";
    struct Case
    {
        const char* pszWhat;
        std::vector<std::string> lstPieces;
    };
    const Case CASES[] = {
        {"chunked, with extensions and a trailer",
         {strChunked.substr(0, nFirstPiece), strChunked.substr(nFirstPiece, nTrailerCut - nFirstPiece),
          strChunked.substr(nTrailerCut)}},
        {"gzip with a length",
         {strGzipHead + "Content-Length: " + std::to_string(strGzip.size()) + "\r\n\r\n" + strGzip.substr(0, nGzipCut),
          strGzip.substr(nGzipCut)}},
        {"gzip in chunks",
         {strGzipHead + "Transfer-Encoding: chunked\r\n\r\n" + Chunk(strGzip.substr(0, nGzipCut), ";n=1"),
          Chunk(strGzip.substr(nGzipCut)) + "0\r\n\r\n"}},
    };
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.pszWhat);
        pProxy->Reset();
        pProxy->Window().Settings().Apply(FALSE, {"A HREF"}, {});
        CScriptedTlsOrigin origin(TEST_NET_ADDRESS, m_pki.Issue({HOST}), {{row.lstPieces}, {{LengthAnswer("next")}}});
        ASSERT_TRUE(origin.IsListening()) << origin.LastError();
        std::unique_ptr<CHttpsBrowser> pBrowser = OpenBrowser(*pProxy);
        ASSERT_TRUE(pBrowser);
        const std::string strAnswer = pBrowser->Exchange(Get("/page.html"));
        EXPECT_TRUE(HasStatus(strAnswer, 200)) << strAnswer;
        EXPECT_TRUE(HasField(strAnswer, "transfer-encoding: chunked")) << strAnswer;
        EXPECT_FALSE(HasFieldNamed(strAnswer, "content-length")) << strAnswer;
        EXPECT_FALSE(HasFieldNamed(strAnswer, "content-encoding")) << strAnswer;
        EXPECT_FALSE(HasFieldNamed(strAnswer, "connection")) << strAnswer;
        EXPECT_EQ(Dechunked(BodyOf(strAnswer)), Blanked(strAds)) << strAnswer;
        const std::string strNext = pBrowser->Exchange(Get("/next.txt"));
        EXPECT_TRUE(HasStatus(strNext, 200)) << strNext;
        EXPECT_EQ(BodyOf(strNext), "next");
        EXPECT_EQ(origin.Accepted(), 1);
        EXPECT_EQ(RequestLines(origin.Requests()),
                  (std::vector<std::string>{"GET /page.html HTTP/1.1", "GET /next.txt HTTP/1.1"}));
        pBrowser->Close();
        ASSERT_TRUE(pProxy->WaitForClientThreads());
    }
}

// An answer that ends only with its connection (neither a length nor chunks) ends the browser's too,
// right after its body, filtered, and the browser is told that the connection closes.
TEST_F(HttpsTest, CloseDelimitedAnswerEndsBothConnections)
{
    CProxyUnderTest* pProxy = StartProxy();
    ASSERT_TRUE(pProxy);
    pProxy->Window().Settings().Apply(FALSE, {"A HREF"}, {});
    CScriptedTlsOrigin origin(
        TEST_NET_ADDRESS, m_pki.Issue({HOST}),
        {{{"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" + PAGE}, true}, {{LengthAnswer("never asked")}}});
    ASSERT_TRUE(origin.IsListening()) << origin.LastError();
    std::unique_ptr<CHttpsBrowser> pBrowser = OpenBrowser(*pProxy);
    ASSERT_TRUE(pBrowser);
    const Clock::time_point start = Clock::now();
    const std::string strAnswer = pBrowser->Exchange(Get("/page.html"));
    EXPECT_LT(Clock::now() - start, TEST_WAIT) << "the browser's connection did not end";
    EXPECT_TRUE(HasStatus(strAnswer, 200)) << strAnswer;
    EXPECT_TRUE(HasField(strAnswer, "connection: close")) << strAnswer;
    EXPECT_EQ(BodyOf(strAnswer), Blanked("http://ads.example.test/"));
    // Ended by the proxy while the browser still holds its side.
    EXPECT_TRUE(pProxy->WaitForClientThreads());
    EXPECT_EQ(origin.Accepted(), 1);
    EXPECT_EQ(origin.Requests().size(), 1u);
}

// An answer whose lengths disagree gets the browser the 502 page, none of its bytes, and ends both
// connections: the origin's is not asked again.
TEST_F(HttpsTest, AnswerWithLengthsThatDisagreeIs502)
{
    CProxyUnderTest* pProxy = StartProxy();
    ASSERT_TRUE(pProxy);
    CScriptedTlsOrigin origin(TEST_NET_ADDRESS, m_pki.Issue({HOST}),
                              {{{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello"}},
                               {{LengthAnswer("never asked")}}});
    ASSERT_TRUE(origin.IsListening()) << origin.LastError();
    std::unique_ptr<CHttpsBrowser> pBrowser = OpenBrowser(*pProxy);
    ASSERT_TRUE(pBrowser);
    const std::string strAnswer = pBrowser->Exchange(Get("/page.html"));
    EXPECT_TRUE(HasStatus(strAnswer, 502)) << strAnswer;
    EXPECT_EQ(strAnswer.find("hello"), std::string::npos) << strAnswer;
    // Nothing follows the page: the connection ends after it.
    const size_t nReceived = pBrowser->Tls().Received().size();
    EXPECT_FALSE(pBrowser->Tls().ReadAtLeast(nReceived + 1));
    EXPECT_EQ(pBrowser->Tls().Received().size(), nReceived);
    EXPECT_TRUE(pProxy->WaitForClientThreads());
    EXPECT_EQ(origin.Accepted(), 1);
    EXPECT_EQ(origin.Requests().size(), 1u);
}

// Answers without a body, whatever their head says of a length (HEAD, 204, 304), end at their head: the
// next request on the connection is answered, on the same origin connection.
TEST_F(HttpsTest, BodylessAnswersLeaveTheConnectionReady)
{
    CProxyUnderTest* pProxy = StartProxy();
    ASSERT_TRUE(pProxy);
    struct Case
    {
        const char* pszWhat;
        std::string strRequest;
        std::string strAnswer;
        int nStatus;
    };
    const Case CASES[] = {
        {"HEAD with a length", "HEAD /page.html HTTP/1.1\r\nHost: " + HOST + "\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1234\r\n\r\n", 200},
        {"204", Get("/gone"), "HTTP/1.1 204 No Content\r\n\r\n", 204},
        {"304 with a length", "GET /page.html HTTP/1.1\r\nHost: " + HOST + "\r\nIf-None-Match: \"v1\"\r\n\r\n",
         "HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\nContent-Length: 1234\r\n\r\n", 304},
    };
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.pszWhat);
        pProxy->Reset();
        pProxy->Window().Settings().Apply(FALSE, {"A HREF"}, {});
        CScriptedTlsOrigin origin(TEST_NET_ADDRESS, m_pki.Issue({HOST}),
                                  {{{row.strAnswer}}, {{LengthAnswer(PAGE, "text/html")}}});
        ASSERT_TRUE(origin.IsListening()) << origin.LastError();
        std::unique_ptr<CHttpsBrowser> pBrowser = OpenBrowser(*pProxy);
        ASSERT_TRUE(pBrowser);
        const std::string strAnswer = pBrowser->Exchange(row.strRequest);
        EXPECT_TRUE(HasStatus(strAnswer, row.nStatus)) << strAnswer;
        EXPECT_FALSE(HasFieldNamed(strAnswer, "transfer-encoding")) << strAnswer;
        const std::string strNext = pBrowser->Exchange(Get("/page.html"));
        EXPECT_TRUE(HasStatus(strNext, 200)) << strNext;
        EXPECT_EQ(BodyOf(strNext), Blanked("http://ads.example.test/"));
        EXPECT_EQ(origin.Accepted(), 1);
        EXPECT_EQ(origin.Requests().size(), 2u);
        pBrowser->Close();
        ASSERT_TRUE(pProxy->WaitForClientThreads());
    }
}

// An origin that closed a kept-alive connection without saying so beforehand, found out before the
// next request goes or only once it went unanswered (or answered with bytes that do not begin as an
// answer): an idempotent request goes again, once, on a new connection and the browser gets its answer;
// a POST is never sent twice. Either way the browser's
// request is logged once.
TEST_F(HttpsTest, OriginThatClosedMeanwhileIsAskedOnANewConnection)
{
    CProxyUnderTest* pProxy = StartProxy();
    ASSERT_TRUE(pProxy);
    const ScriptedResponse first{{LengthAnswer("first")}};
    const ScriptedResponse second{{LengthAnswer("second")}};
    const ScriptedResponse closeUnanswered{{}, true};
    // Bytes that arrive after the connection was found quiet, but are no answer: the start of a body
    // that belonged to an earlier answer, say. They are never relayed.
    const ScriptedResponse noAnswer{{"late body bytes\r\n"}};
    const std::string strPost = "POST /second HTTP/1.1\r\nHost: " + HOST + "\r\nContent-Length: 3\r\n\r\na=1";
    struct Case
    {
        const char* pszWhat;
        std::vector<ScriptedResponse> lstScript;
        std::string strSecond;
        bool bAnswered;
        int nAccepted;
        std::vector<std::string> lstLines;
    };
    const Case CASES[] = {
        {"closed right after its answer",
         {{first.lstPieces, true}, second},
         Get("/second"),
         true,
         2,
         {"GET /first HTTP/1.1", "GET /second HTTP/1.1"}},
        {"closed when the next request came",
         {first, closeUnanswered, second},
         Get("/second"),
         true,
         2,
         {"GET /first HTTP/1.1", "GET /second HTTP/1.1", "GET /second HTTP/1.1"}},
        {"POST, closed when it came",
         {first, closeUnanswered, second},
         strPost,
         false,
         1,
         {"GET /first HTTP/1.1", "POST /second HTTP/1.1"}},
        {"answered with bytes that are no answer",
         {first, noAnswer, second},
         Get("/second"),
         true,
         2,
         {"GET /first HTTP/1.1", "GET /second HTTP/1.1", "GET /second HTTP/1.1"}},
        {"POST, answered with bytes that are no answer",
         {first, noAnswer, second},
         strPost,
         false,
         1,
         {"GET /first HTTP/1.1", "POST /second HTTP/1.1"}},
    };
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.pszWhat);
        pProxy->Reset();
        CScriptedTlsOrigin origin(TEST_NET_ADDRESS, m_pki.Issue({HOST}), row.lstScript);
        ASSERT_TRUE(origin.IsListening()) << origin.LastError();
        std::unique_ptr<CHttpsBrowser> pBrowser = OpenBrowser(*pProxy);
        ASSERT_TRUE(pBrowser);
        const std::string strFirst = pBrowser->Exchange(Get("/first"));
        EXPECT_EQ(BodyOf(strFirst), "first") << strFirst;
        const std::string strSecond = pBrowser->Exchange(row.strSecond);
        EXPECT_EQ(HasStatus(strSecond, 200), row.bAnswered) << strSecond;
        EXPECT_EQ(BodyOf(strSecond), row.bAnswered ? "second" : "") << strSecond;
        EXPECT_EQ(origin.Accepted(), row.nAccepted);
        EXPECT_EQ(RequestLines(origin.Requests()), row.lstLines);
        pBrowser->Close();
        ASSERT_TRUE(pProxy->WaitForClientThreads());
        EXPECT_EQ(pProxy->Log(),
                  (std::vector<std::string>{"https://" + HOST + "/first", "https://" + HOST + "/second"}));
    }
}

// A kept-alive connection lives through a pause shorter than the tunnel idle limit, and once it has
// idled past the limit it ends quietly: not a byte (an error page would be read as the answer to the
// browser's next request), and the thread that served it, with its origin connection, is gone.
TEST_F(HttpsTest, IdleKeptAliveConnectionEndsQuietly)
{
    TunnelLimits limits;
    limits.idle = 1s;
    CProxyUnderTest* pProxy = StartProxy({}, limits);
    ASSERT_TRUE(pProxy);
    CScriptedTlsOrigin origin(TEST_NET_ADDRESS, m_pki.Issue({HOST}),
                              {{{LengthAnswer("one")}}, {{LengthAnswer("two")}}});
    ASSERT_TRUE(origin.IsListening()) << origin.LastError();
    std::unique_ptr<CHttpsBrowser> pBrowser = OpenBrowser(*pProxy);
    ASSERT_TRUE(pBrowser);
    EXPECT_EQ(BodyOf(pBrowser->Exchange(Get("/one"))), "one");
    std::this_thread::sleep_for(limits.idle / 4);
    EXPECT_EQ(BodyOf(pBrowser->Exchange(Get("/two"))), "two");
    const size_t nBefore = pBrowser->Tls().Received().size();
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(pBrowser->Tls().ReadToEnd().size(), nBefore);
    const Clock::duration waited = Clock::now() - start;
    EXPECT_GE(waited, limits.idle / 2);
    EXPECT_LT(waited, TEST_WAIT) << "the connection did not end";
    EXPECT_TRUE(pProxy->WaitForClientThreads());
    EXPECT_EQ(origin.Accepted(), 1);
    EXPECT_EQ(origin.Requests().size(), 2u);
}

} // namespace

// Bytes a kept-alive origin sends after a complete answer, before it was asked again, answer nothing:
// an answer nobody asked for, the late body of a HEAD or 304 answer that had none. They never reach the
// browser as the answer to its next request, which goes to the origin on a new connection instead.
TEST_F(HttpsTest, BytesAnOriginSendsUnaskedAreNeverTakenForTheNextAnswer)
{
    CProxyUnderTest* pProxy = StartProxy();
    ASSERT_TRUE(pProxy);
    struct Case
    {
        const char* pszWhat;
        std::string strFirst;
        std::vector<std::string> lstFirstPieces; // the answer, then what comes unasked a moment later
        int nStatus;
        std::string strFirstBody;
    };
    const Case CASES[] = {
        {"an answer nobody asked for", Get("/first"), {LengthAnswer("first"), LengthAnswer("unasked")}, 200, "first"},
        {"the late body of a HEAD answer",
         "HEAD /first HTTP/1.1\r\nHost: " + HOST + "\r\n\r\n",
         {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 7\r\n\r\n", "unasked"},
         200,
         ""},
        {"the late body of a 304",
         "GET /first HTTP/1.1\r\nHost: " + HOST + "\r\nIf-None-Match: \"v1\"\r\n\r\n",
         {"HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\nContent-Length: 7\r\n\r\n", "unasked"},
         304,
         ""},
    };
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.pszWhat);
        pProxy->Reset();
        CScriptedTlsOrigin origin(TEST_NET_ADDRESS, m_pki.Issue({HOST}),
                                  {{row.lstFirstPieces}, {{LengthAnswer("second")}}});
        ASSERT_TRUE(origin.IsListening()) << origin.LastError();
        std::unique_ptr<CHttpsBrowser> pBrowser = OpenBrowser(*pProxy);
        ASSERT_TRUE(pBrowser);
        const std::string strFirst = pBrowser->Exchange(row.strFirst);
        EXPECT_TRUE(HasStatus(strFirst, row.nStatus)) << strFirst;
        EXPECT_EQ(BodyOf(strFirst), row.strFirstBody);
        // Long enough for the unasked bytes, sent a moment after the answer, to have arrived.
        std::this_thread::sleep_for(300ms);
        const std::string strSecond = pBrowser->Exchange(Get("/second"));
        EXPECT_TRUE(HasStatus(strSecond, 200)) << strSecond;
        EXPECT_EQ(BodyOf(strSecond), "second") << strSecond;
        EXPECT_EQ(strSecond.find("unasked"), std::string::npos) << strSecond;
        pBrowser->Close();
        ASSERT_TRUE(pProxy->WaitForClientThreads());
        EXPECT_EQ(origin.Accepted(), 2);
        EXPECT_EQ(origin.Requests().size(), 2u);
    }
}

// The browser's handshake has one deadline, its wait for the first byte included, however its bytes
// trickle in; and the origin is not connected to before the browser's first TLS byte, so a CONNECT that
// stays silent costs the origin nothing.
TEST_F(HttpsTest, BrowserHandshakeHasOneDeadlineAndTheOriginWaitsForItsFirstByte)
{
    CProxyUnderTest* pProxy = StartProxy();
    ASSERT_TRUE(pProxy);
    constexpr int DEADLINE_MS = 1000;
    // The first bytes of a TLS 1.2 ClientHello record, as a slow or hostile browser would send them.
    const std::string strHello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    struct Case
    {
        const char* pszWhat;
        size_t nTrickled; // bytes sent one at a time, 200 ms apart
        int nAccepted;    // origin connections once the proxy gave up
    };
    // Trickled for longer than the deadline: each byte would have restarted a limit per receive.
    const Case CASES[] = {{"silent", 0, 0}, {"trickled", strHello.size(), 1}};
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.pszWhat);
        pProxy->Reset();
        pProxy->SetRequestTimeout(DEADLINE_MS);
        CScriptedTlsOrigin origin(TEST_NET_ADDRESS, m_pki.Issue({HOST}), {});
        ASSERT_TRUE(origin.IsListening()) << origin.LastError();
        std::string strAnswer;
        COwnedSocket socket = OpenTunnel(
            pProxy->Port(), "CONNECT " + HOST + ":443 HTTP/1.1\r\nHost: " + HOST + ":443\r\n\r\n", strAnswer);
        ASSERT_EQ(strAnswer, ESTABLISHED);
        bool bEnded = false;
        size_t nSent = 0;
        const Clock::time_point giveUp = Clock::now() + TEST_WAIT;
        while (!bEnded && Clock::now() < giveUp) {
            if (nSent < row.nTrickled && SendAll(socket.Get(), &strHello[nSent++], 1) != 0)
                break;
            pollfd pfd{socket.Get(), POLLIN, 0};
            if (::poll(&pfd, 1, 200) > 0) {
                char c = 0;
                bEnded = RecvSome(socket.Get(), &c, 1) <= 0;
            }
        }
        EXPECT_TRUE(bEnded) << "the proxy did not end the handshake";
        EXPECT_TRUE(row.nTrickled == 0 || nSent < row.nTrickled) << "the handshake outlived its trickle";
        ASSERT_TRUE(pProxy->WaitForClientThreads());
        EXPECT_EQ(origin.Accepted(), row.nAccepted);
    }
}

// More browsers in their handshake at once than the limit: the one beyond it is told 503 before its
// tunnel opens, and once the others have gone a browser is served again.
TEST_F(HttpsTest, BrowsersBeyondTheHandshakeLimitGet503)
{
    CProxyUnderTest* pProxy = StartProxy();
    ASSERT_TRUE(pProxy);
    const std::string strConnect = "CONNECT " + HOST + ":443 HTTP/1.1\r\nHost: " + HOST + ":443\r\n\r\n";
    std::vector<COwnedSocket> lstSilent;
    for (int i = 0; i < MAX_BROWSER_HANDSHAKES; ++i) {
        std::string strAnswer;
        lstSilent.push_back(OpenTunnel(pProxy->Port(), strConnect, strAnswer));
        ASSERT_EQ(strAnswer, ESTABLISHED) << i;
    }
    std::string strAnswer;
    COwnedSocket beyond = OpenTunnel(pProxy->Port(), strConnect, strAnswer);
    EXPECT_TRUE(HasStatus(strAnswer, 503)) << strAnswer;
    lstSilent.clear();
    ASSERT_TRUE(pProxy->WaitForClientThreads());
    CScriptedTlsOrigin origin(TEST_NET_ADDRESS, m_pki.Issue({HOST}), {{{LengthAnswer("served")}}});
    ASSERT_TRUE(origin.IsListening()) << origin.LastError();
    std::unique_ptr<CHttpsBrowser> pBrowser = OpenBrowser(*pProxy);
    ASSERT_TRUE(pBrowser);
    EXPECT_EQ(BodyOf(pBrowser->Exchange(Get("/"))), "served");
}

// An origin that ends a body delimited only by its close without TLS's close_notify may have been cut
// by anyone on the way: the browser's connection is then reset, never ended in order, while the same
// body ended with close_notify ends the browser's connection in order.
TEST_F(HttpsTest, CloseDelimitedBodyWithoutCloseNotifyEndsTheBrowserWithAReset)
{
    CProxyUnderTest* pProxy = StartProxy();
    ASSERT_TRUE(pProxy);
    for (const bool bCloseNotify : {true, false}) {
        SCOPED_TRACE(bCloseNotify ? "with close_notify" : "TCP ended without it");
        pProxy->Reset();
        ScriptedResponse answer{{"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\npart of a page"}, true};
        answer.bNoCloseNotify = !bCloseNotify;
        CScriptedTlsOrigin origin(TEST_NET_ADDRESS, m_pki.Issue({HOST}), {answer});
        ASSERT_TRUE(origin.IsListening()) << origin.LastError();
        std::unique_ptr<CHttpsBrowser> pBrowser = OpenBrowser(*pProxy);
        ASSERT_TRUE(pBrowser);
        pBrowser->Exchange(Get("/page.txt"));
        const std::string strAnswer = pBrowser->Tls().ReadToEnd();
        EXPECT_EQ(BodyOf(strAnswer), "part of a page") << strAnswer;
        EXPECT_EQ(pBrowser->Tls().EndedInOrder(), bCloseNotify);
        // A close_notify of ours would go to a connection the proxy reset.
        if (bCloseNotify)
            pBrowser->Close();
        ASSERT_TRUE(pProxy->WaitForClientThreads());
    }
}
