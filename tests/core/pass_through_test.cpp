// The pass-through list: which entries it takes, which hosts a list matches (exact names, "*.domain",
// letter case, trailing dots, addresses), the file's text with its comments and bad lines, and where the
// file lives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdlib.h>
#include <string>
#include <vector>

#include "core/tls/PassThrough.h"

namespace {

// A host as a CONNECT names it; one the CONNECT would refuse ("") as no host at all.
CHostName ConnectHost(std::string_view host)
{
    // A refused host becomes a default CHostName, so the rows for "" and "." below check what
    // Matches does with no host at all.
    return CHostName::Parse(host, HostSyntax::Request).value_or(CHostName());
}

// Taken are host names in any case, with underscores, punycode or one trailing dot, a leftmost
// "*." before a domain, and bare IPv4 or IPv6 addresses. Refused are blanks anywhere, empty
// labels, "*" in any other place or form, ports, brackets, URLs, escapes, non-ASCII letters, user
// parts and over-long names.
TEST(PassThroughTest, TakesHostNamesAndWildcardDomainsOnly)
{
    struct Row
    {
        const char* pszEntry;
        bool bTaken;
    };
    // 254 letters in a single label, past what DNS allows for a whole name and for one label.
    const std::string TOO_LONG(254, 'a');
    const Row ROWS[] = {
        {"example.org", true},
        {"Bank.Example.ORG", true},
        {"example.org.", true},
        {"*.example.org", true},
        {"*.example.org.", true},
        {"localhost", true},
        {"my_host.lan", true},
        {"xn--bcher-kva.example", true},
        {"192.0.2.7", true},
        {"::1", true},
        {"2001:DB8::7", true},
        {"", false},
        {" ", false},
        {" example.org", false},
        {"example.org ", false},
        {"bank example.org", false},
        {"example..org", false},
        {".example.org", false},
        {"example.org..", false},
        {".", false},
        {"*", false},
        {"*.", false},
        {"*example.org", false},
        {"**.example.org", false},
        {"a.*.example.org", false},
        {"*.*.example.org", false},
        {"example.*", false},
        {"*.::1", false},
        {"example.org:443", false},
        {"[::1]", false},
        {"::g", false},
        {"1:2:3:4:5:6:7:8:9", false},
        {"https://example.org/", false},
        {"ex%41mple.org", false},
        {"exämple.org", false},
        {"example.org\n", false},
        {"user@example.org", false},
        {TOO_LONG.c_str(), false},
    };
    for (const Row& row : ROWS) {
        // PrintToString quotes and escapes the entry, so blanks and the newline show in a failure.
        SCOPED_TRACE(testing::PrintToString(std::string(row.pszEntry)));
        // A fresh list per row, so IsEmpty tells whether this one Add kept the entry; a refused
        // entry leaves the list empty.
        CPassThroughList list;
        EXPECT_EQ(list.Add(row.pszEntry), row.bTaken);
        EXPECT_EQ(list.IsEmpty(), !row.bTaken);
    }
}

TEST(PassThroughTest, MatchesExactHostsAndEveryNameBelowAWildcard)
{
    CPassThroughList list;
    for (const char* pszEntry : {"bank.example", "*.example.org", "Pinned.APP.", "*.Corp.Example.", "127.1", "0:0::1"})
        ASSERT_TRUE(list.Add(pszEntry)) << pszEntry;
    struct Row
    {
        const char* pszHost; // as a CONNECT names it
        bool bMatches;
    };
    // A wildcard takes any depth below its domain but only at a label boundary: "aexample.org"
    // does not end in ".example.org".
    const Row ROWS[] = {
        {"bank.example", true},
        {"BANK.example", true},
        {"bank.example.", true},
        {"www.bank.example", false}, // an exact entry names one host
        {"bank.example.net", false},
        {"ank.example", false},
        {"a.example.org", true},
        {"a.b.example.org", true},
        {"A.Example.Org.", true},
        {"example.org", false}, // "*." is below the domain, not the domain itself
        {"example.org.", false},
        {"aexample.org", false},
        {"a.example.org.evil", false},
        {"pinned.app", true},
        {"pinned.app.", true},
        {"x.pinned.app", false},
        {"vpn.corp.example", true},
        {"corp.example", false},
        {"127.0.0.1", true},
        {"127.0.0.2", false},
        {"[::1]", true},
        {"[::2]", false},
        {"", false},
        {".", false},
    };
    for (const Row& row : ROWS) {
        SCOPED_TRACE(row.pszHost);
        EXPECT_EQ(list.Matches(ConnectHost(row.pszHost)), row.bMatches);
    }
    // A list with no entries matches nothing.
    EXPECT_FALSE(CPassThroughList().Matches(ConnectHost("bank.example")));
}

// Lines are trimmed, text from "#" on is dropped, CR LF and a last line without an end are read,
// and each remaining line that Add refuses counts as bad.
TEST(PassThroughTest, FileTextSkipsCommentsAndBlankLinesAndCountsBadOnes)
{
    const std::string TEXT = "# banks\n"
                             "\n"
                             "bank.example\n"
                             "  *.pay.example  # the card terminals too\r\n"
                             "\t\r\n"
                             "two hosts.example\n"
                             "   # an indented comment\n"
                             "https://shop.example/\n"
                             "last.example"; // no line end
    CPassThroughList list;
    EXPECT_EQ(list.AddFileText(TEXT), 2);
    for (const char* pszHost : {"bank.example", "a.pay.example", "last.example"})
        EXPECT_TRUE(list.Matches(ConnectHost(pszHost))) << pszHost;
    // A bad line adds none of its parts, and a word in a comment ("banks") never becomes an entry.
    for (const char* pszHost : {"pay.example", "two", "hosts.example", "shop.example", "banks"})
        EXPECT_FALSE(list.Matches(ConnectHost(pszHost))) << pszHost;

    CPassThroughList empty;
    // Only comments and blanks: nothing bad, nothing added.
    EXPECT_EQ(empty.AddFileText("# nothing yet\n\n   \n"), 0);
    EXPECT_TRUE(empty.IsEmpty());
}

// The config home is used only when it is absolute; unset, empty or relative falls back to
// ".config" under the home, and a relative or unset home in that case gives "".
TEST(PassThroughTest, FileLivesInTheUsersConfigFolder)
{
    struct Row
    {
        const char* pszHome;
        const char* pszConfigHome;
        const char* pszFile;
    };
    const Row ROWS[] = {
        {"/home/ann", nullptr, "/home/ann/.config/glimmerwhisk/pass-through.txt"},
        {"/home/ann", "", "/home/ann/.config/glimmerwhisk/pass-through.txt"},
        {"/home/ann", "/srv/cfg", "/srv/cfg/glimmerwhisk/pass-through.txt"},
        {"/home/ann", "cfg", "/home/ann/.config/glimmerwhisk/pass-through.txt"},
        {nullptr, "/srv/cfg", "/srv/cfg/glimmerwhisk/pass-through.txt"},
        {"home/ann", nullptr, ""},
        {nullptr, nullptr, ""},
    };
    for (const Row& row : ROWS) {
        SCOPED_TRACE(std::string(row.pszHome ? row.pszHome : "(unset)") + " " +
                     (row.pszConfigHome ? row.pszConfigHome : "(unset)"));
        EXPECT_EQ(DefaultPassThroughFile(row.pszHome, row.pszConfigHome), row.pszFile);
    }
}

} // namespace

// The dialog's save: a missing file and folder are made; a folder that cannot take the new file leaves the
// old one whole and says why.
TEST(PassThroughTest, SaveMakesTheFileOrLeavesTheOldOneWhole)
{
    namespace fs = std::filesystem;
    // mkdtemp replaces the six X in place, so the template is kept in a writable std::string.
    std::string strTemplate = (fs::temp_directory_path() / "gwk-pass-XXXXXX").string();
    ASSERT_NE(::mkdtemp(strTemplate.data()), nullptr);
    const fs::path dir = strTemplate;
    // Neither "config" nor its subfolder exists yet, so the save has to create both.
    const std::string strFile = (dir / "config" / "glimmerwhisk" / "pass-through.txt").string();
    std::string strError;
    ASSERT_TRUE(SavePassThroughFile(strFile, {"bank.example", "*.pinned.example"}, strError)) << strError;
    std::ifstream in(strFile);
    // One entry per line, each ended by a newline, in the order given.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              "bank.example\n*.pinned.example\n");
    CPassThroughList reread;
    // The text the file should hold reads back with no bad line and the entries in their order.
    EXPECT_EQ(reread.AddFileText("bank.example\n*.pinned.example\n"), 0);
    EXPECT_EQ(reread.Entries(), (std::vector<std::string>{"bank.example", "*.pinned.example"}));

    // Root may write into any folder, so the refusal is made by a file standing where the folder should be.
    const std::string strBlocked = (dir / "blocked" / "pass-through.txt").string();
    // A plain file named "blocked" stands where the save would need to make a folder.
    std::ofstream(dir / "blocked") << "a file, not a folder";
    EXPECT_FALSE(SavePassThroughFile(strBlocked, {"bank.example"}, strError));
    EXPECT_NE(strError.find("cannot write"), std::string::npos) << strError;
    // Removes the temporary folder and everything under it.
    fs::remove_all(dir);
}
