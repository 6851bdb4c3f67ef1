// The program's command line: the parser on its own, then the program itself, offscreen, for the two
// ways it ends before any window opens.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/ServerHarness.h"
#include "ui/CommandLine.h"

namespace {

using namespace std::chrono_literals;

TEST(CommandLineTest, ParsesTheSwitchHelpAndUnknownOptions)
{
    struct Case
    {
        std::vector<const char*> lstArgs; // after the program name
        CommandLineVerdict verdict;
        bool bCurrentBrowsers;
        const char* pszError;
        long nIdleSeconds = 600;
        long nLingerSeconds = 30;
    };
    const Case CASES[] = {
        {{}, CommandLineVerdict::Run, false, ""},
        {{"--current-browsers"}, CommandLineVerdict::Run, true, ""},
        {{"--current-browsers", "--current-browsers"}, CommandLineVerdict::Run, true, ""},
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
    };
    for (const Case& row : CASES) {
        std::vector<const char*> argv = {"glimmerwhisk"};
        argv.insert(argv.end(), row.lstArgs.begin(), row.lstArgs.end());
        SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(argv.begin(), argv.end())));
        ProgramOptions options;
        std::string strError;
        EXPECT_EQ(ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options, strError), row.verdict);
        EXPECT_EQ(options.bCurrentBrowsers, row.bCurrentBrowsers);
        EXPECT_EQ(strError, row.pszError);
        if (row.verdict == CommandLineVerdict::Run) {
            EXPECT_EQ(options.tunnelLimits.idle, std::chrono::seconds(row.nIdleSeconds));
            EXPECT_EQ(options.tunnelLimits.linger, std::chrono::seconds(row.nLingerSeconds));
        }
    }
}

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
    ASSERT_GE(unknown.strErr.size(), strExpectedErr.size()) << unknown.strErr;
    EXPECT_EQ(unknown.strErr.substr(unknown.strErr.size() - strExpectedErr.size()), strExpectedErr);

    // Qt's own options are Qt's: they are not the program's to refuse.
    CommandResult qtOption = RunCommand({GLIMMERWHISK_PROGRAM, "-platform", "offscreen", "--help"}, 60s, lstEnv);
    EXPECT_EQ(qtOption.nExitCode, 0) << qtOption.strErr;
    EXPECT_EQ(qtOption.strOut, ProgramUsage());
}

} // namespace
