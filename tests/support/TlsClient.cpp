/*
 * Test-side client pieces for talking to the proxy: plain TCP connections with a receive timeout,
 * a CONNECT exchange that stops exactly at the end of the answer head, and a TLS client over an
 * already connected socket. Handshake must come first; it builds the context and session that
 * Send, the reads, VerifyResult and PeerCertificate use. Reads gather everything into
 * m_strReceived until a deadline of TEST_WAIT, a receive timeout or the end of the connection.
 */
#include "tests/support/TlsClient.h"

#include <cerrno>

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "tests/support/ProxyUnderTest.h"
#include "tests/support/TestPki.h"

namespace {

using Clock = std::chrono::steady_clock;

// Caps the CONNECT answer head, so a proxy that never sends the blank line cannot make the read
// run on without end.
constexpr size_t MAX_ANSWER_HEAD = 16 * 1024;

int WaitMilliseconds()
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(TEST_WAIT).count());
}

// Every error OpenSSL has queued on this thread, oldest first; the queue is emptied.
std::string QueuedErrors()
{
    std::string strErrors;
    while (unsigned long nError = ERR_get_error()) {
        char szText[256];
        ERR_error_string_n(nError, szText, sizeof szText);
        strErrors += (strErrors.empty() ? "" : "; ") + std::string(szText);
    }
    return strErrors;
}

} // namespace

COwnedSocket ConnectTcp(const std::string& strAddress, unsigned short nPort)
{
    sockaddr_in addr = MakeSocketAddress(0, htons(nPort));
    SOCKET s = INVALID_SOCKET;
    // Only IPv4 text is accepted. A bad address or a failed connect gives an invalid socket.
    if (inet_pton(AF_INET, strAddress.c_str(), &addr.sin_addr) != 1 || ConnectSocket(addr, s) != 0) {
        closesocket(s);
        return COwnedSocket();
    }
    // With the timeout set, a read from a silent peer fails instead of blocking the test.
    SetReceiveTimeout(s, WaitMilliseconds());
    return COwnedSocket(s);
}

COwnedSocket OpenTunnel(unsigned short nProxyPort, const std::string& strConnect, std::string& strAnswer)
{
    strAnswer.clear();
    COwnedSocket socket = ConnectTcp("127.0.0.1", nProxyPort);
    // The socket is returned even when sending failed; strAnswer then stays empty, which tells the
    // caller.
    if (!socket.IsValid() || SendAll(socket.Get(), strConnect.data(), static_cast<int>(strConnect.size())) != 0)
        return socket;
    // A byte at a time: whatever follows the blank line belongs to the TLS that comes next.
    char c;
    while (!strAnswer.ends_with("\r\n\r\n") && strAnswer.size() < MAX_ANSWER_HEAD && RecvSome(socket.Get(), &c, 1) == 1)
        strAnswer += c;
    return socket;
}

CTlsClient::CTlsClient(SOCKET s) : m_s(s) {}

CTlsClient::~CTlsClient()
{
    SSL_free(m_pSsl);
    SSL_CTX_free(m_pCtx);
}

bool CTlsClient::Handshake(const std::string& strServerName, const std::string& strCaFile, const std::string& strHost)
{
    ERR_clear_error();
    SetReceiveTimeout(m_s, WaitMilliseconds());
    m_pCtx = SSL_CTX_new(TLS_client_method());
    // Without a CA file nothing is verified, so the handshake succeeds with any certificate while
    // VerifyResult still reports what verification found.
    if (m_pCtx && !strCaFile.empty()) {
        SSL_CTX_set_verify(m_pCtx, SSL_VERIFY_PEER, nullptr);
        if (SSL_CTX_load_verify_locations(m_pCtx, strCaFile.c_str(), nullptr) != 1) {
            m_strFailure = "cannot load " + strCaFile + ": " + QueuedErrors();
            return false;
        }
    }
    m_pSsl = m_pCtx ? SSL_new(m_pCtx) : nullptr;
    bool bReady = m_pSsl && SSL_set_fd(m_pSsl, m_s) == 1 &&
                  (strServerName.empty() || SSL_set_tlsext_host_name(m_pSsl, strServerName.c_str()) == 1);
    if (bReady && !strHost.empty())
        bReady = IsIpLiteral(strHost) ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_pSsl), strHost.c_str()) == 1
                                      : SSL_set1_host(m_pSsl, strHost.c_str()) == 1;
    if (!bReady) {
        m_strFailure = "cannot set up TLS: " + QueuedErrors();
        return false;
    }
    if (SSL_connect(m_pSsl) == 1)
        return true;
    m_strFailure = QueuedErrors();
    if (VerifyResult() != X509_V_OK)
        m_strFailure += std::string(" (") + X509_verify_cert_error_string(VerifyResult()) + ")";
    // A peer that closes during the handshake can leave no queued error, hence the fallback text.
    if (m_strFailure.empty())
        m_strFailure = "the connection ended during the handshake";
    return false;
}

long CTlsClient::VerifyResult() const
{
    return m_pSsl ? SSL_get_verify_result(m_pSsl) : X509_V_OK;
}

X509Ptr CTlsClient::PeerCertificate() const
{
    // SSL_get1_peer_certificate takes a reference of its own, which the X509Ptr then releases.
    return X509Ptr(m_pSsl ? SSL_get1_peer_certificate(m_pSsl) : nullptr);
}

bool CTlsClient::Send(const std::string& strBytes)
{
    ERR_clear_error();
    return m_pSsl && (strBytes.empty() || SSL_write(m_pSsl, strBytes.data(), static_cast<int>(strBytes.size())) > 0);
}

bool CTlsClient::ReadOnce()
{
    // After the end a read learns nothing more, and OpenSSL may answer a broken connection with an alert.
    if (!m_pSsl || m_bEnded)
        return false;
    ERR_clear_error();
    char buf[16384];
    const int n = SSL_read(m_pSsl, buf, sizeof buf);
    if (n <= 0) {
        const int nError = SSL_get_error(m_pSsl, n);
        const bool bTimedOut =
            nError == SSL_ERROR_WANT_READ || (nError == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK));
        if (bTimedOut)
            return false;
        // ZERO_RETURN means the peer sent close_notify; any other error counts as an abrupt end.
        m_bEndedInOrder = nError == SSL_ERROR_ZERO_RETURN;
        m_bEnded = true;
        return false;
    }
    m_strReceived.append(buf, static_cast<size_t>(n));
    return true;
}

bool CTlsClient::ReadAtLeast(size_t nBytes)
{
    const Clock::time_point deadline = Clock::now() + TEST_WAIT;
    // Stops at enough bytes, at the deadline, or when a read times out or the connection ends.
    while (m_strReceived.size() < nBytes && Clock::now() < deadline && ReadOnce()) {
    }
    return m_strReceived.size() >= nBytes;
}

std::string CTlsClient::ReadToEnd()
{
    const Clock::time_point deadline = Clock::now() + TEST_WAIT;
    while (Clock::now() < deadline && ReadOnce()) {
    }
    // Holds everything received so far, including bytes from earlier reads.
    return m_strReceived;
}
