// The local certificate authority that https filtering signs its leaves with, and the leaves.
//
// The authority is made on this machine for this user, never shipped: a P-256 key and a ten-year
// certificate that may sign leaves only (pathlen 0). Whoever reads ca.key can impersonate any site to
// this user's browsers, so every step that touches it assumes someone else may be racing it:
//   - the folder is opened once, refused unless it is a real folder of ours that nobody else may
//     enter, and every file in it is reached through that descriptor (openat), never by path again;
//   - files are opened with O_NOFOLLOW, so a link planted in place of ca.key is refused, not followed;
//   - the key is written under a temporary name with O_EXCL at 0600 and renamed into place, so a
//     reader never sees half a key, and mode and owner are checked on the open descriptor at load;
//   - load and creation both happen under flock on a lock file in the folder, so two first starts
//     cannot each write a key and end with one's certificate beside the other's key. The key is
//     renamed into place before the certificate: an interrupted creation leaves a key without a
//     certificate, which the next start replaces; a certificate without a key is never ours to
//     guess about and is refused.
//
// The leaves' key is made once per process and never written anywhere: a leaf is only worth
// something while this process serves it.
#include "core/tls/LocalCa.h"

#include "core/base/UniqueFd.h"
#include "core/net/HostName.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

void X509Free::operator()(X509* pCert) const
{
    X509_free(pCert);
}
void PKeyFree::operator()(EVP_PKEY* pKey) const
{
    EVP_PKEY_free(pKey);
}

namespace {

constexpr size_t SERIAL_BYTES = 16;
constexpr size_t SUBJECT_SUFFIX_BYTES = 6;
constexpr size_t MAX_DNS_NAME_CHARS = 253;
constexpr size_t MAX_COMMON_NAME_CHARS = 64;
constexpr long SECONDS_PER_DAY = 86400;
constexpr size_t MAX_PEM_BYTES = 64 * 1024;

struct BioFree
{
    void operator()(BIO* pBio) const { BIO_free(pBio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

std::string ErrnoText(int nError)
{
    return std::strerror(nError);
}

std::string Hex(const unsigned char* pBytes, size_t nBytes, const char* pszSeparator)
{
    static const char DIGITS[] = "0123456789ABCDEF";
    std::string strText;
    for (size_t i = 0; i < nBytes; ++i) {
        if (i > 0)
            strText += pszSeparator;
        strText += DIGITS[pBytes[i] >> 4];
        strText += DIGITS[pBytes[i] & 0xf];
    }
    return strText;
}

// Never asks: a key with a passphrase is not one this program wrote, and a prompt on the terminal
// would hang a start from the desktop.
int NoPassphrase(char*, int, int, void*)
{
    return -1;
}

// Reads a whole small file from an open descriptor.
bool ReadAll(int fd, std::string& strBytes)
{
    char buffer[4096];
    for (;;) {
        ssize_t nGot = read(fd, buffer, sizeof buffer);
        if (nGot < 0 && errno == EINTR)
            continue;
        if (nGot < 0)
            return false;
        if (nGot == 0)
            return true;
        strBytes.append(buffer, static_cast<size_t>(nGot));
        if (strBytes.size() > MAX_PEM_BYTES)
            return false;
    }
}

bool WriteAll(int fd, const std::string& strBytes)
{
    size_t nDone = 0;
    while (nDone < strBytes.size()) {
        ssize_t nPut = write(fd, strBytes.data() + nDone, strBytes.size() - nDone);
        if (nPut < 0 && errno == EINTR)
            continue;
        if (nPut <= 0)
            return false;
        nDone += static_cast<size_t>(nPut);
    }
    return true;
}

std::string BioText(BIO* pBio)
{
    char* pData = nullptr;
    long nBytes = BIO_get_mem_data(pBio, &pData);
    return nBytes > 0 ? std::string(pData, static_cast<size_t>(nBytes)) : std::string();
}

X509Ptr ParseCertificate(const std::string& strPem)
{
    BioPtr pBio(BIO_new_mem_buf(strPem.data(), static_cast<int>(strPem.size())));
    if (!pBio)
        return nullptr;
    return X509Ptr(PEM_read_bio_X509(pBio.get(), nullptr, NoPassphrase, nullptr));
}

bool SetRandomSerial(X509* pCert)
{
    unsigned char bytes[SERIAL_BYTES];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return false;
    // An INTEGER with its top bit set would be negative, which RFC 5280 forbids for serials.
    bytes[0] &= 0x7f;
    std::unique_ptr<BIGNUM, decltype(&BN_free)> pNumber(BN_bin2bn(bytes, sizeof bytes, nullptr), BN_free);
    return pNumber && BN_to_ASN1_INTEGER(pNumber.get(), X509_get_serialNumber(pCert)) != nullptr;
}

bool AddExtension(X509* pCert, X509V3_CTX* pContext, int nNid, const char* pszValue)
{
    std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)> pExt(
        X509V3_EXT_conf_nid(nullptr, pContext, nNid, pszValue), X509_EXTENSION_free);
    return pExt && X509_add_ext(pCert, pExt.get(), -1) == 1;
}

PKeyPtr MakeP256Key()
{
    return PKeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
}

X509Ptr MakeCaCertificate(EVP_PKEY* pKey)
{
    X509Ptr pCert(X509_new());
    unsigned char suffix[SUBJECT_SUFFIX_BYTES];
    if (!pCert || RAND_bytes(suffix, sizeof suffix) != 1)
        return nullptr;
    // The suffix tells this user's authority from every other's in a certificate viewer and gives
    // certutil a nickname no other authority has.
    const std::string strName = "Glimmerwhisk local CA " + Hex(suffix, sizeof suffix, "");
    X509_NAME* pName = X509_get_subject_name(pCert.get());
    if (X509_set_version(pCert.get(), X509_VERSION_3) != 1 || !SetRandomSerial(pCert.get()) ||
        X509_NAME_add_entry_by_txt(pName, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Glimmerwhisk"),
                                   -1, -1, 0) != 1 ||
        X509_NAME_add_entry_by_txt(pName, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(strName.c_str()),
                                   -1, -1, 0) != 1 ||
        X509_set_issuer_name(pCert.get(), pName) != 1 ||
        !X509_gmtime_adj(X509_getm_notBefore(pCert.get()), -LEAF_BACKDATE_SECONDS) ||
        !X509_gmtime_adj(X509_getm_notAfter(pCert.get()), CA_VALID_DAYS * SECONDS_PER_DAY) ||
        X509_set_pubkey(pCert.get(), pKey) != 1)
        return nullptr;
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, pCert.get(), pCert.get(), nullptr, nullptr, 0);
    if (!AddExtension(pCert.get(), &context, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
        !AddExtension(pCert.get(), &context, NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !AddExtension(pCert.get(), &context, NID_subject_key_identifier, "hash") ||
        !AddExtension(pCert.get(), &context, NID_authority_key_identifier, "keyid:always") ||
        X509_sign(pCert.get(), pKey, EVP_sha256()) <= 0)
        return nullptr;
    return pCert;
}

// Writes the bytes under a fresh temporary name in the folder, at exactly nMode, and renames them to
// strName. The temporary name is removed first: only a creation interrupted under the same lock can
// have left it.
bool WriteFileInto(int dirFd, const char* pszName, const std::string& strBytes, mode_t nMode, std::string& strError)
{
    const std::string strTemp = std::string(".") + pszName + ".new";
    unlinkat(dirFd, strTemp.c_str(), 0);
    CUniqueFd fd(openat(dirFd, strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, nMode));
    // The umask may only have taken bits away; fchmod puts back exactly the mode the load checks for.
    if (!fd.IsValid() || fchmod(fd.Get(), nMode) != 0 || !WriteAll(fd.Get(), strBytes) || fsync(fd.Get()) != 0 ||
        renameat(dirFd, strTemp.c_str(), dirFd, pszName) != 0) {
        strError = std::string("cannot write ") + pszName + ": " + ErrnoText(errno);
        unlinkat(dirFd, strTemp.c_str(), 0);
        return false;
    }
    return true;
}

bool CreateCa(int dirFd, std::string& strError)
{
    PKeyPtr pKey = MakeP256Key();
    X509Ptr pCert = pKey ? MakeCaCertificate(pKey.get()) : nullptr;
    BioPtr pKeyBio(BIO_new(BIO_s_mem()));
    BioPtr pCertBio(BIO_new(BIO_s_mem()));
    if (!pCert || !pKeyBio || !pCertBio ||
        PEM_write_bio_PrivateKey(pKeyBio.get(), pKey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_X509(pCertBio.get(), pCert.get()) != 1) {
        strError = "cannot make the local certificate authority (OpenSSL failed)";
        return false;
    }
    if (!WriteFileInto(dirFd, CA_KEY_FILE, BioText(pKeyBio.get()), 0600, strError) ||
        !WriteFileInto(dirFd, CA_CERT_FILE, BioText(pCertBio.get()), 0644, strError))
        return false;
    fsync(dirFd);
    return true;
}

// Makes the folder and any missing parent, each 0700 as the base directory rules ask for new ones.
bool MakeFolders(const std::string& strFolder)
{
    for (size_t nSlash = strFolder.find('/', 1);; nSlash = strFolder.find('/', nSlash + 1)) {
        std::string strPart = strFolder.substr(0, nSlash);
        if (mkdir(strPart.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (nSlash == std::string::npos)
            return true;
    }
}

// Opens the folder and refuses it unless nobody but this user can change or read what is in it.
CUniqueFd OpenPrivateFolder(const std::string& strFolder, std::string& strError)
{
    if (!MakeFolders(strFolder)) {
        strError = "cannot make " + strFolder + ": " + ErrnoText(errno);
        return CUniqueFd();
    }
    CUniqueFd fd(open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.IsValid()) {
        // O_NOFOLLOW with O_DIRECTORY fails with ENOTDIR on a link to a folder, ELOOP on others.
        struct stat linkInfo;
        if (lstat(strFolder.c_str(), &linkInfo) == 0 && S_ISLNK(linkInfo.st_mode))
            strError = strFolder + " is a symbolic link; refusing to keep the certificate authority's key there";
        else
            strError = "cannot open " + strFolder + ": " + ErrnoText(errno);
        return CUniqueFd();
    }
    struct stat info;
    if (fstat(fd.Get(), &info) != 0 || info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
        char szMode[8];
        std::snprintf(szMode, sizeof szMode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        strError = info.st_uid != geteuid()
                       ? strFolder + " belongs to another user; refusing to keep the certificate authority's key there"
                       : strFolder + " is open to other users (mode " + szMode + "); run chmod 700 on it";
        return CUniqueFd();
    }
    return fd;
}

enum class FileState
{
    Missing,
    Read,
    Refused,
};

FileState ReadPrivateKeyFile(int dirFd, const std::string& strPath, PKeyPtr& pKey, std::string& strError)
{
    CUniqueFd fd(openat(dirFd, CA_KEY_FILE, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.IsValid() && errno == ENOENT)
        return FileState::Missing;
    if (!fd.IsValid()) {
        strError = errno == ELOOP ? strPath + " is a symbolic link; refused"
                                  : "cannot open " + strPath + ": " + ErrnoText(errno);
        return FileState::Refused;
    }
    struct stat info;
    if (fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        strError = strPath + " is not a regular file; refused";
        return FileState::Refused;
    }
    if (info.st_uid != geteuid()) {
        strError = strPath + " belongs to another user; refused";
        return FileState::Refused;
    }
    if ((info.st_mode & 07777) != 0600) {
        char szMode[8];
        std::snprintf(szMode, sizeof szMode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        strError = strPath + " has mode " + szMode + ", not 0600; refused (others may have read it: run " +
                   "glimmerwhisk --untrust-ca and start again for a new authority)";
        return FileState::Refused;
    }
    std::string strPem;
    BioPtr pBio;
    if (ReadAll(fd.Get(), strPem))
        pBio.reset(BIO_new_mem_buf(strPem.data(), static_cast<int>(strPem.size())));
    if (pBio)
        pKey.reset(PEM_read_bio_PrivateKey(pBio.get(), nullptr, NoPassphrase, nullptr));
    OPENSSL_cleanse(strPem.data(), strPem.size());
    if (!pKey) {
        strError = strPath + " holds no private key this program can read; refused";
        return FileState::Refused;
    }
    return FileState::Read;
}

FileState ReadCertFileAt(int dirFd, const std::string& strPath, X509Ptr& pCert, std::string& strError)
{
    CUniqueFd fd(openat(dirFd, CA_CERT_FILE, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.IsValid() && errno == ENOENT)
        return FileState::Missing;
    struct stat info;
    std::string strPem;
    if (!fd.IsValid() || fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) || !ReadAll(fd.Get(), strPem) ||
        !(pCert = ParseCertificate(strPem))) {
        strError = strPath + " is not a certificate this program can read; refused";
        return FileState::Refused;
    }
    return FileState::Read;
}

time_t CertificateNotAfter(const X509* pCert)
{
    struct tm when = {};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(pCert), &when) != 1)
        return 0;
    return timegm(&when);
}

} // namespace

std::string DefaultCaFolder(const char* pszHome, const char* pszDataHome)
{
    // The base directory rules: a relative XDG_DATA_HOME is to be ignored.
    if (pszDataHome && pszDataHome[0] == '/')
        return std::string(pszDataHome) + "/glimmerwhisk";
    if (pszHome && pszHome[0] == '/')
        return std::string(pszHome) + "/.local/share/glimmerwhisk";
    return {};
}

LocalCaResult LoadOrCreateCa(const std::string& strFolder)
{
    LocalCaResult result;
    if (strFolder.empty() || strFolder[0] != '/') {
        result.strError = "no folder for the certificate authority (HOME is not set)";
        return result;
    }
    CUniqueFd dirFd = OpenPrivateFolder(strFolder, result.strError);
    if (!dirFd.IsValid())
        return result;
    CUniqueFd lockFd(openat(dirFd.Get(), CA_LOCK_FILE, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    int nLocked = -1;
    if (lockFd.IsValid()) {
        do
            nLocked = flock(lockFd.Get(), LOCK_EX);
        while (nLocked != 0 && errno == EINTR);
    }
    if (nLocked != 0) {
        result.strError = "cannot lock " + strFolder + "/" + CA_LOCK_FILE + ": " + ErrnoText(errno);
        return result;
    }

    auto pCa = std::make_unique<CLocalCa>();
    pCa->strCertPath = strFolder + "/" + CA_CERT_FILE;
    pCa->strKeyPath = strFolder + "/" + CA_KEY_FILE;
    FileState certState = ReadCertFileAt(dirFd.Get(), pCa->strCertPath, pCa->pCert, result.strError);
    if (certState == FileState::Refused)
        return result;
    if (certState == FileState::Missing) {
        if (!CreateCa(dirFd.Get(), result.strError))
            return result;
        result.bCreated = true;
        if (ReadCertFileAt(dirFd.Get(), pCa->strCertPath, pCa->pCert, result.strError) != FileState::Read)
            return result;
    }
    FileState keyState = ReadPrivateKeyFile(dirFd.Get(), pCa->strKeyPath, pCa->pKey, result.strError);
    if (keyState == FileState::Refused)
        return result;
    if (keyState == FileState::Missing) {
        result.strError = pCa->strCertPath + " has no " + CA_KEY_FILE +
                          " beside it; refused (run glimmerwhisk --untrust-ca to remove it, then start again)";
        return result;
    }
    if (X509_check_private_key(pCa->pCert.get(), pCa->pKey.get()) != 1) {
        result.strError = pCa->strKeyPath + " does not belong to " + pCa->strCertPath + "; refused";
        return result;
    }
    if (CertificateNotAfter(pCa->pCert.get()) <= std::time(nullptr)) {
        result.strError =
            pCa->strCertPath + " has expired; run glimmerwhisk --untrust-ca, then --trust-ca for a new authority";
        return result;
    }
    result.pCa = std::move(pCa);
    return result;
}

X509Ptr ReadCertificateFile(const std::string& strPath)
{
    CUniqueFd fd(open(strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    std::string strPem;
    if (!fd.IsValid() || fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) || !ReadAll(fd.Get(), strPem))
        return nullptr;
    return ParseCertificate(strPem);
}

std::string CertificateFingerprint(const X509* pCert)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int nDigest = 0;
    if (!pCert || X509_digest(pCert, EVP_sha256(), digest, &nDigest) != 1)
        return {};
    return Hex(digest, nDigest, ":");
}

CLeafIssuer::CLeafIssuer(const CLocalCa& ca, size_t nCapacity)
    : m_ca(ca), m_nCapacity(std::max<size_t>(nCapacity, 1)), m_pKey(MakeP256Key())
{}

X509Ptr CLeafIssuer::IssueFor(const std::string& strHost)
{
    std::string strKey = strHost;
    if (strKey.size() > 2 && strKey.front() == '[' && strKey.back() == ']')
        strKey = strKey.substr(1, strKey.size() - 2);
    std::transform(strKey.begin(), strKey.end(), strKey.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });

    // Signing happens under the lock: two threads asking for the same new host then sign once, and a
    // P-256 signature costs less than a millisecond.
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_index.find(strKey);
    if (it != m_index.end()) {
        m_lstRecent.splice(m_lstRecent.begin(), m_lstRecent, it->second);
        return X509Ptr(X509_up_ref(it->second->second.get()) == 1 ? it->second->second.get() : nullptr);
    }
    X509Ptr pLeaf = Sign(strKey);
    if (!pLeaf || X509_up_ref(pLeaf.get()) != 1)
        return nullptr;
    X509Ptr pShared(pLeaf.get());
    m_lstRecent.emplace_front(strKey, std::move(pLeaf));
    m_index[strKey] = m_lstRecent.begin();
    if (m_lstRecent.size() > m_nCapacity) {
        m_index.erase(m_lstRecent.back().first);
        m_lstRecent.pop_back();
    }
    return pShared;
}

X509Ptr CLeafIssuer::Sign(const std::string& strHost) const
{
    if (!m_pKey || !m_ca.pCert || !m_ca.pKey)
        return nullptr;
    unsigned char address[16];
    int nAddressBytes = 0;
    if (inet_pton(AF_INET, strHost.c_str(), address) == 1)
        nAddressBytes = 4;
    else if (inet_pton(AF_INET6, strHost.c_str(), address) == 1)
        nAddressBytes = 16;
    // A name that a browser would match more widely than the one host ("*", or a byte it would read
    // differently) must never be signed: the leaf would speak for hosts the browser never asked for.
    if (nAddressBytes == 0 && (strHost.empty() || strHost.size() > MAX_DNS_NAME_CHARS ||
                               !std::all_of(strHost.begin(), strHost.end(), IsHostNameChar) || strHost.front() == '.' ||
                               strHost.find("..") != std::string::npos))
        return nullptr;

    const time_t now = std::time(nullptr);
    const time_t caEnd = CertificateNotAfter(m_ca.pCert.get());
    const time_t notAfter = std::min<time_t>(now + LEAF_VALID_DAYS * SECONDS_PER_DAY, caEnd);
    if (notAfter <= now)
        return nullptr;

    X509Ptr pLeaf(X509_new());
    if (!pLeaf || X509_set_version(pLeaf.get(), X509_VERSION_3) != 1 || !SetRandomSerial(pLeaf.get()) ||
        X509_set_issuer_name(pLeaf.get(), X509_get_subject_name(m_ca.pCert.get())) != 1 ||
        !ASN1_TIME_set(X509_getm_notBefore(pLeaf.get()), now - LEAF_BACKDATE_SECONDS) ||
        !ASN1_TIME_set(X509_getm_notAfter(pLeaf.get()), notAfter) || X509_set_pubkey(pLeaf.get(), m_pKey.get()) != 1)
        return nullptr;
    // The common name is only for people reading the certificate; browsers match the alternative name.
    if (strHost.size() <= MAX_COMMON_NAME_CHARS &&
        X509_NAME_add_entry_by_txt(X509_get_subject_name(pLeaf.get()), "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(strHost.c_str()), -1, -1, 0) != 1)
        return nullptr;

    // The alternative name is built as a value, not parsed from "DNS:..." text, so that nothing in a
    // host can add a second name.
    std::unique_ptr<GENERAL_NAMES, decltype(&GENERAL_NAMES_free)> pNames(sk_GENERAL_NAME_new_null(),
                                                                         GENERAL_NAMES_free);
    std::unique_ptr<GENERAL_NAME, decltype(&GENERAL_NAME_free)> pName(GENERAL_NAME_new(), GENERAL_NAME_free);
    if (!pNames || !pName)
        return nullptr;
    if (nAddressBytes > 0) {
        ASN1_OCTET_STRING* pAddress = ASN1_OCTET_STRING_new();
        if (!pAddress || ASN1_OCTET_STRING_set(pAddress, address, nAddressBytes) != 1) {
            ASN1_OCTET_STRING_free(pAddress);
            return nullptr;
        }
        GENERAL_NAME_set0_value(pName.get(), GEN_IPADD, pAddress);
    } else {
        ASN1_IA5STRING* pDns = ASN1_IA5STRING_new();
        if (!pDns || ASN1_STRING_set(pDns, strHost.data(), static_cast<int>(strHost.size())) != 1) {
            ASN1_IA5STRING_free(pDns);
            return nullptr;
        }
        GENERAL_NAME_set0_value(pName.get(), GEN_DNS, pDns);
    }
    if (sk_GENERAL_NAME_push(pNames.get(), pName.get()) <= 0)
        return nullptr;
    pName.release();

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, m_ca.pCert.get(), pLeaf.get(), nullptr, nullptr, 0);
    if (X509_add1_ext_i2d(pLeaf.get(), NID_subject_alt_name, pNames.get(), 0, X509V3_ADD_DEFAULT) != 1 ||
        !AddExtension(pLeaf.get(), &context, NID_basic_constraints, "critical,CA:FALSE") ||
        !AddExtension(pLeaf.get(), &context, NID_key_usage, "critical,digitalSignature") ||
        !AddExtension(pLeaf.get(), &context, NID_ext_key_usage, "serverAuth") ||
        !AddExtension(pLeaf.get(), &context, NID_authority_key_identifier, "keyid:always") ||
        X509_sign(pLeaf.get(), m_ca.pKey.get(), EVP_sha256()) <= 0)
        return nullptr;
    return pLeaf;
}
