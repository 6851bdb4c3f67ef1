// Filtering https (--filter-https) end to end: a browser's CONNECT to port 443 is answered by the proxy,
// which finishes TLS with the browser under a leaf of its local authority, opens TLS of its own to the
// origin and checks it as a browser would, then treats the requests inside like plain http ones. The
// origins are nginx (or the WebSocket echo origin) on TEST_NET_ADDRESS:443, inside the test network,
// where TEST_ORIGIN_HOST names them, with certificates of the tests' own authority, which the proxy
// trusts through SSL_CERT_FILE.
#include <gtest/gtest.h>

#include <cstdlib>
#include <openssl/x509.h>

#include "core/HttpsInterception.h"
#include "tests/support/BrowserHarness.h"
#include "tests/support/ProxyUnderTest.h"
#include "tests/support/TestPki.h"
#include "tests/support/TlsClient.h"
#include "tests/support/TlsOrigins.h"

namespace {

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
        if (m_pTls->Handshake(strServerName, strCaFile, strHost))
            return true;
        m_strFailure = "handshake: " + m_pTls->Failure();
        return false;
    }

    // Sends strRequest inside the tunnel and reads one response: its head, then the body its
    // Content-Length gives, or everything up to the end.
    std::string Exchange(const std::string& strRequest)
    {
        const size_t nStart = m_pTls->Received().size();
        if (!m_pTls->Send(strRequest))
            return "<send failed>";
        size_t nHeadEnd = std::string::npos;
        while ((nHeadEnd = m_pTls->Received().find("\r\n\r\n", nStart)) == std::string::npos &&
               m_pTls->ReadAtLeast(m_pTls->Received().size() + 1)) {
        }
        if (nHeadEnd == std::string::npos)
            return m_pTls->Received().substr(nStart);
        const std::string strHead = m_pTls->Received().substr(nStart, nHeadEnd + 4 - nStart);
        if (HasStatus(strHead, 101)) // what follows is the other protocol's
            return strHead;
        const std::string strLowered = Lowered(strHead);
        const size_t nLength = strLowered.find("\r\ncontent-length:");
        if (nLength == std::string::npos)
            m_pTls->ReadToEnd();
        else
            m_pTls->ReadAtLeast(nHeadEnd + 4 + std::stoul(strLowered.substr(nLength + 17)));
        return m_pTls->Received().substr(nStart);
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
    CProxyUnderTest* StartProxy(const std::vector<std::string>& lstPassThrough = {})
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
        CProxyUnderTest& proxy = CProxyUnderTest::Start({}, CModePolicy(true), m_spHttps);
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
        pProxy->Window().Apply("", row.bTextOnly, row.lstTags, {});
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
        {"Host with the port of the tunnel", "GET /page.html HTTP/1.1\r\nHost: " + HOST + ":443\r\n", 200},
    };
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.pszWhat);
        pProxy->Reset();
        pProxy->Window().Apply("", FALSE, {}, {"ads."});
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
    pProxy->Window().Apply("", TRUE, {}, {});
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

} // namespace
