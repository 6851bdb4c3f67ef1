// The program's command line: the parser on its own, then the program itself, for the ways it ends
// before any window opens, offscreen and with no display at all.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <vector>

#include "core/tls/LocalCa.h"
#include "tests/support/ServerHarness.h"
#include "ui/CommandLine.h"

namespace {

using namespace std::chrono_literals;

// The parser over these arguments, after the program's name.
CommandLineVerdict Parse(const std::vector<const char*>& lstArgs, ProgramOptions& options, std::string& strError)
{
    // Puts a program name in argv[0] ahead of the case's arguments, so the tables list only what
    // follows it and the parser gets argc and argv shaped as main receives them.
    std::vector<const char*> argv = {"glimmerwhisk"};
    argv.insert(argv.end(), lstArgs.begin(), lstArgs.end());
    return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options, strError);
}

// Each row fixes the verdict, the error text and what the options hold afterwards, Invalid rows
// included: an option read before the refused one stays set, as in "--current-browsers 8080",
// which keeps CurrentBrowsers true. The first refusal decides, so "--bogus --help" is Invalid
// rather than Help, while "--current-browsers --help" is Help.
TEST(CommandLineTest, ParsesTheSwitchHelpAndUnknownOptions)
{
    struct Case
    {
        std::vector<const char*> lstArgs; // after the program name
        CommandLineVerdict verdict;
        bool bCurrentBrowsers;
        const char* pszError;
        // These are the defaults for rows that leave the tunnel limits out: "--tunnel-idle 1" ends
        // with idle 1 and linger still 30, and verbose stays false unless a row sets it.
        long nIdleSeconds = 600;
        long nLingerSeconds = 30;
        bool bVerbose = false;
    };
    // Any value for --tunnel-idle or --tunnel-linger outside 1 to 86400 gets one message per
    // option, whether it is missing, zero, 86401, negative, followed by a unit, empty or past the
    // range of long. The three commands exclude one another, and Qt's options take their value
    // along, while a bare "-platform" or a misspelled "-platforms" is unknown.
    const Case CASES[] = {
        {{}, CommandLineVerdict::Run, false, ""},
        {{"--current-browsers"}, CommandLineVerdict::Run, true, ""},
        {{"--current-browsers", "--current-browsers"}, CommandLineVerdict::Run, true, ""},
        {{"--verbose", "--current-browsers"}, CommandLineVerdict::Run, true, "", 600, 30, true},
        {{"--Verbose"}, CommandLineVerdict::Invalid, false, "unknown option: --Verbose"},
        {{"--help"}, CommandLineVerdict::Help, false, ""},
        {{"-h"}, CommandLineVerdict::Help, false, ""},
        {{"--current-browsers", "--help"}, CommandLineVerdict::Help, true, ""},
        {{"--current-browser"}, CommandLineVerdict::Invalid, false, "unknown option: --current-browser"},
        {{"--CURRENT-BROWSERS"}, CommandLineVerdict::Invalid, false, "unknown option: --CURRENT-BROWSERS"},
        {{"--current-browsers", "8080"}, CommandLineVerdict::Invalid, true, "unknown option: 8080"},
        {{"--bogus", "--help"}, CommandLineVerdict::Invalid, false, "unknown option: --bogus"},
        {{"--tunnel-idle", "5", "--tunnel-linger", "2"}, CommandLineVerdict::Run, false, "", 5, 2},
        {{"--tunnel-linger", "86400", "--current-browsers"}, CommandLineVerdict::Run, true, "", 600, 86400},
        {{"--tunnel-idle", "1"}, CommandLineVerdict::Run, false, "", 1},
        {{"--tunnel-idle"},
         CommandLineVerdict::Invalid,
         false,
         "--tunnel-idle takes a number of seconds from 1 to 86400"},
        {{"--tunnel-idle", "0"},
         CommandLineVerdict::Invalid,
         false,
         "--tunnel-idle takes a number of seconds from 1 to 86400"},
        {{"--tunnel-linger", "86401"},
         CommandLineVerdict::Invalid,
         false,
         "--tunnel-linger takes a number of seconds from 1 to 86400"},
        {{"--tunnel-linger", "-5"},
         CommandLineVerdict::Invalid,
         false,
         "--tunnel-linger takes a number of seconds from 1 to 86400"},
        {{"--tunnel-linger", "30s"},
         CommandLineVerdict::Invalid,
         false,
         "--tunnel-linger takes a number of seconds from 1 to 86400"},
        {{"--tunnel-idle", ""},
         CommandLineVerdict::Invalid,
         false,
         "--tunnel-idle takes a number of seconds from 1 to 86400"},
        {{"--tunnel-idle", "99999999999999999999"},
         CommandLineVerdict::Invalid,
         false,
         "--tunnel-idle takes a number of seconds from 1 to 86400"},
        {{"--trust-ca"}, CommandLineVerdict::TrustCa, false, ""},
        {{"--untrust-ca", "--verbose"}, CommandLineVerdict::UntrustCa, false, "", 600, 30, true},
        {{"--trust-ca", "--help"}, CommandLineVerdict::Help, false, ""},
        {{"--trust-ca", "--untrust-ca"},
         CommandLineVerdict::Invalid,
         false,
         "--trust-ca, --untrust-ca and --restore-system-proxy cannot be given together"},
        // The desktop's proxy settings bring the current-browsers mode; putting them back is a command.
        {{"--system-proxy"}, CommandLineVerdict::Run, true, ""},
        {{"--verbose", "--system-proxy"}, CommandLineVerdict::Run, true, "", 600, 30, true},
        {{"--restore-system-proxy"}, CommandLineVerdict::RestoreSystemProxy, false, ""},
        {{"--restore-system-proxy", "--untrust-ca"},
         CommandLineVerdict::Invalid,
         false,
         "--trust-ca, --untrust-ca and --restore-system-proxy cannot be given together"},
        {{"--system-proxies"}, CommandLineVerdict::Invalid, false, "unknown option: --system-proxies"},
        {{"--trust-ca-now"}, CommandLineVerdict::Invalid, false, "unknown option: --trust-ca-now"},
        // Qt's own options, with their values, are passed over for QApplication.
        {{"-platform", "offscreen", "--trust-ca"}, CommandLineVerdict::TrustCa, false, ""},
        {{"--platform", "offscreen", "--current-browsers"}, CommandLineVerdict::Run, true, ""},
        {{"-style=fusion", "-reverse"}, CommandLineVerdict::Run, false, ""},
        {{"-platform"}, CommandLineVerdict::Invalid, false, "unknown option: -platform"},
        {{"-platforms", "offscreen"}, CommandLineVerdict::Invalid, false, "unknown option: -platforms"},
    };
    for (const Case& row : CASES) {
        // Names the row by its arguments in any failure, since the table has no name field.
        SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(row.lstArgs.begin(), row.lstArgs.end())));
        ProgramOptions options;
        std::string strError;
        EXPECT_EQ(Parse(row.lstArgs, options, strError), row.verdict);
        EXPECT_EQ(options.proxy.CurrentBrowsers(), row.bCurrentBrowsers);
        EXPECT_EQ(strError, row.pszError);
        EXPECT_EQ(options.bVerbose, row.bVerbose);
        // SystemProxy is expected exactly when "--system-proxy" is among the arguments; each const
        // char* is compared against a string_view, which compares the text, not the pointer.
        EXPECT_EQ(options.proxy.SystemProxy(), std::find(row.lstArgs.begin(), row.lstArgs.end(),
                                                         std::string_view("--system-proxy")) != row.lstArgs.end());
        // The tunnel limits are checked only for Run rows; other verdicts leave them unasserted.
        if (row.verdict == CommandLineVerdict::Run) {
            EXPECT_EQ(options.proxy.tunnelLimits.idle, std::chrono::seconds(row.nIdleSeconds));
            EXPECT_EQ(options.proxy.tunnelLimits.linger, std::chrono::seconds(row.nLingerSeconds));
        }
    }
}

TEST(CommandLineTest, ConfigTakesAFile)
{
    // The last --config wins, and a missing or empty file name is refused; nullptr in a row marks
    // that refusal.
    const std::pair<std::vector<const char*>, const char*> CASES[] = {
        {{"--config", "rules.gwk", "--current-browsers"}, "rules.gwk"},
        {{"--config", "a.gwk", "--config", "b.gwk"}, "b.gwk"},
        {{"--config"}, nullptr},
        {{"--config", ""}, nullptr},
    };
    for (const auto& [lstArgs, pszFile] : CASES) {
        SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(lstArgs.begin(), lstArgs.end())));
        ProgramOptions options;
        std::string strError;
        const CommandLineVerdict verdict = Parse(lstArgs, options, strError);
        if (pszFile != nullptr) {
            EXPECT_EQ(verdict, CommandLineVerdict::Run);
            EXPECT_EQ(options.strConfigFile, pszFile);
        } else {
            EXPECT_EQ(verdict, CommandLineVerdict::Invalid);
            EXPECT_EQ(strError, "--config takes a configuration file");
        }
    }
}

// --filter-https brings CurrentBrowsers with it, as its first row shows with no other switch. It
// stays set on the Invalid row where --pass-through lacks its value, because it was read first.
TEST(CommandLineTest, ParsesHttpsFilteringAndPassThroughHosts)
{
    struct Case
    {
        std::vector<const char*> lstArgs; // after the program name
        CommandLineVerdict verdict;
        const char* pszError;
        bool bFilterHttps;
        bool bCurrentBrowsers;
        std::vector<const char*> lstPassing;  // hosts the list then matches
        std::vector<const char*> lstFiltered; // hosts it does not
    };
    const Case CASES[] = {
        {{"--filter-https"}, CommandLineVerdict::Run, "", true, true, {}, {"bank.example"}},
        {{"--current-browsers", "--filter-https"}, CommandLineVerdict::Run, "", true, true, {}, {}},
        {{"--filter-https", "--pass-through", "bank.example", "--pass-through", "*.Pinned.Example"},
         CommandLineVerdict::Run,
         "",
         true,
         true,
         {"bank.example", "app.pinned.example", "a.b.pinned.example"},
         {"www.bank.example", "pinned.example"}},
        // Without --filter-https every tunnel passes through already; the hosts are taken all the same.
        {{"--pass-through", "bank.example"}, CommandLineVerdict::Run, "", false, false, {"bank.example"}, {}},
        {{"--filter-https", "--pass-through"},
         CommandLineVerdict::Invalid,
         "--pass-through takes a host name or *.domain",
         true,
         true,
         {},
         {}},
        {{"--pass-through", "bank example", "--filter-https"},
         CommandLineVerdict::Invalid,
         "--pass-through takes a host name or *.domain, not \"bank example\"",
         false,
         false,
         {},
         {}},
        {{"--pass-through", "bank.*"},
         CommandLineVerdict::Invalid,
         "--pass-through takes a host name or *.domain, not \"bank.*\"",
         false,
         false,
         {},
         {}},
        {{"--pass-through", "https://bank.example/"},
         CommandLineVerdict::Invalid,
         "--pass-through takes a host name or *.domain, not \"https://bank.example/\"",
         false,
         false,
         {},
         {}},
        {{"--pass-through", ""},
         CommandLineVerdict::Invalid,
         "--pass-through takes a host name or *.domain, not \"\"",
         false,
         false,
         {},
         {}},
        {{"--filter-https", "--trust-ca"}, CommandLineVerdict::TrustCa, "", true, true, {}, {}},
        {{"--filter-http"}, CommandLineVerdict::Invalid, "unknown option: --filter-http", false, false, {}, {}},
    };
    for (const Case& row : CASES) {
        SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(row.lstArgs.begin(), row.lstArgs.end())));
        ProgramOptions options;
        std::string strError;
        EXPECT_EQ(Parse(row.lstArgs, options, strError), row.verdict);
        EXPECT_EQ(strError, row.pszError);
        EXPECT_EQ(options.proxy.FilterHttps(), row.bFilterHttps);
        EXPECT_EQ(options.proxy.CurrentBrowsers(), row.bCurrentBrowsers);
        // An empty list matches nothing, so the first row finds "bank.example" filtered; the list
        // is expected to be non-empty exactly when a row names hosts it passes.
        EXPECT_EQ(options.proxy.passThrough.IsEmpty(), row.lstPassing.empty());
        // value() relies on every host in the tables parsing under the request syntax.
        for (const char* pszHost : row.lstPassing)
            EXPECT_TRUE(options.proxy.passThrough.Matches(CHostName::Parse(pszHost, HostSyntax::Request).value()))
                << pszHost;
        for (const char* pszHost : row.lstFiltered)
            EXPECT_FALSE(options.proxy.passThrough.Matches(CHostName::Parse(pszHost, HostSyntax::Request).value()))
                << pszHost;
    }
}

// Runs the built program as a child on the offscreen platform. --help prints the usage on standard
// output and ends with 0; an unknown option ends with 2, writes nothing to standard output, and
// puts its message followed by the usage on standard error.
TEST(CommandLineTest, ProgramPrintsUsageAndEndsWithoutOpeningAWindow)
{
    const std::vector<std::string> lstEnv = {"QT_QPA_PLATFORM=offscreen"};
    CommandResult help = RunCommand({GLIMMERWHISK_PROGRAM, "--help"}, 60s, lstEnv);
    EXPECT_EQ(help.nExitCode, 0) << help.strErr;
    EXPECT_EQ(help.strOut, ProgramUsage());

    CommandResult unknown = RunCommand({GLIMMERWHISK_PROGRAM, "--no-such-option"}, 60s, lstEnv);
    EXPECT_EQ(unknown.nExitCode, 2);
    EXPECT_EQ(unknown.strOut, "");
    // Qt may note its own set-up on standard error first; the program's words are the last ones there.
    const std::string strExpectedErr = std::string("glimmerwhisk: unknown option: --no-such-option\n") + ProgramUsage();
    // Checks the length first, because substr with a start past the end of the string would throw
    // instead of failing the comparison.
    ASSERT_GE(unknown.strErr.size(), strExpectedErr.size()) << unknown.strErr;
    EXPECT_EQ(unknown.strErr.substr(unknown.strErr.size() - strExpectedErr.size()), strExpectedErr);

    // Qt's own options are Qt's: they are not the program's to refuse.
    CommandResult qtOption = RunCommand({GLIMMERWHISK_PROGRAM, "-platform", "offscreen", "--help"}, 60s, lstEnv);
    EXPECT_EQ(qtOption.nExitCode, 0) << qtOption.strErr;
    EXPECT_EQ(qtOption.strOut, ProgramUsage());
}

// No display and no platform named: the commands for a terminal must never reach QApplication.
TEST(CommandLineTest, TerminalCommandsNeedNoDisplay)
{
    // HOME points at a fresh temporary folder, so the CA files and the certificate database below
    // are made there. Standard error is expected to hold only the program's words, unlike the
    // offscreen run above.
    CTempFolder temp;
    const std::string strHome = "HOME=" + temp.Path();
    CommandResult help = RunCommand({GLIMMERWHISK_PROGRAM, "--help"}, 60s, {strHome});
    EXPECT_EQ(help.nExitCode, 0) << help.strErr;
    EXPECT_EQ(help.strOut, ProgramUsage());

    CommandResult unknown = RunCommand({GLIMMERWHISK_PROGRAM, "--no-such-option"}, 60s, {strHome});
    EXPECT_EQ(unknown.nExitCode, 2);
    EXPECT_EQ(unknown.strErr, std::string("glimmerwhisk: unknown option: --no-such-option\n") + ProgramUsage());

    // PATH is the empty temporary folder, so certutil cannot be found and --trust-ca ends with 1
    // and its install hint.
    CommandResult noCertutil = RunCommand({GLIMMERWHISK_PROGRAM, "--trust-ca"}, 60s, {strHome, "PATH=" + temp.Path()});
    EXPECT_EQ(noCertutil.nExitCode, 1);
    EXPECT_EQ(noCertutil.strErr,
              "glimmerwhisk: certutil was not found; install it (apt install libnss3-tools) and run again\n");

    // A run of certutil that yields -1 is taken to mean it is not installed, and the rest of the
    // test is skipped rather than failed.
    if (RunCommand({"certutil", "-H"}, 30s).nExitCode == -1)
        GTEST_SKIP() << "certutil is not installed (scripts/deps.sh installs libnss3-tools)";
    CommandResult trust = RunCommand({GLIMMERWHISK_PROGRAM, "--trust-ca"}, 60s, {strHome});
    EXPECT_EQ(trust.nExitCode, 0) << trust.strErr;
    // Trusting reports the database under the temporary HOME as added and leaves a non-empty
    // certificate in the program's data folder; untrusting reports it removed and leaves the key
    // reading back empty.
    EXPECT_NE(trust.strOut.find(temp.Path() + "/.pki/nssdb: added"), std::string::npos) << trust.strOut;
    EXPECT_NE(ReadWholeFile(temp.Path() + "/.local/share/glimmerwhisk/ca.crt"), "");
    CommandResult untrust = RunCommand({GLIMMERWHISK_PROGRAM, "--untrust-ca"}, 60s, {strHome});
    EXPECT_EQ(untrust.nExitCode, 0) << untrust.strErr;
    EXPECT_NE(untrust.strOut.find(temp.Path() + "/.pki/nssdb: removed"), std::string::npos) << untrust.strOut;
    EXPECT_EQ(ReadWholeFile(temp.Path() + "/.local/share/glimmerwhisk/ca.key"), "");
}

// A key others may have read is refused before anything else starts, and the person is told why in the
// terminal; there is no display here, so a start that reached QApplication would fail differently.
TEST(CommandLineTest, FilterHttpsRefusesAKeyOthersCanReadBeforeAnyWindow)
{
    // The first load makes the CA; chmod 0644 then lets group and others read the key, and a
    // second load refuses it with an error naming that mode.
    CTempFolder temp;
    const std::string strFolder = temp.Path() + "/.local/share/glimmerwhisk";
    ASSERT_TRUE(LoadOrCreateCa(strFolder).pCa);
    ASSERT_EQ(chmod((strFolder + "/ca.key").c_str(), 0644), 0);
    const LocalCaResult refused = LoadOrCreateCa(strFolder);
    ASSERT_FALSE(refused.pCa);
    ASSERT_NE(refused.strError.find("0644"), std::string::npos) << refused.strError;

    // The program run on that HOME must end with 1 and print exactly the error from the call
    // above, prefixed with the program name, and write nothing to standard output.
    CommandResult start = RunCommand({GLIMMERWHISK_PROGRAM, "--filter-https"}, 60s, {"HOME=" + temp.Path()});
    EXPECT_EQ(start.nExitCode, 1) << start.strErr;
    EXPECT_EQ(start.strErr, "glimmerwhisk: " + refused.strError + "\n");
    EXPECT_EQ(start.strOut, "");
}

} // namespace
