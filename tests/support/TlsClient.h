#pragma once

// The browser's side of an https tunnel: the CONNECT sent on a raw socket, then TLS over the same socket
// with OpenSSL, checked against the authority the test names, as a browser that trusts it would.

#include <string>

#include "core/net/Socket.h"
#include "core/tls/LocalCa.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

// A TCP connection to strAddress (IPv4) at nPort, whose every receive waits TEST_WAIT at most; invalid
// when it cannot be made.
COwnedSocket ConnectTcp(const std::string& strAddress, unsigned short nPort);

// Connects to the proxy on 127.0.0.1:nProxyPort, sends strConnect and reads the proxy's answer up to
// its blank line and not a byte beyond, into strAnswer. The socket stays open whatever the answer
// (invalid when the proxy cannot be reached).
COwnedSocket OpenTunnel(unsigned short nProxyPort, const std::string& strConnect, std::string& strAnswer);

// TLS as the client over a connected socket, which the caller keeps and which must outlive it.
class CTlsClient
{
public:
    explicit CTlsClient(SOCKET s);
    ~CTlsClient();
    CTlsClient(const CTlsClient&) = delete;
    CTlsClient& operator=(const CTlsClient&) = delete;

    // strServerName goes in the ClientHello as the server's name (empty: none is sent). With strCaFile
    // the peer's chain must lead to a certificate in that PEM file, and with strHost (a name or an IP
    // literal) the peer's certificate must name it. False with Failure() telling why.
    bool Handshake(const std::string& strServerName, const std::string& strCaFile, const std::string& strHost);
    // OpenSSL's reasons, and the certificate check's when that is what failed.
    const std::string& Failure() const { return m_strFailure; }
    // The certificate check's result (X509_V_OK, X509_V_ERR_...) of the last handshake.
    long VerifyResult() const;
    // The certificate the peer presented; null before a handshake got that far.
    X509Ptr PeerCertificate() const;

    bool Send(const std::string& strBytes);
    // Reads until at least nBytes have been received in all, the peer ends, or TEST_WAIT passes.
    bool ReadAtLeast(size_t nBytes);
    // Reads until the peer ends (close_notify, the connection's end or reset) or TEST_WAIT passes;
    // returns everything received.
    std::string ReadToEnd();
    const std::string& Received() const { return m_strReceived; }
    // Once a read met the end: true when the peer ended with close_notify, false when TCP ended (or
    // was reset) without it.
    bool EndedInOrder() const { return m_bEndedInOrder; }

private:
    // One read into m_strReceived; false at the end or on time-out.
    bool ReadOnce();

    SOCKET m_s;
    SSL_CTX* m_pCtx = nullptr;
    SSL* m_pSsl = nullptr;
    std::string m_strFailure;
    std::string m_strReceived;
    bool m_bEnded = false;
    bool m_bEndedInOrder = false;
};
