// Trust in one command, and its undoing.
//
// Browsers on Linux do not read the system's certificate store: Chromium reads the NSS database in
// ~/.pki/nssdb, and each Firefox profile has its own. NSS's own tool, certutil, is the one writer
// that every version of those databases accepts, so it is run as a program here; nothing in this file
// reads or writes a database itself.
//
// certutil is started with fork and execvp and its arguments as a vector: folder names come from the
// user's profiles.ini and are never seen by a shell. Its standard input is /dev/null, so a database
// with a primary password fails at once instead of waiting for a password on a terminal nobody reads.
//
// The authority is found in a database by its SHA-256 fingerprint, never by nickname alone: the user
// may have renamed it, and another certificate may carry the same name.
#include "core/tls/TrustStore.h"

#include "core/base/ChildProgram.h"
#include "core/tls/LocalCa.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* CERTUTIL = "certutil";
constexpr const char* TRUST_FLAGS = "C,,";
// A database that keeps handing back the same certificate after -D is not going to let it go.
constexpr int MAX_REMOVALS_PER_STORE = 16;

// certutil's first line of complaint, for a message that fits on one line.
std::string FirstLine(const std::string& strText)
{
    size_t nStart = strText.find_first_not_of("\n ");
    if (nStart == std::string::npos)
        return "no reason given";
    size_t nEnd = strText.find('\n', nStart);
    return strText.substr(nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart);
}

std::string Trim(const std::string& strText)
{
    size_t nStart = strText.find_first_not_of(" \t\r");
    if (nStart == std::string::npos)
        return {};
    size_t nEnd = strText.find_last_not_of(" \t\r");
    return strText.substr(nStart, nEnd - nStart + 1);
}

bool IsFolder(const std::string& strPath)
{
    struct stat info;
    return stat(strPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Exists(const std::string& strPath)
{
    struct stat info;
    return stat(strPath.c_str(), &info) == 0;
}

bool IsTrustToken(const std::string& strToken)
{
    return std::count(strToken.begin(), strToken.end(), ',') == 2 &&
           std::all_of(strToken.begin(), strToken.end(),
                       [](char c) { return c == ',' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// One line of `certutil -L`: the nickname, spaces, then the three trust fields ("C,,", "CT,C,C").
struct ListedCert
{
    std::string strName;
    std::string strTrust;

    // The first field is trust for TLS servers: C makes the certificate an authority for web sites.
    bool IdentifiesSites() const { return strTrust.substr(0, strTrust.find(',')).find('C') != std::string::npos; }
};

// The certificates in `certutil -L`, each nickname once.
std::vector<ListedCert> ParseListing(const std::string& strListing)
{
    std::vector<ListedCert> lstListed;
    size_t nStart = 0;
    while (nStart < strListing.size()) {
        size_t nEnd = strListing.find('\n', nStart);
        std::string strLine = Trim(strListing.substr(nStart, nEnd == std::string::npos ? nEnd : nEnd - nStart));
        nStart = nEnd == std::string::npos ? strListing.size() : nEnd + 1;
        size_t nSpace = strLine.find_last_of(" \t");
        if (nSpace == std::string::npos || !IsTrustToken(strLine.substr(nSpace + 1)))
            continue;
        std::string strName = Trim(strLine.substr(0, nSpace));
        bool bKnown = std::any_of(lstListed.begin(), lstListed.end(),
                                  [&](const ListedCert& listed) { return listed.strName == strName; });
        if (!strName.empty() && !bKnown)
            lstListed.push_back({strName, strLine.substr(nSpace + 1)});
    }
    return lstListed;
}

bool PemHoldsFingerprint(const std::string& strPem, const std::string& strFingerprint)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> pBio(BIO_new_mem_buf(strPem.data(), static_cast<int>(strPem.size())),
                                                   BIO_free);
    if (!pBio)
        return false;
    for (;;) {
        X509Ptr pCert(PEM_read_bio_X509(pBio.get(), nullptr, nullptr, nullptr));
        if (!pCert)
            return false;
        if (CertificateFingerprint(pCert.get()) == strFingerprint)
            return true;
    }
}

std::string Database(const NssStore& store)
{
    return "sql:" + store.strDir;
}

// The nicknames under which the store holds the certificate with this fingerprint, only those trusted to
// identify web sites when bSitesOnly; false with the reason when the store cannot be listed.
bool FindByFingerprint(const NssStore& store, const std::string& strFingerprint, std::vector<std::string>& lstFound,
                       std::string& strError, bool bSitesOnly = false)
{
    ProgramRun list = RunProgram({CERTUTIL, "-L", "-d", Database(store)});
    if (list.nExitCode != 0) {
        strError = store.strDir + ": certutil cannot read the database: " + FirstLine(list.strErr);
        return false;
    }
    lstFound.clear();
    for (const ListedCert& listed : ParseListing(list.strOut)) {
        // Most of a profile's certificates are cached intermediates without trust: not worth a run each.
        if (bSitesOnly && !listed.IdentifiesSites())
            continue;
        ProgramRun pem = RunProgram({CERTUTIL, "-L", "-d", Database(store), "-n", listed.strName, "-a"});
        if (pem.nExitCode == 0 && PemHoldsFingerprint(pem.strOut, strFingerprint))
            lstFound.push_back(listed.strName);
    }
    return true;
}

std::string CaNickname(const X509* pCert)
{
    char szName[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(pCert), NID_commonName, szName, sizeof szName);
    return szName[0] != '\0' ? szName : "Glimmerwhisk local CA";
}

bool MakeFolders(const std::string& strFolder)
{
    for (size_t nSlash = strFolder.find('/', 1);; nSlash = strFolder.find('/', nSlash + 1)) {
        if (mkdir(strFolder.substr(0, nSlash).c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (nSlash == std::string::npos)
            return true;
    }
}

// Imports into one store; a line for the report, or false with the reason.
bool TrustIn(const NssStore& store, const CLocalCa& ca, const std::string& strFingerprint, std::string& strLine,
             std::string& strError)
{
    std::string strMade;
    if (store.bShared && !MakeFolders(store.strDir)) {
        strError = store.strDir + ": cannot make the folder: " + std::strerror(errno);
        return false;
    }
    if (!Exists(store.strDir + "/cert9.db")) {
        ProgramRun create = RunProgram({CERTUTIL, "-N", "--empty-password", "-d", Database(store)});
        if (create.nExitCode != 0) {
            strError = store.strDir + ": certutil cannot create a database: " + FirstLine(create.strErr);
            return false;
        }
        strMade = " (database created)";
    }
    std::vector<std::string> lstFound;
    if (!FindByFingerprint(store, strFingerprint, lstFound, strError))
        return false;
    // Added again when already there: -A then only sets the trust back to C,, should it have changed.
    const std::string strName = lstFound.empty() ? CaNickname(ca.pCert.get()) : lstFound.front();
    ProgramRun add =
        RunProgram({CERTUTIL, "-A", "-d", Database(store), "-t", TRUST_FLAGS, "-n", strName, "-i", ca.strCertPath});
    if (add.nExitCode != 0) {
        strError = store.strDir + ": certutil refused the certificate: " + FirstLine(add.strErr);
        return false;
    }
    strLine = "  " + store.strDir + ": " + (lstFound.empty() ? "added" : "already there, trust C,,") + strMade + "\n";
    return true;
}

bool UntrustIn(const NssStore& store, const std::string& strFingerprint, std::string& strLine, std::string& strError)
{
    if (!Exists(store.strDir + "/cert9.db")) {
        strLine = "  " + store.strDir + ": no database, nothing to remove\n";
        return true;
    }
    int nRemoved = 0;
    std::vector<std::string> lstFound;
    for (int nRound = 0;; ++nRound) {
        if (!FindByFingerprint(store, strFingerprint, lstFound, strError))
            return false;
        if (lstFound.empty())
            break;
        if (nRound == MAX_REMOVALS_PER_STORE) {
            strError = store.strDir + ": certutil does not remove the certificate";
            return false;
        }
        ProgramRun remove = RunProgram({CERTUTIL, "-D", "-d", Database(store), "-n", lstFound.front()});
        if (remove.nExitCode != 0) {
            strError = store.strDir + ": certutil cannot remove the certificate: " + FirstLine(remove.strErr);
            return false;
        }
        ++nRemoved;
    }
    strLine = "  " + store.strDir + ": " + (nRemoved > 0 ? "removed" : "not there") + "\n";
    return true;
}

bool CertutilOnPath()
{
    const char* pszPath = std::getenv("PATH");
    std::string strPath = pszPath ? pszPath : "";
    size_t nStart = 0;
    for (;;) {
        size_t nEnd = strPath.find(':', nStart);
        std::string strDir = strPath.substr(nStart, nEnd == std::string::npos ? nEnd : nEnd - nStart);
        if (!strDir.empty() && access((strDir + "/" + CERTUTIL).c_str(), X_OK) == 0)
            return true;
        if (nEnd == std::string::npos)
            return false;
        nStart = nEnd + 1;
    }
}

const char* const CERTUTIL_MISSING = "certutil was not found; install it (apt install libnss3-tools) and run again\n";

std::string CaFolder(const UserFolders& folders)
{
    return DefaultCaFolder(folders.strHome.empty() ? nullptr : folders.strHome.c_str(),
                           folders.strDataHome.empty() ? nullptr : folders.strDataHome.c_str());
}

} // namespace

UserFolders UserFolders::FromEnvironment()
{
    UserFolders folders;
    for (auto [pszName, pstrValue] :
         {std::pair{"HOME", &folders.strHome}, std::pair{"XDG_DATA_HOME", &folders.strDataHome},
          std::pair{"XDG_CONFIG_HOME", &folders.strConfigHome}}) {
        const char* pszValue = std::getenv(pszName);
        *pstrValue = pszValue ? pszValue : "";
    }
    return folders;
}

std::string UserFolders::ConfigHome() const
{
    if (!strConfigHome.empty() && strConfigHome[0] == '/')
        return strConfigHome;
    return !strHome.empty() && strHome[0] == '/' ? strHome + "/.config" : std::string();
}

std::vector<std::string> ReadFirefoxProfiles(const std::string& strIniPath)
{
    std::vector<std::string> lstProfiles;
    std::ifstream file(strIniPath);
    if (!file)
        return lstProfiles;
    const std::string strBase = strIniPath.substr(0, strIniPath.find_last_of('/'));
    bool bInProfile = false;
    std::string strPath;
    bool bRelative = false;
    auto flush = [&]() {
        if (bInProfile && !strPath.empty()) {
            std::string strFull = bRelative || strPath[0] != '/' ? strBase + "/" + strPath : strPath;
            if (IsFolder(strFull))
                lstProfiles.push_back(strFull);
        }
        strPath.clear();
        bRelative = false;
    };
    std::string strLine;
    while (std::getline(file, strLine)) {
        strLine = Trim(strLine);
        if (!strLine.empty() && strLine.front() == '[') {
            flush();
            bInProfile = strLine.rfind("[Profile", 0) == 0;
        } else if (strLine.rfind("Path=", 0) == 0) {
            strPath = strLine.substr(5);
        } else if (strLine.rfind("IsRelative=", 0) == 0) {
            bRelative = strLine.substr(11) == "1";
        }
    }
    flush();
    return lstProfiles;
}

std::vector<NssStore> FindNssStores(const UserFolders& folders)
{
    std::vector<NssStore> lstStores;
    if (folders.strHome.empty() || folders.strHome[0] != '/')
        return lstStores;
    lstStores.push_back({folders.strHome + "/.pki/nssdb", true});
    const std::string strConfig = folders.ConfigHome();
    for (const std::string& strIni :
         {folders.strHome + "/.mozilla/firefox/profiles.ini", strConfig + "/mozilla/firefox/profiles.ini"}) {
        for (std::string& strProfile : ReadFirefoxProfiles(strIni)) {
            bool bKnown = std::any_of(lstStores.begin(), lstStores.end(),
                                      [&](const NssStore& store) { return store.strDir == strProfile; });
            if (!bKnown)
                lstStores.push_back({std::move(strProfile), false});
        }
    }
    return lstStores;
}

TrustOutcome TrustLocalCa(const UserFolders& folders)
{
    TrustOutcome outcome;
    if (!CertutilOnPath()) {
        outcome.strError = CERTUTIL_MISSING;
        return outcome;
    }
    LocalCaResult ca = LoadOrCreateCa(CaFolder(folders));
    if (!ca.pCa) {
        outcome.strError = ca.strError + "\n";
        return outcome;
    }
    const std::string strFingerprint = CertificateFingerprint(ca.pCa->pCert.get());
    outcome.strReport = "Local certificate authority" + std::string(ca.bCreated ? " (made now)" : "") + ": " +
                        ca.pCa->strCertPath + "\n  SHA-256 " + strFingerprint + "\nTrusted by:\n";
    outcome.bOk = true;
    for (const NssStore& store : FindNssStores(folders)) {
        std::string strLine, strError;
        if (TrustIn(store, *ca.pCa, strFingerprint, strLine, strError)) {
            outcome.strReport += strLine;
        } else {
            outcome.strError += strError + "\n";
            outcome.bOk = false;
        }
    }
    outcome.strReport += "curl, wget and other programs read the system's store instead; to add it there:\n"
                         "  sudo cp " +
                         ca.pCa->strCertPath +
                         " /usr/local/share/ca-certificates/glimmerwhisk.crt\n"
                         "  sudo update-ca-certificates\n";
    return outcome;
}

TrustOutcome UntrustLocalCa(const UserFolders& folders)
{
    TrustOutcome outcome;
    const std::string strFolder = CaFolder(folders);
    if (strFolder.empty()) {
        outcome.strError = "no folder for the certificate authority (HOME is not set)\n";
        return outcome;
    }
    const std::string strCertPath = strFolder + "/" + CA_CERT_FILE;
    const std::string strKeyPath = strFolder + "/" + CA_KEY_FILE;
    X509Ptr pCert = ReadCertificateFile(strCertPath);
    if (!pCert) {
        // Without the certificate there is no fingerprint to look for; a key alone is deleted all the same.
        bool bKeyGone = unlink(strKeyPath.c_str()) == 0;
        outcome.strReport = "No local certificate authority at " + strCertPath + "; nothing to remove" +
                            (bKeyGone ? " (its stray key deleted)" : "") + "\n";
        outcome.bOk = true;
        return outcome;
    }
    if (!CertutilOnPath()) {
        outcome.strError = CERTUTIL_MISSING;
        return outcome;
    }
    const std::string strFingerprint = CertificateFingerprint(pCert.get());
    outcome.strReport = "Local certificate authority " + strCertPath + "\n  SHA-256 " + strFingerprint + "\n";
    outcome.bOk = true;
    for (const NssStore& store : FindNssStores(folders)) {
        if (store.bShared && !IsFolder(store.strDir))
            continue;
        std::string strLine, strError;
        if (UntrustIn(store, strFingerprint, strLine, strError)) {
            outcome.strReport += strLine;
        } else {
            outcome.strError += strError + "\n";
            outcome.bOk = false;
        }
    }
    if (unlink(strKeyPath.c_str()) != 0 && errno != ENOENT) {
        outcome.strError += "cannot delete " + strKeyPath + ": " + std::strerror(errno) + "\n";
        outcome.bOk = false;
    }
    if (!outcome.bOk) {
        outcome.strError += strCertPath + " kept so that --untrust-ca can find it again\n";
        return outcome;
    }
    if (unlink(strCertPath.c_str()) != 0 && errno != ENOENT) {
        outcome.strError += "cannot delete " + strCertPath + ": " + std::strerror(errno) + "\n";
        outcome.bOk = false;
        return outcome;
    }
    outcome.strReport += "Deleted " + strKeyPath + " and " + strCertPath + "\n";
    return outcome;
}

bool AnyStoreTrusts(const UserFolders& folders, const std::string& strFingerprint)
{
    if (strFingerprint.empty())
        return false;
    for (const NssStore& store : FindNssStores(folders)) {
        if (!Exists(store.strDir + "/cert9.db"))
            continue;
        std::vector<std::string> lstFound;
        std::string strError;
        if (FindByFingerprint(store, strFingerprint, lstFound, strError, true) && !lstFound.empty())
            return true;
    }
    return false;
}
