// The program as a person runs it with --system-proxy, under Xvfb, its start dialog answered with
// xdotool: GNOME's settings (gsettings on the keyfile backend) and KDE's (a kioslaverc) in temporary
// folders point at the port it listens on, and go back as they were when it is sent SIGTERM. Killed with
// SIGKILL instead, it leaves them pointing at the dead port, and --restore-system-proxy (no display) or
// the next start puts them back.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "core/base/ChildProgram.h"
#include "tests/support/FreePort.h"
#include "tests/support/ServerHarness.h"

namespace {

using namespace std::chrono_literals;

constexpr auto WAIT = 60s;
constexpr const char* START_DIALOG_CAPTION = "^Glimmerwhisk Start$";
const std::string KIOSLAVERC = "[Proxy Settings]\nNoProxyFor=.internal\nProxyType=0\n\n[Cache Settings]\nCacheSize=1\n";

class SystemProxyProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_strConfig = m_folder.Path() + "/config";
        m_folder.WriteFile("config/kioslaverc", KIOSLAVERC);
        m_lstEnv = {"XDG_CONFIG_HOME=" + m_strConfig, "XDG_STATE_HOME=" + m_folder.Path() + "/state",
                    "GSETTINGS_BACKEND=keyfile", "XDG_CURRENT_DESKTOP=KDE"};
        // A value of the person's own, which must come back.
        Gsettings({"set", "org.gnome.system.proxy.http", "host", "proxy.example"});
        m_strGnomeBefore = Gsettings({"list-recursively", "org.gnome.system.proxy"});
        ASSERT_NE(m_strGnomeBefore.find("'proxy.example'"), std::string::npos) << m_strGnomeBefore;

        // Xvfb picks a free display itself and writes its number on standard output; the log holds its
        // standard error too, where warnings may come first, so the number is the line of digits alone.
        const std::string strXvfbLog = m_folder.Path() + "/xvfb.log";
        ASSERT_TRUE(
            m_xvfb.Start({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"}, strXvfbLog))
            << "Xvfb (package xvfb, scripts/deps.sh test) could not start";
        for (auto deadline = std::chrono::steady_clock::now() + WAIT;
             std::chrono::steady_clock::now() < deadline && m_strDisplay.empty();) {
            std::istringstream log(ReadWholeFile(strXvfbLog));
            for (std::string strLine; std::getline(log, strLine) && m_strDisplay.empty();) {
                if (!strLine.empty() && strLine.find_first_not_of("0123456789") == std::string::npos && !log.eof())
                    m_strDisplay = ":" + strLine;
            }
            if (m_strDisplay.empty())
                std::this_thread::sleep_for(50ms);
        }
        ASSERT_FALSE(m_strDisplay.empty()) << ReadWholeFile(strXvfbLog);
    }

    std::string Gsettings(const std::vector<std::string>& lstArgs)
    {
        std::vector<std::string> lstAll = {"gsettings"};
        lstAll.insert(lstAll.end(), lstArgs.begin(), lstArgs.end());
        ProgramRun run = RunProgram(lstAll, m_lstEnv);
        EXPECT_EQ(run.nExitCode, 0) << run.strErr;
        return run.strOut;
    }

    bool PointsAt(unsigned short nPort)
    {
        const std::string strPort = std::to_string(nPort);
        const std::string strKde = ReadWholeFile(m_strConfig + "/kioslaverc");
        const std::string strGnome = Gsettings({"list-recursively", "org.gnome.system.proxy"});
        return strGnome.find("org.gnome.system.proxy mode 'manual'\n") != std::string::npos &&
               strGnome.find("org.gnome.system.proxy.http port " + strPort + "\n") != std::string::npos &&
               strGnome.find("org.gnome.system.proxy.https host '127.0.0.1'\n") != std::string::npos &&
               strKde.find("httpProxy=http://127.0.0.1 " + strPort + "\n") != std::string::npos &&
               strKde.find("ProxyType=1\n") != std::string::npos;
    }

    void ExpectAsBefore()
    {
        EXPECT_EQ(Gsettings({"list-recursively", "org.gnome.system.proxy"}), m_strGnomeBefore);
        EXPECT_EQ(ReadWholeFile(m_strConfig + "/kioslaverc"), KIOSLAVERC);
    }

    CommandResult Xdotool(const std::vector<std::string>& lstArgs)
    {
        std::vector<std::string> lstAll = {"xdotool"};
        lstAll.insert(lstAll.end(), lstArgs.begin(), lstArgs.end());
        return RunCommand(lstAll, WAIT, {"DISPLAY=" + m_strDisplay});
    }

    // Starts the program with lstArgs on the display; with nPort, answers its start dialog with it.
    void StartProgram(CChildProcess& program, const std::vector<std::string>& lstArgs, unsigned short nPort)
    {
        std::vector<std::string> lstAll = {GLIMMERWHISK_PROGRAM};
        lstAll.insert(lstAll.end(), lstArgs.begin(), lstArgs.end());
        std::vector<std::string> lstEnv = m_lstEnv;
        lstEnv.insert(lstEnv.end(), {"DISPLAY=" + m_strDisplay, "QT_QPA_PLATFORM=xcb"});
        ASSERT_TRUE(program.Start(lstAll, m_folder.Path() + "/program.log", lstEnv));
        CommandResult found = Xdotool({"search", "--sync", "--name", START_DIALOG_CAPTION});
        ASSERT_EQ(found.nExitCode, 0) << found.strErr << ReadWholeFile(m_folder.Path() + "/program.log");
        const std::string strWindow = found.strOut.substr(0, found.strOut.find('\n'));
        if (nPort == 0)
            return;
        for (const std::vector<std::string>& lstStep :
             std::vector<std::vector<std::string>>{{"windowfocus", "--sync", strWindow},
                                                   {"key", "ctrl+a"},
                                                   {"type", std::to_string(nPort)},
                                                   {"key", "Return"}}) {
            CommandResult step = Xdotool(lstStep);
            ASSERT_EQ(step.nExitCode, 0) << lstStep[0] << ": " << step.strErr;
        }
    }

    // Waits, within a bounded time, for the settings to point at nPort.
    bool WaitUntilPointsAt(unsigned short nPort)
    {
        for (auto deadline = std::chrono::steady_clock::now() + WAIT; std::chrono::steady_clock::now() < deadline;) {
            if (PointsAt(nPort))
                return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }

    // Sends the signal and reaps the program; its exit status.
    int SignalAndWait(CChildProcess& program, int nSignal)
    {
        ::kill(program.Pid(), nSignal);
        int nStatus = 0;
        for (auto deadline = std::chrono::steady_clock::now() + WAIT; std::chrono::steady_clock::now() < deadline;) {
            if (::waitpid(program.Pid(), &nStatus, WNOHANG) == program.Pid())
                return nStatus;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "the program did not end";
        return -1;
    }

    CTempFolder m_folder{"glimmerwhisk-program"};
    std::string m_strConfig;
    std::vector<std::string> m_lstEnv;
    std::string m_strGnomeBefore;
    CChildProcess m_xvfb;
    std::string m_strDisplay;
};

TEST_F(SystemProxyProgramTest, SigtermPutsTheSettingsBack)
{
    const unsigned short nPort = FindFreePort();
    CChildProcess program;
    ASSERT_NO_FATAL_FAILURE(StartProgram(program, {"--system-proxy"}, nPort));
    ASSERT_TRUE(WaitForPort(nPort, WAIT));
    ASSERT_TRUE(WaitUntilPointsAt(nPort)) << ReadWholeFile(m_folder.Path() + "/program.log");

    const int nStatus = SignalAndWait(program, SIGTERM);
    EXPECT_TRUE(WIFEXITED(nStatus)) << "ended by the signal itself, not by the program's quit";
    EXPECT_EQ(WEXITSTATUS(nStatus), 128 + SIGTERM);
    ExpectAsBefore();
    EXPECT_EQ(ReadWholeFile(m_folder.Path() + "/state/glimmerwhisk/system-proxy"), "");
}

// SIGKILL leaves the settings pointing at the dead port; one of the two ways back puts them back.
TEST_F(SystemProxyProgramTest, AfterSigkillTheSettingsComeBack)
{
    struct Case
    {
        const char* pszName;
        bool bNextStart; // else --restore-system-proxy
    };
    for (const Case& row : {Case{"--restore-system-proxy", false}, Case{"the next start", true}}) {
        SCOPED_TRACE(row.pszName);
        const unsigned short nPort = FindFreePort();
        CChildProcess killed;
        ASSERT_NO_FATAL_FAILURE(StartProgram(killed, {"--system-proxy"}, nPort));
        ASSERT_TRUE(WaitUntilPointsAt(nPort)) << ReadWholeFile(m_folder.Path() + "/program.log");
        SignalAndWait(killed, SIGKILL);
        ASSERT_TRUE(PointsAt(nPort));

        if (row.bNextStart) {
            // Put back before anything else: by the time the start dialog shows, without --system-proxy.
            CChildProcess next;
            ASSERT_NO_FATAL_FAILURE(StartProgram(next, {"--current-browsers"}, 0));
            ExpectAsBefore();
            SignalAndWait(next, SIGTERM);
        } else {
            std::vector<std::string> lstEnv = m_lstEnv;
            lstEnv.push_back("DISPLAY=");
            CommandResult restored = RunCommand({GLIMMERWHISK_PROGRAM, "--restore-system-proxy"}, WAIT, lstEnv);
            EXPECT_EQ(restored.nExitCode, 0) << restored.strOut << restored.strErr;
            EXPECT_NE(restored.strOut.find("back as they were"), std::string::npos) << restored.strOut;
            ExpectAsBefore();
            CommandResult again = RunCommand({GLIMMERWHISK_PROGRAM, "--restore-system-proxy"}, WAIT, lstEnv);
            EXPECT_EQ(again.nExitCode, 0);
            EXPECT_NE(again.strOut.find("nothing of Glimmerwhisk's to put back"), std::string::npos) << again.strOut;
        }
    }
}

} // namespace
