#pragma once

// A certificate authority of the tests' own, made when a test starts: the root a test puts in
// SSL_CERT_FILE, so that the proxy trusts it as it trusts the system's authorities, and server
// certificates of every kind an origin may present, good and bad. Keys are EC P-256; everything is
// written as PEM into a temporary folder that goes with the object.

#include <string>
#include <vector>

#include "core/tls/LocalCa.h"
#include "tests/support/ServerHarness.h"

// A server's certificate and key as files, for nginx or a TLS server of the test's own.
struct TestCertificate
{
    std::string strCertPath; // the certificate alone: no issuer goes with it, as with most servers
    std::string strKeyPath;  // its private key, unencrypted
};

enum class LeafKind
{
    Good,           // signed by the root, valid from an hour ago for two days
    Expired,        // signed by the root, ended a day ago
    NotYetValid,    // signed by the root, begins in a day
    SelfSigned,     // signed by its own key
    UnknownIssuer,  // signed by a second authority that no trust file holds
    CommonNameOnly, // signed by the root, naming the host in its common name and nowhere else
};

class CTestPki
{
public:
    // Makes the root and the second authority; RootPath() is empty when they could not be made.
    CTestPki();
    CTestPki(const CTestPki&) = delete;
    CTestPki& operator=(const CTestPki&) = delete;

    // The root's certificate as PEM.
    const std::string& RootPath() const { return m_strRootPath; }

    // A server certificate naming lstNames: DNS names and IP literals, in that order in its subject
    // alternative names, the first also its common name. A leaf "for another host" is a good one for
    // names other than the one the client asks for. Empty paths, and a test failure that says why,
    // when it cannot be made.
    TestCertificate Issue(const std::vector<std::string>& lstNames, LeafKind kind = LeafKind::Good);
    // A certificate made elsewhere (one of the proxy's own leaves, say) and its key, written as files
    // beside the others so that a server can present it.
    TestCertificate Save(const X509* pCert, EVP_PKEY* pKey);

private:
    struct Authority
    {
        X509Ptr pCert;
        PKeyPtr pKey;
    };

    CTempFolder m_folder{"glimmerwhisk-pki"};
    Authority m_root;
    Authority m_stranger;
    std::string m_strRootPath;
    int m_nIssued = 0;
};

// An IPv4 or IPv6 address as text, which a certificate names as an address rather than a DNS name.
bool IsIpLiteral(const std::string& strName);

// The certificate's subject alternative names as "DNS:name" or "IP:address", in its order.
std::vector<std::string> SubjectAltNames(const X509* pCert);
