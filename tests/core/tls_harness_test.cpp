// The https fixtures seen directly, without the proxy: each bad origin fails a client's check for the
// one fault it stands for and no other, the old-TLS origin really speaks TLS 1.0 to a client that still
// allows it, the WebSocket origin answers the upgrade correctly, and the scripted origin answers and
// closes where its script says. The proxy's tests judge the proxy by these origins, so a fixture that
// failed for the wrong reason would make them pass for nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "tests/support/ProxyUnderTest.h"
#include "tests/support/TestPki.h"
#include "tests/support/TlsClient.h"
#include "tests/support/TlsOrigins.h"

namespace {

const std::string PAGE = "<html><body>origin page</body></html>";

// A leaf of each kind, presented by nginx and checked by a client that trusts the root and asks for
// the origin's address: the check's verdict is the kind's, and only the good one is served a request.
TEST(TlsHarnessTest, EachLeafFailsTheCheckForItsOwnFault)
{
    CTestPki pki;
    ASSERT_FALSE(pki.RootPath().empty());
    const std::string strAddress = FreeAddressAt443();
    ASSERT_FALSE(strAddress.empty()) << "port 443 cannot be had on any 127.0.5.x";
    struct Case
    {
        const char* pszWhat;
        std::vector<std::string> lstNames;
        LeafKind kind;
        long nVerdict;
    };
    const Case CASES[] = {
        {"good", {"origin.glimmerwhisk.test", strAddress}, LeafKind::Good, X509_V_OK},
        {"expired", {strAddress}, LeafKind::Expired, X509_V_ERR_CERT_HAS_EXPIRED},
        {"not yet valid", {strAddress}, LeafKind::NotYetValid, X509_V_ERR_CERT_NOT_YET_VALID},
        {"another host", {"other.glimmerwhisk.test", "127.0.6.1"}, LeafKind::Good, X509_V_ERR_IP_ADDRESS_MISMATCH},
        {"self-signed", {strAddress}, LeafKind::SelfSigned, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
        {"unknown issuer", {strAddress}, LeafKind::UnknownIssuer, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
    };
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.pszWhat);
        const TestCertificate cert = pki.Issue(row.lstNames, row.kind);
        CTlsOrigin origin;
        origin.AddFile("page.html", PAGE);
        ASSERT_TRUE(origin.Start(strAddress, cert)) << origin.LastError();
        COwnedSocket socket = ConnectTcp(strAddress, 443);
        ASSERT_TRUE(socket.IsValid());
        CTlsClient client(socket.Get());
        const bool bShaken = client.Handshake("", pki.RootPath(), strAddress);
        EXPECT_EQ(client.VerifyResult(), row.nVerdict)
            << X509_verify_cert_error_string(client.VerifyResult()) << "; " << client.Failure();
        if (row.nVerdict != X509_V_OK) {
            EXPECT_FALSE(bShaken);
            socket.Reset();
            origin.Stop();
            EXPECT_EQ(origin.Requests(), std::vector<std::string>{}) << origin.ErrorLog();
            continue;
        }
        ASSERT_TRUE(bShaken) << client.Failure();
        X509Ptr pPeer = client.PeerCertificate();
        ASSERT_TRUE(pPeer);
        EXPECT_EQ(SubjectAltNames(pPeer.get()),
                  (std::vector<std::string>{"DNS:origin.glimmerwhisk.test", "IP:" + strAddress}));
        ASSERT_TRUE(client.Send("GET /page.html HTTP/1.0\r\nHost: " + strAddress + "\r\n\r\n"));
        const std::string strAnswer = client.ReadToEnd();
        EXPECT_TRUE(strAnswer.starts_with("HTTP/1.1 200 OK\r\n")) << strAnswer;
        EXPECT_TRUE(strAnswer.ends_with("\r\n\r\n" + PAGE)) << strAnswer;
        origin.Stop();
        EXPECT_EQ(origin.Requests(), std::vector<std::string>{"GET /page.html 200"});
    }
}

// The old server breaks off a handshake that asks for today's TLS, yet serves a client that allows
// TLS 1.0 at security level 0: what the proxy will refuse is the protocol, not a broken server.
TEST(TlsHarnessTest, OldTlsOriginServesTls10Only)
{
    CTestPki pki;
    const std::string strAddress = FreeAddressAt443();
    ASSERT_FALSE(strAddress.empty()) << "port 443 cannot be had on any 127.0.5.x";
    CTlsOrigin origin;
    origin.AddFile("page.html", PAGE);
    ASSERT_TRUE(origin.Start(strAddress, pki.Issue({strAddress}), true)) << origin.LastError();

    COwnedSocket socket = ConnectTcp(strAddress, 443);
    ASSERT_TRUE(socket.IsValid());
    CTlsClient client(socket.Get());
    EXPECT_FALSE(client.Handshake("", pki.RootPath(), strAddress));
    EXPECT_EQ(client.VerifyResult(), X509_V_OK) << "the certificate is good; only the protocol is old";

    const CommandResult old = RunCommand({"curl", "-q", "-sS", "--max-time", "15", "--cacert", pki.RootPath(),
                                          "--tlsv1.0", "--tls-max", "1.0", "--ciphers", "DEFAULT:@SECLEVEL=0", "-w",
                                          "%{ssl_verify_result}", "https://" + strAddress + "/page.html"},
                                         std::chrono::seconds(20));
    EXPECT_EQ(old.nExitCode, 0) << old.strErr;
    EXPECT_EQ(old.strOut, PAGE + "0");
    origin.Stop();
    EXPECT_EQ(origin.Requests(), std::vector<std::string>{"GET /page.html 200"});
}

// RFC 6455's own example, then the echo origin: 101 with the matching accept, the bytes that came with
// the head and after it sent back in order; a request that is no upgrade gets 400.
TEST(TlsHarnessTest, WebSocketOriginUpgradesAndEchoes)
{
    EXPECT_EQ(WebSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");

    CTestPki pki;
    const std::string strAddress = FreeAddressAt443();
    ASSERT_FALSE(strAddress.empty()) << "port 443 cannot be had on any 127.0.5.x";
    CWebSocketEchoOrigin origin(strAddress, pki.Issue({strAddress}));
    ASSERT_TRUE(origin.IsListening()) << origin.LastError();

    const std::string strKey = "AQIDBAUGBwgJCgsMDQ4PEA==";
    const std::string strHead = "GET /echo HTTP/1.1\r\nHost: " + strAddress +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + strKey +
                                "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    const std::string strExpectedHead = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                                        "Upgrade\r\nSec-WebSocket-Accept: " +
                                        WebSocketAccept(strKey) + "\r\n\r\n";
    {
        COwnedSocket socket = ConnectTcp(strAddress, 443);
        CTlsClient client(socket.Get());
        ASSERT_TRUE(client.Handshake(strAddress, pki.RootPath(), strAddress)) << client.Failure();
        ASSERT_TRUE(client.Send(strHead + "first"));
        ASSERT_TRUE(client.ReadAtLeast(strExpectedHead.size() + 5));
        ASSERT_TRUE(client.Send(std::string("\0second\xff", 8)));
        ASSERT_TRUE(client.ReadAtLeast(strExpectedHead.size() + 13));
        EXPECT_EQ(client.Received(), strExpectedHead + "first" + std::string("\0second\xff", 8));
    }
    {
        COwnedSocket socket = ConnectTcp(strAddress, 443);
        CTlsClient client(socket.Get());
        ASSERT_TRUE(client.Handshake(strAddress, pki.RootPath(), strAddress)) << client.Failure();
        ASSERT_TRUE(client.Send("GET /echo HTTP/1.1\r\nHost: " + strAddress + "\r\n\r\n"));
        EXPECT_TRUE(client.ReadToEnd().starts_with("HTTP/1.1 400 ")) << client.Received();
    }
    EXPECT_EQ(origin.Accepted(), 2);
    EXPECT_EQ(origin.Heads(),
              (std::vector<std::string>{strHead, "GET /echo HTTP/1.1\r\nHost: " + strAddress + "\r\n\r\n"}));
}

// The scripted origin answers each request, a body read by its length, with the next response of its
// script on whichever connection it came: the connection lives on between answers and ends where the
// script says, and once the script is used up a request ends its connection unanswered.
TEST(TlsHarnessTest, ScriptedOriginAnswersFromItsScript)
{
    CTestPki pki;
    const std::string strAddress = FreeAddressAt443();
    ASSERT_FALSE(strAddress.empty()) << "port 443 cannot be had on any 127.0.5.x";
    const std::string ONE = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none";
    const std::string TWO = "HTTP/1.1 200 OK\r\n\r\ntwo";
    const std::string THREE = "HTTP/1.1 204 No Content\r\n\r\n";
    CScriptedTlsOrigin origin(strAddress, pki.Issue({strAddress}),
                              {{{ONE}}, {{TWO.substr(0, 9), TWO.substr(9)}, true}, {{THREE}}});
    ASSERT_TRUE(origin.IsListening()) << origin.LastError();
    const std::string strPost = "POST /a HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody";
    const std::string strGet = "GET /b HTTP/1.1\r\n\r\n";
    {
        COwnedSocket socket = ConnectTcp(strAddress, 443);
        CTlsClient client(socket.Get());
        ASSERT_TRUE(client.Handshake(strAddress, pki.RootPath(), strAddress)) << client.Failure();
        ASSERT_TRUE(client.Send(strPost));
        ASSERT_TRUE(client.ReadAtLeast(ONE.size()));
        EXPECT_EQ(client.Received(), ONE);
        ASSERT_TRUE(client.Send(strGet));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.ReadToEnd(), ONE + TWO);
        EXPECT_LT(std::chrono::steady_clock::now() - start, TEST_WAIT) << "the connection did not end";
    }
    {
        COwnedSocket socket = ConnectTcp(strAddress, 443);
        CTlsClient client(socket.Get());
        ASSERT_TRUE(client.Handshake(strAddress, pki.RootPath(), strAddress)) << client.Failure();
        ASSERT_TRUE(client.Send(strGet + strGet));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.ReadToEnd(), THREE);
        EXPECT_LT(std::chrono::steady_clock::now() - start, TEST_WAIT) << "the connection did not end";
    }
    EXPECT_EQ(origin.Accepted(), 2);
    EXPECT_EQ(origin.Requests(), (std::vector<std::string>{strPost, strGet, strGet, strGet}));
}

} // namespace
