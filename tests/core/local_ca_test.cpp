// The local certificate authority read back with OpenSSL: its fields, its files, every way a load must
// refuse, two first starts at once; then the leaves: their fields, the hosts they must never name,
// their validity against the authority's, and the cache.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/tls/LocalCa.h"
#include "tests/support/ServerHarness.h"

namespace {

namespace fs = std::filesystem;

constexpr long DAY = 86400;

std::unique_ptr<CLocalCa> MakeCa(const std::string& strFolder)
{
    LocalCaResult result = LoadOrCreateCa(strFolder);
    EXPECT_TRUE(result.pCa) << result.strError;
    return std::move(result.pCa);
}

// Seconds from now to the time, negative when it has passed.
long SecondsFromNow(const ASN1_TIME* pTime)
{
    int nDays = 0, nSeconds = 0;
    EXPECT_EQ(ASN1_TIME_diff(&nDays, &nSeconds, nullptr, pTime), 1);
    return nDays * DAY + nSeconds;
}

mode_t ModeOf(const std::string& strPath)
{
    struct stat info = {};
    EXPECT_EQ(lstat(strPath.c_str(), &info), 0) << strPath;
    return info.st_mode & 07777;
}

// The authority's certificate signed again with its own key, valid until now + nSeconds.
X509Ptr ResignedUntil(const CLocalCa& ca, long nSeconds)
{
    X509Ptr pCert(X509_dup(ca.pCert.get()));
    EXPECT_TRUE(X509_gmtime_adj(X509_getm_notAfter(pCert.get()), nSeconds));
    EXPECT_GT(X509_sign(pCert.get(), ca.pKey.get(), EVP_sha256()), 0);
    return pCert;
}

// Two authorities are created in separate folders so that their subjects can be compared. Each row
// in CHECKS pairs a label with a predicate, so a failure names the property that broke while the
// other checks still run.
TEST(LocalCaTest, CertificateHasTheFieldsOfALocalAuthority)
{
    CTempFolder temp;
    // Each folder holds one authority. The second exists only to show that subjects differ between
    // folders.
    auto pCa = MakeCa(temp.Path() + "/one/glimmerwhisk");
    auto pOther = MakeCa(temp.Path() + "/two/glimmerwhisk");
    ASSERT_TRUE(pCa && pOther);
    X509* pCert = pCa->pCert.get();
    // X509_NAME_oneline writes into the fixed 256-byte buffer and truncates anything longer, which
    // is enough for a substring and equality check.
    auto subject = [](X509* pC) {
        char szText[256] = {};
        X509_NAME_oneline(X509_get_subject_name(pC), szText, sizeof szText);
        return std::string(szText);
    };
    struct Check
    {
        const char* pszWhat;
        std::function<bool()> holds;
    };
    const Check CHECKS[] = {
        {"key is EC P-256",
         [&] {
             char szGroup[64] = {};
             size_t nLen = 0;
             // The key must be EC, and its group must be reported by that name. The buffer is
             // zeroed and the length output is ignored, so the std::string stops at the written
             // terminator.
             return EVP_PKEY_get_base_id(pCa->pKey.get()) == EVP_PKEY_EC &&
                    EVP_PKEY_get_group_name(pCa->pKey.get(), szGroup, sizeof szGroup, &nLen) == 1 &&
                    std::string(szGroup) == "prime256v1";
         }},
        {"signed with ECDSA SHA-256", [&] { return X509_get_signature_nid(pCert) == NID_ecdsa_with_SHA256; }},
        {"self-signed", [&] { return X509_verify(pCert, X509_get0_pubkey(pCert)) == 1; }},
        {"valid now for ten years",
         [&] {
             // notBefore must not be in the future. notAfter must fall within the last minute
             // below 3650 days, or 315,360,000 seconds, which allows for the time between creation
             // and this check.
             long nLeft = SecondsFromNow(X509_get0_notAfter(pCert));
             return SecondsFromNow(X509_get0_notBefore(pCert)) <= 0 && nLeft > 3650 * DAY - 60 && nLeft <= 3650 * DAY;
         }},
        {"basicConstraints critical CA:TRUE pathlen:0",
         [&] {
             // The index is needed separately from the decoded structure because criticality is a
             // property of the extension wrapper, not of the decoded contents. A start of -1
             // searches from the first extension.
             int nIndex = X509_get_ext_by_NID(pCert, NID_basic_constraints, -1);
             std::unique_ptr<BASIC_CONSTRAINTS, decltype(&BASIC_CONSTRAINTS_free)> pBc(
                 static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(pCert, NID_basic_constraints, nullptr, nullptr)),
                 BASIC_CONSTRAINTS_free);
             // pathlen must be present and equal to zero. With no pathlen, an intermediate
             // authority could be chained below this one.
             return nIndex >= 0 && X509_EXTENSION_get_critical(X509_get_ext(pCert, nIndex)) == 1 && pBc && pBc->ca &&
                    pBc->pathlen && ASN1_INTEGER_get(pBc->pathlen) == 0;
         }},
        {"key usage critical, exactly keyCertSign and cRLSign",
         [&] {
             int nIndex = X509_get_ext_by_NID(pCert, NID_key_usage, -1);
             // Exact equality with the bitmask rejects any extra usage bit, not just a missing
             // one.
             return nIndex >= 0 && X509_EXTENSION_get_critical(X509_get_ext(pCert, nIndex)) == 1 &&
                    X509_get_key_usage(pCert) == (KU_KEY_CERT_SIGN | KU_CRL_SIGN);
         }},
        {"subject names the program", [&] { return subject(pCert).find("Glimmerwhisk") != std::string::npos; }},
        {"subject differs from another user's", [&] { return subject(pCert) != subject(pOther->pCert.get()); }},
        {"issuer is the subject",
         [&] { return X509_NAME_cmp(X509_get_subject_name(pCert), X509_get_issuer_name(pCert)) == 0; }},
    };
    for (const Check& check : CHECKS)
        EXPECT_TRUE(check.holds()) << check.pszWhat;
}

// A first load creates the pair with private modes, and a second load must read the same pair
// rather than make a new one.
TEST(LocalCaTest, FilesArePrivateAndASecondStartLoadsTheSamePair)
{
    CTempFolder temp;
    const std::string strFolder = temp.Path() + "/data/glimmerwhisk";
    LocalCaResult first = LoadOrCreateCa(strFolder);
    ASSERT_TRUE(first.pCa) << first.strError;
    EXPECT_TRUE(first.bCreated);
    // The modes must match exactly, so any group or other bit, or a setuid or sticky bit kept by
    // the 07777 mask, fails.
    EXPECT_EQ(ModeOf(strFolder), 0700u);
    EXPECT_EQ(ModeOf(strFolder + "/ca.key"), 0600u);
    EXPECT_EQ(first.pCa->strKeyPath, strFolder + "/ca.key");
    EXPECT_EQ(first.pCa->strCertPath, strFolder + "/ca.crt");

    LocalCaResult second = LoadOrCreateCa(strFolder);
    ASSERT_TRUE(second.pCa) << second.strError;
    EXPECT_FALSE(second.bCreated);
    EXPECT_EQ(CertificateFingerprint(second.pCa->pCert.get()), CertificateFingerprint(first.pCa->pCert.get()));
    // The fingerprint is 95 characters, which fits 32 bytes shown as two hex digits each with one
    // separator between them.
    EXPECT_EQ(CertificateFingerprint(first.pCa->pCert.get()).size(), 32u * 3 - 1);
}

// A key with no certificate beside it counts as a start that stopped partway. The load replaces it
// and reports creation. The reverse case, a certificate without its key, is refused in the table
// below.
TEST(LocalCaTest, KeyWithoutCertificateIsAnInterruptedStartAndReplaced)
{
    CTempFolder temp;
    const std::string strFolder = temp.Path() + "/glimmerwhisk";
    ASSERT_TRUE(MakeCa(strFolder));
    fs::remove(strFolder + "/ca.crt");
    LocalCaResult again = LoadOrCreateCa(strFolder);
    ASSERT_TRUE(again.pCa) << again.strError;
    EXPECT_TRUE(again.bCreated);
}

// Each row builds a fresh authority, spoils one property of its folder or files, and expects the
// load to fail. The error must contain the row's phrase and fit on one line.
TEST(LocalCaTest, RefusesWhatOthersCouldHaveReadOrSwapped)
{
    struct Case
    {
        const char* pszWhat;
        std::function<void(const std::string& strFolder, const std::string& strScratch)> spoil;
        const char* pszMessage;
        // Rows marked this way hand files to another user id, which only root can do.
        bool bNeedsRoot = false;
    };
    const Case CASES[] = {
        {"key readable by others",
         [](const std::string& strFolder, const std::string&) { chmod((strFolder + "/ca.key").c_str(), 0644); },
         "has mode 0644, not 0600"},
        {"key readable by the group",
         [](const std::string& strFolder, const std::string&) { chmod((strFolder + "/ca.key").c_str(), 0640); },
         "has mode 0640, not 0600"},
        {"key of another authority",
         [](const std::string& strFolder, const std::string& strScratch) {
             // A second authority is made in scratch space so that its key is valid but does not
             // pair with the certificate left in the folder.
             ASSERT_TRUE(MakeCa(strScratch + "/other"));
             // An ASSERT inside this lambda only returns from the lambda. The load below still
             // runs and is still checked.
             fs::copy_file(strScratch + "/other/ca.key", strFolder + "/ca.key", fs::copy_options::overwrite_existing);
         },
         "does not belong to"},
        {"key a symbolic link",
         [](const std::string& strFolder, const std::string& strScratch) {
             // The key is moved outside the folder with its content and mode intact, so the only
             // thing wrong is that ca.key is now a link.
             fs::rename(strFolder + "/ca.key", strScratch + "/moved.key");
             fs::create_symlink(strScratch + "/moved.key", strFolder + "/ca.key");
         },
         "ca.key is a symbolic link"},
        {"key a folder",
         [](const std::string& strFolder, const std::string&) {
             fs::remove(strFolder + "/ca.key");
             fs::create_directory(strFolder + "/ca.key");
         },
         "not a regular file"},
        {"key missing beside the certificate",
         [](const std::string& strFolder, const std::string&) { fs::remove(strFolder + "/ca.key"); },
         "has no ca.key beside it"},
        {"certificate not a certificate",
         [](const std::string& strFolder, const std::string&) {
             fs::remove(strFolder + "/ca.crt");
             std::ofstream(strFolder + "/ca.crt") << "not a certificate\n";
         },
         "is not a certificate this program can read"},
        {"folder open to others",
         [](const std::string& strFolder, const std::string&) { chmod(strFolder.c_str(), 0755); },
         "is open to other users (mode 0755)"},
        {"folder a symbolic link",
         [](const std::string& strFolder, const std::string& strScratch) {
             // The whole folder moves to scratch space and a link takes its place, so every file
             // under the link is still valid.
             fs::rename(strFolder, strScratch + "/real");
             fs::create_symlink(strScratch + "/real", strFolder);
         },
         "is a symbolic link; refusing"},
        {"authority expired",
         [](const std::string& strFolder, const std::string&) {
             // Loading the pair made before this spoil step gives the same key back. The re-signed
             // certificate therefore still pairs with ca.key, and only its expiry is wrong.
             auto pCa = MakeCa(strFolder);
             X509Ptr pOld = ResignedUntil(*pCa, -DAY);
             std::unique_ptr<BIO, decltype(&BIO_free)> pBio(BIO_new_file((strFolder + "/ca.crt").c_str(), "w"),
                                                            BIO_free);
             ASSERT_EQ(PEM_write_bio_X509(pBio.get(), pOld.get()), 1);
         },
         "has expired"},
        {"key of another user",
         [](const std::string& strFolder, const std::string&) {
             // The id given here differs from the test's own user whenever the test runs as root,
             // which is the only time this row runs.
             ASSERT_EQ(chown((strFolder + "/ca.key").c_str(), 65534, 65534), 0);
         },
         "ca.key belongs to another user", true},
        {"folder of another user",
         [](const std::string& strFolder, const std::string&) { ASSERT_EQ(chown(strFolder.c_str(), 65534, 65534), 0); },
         "belongs to another user; refusing", true},
    };
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.pszWhat);
        if (row.bNeedsRoot && geteuid() != 0)
            continue; // only root can give a file away
        CTempFolder temp;
        const std::string strFolder = temp.Path() + "/glimmerwhisk";
        ASSERT_TRUE(MakeCa(strFolder));
        // The temp root serves as scratch space next to the authority's folder, so links and moved
        // files stay inside the temporary tree.
        row.spoil(strFolder, temp.Path());
        LocalCaResult result = LoadOrCreateCa(strFolder);
        EXPECT_FALSE(result.pCa);
        EXPECT_NE(result.strError.find(row.pszMessage), std::string::npos) << result.strError;
        EXPECT_EQ(result.strError.find('\n'), std::string::npos) << result.strError;
    }
}

// Six first starts race on an empty folder. Exactly one may report creation, all must return the
// same certificate, and what is left on disk must be a key and certificate that pair.
TEST(LocalCaTest, FirstStartsAtOnceEndWithOneMatchingPair)
{
    CTempFolder temp;
    const std::string strFolder = temp.Path() + "/glimmerwhisk";
    constexpr int STARTS = 6;
    // The results vector is sized before the threads start, so each thread writes only its own
    // element and no reallocation can move the elements.
    std::vector<LocalCaResult> lstResults(STARTS);
    std::vector<std::thread> lstThreads;
    for (int i = 0; i < STARTS; ++i)
        lstThreads.emplace_back([&, i] { lstResults[i] = LoadOrCreateCa(strFolder); });
    for (std::thread& thread : lstThreads)
        thread.join();
    int nCreated = 0;
    std::set<std::string> setFingerprints;
    for (const LocalCaResult& result : lstResults) {
        ASSERT_TRUE(result.pCa) << result.strError;
        // A bool adds as 0 or 1, so the sum counts the starts that created the pair.
        nCreated += result.bCreated;
        setFingerprints.insert(CertificateFingerprint(result.pCa->pCert.get()));
    }
    EXPECT_EQ(nCreated, 1);
    EXPECT_EQ(setFingerprints.size(), 1u);
    auto pLoaded = MakeCa(strFolder);
    ASSERT_TRUE(pLoaded);
    EXPECT_EQ(X509_check_private_key(pLoaded->pCert.get(), pLoaded->pKey.get()), 1);
    EXPECT_EQ(setFingerprints.count(CertificateFingerprint(pLoaded->pCert.get())), 1u);
}

// The store holds only the authority, so it is the single trust anchor. The server purpose also
// checks the leaf's usages for serverAuth, and verification uses the current time. Each step must
// return 1 for the leaf to pass.
bool VerifiesAgainst(X509* pLeaf, X509* pCaCert)
{
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> pStore(X509_STORE_new(), X509_STORE_free);
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> pContext(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    return X509_STORE_add_cert(pStore.get(), pCaCert) == 1 &&
           X509_STORE_CTX_init(pContext.get(), pStore.get(), pLeaf, nullptr) == 1 &&
           X509_STORE_CTX_set_purpose(pContext.get(), X509_PURPOSE_SSL_SERVER) == 1 &&
           X509_verify_cert(pContext.get()) == 1;
}

TEST(LeafIssuerTest, LeafNamesTheHostAndVerifiesAgainstTheAuthority)
{
    CTempFolder temp;
    auto pCa = MakeCa(temp.Path() + "/glimmerwhisk");
    ASSERT_TRUE(pCa);
    CLeafIssuer issuer(*pCa);
    struct Case
    {
        const char* pszHost;     // as the CONNECT names it
        int nType;               // the one subjectAltName's type
        const char* pszMatches;  // matched by X509_check_host or X509_check_ip_asc
        const char* pszMismatch; // must not match
    };
    // Mixed case must still match the lower-case name. The mismatch column rules out a parent or
    // child name and the next address. Brackets around an IPv6 literal must not reach the
    // certificate.
    const Case CASES[] = {
        {"example.com", GEN_DNS, "example.com", "www.example.com"},
        {"WWW.Example.COM", GEN_DNS, "www.example.com", "example.com"},
        {"under_score.test", GEN_DNS, "under_score.test", "score.test"},
        {"127.0.0.1", GEN_IPADD, "127.0.0.1", "127.0.0.2"},
        {"::1", GEN_IPADD, "::1", "::2"},
        {"[2001:db8::7]", GEN_IPADD, "2001:db8::7", "2001:db8::8"},
    };
    std::set<std::string> setSerials;
    // Each host must get its own leaf object, never the one returned for the previous row.
    const X509* pPrevious = nullptr;
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.pszHost);
        X509Ptr pLeaf = issuer.IssueFor(row.pszHost);
        ASSERT_TRUE(pLeaf);
        EXPECT_NE(pLeaf.get(), pPrevious);
        pPrevious = pLeaf.get();
        EXPECT_TRUE(VerifiesAgainst(pLeaf.get(), pCa->pCert.get()));
        // LeafKey takes no host, so every leaf in this loop pairs with the same key.
        EXPECT_EQ(X509_check_private_key(pLeaf.get(), issuer.LeafKey()), 1);

        std::unique_ptr<GENERAL_NAMES, decltype(&GENERAL_NAMES_free)> pNames(
            static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(pLeaf.get(), NID_subject_alt_name, nullptr, nullptr)),
            GENERAL_NAMES_free);
        ASSERT_TRUE(pNames);
        // Exactly one subjectAltName is allowed, so no extra entry can be smuggled in beside the
        // requested one.
        ASSERT_EQ(sk_GENERAL_NAME_num(pNames.get()), 1);
        EXPECT_EQ(sk_GENERAL_NAME_value(pNames.get(), 0)->type, row.nType);
        auto matches = [&](const char* pszName) {
            // DNS names are matched with X509_check_host and addresses with X509_check_ip_asc. A
            // flags value of 0 keeps each function's default rules.
            return row.nType == GEN_DNS ? X509_check_host(pLeaf.get(), pszName, 0, 0, nullptr) == 1
                                        : X509_check_ip_asc(pLeaf.get(), pszName, 0) == 1;
        };
        EXPECT_TRUE(matches(row.pszMatches));
        EXPECT_FALSE(matches(row.pszMismatch));

        // The extended-usage extension must be present and list serverAuth alone, and the leaf
        // must not be usable as an authority.
        EXPECT_TRUE(X509_get_extension_flags(pLeaf.get()) & EXFLAG_XKUSAGE);
        EXPECT_EQ(X509_get_extended_key_usage(pLeaf.get()), static_cast<uint32_t>(XKU_SSL_SERVER));
        EXPECT_EQ(X509_check_ca(pLeaf.get()), 0);

        std::unique_ptr<BIGNUM, decltype(&BN_free)> pSerial(
            ASN1_INTEGER_to_BN(X509_get0_serialNumber(pLeaf.get()), nullptr), BN_free);
        ASSERT_TRUE(pSerial);
        EXPECT_FALSE(BN_is_negative(pSerial.get()));
        EXPECT_LE(BN_num_bits(pSerial.get()), 127);
        EXPECT_GE(BN_num_bits(pSerial.get()), 64); // random 127 bits: fewer than 64 is one chance in 2^63
        char* pszHex = BN_bn2hex(pSerial.get());
        // The hex form of each serial is collected so that the final check can demand one distinct
        // serial per row.
        setSerials.insert(pszHex);
        OPENSSL_free(pszHex);

        // notBefore is set one hour in the past and notAfter 397 days ahead, or 34,300,800
        // seconds. Each bound allows 60 seconds of slack.
        long nStart = SecondsFromNow(X509_get0_notBefore(pLeaf.get()));
        long nEnd = SecondsFromNow(X509_get0_notAfter(pLeaf.get()));
        EXPECT_GE(nStart, -3600 - 60);
        EXPECT_LE(nStart, -3600 + 60);
        EXPECT_GT(nEnd, 397 * DAY - 60);
        EXPECT_LE(nEnd, 397 * DAY);
    }
    EXPECT_EQ(setSerials.size(), std::size(CASES));
}

TEST(LeafIssuerTest, RefusesHostsACertificateMustNotName)
{
    CTempFolder temp;
    auto pCa = MakeCa(temp.Path() + "/glimmerwhisk");
    ASSERT_TRUE(pCa);
    CLeafIssuer issuer(*pCa);
    // The list covers an empty name, wildcards, a space, and an embedded NUL kept by the explicit
    // length of 21. It also covers a comma that could add a second name, non-ASCII bytes, a
    // leading dot, an empty label, empty brackets, and a name one character over 253.
    const std::string HOSTS[] = {
        "",
        "*",
        "*.example.com",
        "exa*mple.com",
        "a b.example",
        std::string("evil.com\0.example.com", 21),
        "example.com,DNS:evil.com",
        "ex\xc3\xa4mple.com",
        ".example.com",
        "a..example.com",
        "[]",
        std::string(254, 'a'),
    };
    for (const std::string& strHost : HOSTS)
        EXPECT_FALSE(issuer.IssueFor(strHost)) << testing::PrintToString(strHost);
    // The longest name a DNS name can be is still signed.
    EXPECT_TRUE(issuer.IssueFor(std::string(253, 'a')));
}

TEST(LeafIssuerTest, LeafNeverOutlivesTheAuthority)
{
    CTempFolder temp;
    auto pCa = MakeCa(temp.Path() + "/glimmerwhisk");
    ASSERT_TRUE(pCa);
    // The authority is re-signed to expire in ten days, well before the 397 days a leaf would
    // otherwise get. The leaf's notAfter must equal the authority's.
    pCa->pCert = ResignedUntil(*pCa, 10 * DAY);
    CLeafIssuer issuer(*pCa);
    X509Ptr pLeaf = issuer.IssueFor("example.com");
    ASSERT_TRUE(pLeaf);
    EXPECT_EQ(ASN1_TIME_compare(X509_get0_notAfter(pLeaf.get()), X509_get0_notAfter(pCa->pCert.get())), 0);
    EXPECT_TRUE(VerifiesAgainst(pLeaf.get(), pCa->pCert.get()));

    // An issuer built on an authority that has already expired must refuse to sign any leaf.
    pCa->pCert = ResignedUntil(*pCa, -DAY);
    CLeafIssuer expired(*pCa);
    EXPECT_FALSE(expired.IssueFor("example.com"));
}

TEST(LeafIssuerTest, CacheKeepsTheHostsUsedLast)
{
    CTempFolder temp;
    auto pCa = MakeCa(temp.Path() + "/glimmerwhisk");
    ASSERT_TRUE(pCa);
    // The capacity is 3. After a, b and c, using a again leaves the order b, c, a, oldest first.
    // Adding d then evicts b, leaving c, a, d.
    CLeafIssuer issuer(*pCa, 3);
    X509Ptr pA = issuer.IssueFor("a.test");
    X509Ptr pB = issuer.IssueFor("b.test");
    X509Ptr pC = issuer.IssueFor("c.test");
    ASSERT_TRUE(pA && pB && pC);
    EXPECT_EQ(issuer.IssueFor("a.test").get(), pA.get()); // a is now the newest
    // The upper-case name finds the same entry, so lookups ignore case.
    EXPECT_EQ(issuer.IssueFor("A.TEST").get(), pA.get()); // names are one host in any case
    X509Ptr pD = issuer.IssueFor("d.test");               // b, the oldest, goes
    EXPECT_EQ(issuer.IssueFor("c.test").get(), pC.get());
    EXPECT_EQ(issuer.IssueFor("a.test").get(), pA.get());
    EXPECT_EQ(issuer.IssueFor("d.test").get(), pD.get());
    X509Ptr pNewB = issuer.IssueFor("b.test");
    ASSERT_TRUE(pNewB);
    // pB is still held, so its address cannot be reused. A different pointer therefore means a
    // newly signed leaf, and the differing fingerprint confirms it.
    EXPECT_NE(pNewB.get(), pB.get());
    EXPECT_NE(CertificateFingerprint(pNewB.get()), CertificateFingerprint(pB.get()));
}

TEST(LeafIssuerTest, DefaultCacheHoldsAThousandHosts)
{
    CTempFolder temp;
    auto pCa = MakeCa(temp.Path() + "/glimmerwhisk");
    ASSERT_TRUE(pCa);
    CLeafIssuer issuer(*pCa);
    X509Ptr pFirst = issuer.IssueFor("h0.test");
    X509Ptr pSecond = issuer.IssueFor("h1.test");
    // The cache is filled with h0 through one less than the capacity. Touching h0 afterwards makes
    // h1 the oldest entry, so the next new host evicts h1 and not h0.
    for (size_t i = 2; i < LEAF_CACHE_CAPACITY; ++i)
        ASSERT_TRUE(issuer.IssueFor("h" + std::to_string(i) + ".test"));
    EXPECT_EQ(issuer.IssueFor("h0.test").get(), pFirst.get());
    ASSERT_TRUE(issuer.IssueFor("h1000.test")); // the thousand-and-first: h1 was the oldest
    EXPECT_EQ(issuer.IssueFor("h0.test").get(), pFirst.get());
    X509Ptr pSecondAgain = issuer.IssueFor("h1.test");
    // pSecond is still held, so the newly issued leaf for h1 cannot share its address.
    EXPECT_NE(pSecondAgain.get(), pSecond.get());
}

TEST(LeafIssuerTest, ThreadsShareOneLeafPerHost)
{
    CTempFolder temp;
    auto pCa = MakeCa(temp.Path() + "/glimmerwhisk");
    ASSERT_TRUE(pCa);
    // The capacity is 4 and only three hosts are used: shared.test on odd rounds, and own0 or own1
    // on even rounds. No entry is ever evicted, so any second leaf for one host would come from a
    // race.
    CLeafIssuer issuer(*pCa, 4);
    constexpr int THREADS = 4;
    std::vector<std::vector<X509Ptr>> lstGot(THREADS);
    std::vector<std::thread> lstThreads;
    for (int t = 0; t < THREADS; ++t)
        lstThreads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
                lstGot[t].push_back(issuer.IssueFor(i % 2 ? "shared.test" : "own" + std::to_string(t % 2) + ".test"));
        });
    for (std::thread& thread : lstThreads)
        thread.join();
    for (const auto& lstLeaves : lstGot)
        for (const X509Ptr& pLeaf : lstLeaves)
            ASSERT_TRUE(pLeaf);
    X509Ptr pShared = issuer.IssueFor("shared.test");
    for (const auto& lstLeaves : lstGot)
        EXPECT_EQ(lstLeaves[1].get(), pShared.get());
}

} // namespace
