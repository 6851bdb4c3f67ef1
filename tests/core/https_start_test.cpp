// The start of --filter-https in a temporary home: the authority made on first use and loaded after,
// a refused one refusing the start, and the pass-through file in each state it can be found in.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "core/tls/HttpsInterception.h"
#include "core/tls/HttpsStart.h"
#include "core/tls/LocalCa.h"
#include "tests/support/ServerHarness.h"

namespace {

namespace fs = std::filesystem;

// Three starts in one home: the first makes the authority, the second loads that same authority,
// and the third is refused once the key can be read by others.
TEST(HttpsStartTest, MakesTheAuthorityOnceAndRefusesOneOthersCanRead)
{
    CTempFolder temp;
    UserFolders folders;
    // Both the home and the data home lie inside the temporary folder, so the starts never touch
    // the real user's files.
    folders.strHome = temp.Path();
    folders.strDataHome = temp.Path() + "/data";
    const std::string strKey = temp.Path() + "/data/glimmerwhisk/ca.key";

    HttpsStart first = StartHttpsFiltering(folders, CPassThroughList());
    ASSERT_TRUE(first.spHttps) << first.strError;
    EXPECT_EQ(first.lstWarnings, std::vector<std::string>());
    EXPECT_EQ(first.spHttps->Ca().strKeyPath, strKey);
    // Only the owner may read and write the new key, mode 0600.
    EXPECT_EQ(fs::status(strKey).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    HttpsStart second = StartHttpsFiltering(folders, CPassThroughList());
    ASSERT_TRUE(second.spHttps) << second.strError;
    // Equal fingerprints show that the second start loaded the existing certificate rather than
    // making a new one.
    EXPECT_EQ(CertificateFingerprint(second.spHttps->Ca().pCert.get()),
              CertificateFingerprint(first.spHttps->Ca().pCert.get()));

    // Mode 0644 lets the group and others read the key, which the next start must refuse.
    ASSERT_EQ(chmod(strKey.c_str(), 0644), 0);
    HttpsStart refused = StartHttpsFiltering(folders, CPassThroughList());
    EXPECT_FALSE(refused.spHttps);
    // The refusal carries the same text that loading the authority directly from that folder
    // gives, and that text names the mode.
    EXPECT_EQ(refused.strError, LoadOrCreateCa(temp.Path() + "/data/glimmerwhisk").strError);
    EXPECT_NE(refused.strError.find("mode 0644"), std::string::npos) << refused.strError;
}

TEST(HttpsStartTest, ReadsThePassThroughFileBesidesTheCommandLinesHosts)
{
    struct Row
    {
        const char* pszWhat;
        const char* pszFileText; // null: no file; "/": a folder in its place
        std::string strWarning;  // with FILE for the file's path; empty: none
        std::vector<const char*> lstPassing;
    };
    // The warning counts the bad lines, with "line" for one and "lines" for two. A folder in the
    // file's place only warns: the start still succeeds with the command line's hosts alone.
    const Row ROWS[] = {
        {"no file", nullptr, "", {"cli.example"}},
        {"hosts and comments",
         "# banks\nbank.example\n\n*.pay.example # terminals\n",
         "",
         {"cli.example", "bank.example", "a.pay.example"}},
        {"one bad line",
         "bank.example\nbank example\n",
         "FILE: 1 line holds no host name or *.domain and was left out",
         {"cli.example", "bank.example"}},
        {"two bad lines",
         "https://bank.example/\nbank.*\nok.example\n",
         "FILE: 2 lines hold no host name or *.domain and were left out",
         {"cli.example", "ok.example"}},
        {"a folder in its place",
         "/",
         "cannot read FILE (not a text file of host names); its hosts are not passed through",
         {"cli.example"}},
    };
    for (const Row& row : ROWS) {
        SCOPED_TRACE(row.pszWhat);
        // Each row gets a fresh temporary home, so no file or folder from an earlier row is found.
        CTempFolder temp;
        UserFolders folders;
        folders.strHome = temp.Path();
        folders.strConfigHome = temp.Path() + "/config";
        const std::string strFile = temp.Path() + "/config/glimmerwhisk/pass-through.txt";
        // The "/" marker makes a folder at the file's own path in place of writing a file there.
        if (row.pszFileText != nullptr && std::string(row.pszFileText) == "/")
            fs::create_directories(strFile);
        else if (row.pszFileText != nullptr)
            temp.WriteFile("config/glimmerwhisk/pass-through.txt", row.pszFileText);
        // The command line's host is added in every row, and it must pass through whatever state
        // the file is in.
        CPassThroughList fromCommandLine;
        ASSERT_TRUE(fromCommandLine.Add("cli.example"));

        HttpsStart start = StartHttpsFiltering(folders, std::move(fromCommandLine));
        ASSERT_TRUE(start.spHttps) << start.strError;
        std::vector<std::string> lstExpected;
        if (!row.strWarning.empty()) {
            std::string strWarning = row.strWarning;
            // FILE in the expected warning becomes the full path of the file.
            strWarning.replace(strWarning.find("FILE"), 4, strFile);
            lstExpected.push_back(strWarning);
        }
        EXPECT_EQ(start.lstWarnings, lstExpected);
        for (const char* pszHost : row.lstPassing)
            EXPECT_TRUE(start.spHttps->PassesThrough(CHostName::Parse(pszHost, HostSyntax::Request).value()))
                << pszHost;
        // No entry from either source admits "other.example", so it is intercepted in every row.
        EXPECT_FALSE(start.spHttps->PassesThrough(CHostName::Parse("other.example", HostSyntax::Request).value()));
    }
}

} // namespace
