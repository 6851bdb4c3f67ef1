// The two TLS setups of https filtering.
//
// Towards origins the program is the browser, and must be no easier to fool than the browser would be
// without it: the system's trust store (OpenSSL's default paths, which SSL_CERT_FILE and SSL_CERT_DIR
// override), the host name checked (an IP literal against the certificate's iPAddress), TLS 1.2 or newer
// with ECDHE and AEAD ciphers at security level 2, no renegotiation. A chain through this program's own
// authority is refused even when the system trusts it: that authority speaks for every host, so a
// leaf of ours coming back from the network is a loop or a forgery, never an origin. No session is
// kept for resumption, so none can ever be resumed for a host other than the one it was verified for.
//
// Towards browsers the program is the server: TLS 1.3, or 1.2 with the same ciphers where the browser
// offers no more, ALPN http/1.1 only (the relay speaks HTTP/1.1), the leaf for the CONNECT's host, and
// a ClientHello whose server name is another host is refused: the leaf it would get is not for the name
// it asked, and a request inside for that name would be one the banish check never saw. No session
// tickets and no session cache: a resumed session skips the certificate, and with it the host check.
#include "core/tls/HttpsInterception.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "core/base/AsciiText.h"
#include "core/net/HostName.h"
#include "core/tls/TlsStream.h"

namespace {

// TLS 1.2 suites with forward secrecy and authenticated encryption; TLS 1.3 has only such suites.
constexpr const char* TLS12_CIPHERS = "ECDHE+AESGCM:ECDHE+CHACHA20";
constexpr int SECURITY_LEVEL = 2;
constexpr unsigned char ALPN_HTTP11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// The CONNECT's host, which the browser-side callback compares the server name with.
int g_nExpectedHostIndex = -1;

int CheckServerName(SSL* pSsl, int* pAlert, void*)
{
    const char* pszName = SSL_get_servername(pSsl, TLSEXT_NAMETYPE_host_name);
    if (pszName == nullptr)
        return SSL_TLSEXT_ERR_OK; // IP literals come without one
    // A server name is a name, never an address (RFC 6066, 3).
    const auto* pExpected = static_cast<const CHostName*>(SSL_get_ex_data(pSsl, g_nExpectedHostIndex));
    const std::optional<CHostName> name = CHostName::Parse(pszName, HostSyntax::Plain);
    if (pExpected != nullptr && name && name->Kind() == HostKind::Name && name->IsSameHost(*pExpected))
        return SSL_TLSEXT_ERR_OK;
    *pAlert = SSL_AD_UNRECOGNIZED_NAME;
    return SSL_TLSEXT_ERR_ALERT_FATAL;
}

int SelectHttp11(SSL*, const unsigned char** ppOut, unsigned char* pOutLen, const unsigned char* pIn, unsigned nIn,
                 void*)
{
    unsigned char* pSelected = nullptr;
    if (SSL_select_next_proto(&pSelected, pOutLen, ALPN_HTTP11, sizeof ALPN_HTTP11, pIn, nIn) != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_ALERT_FATAL; // a browser that will speak only h2 or h3 cannot be served
    *ppOut = pSelected;
    return SSL_TLSEXT_ERR_OK;
}

bool Restrict(SSL_CTX* pCtx)
{
    SSL_CTX_set_security_level(pCtx, SECURITY_LEVEL);
    SSL_CTX_set_options(pCtx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_session_cache_mode(pCtx, SSL_SESS_CACHE_OFF);
    return SSL_CTX_set_min_proto_version(pCtx, TLS1_2_VERSION) == 1 &&
           SSL_CTX_set_cipher_list(pCtx, TLS12_CIPHERS) == 1;
}

OriginRefusal FromVerifyResult(long nResult)
{
    switch (nResult) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return OriginRefusal::Expired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return OriginRefusal::NotYetValid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return OriginRefusal::OtherHost;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return OriginRefusal::SelfSigned;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return OriginRefusal::UnknownIssuer;
    default:
        return OriginRefusal::Untrusted;
    }
}

// A handshake that failed with the certificate unjudged: an origin stuck below TLS 1.2 or without an
// allowed cipher answers with a version or handshake-failure alert, or an old ServerHello.
OriginRefusal FromHandshakeError(unsigned long nError)
{
    switch (ERR_GET_REASON(nError)) {
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
    case SSL_R_NO_CIPHERS_AVAILABLE:
    case SSL_R_TLSV1_ALERT_INSUFFICIENT_SECURITY:
        return OriginRefusal::OldTls;
    default:
        return OriginRefusal::Handshake;
    }
}

std::string ErrorText(unsigned long nError)
{
    if (nError == 0)
        return "the connection ended during the handshake";
    char szText[256];
    ERR_error_string_n(nError, szText, sizeof szText);
    return szText;
}

// A name whose key is a dotted quad ("127.0.0.3.") is still an address to a certificate.
bool IsIpv4Literal(const std::string& strHost)
{
    in_addr address{};
    return inet_pton(AF_INET, strHost.c_str(), &address) == 1;
}

} // namespace

std::string_view OriginRefusalText(OriginRefusal refusal)
{
    switch (refusal) {
    case OriginRefusal::None:
        return "no fault";
    case OriginRefusal::Expired:
        return "its certificate has expired";
    case OriginRefusal::NotYetValid:
        return "its certificate is not valid yet";
    case OriginRefusal::OtherHost:
        return "its certificate is for another host";
    case OriginRefusal::SelfSigned:
        return "its certificate is self-signed";
    case OriginRefusal::UnknownIssuer:
        return "its certificate comes from an unknown issuer";
    case OriginRefusal::LocalCa:
        return "its certificate was issued by this program's own authority";
    case OriginRefusal::OldTls:
        return "it offers only TLS older than 1.2 or ciphers that are no longer safe";
    case OriginRefusal::Untrusted:
        return "its certificate is not trusted";
    case OriginRefusal::Handshake:
        return "the secure connection could not be set up";
    case OriginRefusal::Unreachable:
        return "it cannot be reached";
    }
    return "unknown";
}

CHttpsInterception::CHttpsInterception(std::unique_ptr<CLocalCa> pCa, CPassThroughList passThrough)
    : m_pCa(std::move(pCa)), m_leaves(*m_pCa),
      m_spPassThrough(std::make_shared<const CPassThroughList>(std::move(passThrough)))
{}

CHttpsInterception::~CHttpsInterception()
{
    SSL_CTX_free(m_pBrowserSide);
    SSL_CTX_free(m_pOriginSide);
}

std::shared_ptr<const CPassThroughList> CHttpsInterception::PassThrough() const
{
    std::lock_guard<std::mutex> lock(m_passThroughMutex);
    return m_spPassThrough;
}

void CHttpsInterception::ReplacePassThrough(CPassThroughList passThrough)
{
    auto spNew = std::make_shared<const CPassThroughList>(std::move(passThrough));
    std::lock_guard<std::mutex> lock(m_passThroughMutex);
    m_spPassThrough.swap(spNew);
}

std::shared_ptr<CHttpsInterception> CHttpsInterception::Create(std::unique_ptr<CLocalCa> pCa,
                                                               CPassThroughList passThrough, std::string& strError)
{
    if (!pCa || !pCa->pCert || !pCa->pKey) {
        strError = "no local certificate authority";
        return nullptr;
    }
    static const int s_nIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    g_nExpectedHostIndex = s_nIndex;

    std::shared_ptr<CHttpsInterception> spHttps(new CHttpsInterception(std::move(pCa), std::move(passThrough)));
    if (spHttps->m_leaves.LeafKey() == nullptr) {
        strError = "cannot make the key for the certificates of intercepted hosts";
        return nullptr;
    }

    SSL_CTX* pBrowserSide = SSL_CTX_new(TLS_server_method());
    spHttps->m_pBrowserSide = pBrowserSide;
    if (pBrowserSide == nullptr || !Restrict(pBrowserSide)) {
        strError = "cannot set up TLS towards browsers: " + ErrorText(ERR_get_error());
        return nullptr;
    }
    SSL_CTX_set_options(pBrowserSide, SSL_OP_NO_TICKET | SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_num_tickets(pBrowserSide, 0);
    SSL_CTX_set_tlsext_servername_callback(pBrowserSide, CheckServerName);
    SSL_CTX_set_alpn_select_cb(pBrowserSide, SelectHttp11, nullptr);

    SSL_CTX* pOriginSide = SSL_CTX_new(TLS_client_method());
    spHttps->m_pOriginSide = pOriginSide;
    if (pOriginSide == nullptr || !Restrict(pOriginSide) || SSL_CTX_set_default_verify_paths(pOriginSide) != 1 ||
        SSL_CTX_set_alpn_protos(pOriginSide, ALPN_HTTP11, sizeof ALPN_HTTP11) != 0) {
        strError = "cannot set up TLS towards servers: " + ErrorText(ERR_get_error());
        return nullptr;
    }
    SSL_CTX_set_verify(pOriginSide, SSL_VERIFY_PEER, nullptr);
    return spHttps;
}

CHttpsInterception::CHandshakeSlot CHttpsInterception::TakeHandshakeSlot()
{
    if (m_nHandshakes.fetch_add(1) < MAX_BROWSER_HANDSHAKES)
        return CHandshakeSlot(&m_nHandshakes);
    m_nHandshakes.fetch_sub(1);
    return CHandshakeSlot(nullptr);
}

std::unique_ptr<CByteStream> CHttpsInterception::AcceptBrowser(CByteStream& transport, const CHostName& host,
                                                               std::string_view prefix,
                                                               std::chrono::steady_clock::time_point deadline,
                                                               std::string& strReason)
{
    ERR_clear_error();
    X509Ptr pLeaf = m_leaves.IssueFor(host.Text());
    if (!pLeaf) {
        strReason = "no certificate can be made for this host";
        return nullptr;
    }
    SSL* pSsl = SSL_new(m_pBrowserSide);
    if (pSsl == nullptr) {
        strReason = ErrorText(ERR_get_error());
        return nullptr;
    }
    auto spStream = std::make_unique<CTlsStream>(pSsl, transport, prefix);
    SSL_set_accept_state(pSsl);
    if (SSL_set_ex_data(pSsl, g_nExpectedHostIndex, const_cast<CHostName*>(&host)) != 1 ||
        SSL_use_certificate(pSsl, pLeaf.get()) != 1 || SSL_use_PrivateKey(pSsl, m_leaves.LeafKey()) != 1 ||
        SSL_add1_chain_cert(pSsl, m_pCa->pCert.get()) != 1) {
        strReason = ErrorText(ERR_get_error());
        return nullptr;
    }
    spStream->SetDeadline(deadline);
    const bool bDone = spStream->Handshake();
    const int nSavedErrno = errno;
    spStream->SetDeadline(std::nullopt);
    SSL_set_ex_data(pSsl, g_nExpectedHostIndex, nullptr); // host is the caller's
    if (!bDone) {
        const unsigned long nError = ERR_get_error();
        strReason = nError == 0 && nSavedErrno == ETIMEDOUT ? "not finished within the handshake's deadline"
                                                            : ErrorText(nError);
        return nullptr;
    }
    return spStream;
}

std::unique_ptr<CByteStream> CHttpsInterception::ConnectOrigin(CByteStream& transport, const CHostName& host,
                                                               OriginRefusal& refusal, std::string& strDetail)
{
    ERR_clear_error();
    refusal = OriginRefusal::Handshake;
    SSL* pSsl = SSL_new(m_pOriginSide);
    if (pSsl == nullptr) {
        strDetail = ErrorText(ERR_get_error());
        return nullptr;
    }
    auto spStream = std::make_unique<CTlsStream>(pSsl, transport);
    SSL_set_connect_state(pSsl);
    const std::string strName = host.Key().Text();
    bool bSetUp = false;
    if (host.Kind() != HostKind::Name || IsIpv4Literal(strName)) {
        // An address is checked against the certificate's iPAddress names, never as a DNS name; TLS
        // sends no address as a server name.
        const std::string strAddress(host.Kind() == HostKind::Ipv6 ? host.Address() : strName);
        bSetUp = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(pSsl), strAddress.c_str()) == 1;
    } else {
        // Only the subject alternative names count, as browsers have required since 2017: a certificate
        // naming the host in its common name alone is one no browser would accept.
        SSL_set_hostflags(pSsl, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        bSetUp = SSL_set_tlsext_host_name(pSsl, strName.c_str()) == 1 && SSL_set1_host(pSsl, strName.c_str()) == 1;
    }
    if (!bSetUp) {
        strDetail = ErrorText(ERR_get_error());
        return nullptr;
    }
    if (!spStream->Handshake()) {
        const long nVerify = SSL_get_verify_result(pSsl);
        if (nVerify != X509_V_OK) {
            refusal = FromVerifyResult(nVerify);
            strDetail = X509_verify_cert_error_string(nVerify);
        } else {
            const unsigned long nError = ERR_peek_error();
            refusal = FromHandshakeError(nError);
            strDetail = ErrorText(nError);
        }
        return nullptr;
    }
    // The chain the store accepted must not lead through our own authority (see the top of the file).
    EVP_PKEY* pOurs = X509_get0_pubkey(m_pCa->pCert.get());
    STACK_OF(X509)* pChain = SSL_get0_verified_chain(pSsl);
    for (int i = 0; pChain != nullptr && i < sk_X509_num(pChain); ++i) {
        EVP_PKEY* pKey = X509_get0_pubkey(sk_X509_value(pChain, i));
        if (pKey != nullptr && EVP_PKEY_eq(pKey, pOurs) == 1) {
            refusal = OriginRefusal::LocalCa;
            strDetail = "a certificate of the chain carries the local authority's key";
            spStream->Abort();
            return nullptr;
        }
    }
    refusal = OriginRefusal::None;
    return spStream;
}
