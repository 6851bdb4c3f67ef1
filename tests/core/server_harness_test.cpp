// The harness itself: what the end-to-end tests rely on when they fail half-way.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/ServerHarness.h"

namespace {

using namespace std::chrono_literals;

// True once no process with this id runs any more. A zombie counts as gone: it holds no port and no
// descriptor, and reaping it is its new parent's business.
bool WaitUntilGone(pid_t nPid)
{
    for (int i = 0; i < 500; ++i) {
        std::ifstream stat("/proc/" + std::to_string(nPid) + "/stat");
        std::string strPid, strName, strState;
        if (!(stat >> strPid >> strName >> strState) || strState == "Z" || strState == "X")
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(ServerHarnessTest, CommandOutputAndExitCodeAreCaptured)
{
    CommandResult r =
        RunCommand({"sh", "-c", "printf 'a\\0b'; echo err >&2; echo \"$HELLO\"; exit 3"}, 10s, {"HELLO=world"});
    EXPECT_FALSE(r.bTimedOut);
    EXPECT_EQ(r.nExitCode, 3);
    EXPECT_EQ(r.strOut, std::string("a\0bworld\n", 9));
    EXPECT_EQ(r.strErr, "err\n");
}

TEST(ServerHarnessTest, EnvironmentIsNotInherited)
{
    ::setenv("http_proxy", "http://192.0.2.1:1/", 1);
    CommandResult r = RunCommand({"sh", "-c", "echo \"[${http_proxy:-}]\""}, 10s);
    ::unsetenv("http_proxy");
    EXPECT_EQ(r.strOut, "[]\n");
}

TEST(ServerHarnessTest, TimedOutCommandLeavesNoProcessBehind)
{
    // The shell reports its own pid and a background child's, then waits far longer than allowed.
    CommandResult r = RunCommand({"sh", "-c", "sleep 60 & echo $!; echo $$; sleep 60"}, 500ms);
    EXPECT_TRUE(r.bTimedOut);
    std::istringstream pids(r.strOut);
    pid_t nChild = 0, nShell = 0;
    ASSERT_TRUE(pids >> nChild >> nShell) << r.strOut;
    EXPECT_TRUE(WaitUntilGone(nShell));
    EXPECT_TRUE(WaitUntilGone(nChild));
}

TEST(ServerHarnessTest, ServersServeAndAreGoneAfterTheirOwnerIs)
{
    pid_t nNginx = 0;
    {
        CNginxServer nginx;
        nginx.AddFile("dir/page.html", "<html>page</html>");
        nginx.AddFile("blob", std::string("\0\x01\x02", 3));
        ASSERT_TRUE(nginx.Start()) << nginx.LastError();
        nNginx = nginx.Pid();
        CommandResult page = RunCommand({"curl", "-sS", "--http1.0", "-i", nginx.Url("/dir/page.html")}, 20s);
        EXPECT_NE(page.strOut.find("Content-Type: text/html"), std::string::npos) << page.strOut;
        EXPECT_NE(page.strOut.find("\r\n\r\n<html>page</html>"), std::string::npos) << page.strOut;
        CommandResult blob = RunCommand({"curl", "-sS", "--http1.0", "-i", nginx.Url("/slow/blob")}, 20s);
        EXPECT_NE(blob.strOut.find("application/octet-stream"), std::string::npos) << blob.strOut;
        EXPECT_EQ(blob.strOut.substr(blob.strOut.size() - 3), std::string("\0\x01\x02", 3));

        CTinyproxyServer tinyproxy;
        ASSERT_TRUE(tinyproxy.Start()) << tinyproxy.LastError();
        CommandResult viaProxy =
            RunCommand({"curl", "-sS", "--http1.0", "-x", "127.0.0.1:" + std::to_string(tinyproxy.Port()),
                        nginx.Url("/dir/page.html")},
                       20s);
        EXPECT_EQ(viaProxy.strOut, "<html>page</html>") << viaProxy.strErr << tinyproxy.ReadLog();
    }
    EXPECT_TRUE(WaitUntilGone(nNginx));
}

} // namespace
