// The CONNECT target parser and log text as tables, and the tunnel pump between two real loopback TCP
// connections: browser peer <-> [sBrowser | RunTunnel | sServer] <-> server peer. TCP rather than
// socketpairs, because half-closes and resets are what the pump must tell apart, and only TCP has both.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "core/net/Tunnel.h"

namespace {

// How long a test peer waits on one receive or send before it gives up: a guard against a hanging
// tunnel, far beyond what any step here needs.
constexpr int PEER_GUARD_SECONDS = 30;
constexpr size_t STREAM_BYTES = 8 * 1024 * 1024;

struct TargetRow
{
    const char* pszName;
    std::string strAuthority;
    bool bAccepted;
    std::string strHost;
    unsigned short nPort;
};

const std::string LONGEST_HOST(MAX_HOST_NAME_CHARS, 'a');

const TargetRow TARGET_ROWS[] = {
    {"name and 443", "example.com:443", true, "example.com", 443},
    {"dotted IPv4", "192.0.2.7:8443", true, "192.0.2.7", 8443},
    {"letter case kept", "WWW.Example.COM:443", true, "WWW.Example.COM", 443},
    {"underscore and hyphen", "my_host-1.example:443", true, "my_host-1.example", 443},
    {"lowest port", "a:1", true, "a", 1},
    {"highest port", "a:65535", true, "a", 65535},
    {"leading zeros within five digits", "a:00443", true, "a", 443},
    {"longest host", LONGEST_HOST + ":443", true, LONGEST_HOST, 443},
    {"host one too long", LONGEST_HOST + "a:443", false, "", 0},
    {"no port", "example.com", false, "", 0},
    {"empty port", "example.com:", false, "", 0},
    {"empty host", ":443", false, "", 0},
    {"empty authority", "", false, "", 0},
    {"port 0", "example.com:0", false, "", 0},
    {"port above 65535", "example.com:65536", false, "", 0},
    {"six digits", "example.com:000443", false, "", 0},
    {"signed port", "example.com:+443", false, "", 0},
    {"port with a trailing blank", "example.com:443 ", false, "", 0},
    {"port with letters", "example.com:https", false, "", 0},
    {"user information", "user@example.com:443", false, "", 0},
    {"user and password", "user:pw@example.com:443", false, "", 0},
    {"bracketed IPv6", "[::1]:443", true, "[::1]", 443},
    {"bracketed IPv6 in another form", "[0:0::0001]:8443", true, "[::1]", 8443},
    {"IPv6 upper case", "[2001:DB8::A]:443", true, "[2001:db8::a]", 443},
    {"bare IPv6", "::1:443", false, "", 0},
    {"unterminated bracket", "[::1:443", false, "", 0},
    {"bracket without a port", "[::1]", false, "", 0},
    {"bracket with an empty port", "[::1]:", false, "", 0},
    {"junk after the bracket", "[::1]x:443", false, "", 0},
    {"two closing brackets", "[::1]]:443", false, "", 0},
    {"zone", "[fe80::1%eth0]:443", false, "", 0},
    {"encoded zone", "[fe80::1%25eth0]:443", false, "", 0},
    {"IPv4-mapped", "[::ffff:127.0.0.1]:443", false, "", 0},
    {"over-long literal", "[" + std::string(100, '0') + "::1]:443", false, "", 0},
    {"name in brackets", "[example.com]:443", false, "", 0},
    {"second colon", "example.com:443:443", false, "", 0},
    {"blank in host", "exa mple.com:443", false, "", 0},
    {"path in host", "example.com/x:443", false, "", 0},
    // The host in the form a URL's host takes: decoded, numbers the resolver reads as IPv4 as quads.
    {"percent-encoded name decoded", "exa%6Dple.com:443", true, "example.com", 443},
    {"one hex number", "0x7f000003:443", true, "127.0.0.3", 443},
    {"hex part once decoded", "127.0.0.0%783:443", true, "127.0.0.3", 443},
    {"two parts", "127.1:443", true, "127.0.0.1", 443},
    {"trailing dot is a name", "127.0.0.3.:443", true, "127.0.0.3.", 443},
    {"longest host once decoded", "%61" + LONGEST_HOST.substr(1) + ":443", true, LONGEST_HOST, 443},
    {"encoded percent stays a percent", "exa%256Dple.com:443", false, "", 0},
    {"encoded blank", "exa%20mple.com:443", false, "", 0},
    {"encoded colon", "example.com%3a8443:443", false, "", 0},
    {"encoded bracket", "%5b::1]:443", false, "", 0},
    {"encoded control byte", "exa%0dmple.com:443", false, "", 0},
    {"CR in host", "example.com\r:443", false, "", 0},
    {"NUL in host", std::string("exa\0mple.com:443", 16), false, "", 0},
    {"byte above 0x7F in host",
     "b\xC3\xBC"
     "cher.de:443",
     false, "", 0},
    {"scheme written", "https://example.com:443", false, "", 0},
};

TEST(ConnectTargetTest, AuthoritiesSplitOrAreRefused)
{
    for (const TargetRow& row : TARGET_ROWS) {
        SCOPED_TRACE(row.pszName);
        CHostName host;
        unsigned short nPort = 7;
        BOOL bOk = ParseConnectTarget(row.strAuthority, host, nPort);
        ASSERT_EQ(bOk, row.bAccepted ? TRUE : FALSE);
        if (row.bAccepted) {
            EXPECT_EQ(host.Text(), row.strHost);
            EXPECT_EQ(nPort, row.nPort);
        }
    }
}

TEST(ConnectTargetTest, LogTextNamesThePortOnlyWhenItIsNot443)
{
    struct Row
    {
        const char* pszHost;
        unsigned short nPort;
        const char* pszExpected;
    };
    const Row rows[] = {
        {"example.com", 443, "https://example.com"},
        {"example.com", 8443, "https://example.com:8443"},
        {"192.0.2.7", 1, "https://192.0.2.7:1"},
        {"a", 65535, "https://a:65535"},
        {"a", 80, "https://a:80"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszExpected);
        EXPECT_EQ(TunnelLogText(row.pszHost, row.nPort), row.pszExpected);
    }
}

void SetPeerGuard(SOCKET s)
{
    timeval tv{PEER_GUARD_SECONDS, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A connected loopback TCP pair: sOuter is the test's peer, sInner the tunnel's end.
void MakeLoopbackPair(SOCKET& sOuter, SOCKET& sInner)
{
    SOCKET sListen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = MakeSocketAddress(htonl(INADDR_LOOPBACK), 0);
    ASSERT_EQ(::bind(sListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(sListen, 1), 0);
    socklen_t nLen = sizeof addr;
    ASSERT_EQ(::getsockname(sListen, reinterpret_cast<sockaddr*>(&addr), &nLen), 0);
    sOuter = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(sOuter, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    sInner = ::accept(sListen, nullptr, nullptr);
    ASSERT_NE(sInner, INVALID_SOCKET);
    closesocket(sListen);
    SetPeerGuard(sOuter);
}

constexpr char NO_END_MARK[] = "[no end of stream]";

// Everything up to the end of stream. A receive that fails or waits out the guard instead adds
// NO_END_MARK, so that a missing end fails the comparison rather than passing as a short text.
std::string ReadToEnd(SOCKET s)
{
    std::string strAll;
    char buf[16384];
    int nGot;
    while ((nGot = RecvSome(s, buf, sizeof buf)) > 0)
        strAll.append(buf, static_cast<size_t>(nGot));
    if (nGot < 0)
        strAll += NO_END_MARK;
    return strAll;
}

std::string RandomBytes(size_t nBytes, unsigned nSeed)
{
    std::mt19937 rng(nSeed);
    std::string str(nBytes, '\0');
    for (char& c : str)
        c = static_cast<char>(rng());
    return str;
}

// True when the peer's connection has ended: a receive neither waits out the guard nor yields data.
bool PeerSeesTheEnd(SOCKET s)
{
    char c;
    ssize_t nGot = ::recv(s, &c, 1, 0);
    return nGot == 0 || (nGot < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

void Reset(SOCKET& s)
{
    linger lin{1, 0};
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
    closesocket(s);
    s = INVALID_SOCKET;
}

int CountOpenDescriptors()
{
    int nCount = 0;
    DIR* pDir = ::opendir("/proc/self/fd");
    while (pDir != nullptr && ::readdir(pDir) != nullptr)
        ++nCount;
    if (pDir != nullptr)
        ::closedir(pDir);
    return nCount;
}

bool IsPollCall(long nCall)
{
#ifdef SYS_poll
    if (nCall == SYS_poll)
        return true;
#endif
    return nCall == SYS_ppoll;
}

class TunnelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MakeLoopbackPair(m_sBrowserPeer, m_sBrowser));
        ASSERT_NO_FATAL_FAILURE(MakeLoopbackPair(m_sServerPeer, m_sServer));
    }

    void TearDown() override
    {
        // After a failed step the tunnel may still run: end it from outside before waiting for it.
        if (m_thread.joinable()) {
            ShutdownBoth(m_sBrowser);
            ShutdownBoth(m_sServer);
            m_thread.join();
        }
        for (SOCKET s : {m_sBrowserPeer, m_sBrowser, m_sServer, m_sServerPeer})
            if (s != INVALID_SOCKET)
                closesocket(s);
    }

    // Fresh connections for the next row of a table; the first row uses those of SetUp.
    void Reconnect()
    {
        if (!m_bFresh) {
            TearDown();
            m_sBrowserPeer = m_sBrowser = m_sServer = m_sServerPeer = INVALID_SOCKET;
            SetUp();
        }
        m_bFresh = false;
    }

    void Start(std::string strInitial = {}, TunnelLimits limits = TunnelLimits())
    {
        m_strInitial = std::move(strInitial);
        m_nTunnelTid = 0;
        m_thread = std::thread([this, limits] {
            m_nTunnelTid = ::gettid();
            m_nResult =
                RunTunnel(m_sBrowser, m_sServer, m_strInitial.data(), static_cast<int>(m_strInitial.size()), limits);
        });
    }

    // Starts the tunnel with strInitial, sends nBytes each way at once, each peer ends its sending, and
    // checks that each peer received exactly what was sent towards it and that the tunnel ended in order.
    void ExpectBothWaysIntact(const std::string& strInitial, size_t nBytes)
    {
        const std::string strUp = RandomBytes(nBytes, 2);
        const std::string strDown = RandomBytes(nBytes, 3);
        Start(strInitial);
        auto sendAndEnd = [](SOCKET s, const std::string& str) {
            int nResult = SendAll(s, str.data(), static_cast<int>(str.size()));
            ShutdownSending(s);
            return nResult;
        };
        auto upSent = std::async(std::launch::async, sendAndEnd, m_sBrowserPeer, std::cref(strUp));
        auto downSent = std::async(std::launch::async, sendAndEnd, m_sServerPeer, std::cref(strDown));
        auto atServer = std::async(std::launch::async, ReadToEnd, m_sServerPeer);
        std::string strAtBrowser = ReadToEnd(m_sBrowserPeer);
        EXPECT_EQ(upSent.get(), 0);
        EXPECT_EQ(downSent.get(), 0);
        std::string strAtServer = atServer.get();
        EXPECT_TRUE(strAtServer == strInitial + strUp) << "server received " << strAtServer.size() << " bytes";
        EXPECT_TRUE(strAtBrowser == strDown) << "browser received " << strAtBrowser.size() << " bytes";
        EXPECT_EQ(Join(), 0);
    }

    // Waits until the tunnel's thread sits in poll (bounded): whatever it makes before it waits is made.
    bool WaitUntilTunnelPolls()
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(PEER_GUARD_SECONDS);
        while (std::chrono::steady_clock::now() < giveUp) {
            std::ifstream syscall("/proc/self/task/" + std::to_string(m_nTunnelTid.load()) + "/syscall");
            long nCall = -1;
            if (m_nTunnelTid.load() != 0 && (syscall >> nCall) && IsPollCall(nCall))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Waits for the tunnel to end by itself (a hang is caught by the test's time-out) and gives its result.
    int Join()
    {
        m_thread.join();
        return m_nResult;
    }

    SOCKET m_sBrowserPeer = INVALID_SOCKET;
    SOCKET m_sBrowser = INVALID_SOCKET;
    SOCKET m_sServer = INVALID_SOCKET;
    SOCKET m_sServerPeer = INVALID_SOCKET;
    std::string m_strInitial;
    std::thread m_thread;
    std::atomic<pid_t> m_nTunnelTid{0}; // the thread's id, for /proc, once it runs
    int m_nResult = 99;
    bool m_bFresh = true; // the connections have not been used by a row yet
};

TEST_F(TunnelTest, BytesPassBothWaysIntactInitialBytesFirst)
{
    // Initial sizes: none; a TLS ClientHello that came with the CONNECT head; more than the server
    // takes before it starts reading, so that the initial bytes must wait for POLLOUT too.
    const size_t INITIAL_SIZES[] = {0, 517, 3 * static_cast<size_t>(TUNNEL_BUFFER_BYTES) + 7};
    for (size_t nInitial : INITIAL_SIZES) {
        SCOPED_TRACE(nInitial);
        ASSERT_NO_FATAL_FAILURE(Reconnect());
        ExpectBothWaysIntact(RandomBytes(nInitial, 1), STREAM_BYTES);
    }
}

TEST_F(TunnelTest, HalfCloseIsPassedOnAndTheOtherWayStillFlows)
{
    for (bool bBrowserEndsFirst : {true, false}) {
        SCOPED_TRACE(bBrowserEndsFirst ? "browser ends first" : "server ends first");
        ASSERT_NO_FATAL_FAILURE(Reconnect());
        SOCKET sFirst = bBrowserEndsFirst ? m_sBrowserPeer : m_sServerPeer;
        SOCKET sSecond = bBrowserEndsFirst ? m_sServerPeer : m_sBrowserPeer;
        Start();
        ASSERT_EQ(SendAll(sFirst, "last words", 10), 0);
        ASSERT_EQ(ShutdownSending(sFirst), 0);
        EXPECT_EQ(ReadToEnd(sSecond), "last words");
        // The half-closed side still receives, for as long as the other side sends.
        const std::string strReply = RandomBytes(STREAM_BYTES / 8, 4);
        auto replySent = std::async(std::launch::async, [&] {
            int nResult = SendAll(sSecond, strReply.data(), static_cast<int>(strReply.size()));
            ShutdownSending(sSecond);
            return nResult;
        });
        EXPECT_TRUE(ReadToEnd(sFirst) == strReply);
        EXPECT_EQ(replySent.get(), 0);
        EXPECT_EQ(Join(), 0);
    }
}

TEST_F(TunnelTest, ResetOnOneSideEndsBoth)
{
    enum class HalfClose
    {
        None,
        BySurvivor, // the tunnel still reads from the side that resets
        ByResetter, // the tunnel wants nothing from the side that resets, yet must notice it
    };
    struct Row
    {
        const char* pszName;
        bool bBrowserResets;
        HalfClose halfClose; // who ended its sending before the reset
    };
    const Row rows[] = {
        {"browser resets", true, HalfClose::None},
        {"server resets", false, HalfClose::None},
        {"browser resets after the server's half-close", true, HalfClose::BySurvivor},
        {"server resets after the browser's half-close", false, HalfClose::BySurvivor},
        {"browser resets after its own half-close", true, HalfClose::ByResetter},
        {"server resets after its own half-close", false, HalfClose::ByResetter},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        ASSERT_NO_FATAL_FAILURE(Reconnect());
        SOCKET& sResetting = row.bBrowserResets ? m_sBrowserPeer : m_sServerPeer;
        SOCKET sSurviving = row.bBrowserResets ? m_sServerPeer : m_sBrowserPeer;
        Start();
        ASSERT_EQ(SendAll(sSurviving, "ping", 4), 0);
        char buf[4];
        ASSERT_EQ(RecvSome(sResetting, buf, sizeof buf), 4);
        if (row.halfClose == HalfClose::BySurvivor) {
            ASSERT_EQ(ShutdownSending(sSurviving), 0);
            EXPECT_EQ(ReadToEnd(sResetting), "");
        } else if (row.halfClose == HalfClose::ByResetter) {
            ASSERT_EQ(SendAll(sResetting, "bye", 3), 0);
            ASSERT_EQ(ShutdownSending(sResetting), 0);
            ASSERT_EQ(RecvSome(sSurviving, buf, sizeof buf), 3);
            // The end of stream has reached the survivor, so the tunnel has read it.
            ASSERT_EQ(RecvSome(sSurviving, buf, sizeof buf), 0);
        }
        Reset(sResetting);
        EXPECT_EQ(Join(), -1);
        EXPECT_TRUE(PeerSeesTheEnd(sSurviving));
    }
}

TEST_F(TunnelTest, BothSidesClosingEndsItAndItLeavesTheDescriptorsAlone)
{
    const int nOpenBefore = CountOpenDescriptors();
    Start("hello");
    char buf[5];
    ASSERT_EQ(RecvSome(m_sServerPeer, buf, sizeof buf), 5);
    closesocket(m_sBrowserPeer);
    closesocket(m_sServerPeer);
    m_sBrowserPeer = m_sServerPeer = INVALID_SOCKET;
    EXPECT_EQ(Join(), 0);
    // The pump neither closed the sockets it was given nor left anything of its own open.
    EXPECT_NE(::fcntl(m_sBrowser, F_GETFD), -1);
    EXPECT_NE(::fcntl(m_sServer, F_GETFD), -1);
    EXPECT_EQ(CountOpenDescriptors(), nOpenBefore - 2);
}

// A tunnel nobody uses any more ends by its limits, the shorter one once a side has ended, and the
// peer still there sees the end. Bytes that keep moving, either way, keep it open past both limits.
TEST_F(TunnelTest, QuietTunnelsEndByTheirLimitsBusyOnesDoNot)
{
    using namespace std::chrono_literals;
    constexpr auto SHORT = 300ms; // the limit the row is about
    constexpr auto LONG = 1h;     // the other, which must not be the one that ends it
    enum class Ending
    {
        Nobody,
        Browser,
        Server,
    };
    struct Row
    {
        const char* pszName;
        Ending ending;     // who ends its sending at the start
        bool bKeepSending; // the other side then sends a byte at a time for a while
        TunnelLimits limits;
        int nResult;
    };
    const Row rows[] = {
        {"both quiet, neither ended", Ending::Nobody, false, {SHORT, LONG}, TUNNEL_IDLE},
        {"browser gone, server keeps its end", Ending::Browser, false, {LONG, SHORT}, TUNNEL_LINGERED},
        {"server gone, browser keeps its end", Ending::Server, false, {LONG, SHORT}, TUNNEL_LINGERED},
        {"bytes both ways put off the idle limit", Ending::Nobody, true, {SHORT, LONG}, TUNNEL_IDLE},
        {"bytes after the browser's end put off the linger", Ending::Browser, true, {LONG, SHORT}, TUNNEL_LINGERED},
        {"bytes after the server's end put off the linger", Ending::Server, true, {LONG, SHORT}, TUNNEL_LINGERED},
    };
    // Many times the limit: a tunnel that ignored the bytes would surely end while they flow.
    constexpr int BUSY_STEPS = 20;
    constexpr auto BUSY_STEP = SHORT / 6;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        ASSERT_NO_FATAL_FAILURE(Reconnect());
        const auto started = std::chrono::steady_clock::now();
        Start({}, row.limits);
        SOCKET sEnding = row.ending == Ending::Server ? m_sServerPeer : m_sBrowserPeer;
        SOCKET sOther = row.ending == Ending::Server ? m_sBrowserPeer : m_sServerPeer;
        if (row.ending != Ending::Nobody) {
            ASSERT_EQ(ShutdownSending(sEnding), 0);
            ASSERT_EQ(ReadToEnd(sOther), ""); // the end passed on: the tunnel has seen it
        }
        if (row.bKeepSending) {
            for (int i = 0; i < BUSY_STEPS; ++i) {
                // Alternately each way while both send; towards the ended side once it has ended.
                const bool bFromOther = row.ending != Ending::Nobody || i % 2 == 0;
                SOCKET sFrom = bFromOther ? sOther : sEnding;
                SOCKET sTo = bFromOther ? sEnding : sOther;
                char c = static_cast<char>('a' + i % 26);
                ASSERT_EQ(SendAll(sFrom, &c, 1), 0) << "step " << i;
                char cGot = 0;
                ASSERT_EQ(RecvSome(sTo, &cGot, 1), 1) << "step " << i;
                ASSERT_EQ(cGot, c);
                std::this_thread::sleep_for(BUSY_STEP);
            }
        }
        EXPECT_EQ(Join(), row.nResult);
        EXPECT_GE(std::chrono::steady_clock::now() - started, row.bKeepSending ? BUSY_STEPS * BUSY_STEP : SHORT);
        EXPECT_TRUE(PeerSeesTheEnd(sOther));
        EXPECT_TRUE(PeerSeesTheEnd(sEnding));
    }
}

// The kernel refuses to splice into a descriptor opened for appending, which a socket may be made with
// fcntl while send ignores it: a receiver that cannot be spliced to, among real TCP sockets. Checked on
// a pair of its own, so that a kernel that allowed it would skip the row rather than pass it unseen.
bool SpliceToAppendingSocketIsRefused()
{
    SOCKET sPeer = INVALID_SOCKET, s = INVALID_SOCKET;
    MakeLoopbackPair(sPeer, s);
    int aPipe[2];
    bool bRefused = false;
    if (::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_APPEND) == 0 && ::pipe(aPipe) == 0) {
        bRefused =
            ::write(aPipe[1], "x", 1) == 1 && ::splice(aPipe[0], nullptr, s, nullptr, 1, 0) < 0 && errno == EINVAL;
        ::close(aPipe[0]);
        ::close(aPipe[1]);
    }
    closesocket(sPeer);
    closesocket(s);
    return bRefused;
}

// Where the kernel will not splice, a direction moves its bytes with the copying pump instead: every
// byte once and in order, the initial bytes first. With an appending receiver the first receive is
// already in the pipe when the kernel refuses to send it on, so those bytes are read back and go first;
// without a descriptor left for a pipe nothing is spliced at all.
TEST_F(TunnelTest, WhereSpliceIsRefusedTheCopyingPumpCarriesEveryByteOnce)
{
    enum class Refusal
    {
        AppendingReceivers,
        NoDescriptorForAPipe,
    };
    for (Refusal refusal : {Refusal::AppendingReceivers, Refusal::NoDescriptorForAPipe}) {
        SCOPED_TRACE(refusal == Refusal::AppendingReceivers ? "appending receivers" : "no descriptor for a pipe");
        ASSERT_NO_FATAL_FAILURE(Reconnect());
        rlimit oldLimit{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &oldLimit), 0);
        if (refusal == Refusal::AppendingReceivers) {
            if (!SpliceToAppendingSocketIsRefused()) {
                ADD_FAILURE() << "this kernel splices to an appending socket: the row tests nothing";
                continue;
            }
            for (SOCKET s : {m_sBrowser, m_sServer})
                ASSERT_EQ(::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_APPEND), 0);
        } else {
            // The lowest free descriptor becomes the limit: no new descriptor can be made until it is raised.
            const int nLowestFree = ::dup(0);
            ASSERT_GE(nLowestFree, 0);
            ::close(nLowestFree);
            rlimit tight = oldLimit;
            tight.rlim_cur = static_cast<rlim_t>(nLowestFree);
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        }
        ExpectBothWaysIntact(RandomBytes(3 * static_cast<size_t>(TUNNEL_BUFFER_BYTES) + 7, 1), STREAM_BYTES / 4);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &oldLimit), 0);
    }
}

// A tunnel holds no pipe until bytes are due, one per direction that has moved bytes, and none after it
// ends, whichever way: in order, by a reset, or by a limit.
TEST_F(TunnelTest, PipesComeWithTheFirstBytesAndGoWhateverTheEnd)
{
    enum class Ending
    {
        InOrder,
        Reset,
        Linger,
    };
    struct Row
    {
        const char* pszName;
        Ending ending;
        int nResult;
    };
    const Row rows[] = {
        {"both sides end their sending", Ending::InOrder, TUNNEL_ENDED_IN_ORDER},
        {"the browser resets", Ending::Reset, TUNNEL_FAILED},
        {"the browser ends and the server lingers", Ending::Linger, TUNNEL_LINGERED},
    };
    constexpr int PIPE_DESCRIPTORS = 2;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        ASSERT_NO_FATAL_FAILURE(Reconnect());
        const int nOpenBefore = CountOpenDescriptors();
        Start({}, {std::chrono::hours(1), std::chrono::milliseconds(300)});
        ASSERT_TRUE(WaitUntilTunnelPolls());
        EXPECT_EQ(CountOpenDescriptors(), nOpenBefore) << "an idle tunnel";
        char c = 0;
        ASSERT_EQ(SendAll(m_sBrowserPeer, "u", 1), 0);
        ASSERT_EQ(RecvSome(m_sServerPeer, &c, 1), 1);
        EXPECT_EQ(CountOpenDescriptors(), nOpenBefore + PIPE_DESCRIPTORS) << "bytes one way";
        ASSERT_EQ(SendAll(m_sServerPeer, "d", 1), 0);
        ASSERT_EQ(RecvSome(m_sBrowserPeer, &c, 1), 1);
        EXPECT_EQ(CountOpenDescriptors(), nOpenBefore + 2 * PIPE_DESCRIPTORS) << "bytes both ways";
        int nClosedHere = 0;
        if (row.ending == Ending::Reset) {
            Reset(m_sBrowserPeer);
            nClosedHere = 1;
        } else {
            ASSERT_EQ(ShutdownSending(m_sBrowserPeer), 0);
            EXPECT_EQ(ReadToEnd(m_sServerPeer), "");
            if (row.ending == Ending::InOrder) {
                ASSERT_EQ(ShutdownSending(m_sServerPeer), 0);
                EXPECT_EQ(ReadToEnd(m_sBrowserPeer), "");
            }
        }
        EXPECT_EQ(Join(), row.nResult);
        EXPECT_EQ(CountOpenDescriptors(), nOpenBefore - nClosedHere) << "after the end";
    }
}

} // namespace
