#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

// OpenSSL's own names for its types (openssl/types.h), declared here so that the core's users need not
// see OpenSSL's headers; the core links it privately.
typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

struct X509Free
{
    void operator()(X509* pCert) const;
};
struct PKeyFree
{
    void operator()(EVP_PKEY* pKey) const;
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;

constexpr const char* CA_CERT_FILE = "ca.crt";
constexpr const char* CA_KEY_FILE = "ca.key";
constexpr const char* CA_LOCK_FILE = ".lock";
constexpr int CA_VALID_DAYS = 3650;
constexpr int LEAF_VALID_DAYS = 397;
constexpr long LEAF_BACKDATE_SECONDS = 3600;
constexpr size_t LEAF_CACHE_CAPACITY = 1000;

// The local certificate authority: its certificate and key, both loaded and checked to belong together.
struct CLocalCa
{
    X509Ptr pCert;
    PKeyPtr pKey;
    std::string strCertPath;
    std::string strKeyPath;
};

struct LocalCaResult
{
    std::unique_ptr<CLocalCa> pCa; // null when refused
    std::string strError;          // one line saying why, when refused
    bool bCreated = false;         // made by this call
};

// The folder the authority lives in: ${XDG_DATA_HOME:-$HOME/.local/share}/glimmerwhisk, the variable
// only when it holds an absolute path. Empty when neither variable can name it.
std::string DefaultCaFolder(const char* pszHome, const char* pszDataHome);

// Loads the authority in strFolder, making the folder and a new authority when there is none. Refuses
// (pCa null, strError set) a folder that is a symbolic link, not the user's or open to other users; a
// key that is a symbolic link, not a regular file, not the user's or not mode 0600; a certificate
// without its key; a key that does not belong to the certificate; an authority that has expired.
LocalCaResult LoadOrCreateCa(const std::string& strFolder);

// The certificate in a PEM file, or null when the file cannot be read or holds none. Follows no link.
X509Ptr ReadCertificateFile(const std::string& strPath);

// SHA-256 over the certificate's DER, as uppercase hex pairs joined by ':' (what certutil and openssl
// print). Empty when it cannot be computed.
std::string CertificateFingerprint(const X509* pCert);

// The leaves for intercepted hosts, signed by the local authority: one key, made when the issuer is,
// held only in memory and shared by every leaf; a certificate per host, kept in a cache of the hosts
// used last so that a known host costs no signing. Safe to call from several threads.
class CLeafIssuer
{
public:
    // ca must outlive the issuer.
    explicit CLeafIssuer(const CLocalCa& ca, size_t nCapacity = LEAF_CACHE_CAPACITY);
    CLeafIssuer(const CLeafIssuer&) = delete;
    CLeafIssuer& operator=(const CLeafIssuer&) = delete;

    // The certificate for a host as a CONNECT names it: an IPv4 or IPv6 literal (brackets allowed)
    // becomes an iPAddress name, anything else a DNS name in lower case. Null for a host that cannot
    // be named in a certificate (empty, too long, a wildcard or a character outside letters, digits,
    // '-', '.' and '_'), when the authority has expired, or when signing fails.
    X509Ptr IssueFor(const std::string& strHost);

    // The key every leaf certifies; null when it could not be made.
    EVP_PKEY* LeafKey() const { return m_pKey.get(); }

private:
    X509Ptr Sign(const std::string& strHost) const;

    const CLocalCa& m_ca;
    const size_t m_nCapacity;
    PKeyPtr m_pKey;
    std::mutex m_mutex;
    // Most recently used first; m_index points into it.
    std::list<std::pair<std::string, X509Ptr>> m_lstRecent;
    std::unordered_map<std::string, std::list<std::pair<std::string, X509Ptr>>::iterator> m_index;
};
