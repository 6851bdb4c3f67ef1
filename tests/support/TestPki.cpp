/*
 * Builds a throwaway certificate authority in memory: two self-signed EC roots, then leaf
 * certificates signed by one of them, by the other or by their own key. MakeCertificate fills in
 * the serial, validity, names and extensions and signs; Pem turns each certificate or key into
 * text that CTempFolder writes as files. The constructor must succeed before Issue can work,
 * because Issue signs with m_root and refuses when its certificate is missing. Save numbers its
 * files, so repeated Issue calls never overwrite each other. SubjectAltNames and IsIpLiteral let
 * tests check a leaf's names.
 */
#include "tests/support/TestPki.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

constexpr long HOUR = 3600;
constexpr long DAY = 24 * HOUR;

// The oldest error OpenSSL has queued on this thread, for a failure message; the queue is emptied.
std::string OpenSslError()
{
    // The buffer starts with a fallback text, so a failure message still reads sensibly when
    // OpenSSL queued nothing.
    char szText[256] = "no error queued";
    if (unsigned long nError = ERR_get_error())
        ERR_error_string_n(nError, szText, sizeof szText);
    // Only the oldest error is reported, and the rest are dropped, so they cannot leak into the
    // next failure message.
    ERR_clear_error();
    return szText;
}

struct Extension
{
    int nNid;
    // Handed to X509V3_EXT_conf_nid as is: "critical,CA:TRUE" makes a critical basicConstraints,
    // and "hash" or "keyid:always" are worked out from the context's certificates.
    std::string strValue; // as openssl.cnf would write it
};

bool AddExtension(X509* pCert, X509* pIssuer, int nNid, const std::string& strValue)
{
    X509V3_CTX ctx;
    // The issuer and subject in the context are what "hash" and "keyid:always" read their key
    // identifiers from.
    X509V3_set_ctx(&ctx, pIssuer, pCert, nullptr, nullptr, 0);
    X509_EXTENSION* pExt = X509V3_EXT_conf_nid(nullptr, &ctx, nNid, strValue.c_str());
    // -1 appends, so extensions appear in the order of lstAll.
    const bool bAdded = pExt && X509_add_ext(pCert, pExt, -1) == 1;
    X509_EXTENSION_free(pExt);
    return bAdded;
}

// A certificate for pKey valid from now + nFrom to now + nUntil (seconds), signed by pIssuerKey under
// pIssuer's name, or by pKey itself under its own name when pIssuer is null.
X509Ptr MakeCertificate(EVP_PKEY* pKey, const std::string& strCommonName, long nFrom, long nUntil, X509* pIssuer,
                        EVP_PKEY* pIssuerKey, const std::vector<Extension>& lstExtensions)
{
    X509Ptr pCert(X509_new());
    BIGNUM* pSerial = BN_new();
    // 127 random bits give a non-negative serial that fits ASN.1's limits. Validity is relative to
    // now, so -DAY means a day ago.
    bool bOk = pCert && pSerial && X509_set_version(pCert.get(), X509_VERSION_3) &&
               BN_rand(pSerial, 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) &&
               BN_to_ASN1_INTEGER(pSerial, X509_get_serialNumber(pCert.get())) &&
               X509_gmtime_adj(X509_getm_notBefore(pCert.get()), nFrom) &&
               X509_gmtime_adj(X509_getm_notAfter(pCert.get()), nUntil) && X509_set_pubkey(pCert.get(), pKey);
    BN_free(pSerial);
    X509_NAME* pName = pCert ? X509_get_subject_name(pCert.get()) : nullptr;
    // pName is null only when pCert is, and then bOk is already false, so the name calls never see
    // a null name.
    bOk = bOk &&
          X509_NAME_add_entry_by_txt(pName, "O", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>("Glimmerwhisk tests"), -1, -1, 0) &&
          X509_NAME_add_entry_by_txt(pName, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(strCommonName.c_str()), -1, -1, 0) &&
          X509_set_issuer_name(pCert.get(), pIssuer ? X509_get_subject_name(pIssuer) : pName);
    if (!bOk)
        return nullptr;
    // A self-signed certificate is its own issuer, so its authority key identifier repeats its own
    // subject key identifier.
    X509* pSigner = pIssuer ? pIssuer : pCert.get();
    // The key identifier first: the authority key identifier of a self-signed certificate is read from it.
    std::vector<Extension> lstAll = {{NID_subject_key_identifier, "hash"},
                                     {NID_authority_key_identifier, "keyid:always"}};
    lstAll.insert(lstAll.end(), lstExtensions.begin(), lstExtensions.end());
    for (const Extension& extension : lstAll)
        if (!AddExtension(pCert.get(), pSigner, extension.nNid, extension.strValue))
            return nullptr;
    // X509_sign returns the signature's length, so zero or less means failure. With no issuer key
    // the certificate signs itself.
    if (X509_sign(pCert.get(), pIssuerKey ? pIssuerKey : pKey, EVP_sha256()) <= 0)
        return nullptr;
    return pCert;
}

PKeyPtr MakeKey()
{
    // Null when generation fails; every caller checks before use.
    return PKeyPtr(EVP_EC_gen("P-256"));
}

// PEM text through a memory BIO, so that CTempFolder writes the file.
template <typename Write>
std::string Pem(Write write)
{
    BIO* pBio = BIO_new(BIO_s_mem());
    std::string strPem;
    // PEM_write_bio_* return 1 on success; any other result leaves the text empty, and callers
    // treat empty as a failure.
    if (pBio && write(pBio) == 1) {
        char* pData = nullptr;
        long nLength = BIO_get_mem_data(pBio, &pData);
        // BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied before
        // BIO_free.
        strPem.assign(pData, static_cast<size_t>(nLength));
    }
    BIO_free(pBio);
    return strPem;
}

} // namespace

CTestPki::CTestPki()
{
    const std::vector<Extension> lstCaExtensions = {{NID_basic_constraints, "critical,CA:TRUE"},
                                                    {NID_key_usage, "critical,keyCertSign,cRLSign"}};
    // Both roots share the CA extensions and are valid from a day ago for thirty days. The
    // stranger's certificate is never written out, so no trust file can hold it.
    for (Authority* pAuthority : {&m_root, &m_stranger}) {
        pAuthority->pKey = MakeKey();
        const char* pszName = pAuthority == &m_root ? "Glimmerwhisk test root" : "Glimmerwhisk stranger root";
        if (pAuthority->pKey)
            pAuthority->pCert =
                MakeCertificate(pAuthority->pKey.get(), pszName, -DAY, 30 * DAY, nullptr, nullptr, lstCaExtensions);
        if (!pAuthority->pCert) {
            ADD_FAILURE() << "cannot make " << pszName << ": " << OpenSslError();
            // Returning early leaves m_strRootPath empty, which RootPath's callers take as the
            // sign of failure.
            return;
        }
    }
    std::string strPem = Pem([&](BIO* pBio) { return PEM_write_bio_X509(pBio, m_root.pCert.get()); });
    if (!strPem.empty())
        m_strRootPath = m_folder.WriteFile("root.crt", strPem);
}

TestCertificate CTestPki::Issue(const std::vector<std::string>& lstNames, LeafKind kind)
{
    if (lstNames.empty() || !m_root.pCert) {
        ADD_FAILURE() << "a leaf needs a name and the root";
        return {};
    }
    std::string strAltNames;
    for (const std::string& strName : lstNames)
        strAltNames += (strAltNames.empty() ? "" : ",") + std::string(IsIpLiteral(strName) ? "IP:" : "DNS:") + strName;
    // The default window covers Good, SelfSigned, UnknownIssuer and CommonNameOnly. Expired ends a
    // day ago, and NotYetValid starts a day from now.
    long nFrom = -HOUR, nUntil = 2 * DAY;
    if (kind == LeafKind::Expired) {
        nFrom = -10 * DAY;
        nUntil = -DAY;
    } else if (kind == LeafKind::NotYetValid) {
        nFrom = DAY;
        nUntil = 10 * DAY;
    }
    const Authority* pIssuer = kind == LeafKind::UnknownIssuer ? &m_stranger : &m_root;
    std::vector<Extension> lstExtensions = {{NID_basic_constraints, "critical,CA:FALSE"},
                                            {NID_key_usage, "critical,digitalSignature"},
                                            {NID_ext_key_usage, "serverAuth"}};
    // Without subject alternative names, the first name lives only in the common name that
    // MakeCertificate sets.
    if (kind != LeafKind::CommonNameOnly)
        lstExtensions.push_back({NID_subject_alt_name, strAltNames});
    PKeyPtr pKey = MakeKey();
    X509Ptr pCert;
    if (pKey)
        pCert = MakeCertificate(pKey.get(), lstNames.front(), nFrom, nUntil,
                                kind == LeafKind::SelfSigned ? nullptr : pIssuer->pCert.get(),
                                kind == LeafKind::SelfSigned ? nullptr : pIssuer->pKey.get(), lstExtensions);
    if (!pCert) {
        ADD_FAILURE() << "cannot make a leaf for " << lstNames.front() << ": " << OpenSslError();
        return {};
    }
    return Save(pCert.get(), pKey.get());
}

TestCertificate CTestPki::Save(const X509* pCert, EVP_PKEY* pKey)
{
    const std::string strCert = Pem([&](BIO* pBio) { return PEM_write_bio_X509(pBio, pCert); });
    const std::string strKey =
        Pem([&](BIO* pBio) { return PEM_write_bio_PrivateKey(pBio, pKey, nullptr, nullptr, 0, nullptr, nullptr); });
    if (strCert.empty() || strKey.empty()) {
        ADD_FAILURE() << "cannot write a certificate and its key: " << OpenSslError();
        return {};
    }
    // The counter gives leaf-1, leaf-2 and so on, one pair per call, in the folder the object
    // owns.
    const std::string strStem = "leaf-" + std::to_string(++m_nIssued);
    return {m_folder.WriteFile(strStem + ".crt", strCert), m_folder.WriteFile(strStem + ".key", strKey)};
}

bool IsIpLiteral(const std::string& strName)
{
    unsigned char bytes[16];
    return inet_pton(AF_INET, strName.c_str(), bytes) == 1 || inet_pton(AF_INET6, strName.c_str(), bytes) == 1;
}

std::vector<std::string> SubjectAltNames(const X509* pCert)
{
    std::vector<std::string> lstNames;
    // Null when the certificate has no such extension; the loop condition covers that case.
    auto* pNames = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(pCert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; pNames && i < sk_GENERAL_NAME_num(pNames); ++i) {
        const GENERAL_NAME* pName = sk_GENERAL_NAME_value(pNames, i);
        // Entries other than DNS names and IP addresses, such as e-mail or URI, are skipped.
        if (pName->type == GEN_DNS) {
            const ASN1_STRING* pText = pName->d.dNSName;
            lstNames.push_back("DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(pText)),
                                                    static_cast<size_t>(ASN1_STRING_length(pText))));
        } else if (pName->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* pBytes = pName->d.iPAddress;
            // An IPv4 address is 4 octets, so any other length is read as IPv6.
            const int nFamily = ASN1_STRING_length(pBytes) == 4 ? AF_INET : AF_INET6;
            char szText[INET6_ADDRSTRLEN] = {};
            inet_ntop(nFamily, ASN1_STRING_get0_data(pBytes), szText, sizeof szText);
            lstNames.push_back(std::string("IP:") + szText);
        }
    }
    GENERAL_NAMES_free(pNames);
    return lstNames;
}
