// The trust commands in a temporary home against the real certutil: Chromium's database and two
// Firefox profiles (one from each profiles.ini, one relative and one absolute), imported into, imported
// again, and emptied; and what happens without certutil.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <openssl/x509.h>
#include <sys/stat.h>

#include "core/tls/LocalCa.h"
#include "core/tls/TrustStore.h"
#include "tests/support/ServerHarness.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// An exit code of -1 from RunCommand is taken to mean certutil could not be run at all. Any other
// code, even a failing one for -H, counts as present, so the tests below skip only when certutil
// cannot be started.
bool HaveCertutil()
{
    return RunCommand({"certutil", "-H"}, 30s).nExitCode != -1;
}

// certutil -L's line for the nickname, or empty when the database does not hold it.
std::string ListingLine(const std::string& strDir, const std::string& strNickname)
{
    // The sql: prefix opens the NSS SQLite database in that folder. A failed listing is recorded
    // as a test failure, but its output is still searched.
    CommandResult list = RunCommand({"certutil", "-L", "-d", "sql:" + strDir}, 30s);
    EXPECT_EQ(list.nExitCode, 0) << list.strErr;
    size_t nAt = list.strOut.find(strNickname);
    // Takes the text from the first occurrence of the nickname to the end of its line. When no
    // newline follows, find gives npos and substr clamps to the rest of the output.
    return nAt == std::string::npos ? std::string() : list.strOut.substr(nAt, list.strOut.find('\n', nAt) - nAt);
}

// A home with an empty ~/.pki, a profile listed relative to ~/.mozilla/firefox and one listed by its
// absolute path in the XDG config folder's profiles.ini.
struct FakeHome
{
    // The temporary folder holds the fake home, the config folder and the absolute profile.
    CTempFolder temp;
    UserFolders folders;
    std::string strRelativeProfile, strAbsoluteProfile;

    // Only ~/.pki is created, never nssdb inside it. Stores still lists .pki/nssdb, so finding
    // Chromium's database must not depend on the database already existing.
    FakeHome()
    {
        folders.strHome = temp.Path() + "/home";
        folders.strConfigHome = temp.Path() + "/config";
        fs::create_directories(folders.strHome + "/.pki");
        strRelativeProfile = folders.strHome + "/.mozilla/firefox/abcd.default-esr";
        strAbsoluteProfile = temp.Path() + "/elsewhere/wxyz.default";
        fs::create_directories(strRelativeProfile);
        fs::create_directories(strAbsoluteProfile);
        temp.WriteFile("home/.mozilla/firefox/profiles.ini",
                       "[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=default-esr\nIsRelative=1\n"
                       "Path=abcd.default-esr\nDefault=1\n\n[Install4F96D1932A9F858E]\nDefault=abcd.default-esr\n");
        // This profiles.ini uses CRLF line ends and adds a relative profile whose folder is never
        // made. Stores leaves that profile out, so only profiles that exist should be found.
        temp.WriteFile("config/mozilla/firefox/profiles.ini",
                       "[Profile0]\r\nName=other\r\nIsRelative=0\r\nPath=" + strAbsoluteProfile +
                           "\r\n\r\n[Profile1]\r\nName=gone\r\nIsRelative=1\r\nPath=no-such-profile\r\n");
    }
    // The tests expect ca.crt and ca.key to live in this folder after trusting, and to be gone
    // after untrusting.
    std::string CaFolder() const { return folders.strHome + "/.local/share/glimmerwhisk"; }
    // Stores are listed in the order FindNssStores is expected to return them: Chromium's
    // database, the ~/.mozilla profile, then the config folder's profile.
    std::vector<std::string> Stores() const
    {
        return {folders.strHome + "/.pki/nssdb", strRelativeProfile, strAbsoluteProfile};
    }
};

TEST(TrustStoreTest, FindsChromiumsDatabaseAndEveryListedProfile)
{
    FakeHome home;
    std::vector<std::string> lstDirs;
    for (const NssStore& store : FindNssStores(home.folders))
        lstDirs.push_back(store.strDir);
    EXPECT_EQ(lstDirs, home.Stores());

    // Without XDG_CONFIG_HOME the config folder is ~/.config.
    UserFolders plain = home.folders;
    // An empty strConfigHome stands for an unset XDG_CONFIG_HOME. The absolute profile then drops
    // out, and ~/.config's profile p takes the third place.
    plain.strConfigHome.clear();
    home.temp.WriteFile("home/.config/mozilla/firefox/profiles.ini", "[Profile0]\nIsRelative=1\nPath=p\n");
    // The folder for p must exist, since a listed profile without a folder is skipped.
    fs::create_directories(home.folders.strHome + "/.config/mozilla/firefox/p");
    lstDirs.clear();
    for (const NssStore& store : FindNssStores(plain))
        lstDirs.push_back(store.strDir);
    EXPECT_EQ(lstDirs, (std::vector<std::string>{home.folders.strHome + "/.pki/nssdb", home.strRelativeProfile,
                                                 home.folders.strHome + "/.config/mozilla/firefox/p"}));
}

TEST(TrustStoreTest, TrustImportsEverywhereOnceAndUntrustRemovesItAndTheFiles)
{
    if (!HaveCertutil())
        GTEST_SKIP() << "certutil is not installed (scripts/deps.sh installs libnss3-tools)";
    FakeHome home;
    TrustOutcome trust = TrustLocalCa(home.folders);
    ASSERT_TRUE(trust.bOk) << trust.strError;
    EXPECT_EQ(trust.strError, "");
    // Besides one line per store, the report is expected to mention update-ca-certificates.
    EXPECT_NE(trust.strReport.find("update-ca-certificates"), std::string::npos) << trust.strReport;
    X509Ptr pCert = ReadCertificateFile(home.CaFolder() + "/ca.crt");
    ASSERT_TRUE(pCert);
    // The authority's common name is the nickname searched for in listings.
    // X509_NAME_get_text_by_NID writes at most 127 characters plus the terminating NUL into this
    // buffer.
    char szName[128] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(pCert.get()), NID_commonName, szName, sizeof szName);
    for (const std::string& strDir : home.Stores()) {
        SCOPED_TRACE(strDir);
        EXPECT_NE(trust.strReport.find(strDir + ": added"), std::string::npos) << trust.strReport;
        std::string strLine = ListingLine(strDir, szName);
        ASSERT_NE(strLine, "");
        // The trust flags are the last non-blank text on a listing line. For "name    C,,  "
        // find_last_not_of finds the final comma, and starting two characters earlier gives "C,,",
        // meaning trusted as a CA for SSL only.
        EXPECT_EQ(strLine.substr(strLine.find_last_not_of(' ') - 2, 3), "C,,") << strLine;
    }

    // A second run must reuse the stored authority: its fingerprint is unchanged, and every store
    // reports it as already there rather than adding a copy.
    TrustOutcome again = TrustLocalCa(home.folders);
    ASSERT_TRUE(again.bOk) << again.strError;
    EXPECT_EQ(CertificateFingerprint(ReadCertificateFile(home.CaFolder() + "/ca.crt").get()),
              CertificateFingerprint(pCert.get()));
    for (const std::string& strDir : home.Stores()) {
        EXPECT_NE(again.strReport.find(strDir + ": already there"), std::string::npos) << again.strReport;
        CommandResult list = RunCommand({"certutil", "-L", "-d", "sql:" + strDir}, 30s);
        // When find equals rfind, the name occurs at most once in the listing.
        EXPECT_EQ(list.strOut.find(szName), list.strOut.rfind(szName)) << "listed twice in " << strDir;
    }

    TrustOutcome untrust = UntrustLocalCa(home.folders);
    ASSERT_TRUE(untrust.bOk) << untrust.strError;
    for (const std::string& strDir : home.Stores()) {
        EXPECT_NE(untrust.strReport.find(strDir + ": removed"), std::string::npos) << untrust.strReport;
        EXPECT_EQ(ListingLine(strDir, szName), "");
    }
    // Untrusting also deletes the authority's files, not only its entries in the stores.
    EXPECT_FALSE(fs::exists(home.CaFolder() + "/ca.crt"));
    EXPECT_FALSE(fs::exists(home.CaFolder() + "/ca.key"));

    // With nothing left to remove, untrust still succeeds and says so in its report.
    TrustOutcome nothing = UntrustLocalCa(home.folders);
    EXPECT_TRUE(nothing.bOk) << nothing.strError;
    EXPECT_NE(nothing.strReport.find("nothing to remove"), std::string::npos) << nothing.strReport;
}

TEST(TrustStoreTest, UntrustFindsTheAuthorityUnderAnyNickname)
{
    if (!HaveCertutil())
        GTEST_SKIP() << "certutil is not installed (scripts/deps.sh installs libnss3-tools)";
    FakeHome home;
    ASSERT_TRUE(TrustLocalCa(home.folders).bOk);
    const std::string strDb = "sql:" + home.strRelativeProfile;
    // The user imported it once more by hand under a name of their own.
    CommandResult add = RunCommand(
        {"certutil", "-A", "-d", strDb, "-t", "C,,", "-n", "my proxy", "-i", home.CaFolder() + "/ca.crt"}, 30s);
    ASSERT_EQ(add.nExitCode, 0) << add.strErr;
    // Untrust must remove every copy of the authority in a store, not only the one under its own
    // nickname. Afterwards neither the user's nickname nor the default one may remain.
    ASSERT_TRUE(UntrustLocalCa(home.folders).bOk);
    CommandResult list = RunCommand({"certutil", "-L", "-d", strDb}, 30s);
    EXPECT_EQ(list.strOut.find("my proxy"), std::string::npos) << list.strOut;
    EXPECT_EQ(list.strOut.find("Glimmerwhisk"), std::string::npos) << list.strOut;
}

// The start-up's question: does any store trust the authority to identify web sites? Asked after each
// change a user could make to the stores by hand.
TEST(TrustStoreTest, AnyStoreTrustsOnlyWhileOneHoldsTheAuthorityForSites)
{
    if (!HaveCertutil())
        GTEST_SKIP() << "certutil is not installed (scripts/deps.sh installs libnss3-tools)";
    FakeHome home;
    // The authority is created in CaFolder before TrustLocalCa runs. The later trust call imports
    // this very authority, so its fingerprint is the one to look for.
    LocalCaResult ca = LoadOrCreateCa(home.CaFolder());
    ASSERT_TRUE(ca.pCa) << ca.strError;
    const std::string strFingerprint = CertificateFingerprint(ca.pCa->pCert.get());
    char szName[128] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(ca.pCa->pCert.get()), NID_commonName, szName, sizeof szName);
    // Another authority, trusted everywhere, which must not count for ours.
    CTempFolder other;
    LocalCaResult otherCa = LoadOrCreateCa(other.Path() + "/glimmerwhisk");
    ASSERT_TRUE(otherCa.pCa) << otherCa.strError;

    // Before any trust call no NSS database has been created, so the answer must be no.
    EXPECT_FALSE(AnyStoreTrusts(home.folders, strFingerprint)) << "no database exists yet";
    ASSERT_TRUE(TrustLocalCa(home.folders).bOk);
    EXPECT_TRUE(AnyStoreTrusts(home.folders, strFingerprint));
    EXPECT_FALSE(AnyStoreTrusts(home.folders, CertificateFingerprint(otherCa.pCa->pCert.get())));

    struct Step
    {
        const char* pszWhat;
        std::vector<std::string> lstCertutil; // arguments after "certutil"
        bool bTrusted;
    };
    const std::string strChromium = "sql:" + home.folders.strHome + "/.pki/nssdb";
    const std::string strRelative = "sql:" + home.strRelativeProfile;
    const std::string strLastDb = "sql:" + home.strAbsoluteProfile;
    // The steps build on each other's stores, so their order matters. The first two deletions
    // leave only the absolute profile. Then its SSL flag loses the uppercase C. Then another
    // authority is added with SSL trust, and finally ours is added back under a new name.
    const Step STEPS[] = {
        {"gone from Chromium's store, still in two profiles", {"-D", "-d", strChromium, "-n", szName}, true},
        {"gone from the first profile too, still in the last", {"-D", "-d", strRelative, "-n", szName}, true},
        {"in the last, no longer trusted for sites", {"-M", "-d", strLastDb, "-n", szName, "-t", "c,C,C"}, false},
        {"another authority trusted there under another name",
         {"-A", "-d", strLastDb, "-n", "other", "-t", "C,,", "-i", otherCa.pCa->strCertPath},
         false},
        {"ours trusted again, under a name of the user's",
         {"-A", "-d", strLastDb, "-n", "my proxy", "-t", "CT,,", "-i", ca.pCa->strCertPath},
         true},
    };
    for (const Step& step : STEPS) {
        SCOPED_TRACE(step.pszWhat);
        std::vector<std::string> lstArgs = {"certutil"};
        lstArgs.insert(lstArgs.end(), step.lstCertutil.begin(), step.lstCertutil.end());
        CommandResult run = RunCommand(lstArgs, 30s);
        ASSERT_EQ(run.nExitCode, 0) << run.strErr;
        // Trust is decided by the fingerprint, not the nickname. The other authority under "other"
        // must not count, and ours under "my proxy" must.
        EXPECT_EQ(AnyStoreTrusts(home.folders, strFingerprint), step.bTrusted);
    }

    // Without certutil nothing can say a browser trusts it.
    const char* pszPath = std::getenv("PATH");
    const std::string strSaved = pszPath ? pszPath : "";
    // PATH is pointed at a folder holding no certutil, then restored before the expectation is
    // checked, so the remaining steps run with the real PATH.
    setenv("PATH", (home.temp.Path() + "/empty").c_str(), 1);
    const bool bTrustedWithoutCertutil = AnyStoreTrusts(home.folders, strFingerprint);
    setenv("PATH", strSaved.c_str(), 1);
    EXPECT_FALSE(bTrustedWithoutCertutil);
}

TEST(TrustStoreTest, WithoutCertutilNothingIsDoneAndOneLineSaysWhy)
{
    FakeHome home;
    const char* pszPath = std::getenv("PATH");
    const std::string strSaved = pszPath ? pszPath : "";
    // Same PATH swap as above. With certutil unfindable, TrustLocalCa must fail at once.
    setenv("PATH", (home.temp.Path() + "/empty").c_str(), 1);
    TrustOutcome trust = TrustLocalCa(home.folders);
    setenv("PATH", strSaved.c_str(), 1);
    EXPECT_FALSE(trust.bOk);
    EXPECT_EQ(trust.strError, "certutil was not found; install it (apt install libnss3-tools) and run again\n");
    // Failing before any work means no authority key is created in the CA folder either.
    EXPECT_FALSE(fs::exists(home.CaFolder() + "/ca.key"));
}

} // namespace
