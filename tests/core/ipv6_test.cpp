// IPv6 in the browsers' modes, end to end, each case in a child process inside network and mount
// namespaces of its own: a loopback of its own (127.0.0.1 and ::1), and where a case needs them an
// IPv6 route that drops every packet and a hosts file that names both families. No packet leaves the
// namespace. Where the namespaces cannot be made (no unshare for this user, no ip command), the case is
// skipped with the reason, never passed.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/ClientTestSupport.h"

namespace {

using Results = std::map<std::string, std::string>;

// The address that exists only as a route inside the namespace: a veth link whose peer never answers
// neighbour solicitations for it, so a SYN to it is dropped in silence (a blackhole route would answer
// with an error at once, which is not what a dead IPv6 path looks like).
constexpr const char* SILENT_PREFIX = "2001:db8:dead::1/64";
constexpr const char* SILENT_ADDRESS = "2001:db8:dead::5";
constexpr const char* DUAL_NAME = "dual.test";
// A child that has not finished by then is killed, and the case fails.
constexpr unsigned CHILD_GUARD_SECONDS = 90;

bool WriteText(const char* pszPath, const std::string& strText)
{
    const int fd = ::open(pszPath, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool bOk = ::write(fd, strText.data(), strText.size()) == static_cast<ssize_t>(strText.size());
    ::close(fd);
    return bOk;
}

// In the child: new network and mount namespaces (through a user namespace where this user may not make
// them), the mounts made private so that nothing done here is seen outside. Empty, or why not.
std::string EnterNamespaces()
{
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        const std::string strMap = "0 " + std::to_string(::getuid()) + " 1";
        const std::string strGroupMap = "0 " + std::to_string(::getgid()) + " 1";
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0)
            return std::string("cannot make network namespaces here: ") + std::strerror(errno);
        if (!WriteText("/proc/self/setgroups", "deny") || !WriteText("/proc/self/uid_map", strMap) ||
            !WriteText("/proc/self/gid_map", strGroupMap))
            return "cannot map this user into its own user namespace";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make the mounts private: ") + std::strerror(errno);
    return {};
}

// One ip(8) command inside the namespace; empty, or what went wrong.
std::string RunIp(const std::vector<std::string>& lstArgs)
{
    std::vector<std::string> lstCommand = {"ip"};
    lstCommand.insert(lstCommand.end(), lstArgs.begin(), lstArgs.end());
    const CommandResult result = RunCommand(lstCommand, std::chrono::seconds(10));
    if (result.nExitCode == 0)
        return {};
    std::string strCommand;
    for (const std::string& strArg : lstCommand)
        strCommand += strArg + " ";
    return strCommand + "failed (" + std::to_string(result.nExitCode) + "): " + result.strErr;
}

// What a case's child found, or why it could not run.
struct NamespaceRun
{
    std::string strSkip; // not empty: the namespaces could not be had, and why
    std::string strFailure;
    Results results;
};

// Runs body in a child inside its namespaces, with the loopback up. setup runs first there (its
// non-empty result is a reason to skip: a facility this machine lacks). The child reports its results
// as lines of "key\tvalue" over a pipe.
NamespaceRun RunInNamespaces(const std::function<std::string()>& setup, const std::function<void(Results&)>& body)
{
    NamespaceRun run;
    int afd[2];
    if (::pipe2(afd, O_CLOEXEC) != 0) {
        run.strFailure = "no pipe";
        return run;
    }
    const pid_t nPid = ::fork();
    if (nPid == 0) {
        ::close(afd[0]);
        ::alarm(CHILD_GUARD_SECONDS);
        Results results;
        std::string strSkip = EnterNamespaces();
        if (strSkip.empty())
            strSkip = RunIp({"link", "set", "lo", "up"});
        if (strSkip.empty() && setup)
            strSkip = setup();
        if (strSkip.empty())
            body(results);
        else
            results["skip"] = strSkip;
        std::string strOut;
        for (const auto& [strKey, strValue] : results) {
            std::string strLine = strValue;
            for (char& c : strLine)
                c = c == '\n' ? '|' : (c == '\r' ? ' ' : c);
            strOut += strKey + "\t" + strLine + "\n";
        }
        const bool bWritten = ::write(afd[1], strOut.data(), strOut.size()) == static_cast<ssize_t>(strOut.size());
        ::_exit(bWritten ? 0 : 1);
    }
    ::close(afd[1]);
    std::string strIn;
    char buf[4096];
    for (ssize_t n; (n = ::read(afd[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        strIn.append(buf, static_cast<size_t>(n));
    }
    ::close(afd[0]);
    int nStatus = 0;
    while (::waitpid(nPid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    if (nPid < 0 || !WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0) {
        run.strFailure = "the child did not finish (status " + std::to_string(nStatus) + ")";
        return run;
    }
    for (size_t nAt = 0; nAt < strIn.size();) {
        const size_t nEnd = strIn.find('\n', nAt);
        const std::string strLine = strIn.substr(nAt, nEnd - nAt);
        const size_t nTab = strLine.find('\t');
        run.results[strLine.substr(0, nTab)] = nTab == std::string::npos ? "" : strLine.substr(nTab + 1);
        nAt = nEnd == std::string::npos ? strIn.size() : nEnd + 1;
    }
    run.strSkip = run.results["skip"];
    return run;
}

// The status line and whether the origin's body came, of one request sent whole to the proxy.
std::string Ask(unsigned short nProxyPort, bool bIpv6, const std::string& strRequest)
{
    CTestBrowser browser;
    if (!browser.Connect(nProxyPort, bIpv6))
        return "<connect failed>";
    browser.Send(strRequest);
    const std::string strAnswer = browser.ReadToEnd();
    const std::string strStatus = strAnswer.substr(0, strAnswer.find('\r'));
    return strStatus + (strAnswer.ends_with("served") ? " +body" : "");
}

std::string Get(const std::string& strUrl, const std::string& strHost)
{
    return "GET " + strUrl + " HTTP/1.1\r\nHost: " + strHost + "\r\n\r\n";
}

#define SKIP_OR_CHECK_RUN(run)                                                                                         \
    do {                                                                                                               \
        ASSERT_TRUE((run).strFailure.empty()) << (run).strFailure;                                                     \
        if (!(run).strSkip.empty())                                                                                    \
            GTEST_SKIP() << (run).strSkip;                                                                             \
    } while (false)

// The browsers' modes listen on ::1 beside 127.0.0.1, reach an origin on ::1 by its literal in any
// spelling (and send it on in one form), and refuse the literals they must; the default mode listens
// and reads as it always did.
TEST(Ipv6NamespaceTest, BrowsersModesListenOnBothLoopbacksAndReachIpv6Literals)
{
    const NamespaceRun run = RunInNamespaces(nullptr, [](Results& results) {
        CScriptedOrigin origin("::1");
        CScriptedOrigin origin4("127.0.0.1");
        if (origin.Port() == 0 || origin4.Port() == 0) {
            results["origin"] = "no listener on ::1 or 127.0.0.1";
            return;
        }
        origin.SetScript({OK_RESPONSE});
        const std::string strPort = std::to_string(origin.Port());
        CProxyUnderTest& proxy = CProxyUnderTest::Start({}, CModePolicy(true));
        const unsigned short nProxy = proxy.Port();
        results["over ::1"] = Ask(nProxy, true, Get("http://[::1]:" + strPort + "/", "[::1]:" + strPort));
        results["other spelling"] =
            Ask(nProxy, false, Get("http://[0:0:0::0001]:" + strPort + "/a", "[0:0:0::0001]:" + strPort));
        results["port"] = strPort;
        if (origin.WaitForRequests(2)) {
            const std::string strSecond = origin.Requests()[1];
            const size_t nHost = strSecond.find("Host:");
            if (nHost != std::string::npos)
                results["host sent"] = strSecond.substr(nHost, strSecond.find('\r', nHost) - nHost);
        }
        const std::string strProxyPort = std::to_string(nProxy);
        results["proxy itself"] = Ask(nProxy, false, Get("http://[::1]:" + strProxyPort + "/", "[::1]"));
        results["unspecified is the proxy"] = Ask(nProxy, false, Get("http://[::]:" + strProxyPort + "/", "[::]"));
        const std::string strPort4 = std::to_string(origin4.Port());
        results["mapped"] =
            Ask(nProxy, true, Get("http://[::ffff:127.0.0.1]:" + strPort4 + "/", "[::ffff:127.0.0.1]:" + strPort4));
        results["zone"] = Ask(nProxy, true, Get("http://[::1%25lo]:" + strPort + "/", "[::1]:" + strPort));
        results["junk after bracket"] = Ask(nProxy, true, Get("http://[::1]x:" + strPort + "/", "[::1]"));

        CProxyUnderTest& plain = CProxyUnderTest::Start();
        results["default mode on ::1"] = Ask(plain.Port(), true, "GET / HTTP/1.0\r\n\r\n");
        results["default mode literal"] = Ask(plain.Port(), false, Get("http://[::1]:" + strPort + "/", "[::1]"));
    });
    SKIP_OR_CHECK_RUN(run);
    Results results = run.results;
    EXPECT_EQ(results["origin"], "");
    EXPECT_EQ(results["over ::1"], "HTTP/1.0 200 OK +body");
    EXPECT_EQ(results["other spelling"], "HTTP/1.0 200 OK +body");
    // The literal goes on in the one form, whatever the browser wrote.
    EXPECT_EQ(results["host sent"], "Host: [::1]:" + results["port"]);
    EXPECT_EQ(results["proxy itself"], "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(results["unspecified is the proxy"], "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(results["mapped"], "HTTP/1.0 400 Bad Request");
    EXPECT_EQ(results["zone"], "HTTP/1.0 400 Bad Request");
    EXPECT_EQ(results["junk after bracket"], "HTTP/1.0 400 Bad Request");
    EXPECT_EQ(results["default mode on ::1"], "<connect failed>");
    // The default mode's page has no status line; it reaches no IPv6 address.
    EXPECT_EQ(results["default mode literal"].find("HTTP/"), std::string::npos);
    EXPECT_EQ(results["default mode literal"].find("+body"), std::string::npos);
}

// A name with an IPv6 address whose route drops every packet and an IPv4 address that answers: the
// request is served over IPv4 after one attempt's delay, not after the system's connect time-out. The
// time is reported, never asserted.
TEST(Ipv6NamespaceTest, SilentIpv6RouteFallsBackToIpv4)
{
    const auto setup = []() -> std::string {
        for (const std::vector<std::string>& lstArgs :
             std::vector<std::vector<std::string>>{{"link", "add", "gwk0", "type", "veth", "peer", "name", "gwk1"},
                                                   {"link", "set", "gwk0", "up"},
                                                   {"link", "set", "gwk1", "up"},
                                                   {"-6", "addr", "add", SILENT_PREFIX, "dev", "gwk0", "nodad"}}) {
            if (std::string strWhy = RunIp(lstArgs); !strWhy.empty())
                return strWhy;
        }
        // The name's two addresses, for this namespace's processes alone.
        static CTempFolder folder("glimmerwhisk-ipv6");
        const std::string strHosts = folder.WriteFile("hosts", std::string("127.0.0.1 localhost\n") + SILENT_ADDRESS +
                                                                   " " + DUAL_NAME + "\n127.0.0.1 " + DUAL_NAME + "\n");
        if (::mount(strHosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
            return std::string("cannot mount a hosts file of the namespace's own: ") + std::strerror(errno);
        return {};
    };
    const NamespaceRun run = RunInNamespaces(setup, [](Results& results) {
        CScriptedOrigin origin("127.0.0.1");
        origin.SetScript({OK_RESPONSE});
        const std::string strPort = std::to_string(origin.Port());
        // The route must really be silent, or the case would show nothing: a connect neither succeeds
        // nor fails while the proxy's attempt delay runs.
        std::vector<SocketAddress> lstSilent;
        ResolveHostAddresses(SILENT_ADDRESS, origin.Port(), lstSilent);
        SOCKET sProbe = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int nStarted =
            lstSilent.size() == 1
                ? ::connect(sProbe, reinterpret_cast<const sockaddr*>(&lstSilent[0].storage), lstSilent[0].nLength)
                : 0;
        pollfd probe{sProbe, POLLOUT, 0};
        const bool bSilent =
            nStarted != 0 && errno == EINPROGRESS && ::poll(&probe, 1, CONNECTION_ATTEMPT_DELAY_MS) == 0;
        ::close(sProbe);
        results["silent"] = bSilent ? "yes" : "no";

        std::vector<SocketAddress> lstDual;
        ResolveHostAddresses(DUAL_NAME, origin.Port(), lstDual);
        for (const SocketAddress& addr : lstDual)
            results["order"] += addr.Text() + " ";

        CProxyUnderTest& proxy = CProxyUnderTest::Start({}, CModePolicy(true));
        const auto started = std::chrono::steady_clock::now();
        results["dual"] =
            Ask(proxy.Port(), false, Get("http://" + std::string(DUAL_NAME) + ":" + strPort + "/", DUAL_NAME));
        results["ms"] = std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    });
    SKIP_OR_CHECK_RUN(run);
    Results results = run.results;
    ASSERT_EQ(results["silent"], "yes") << "the namespace's IPv6 route answered: the case shows nothing";
    EXPECT_EQ(results["order"], std::string(SILENT_ADDRESS) + " 127.0.0.1 ");
    EXPECT_EQ(results["dual"], "HTTP/1.0 200 OK +body");
    std::printf("the request over a silent IPv6 route and a live IPv4 one took %s ms\n", results["ms"].c_str());
    RecordProperty("dual_stack_request_ms", results["ms"]);
}

} // namespace
