#pragma once

// The pieces of the client-thread tests beside the proxy under test: a scripted origin server for
// byte-exact responses, a raw test browser and curl as a real one. Everything listens and connects on 127.0.0.1 (or
// ::1) only, and every wait is bounded.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/net/Socket.h"
#include "tests/support/ProxyUnderTest.h"
#include "tests/support/ServerHarness.h"

// A browser on a raw socket: sends exactly the given bytes and reads exactly what comes back.
class CTestBrowser
{
public:
    CTestBrowser() = default;
    ~CTestBrowser();
    CTestBrowser(const CTestBrowser&) = delete;
    CTestBrowser& operator=(const CTestBrowser&) = delete;

    // To 127.0.0.1, or with bIpv6 to ::1.
    bool Connect(unsigned short nPort, bool bIpv6 = false);
    bool Send(const std::string& strBytes);
    void CloseSending();
    // Closes with a reset instead of an orderly end.
    void Abort();
    // Closes with an orderly end.
    void Close();
    // Reads until the connection ends (EOF or reset) or TEST_WAIT passes; returns everything received.
    std::string ReadToEnd();
    // Reads until at least nBytes have been received in all (or the end, or TEST_WAIT).
    bool ReadAtLeast(size_t nBytes);
    const std::string& Received() const { return m_strReceived; }
    bool EndSeen() const { return m_bEnd; }
    // The end seen was a reset (ECONNRESET), not an orderly end.
    bool ResetSeen() const { return m_bReset; }

private:
    // One bounded receive into m_strReceived; false at the end or on time-out.
    bool ReceiveOnce(std::chrono::steady_clock::time_point deadline);

    SOCKET m_s = INVALID_SOCKET;
    std::string m_strReceived;
    bool m_bEnd = false;
    bool m_bReset = false;
};

// Sends the parts with a pause after each but the last, optionally closes the sending side, and
// returns everything the proxy sent back before it closed the connection.
std::string Exchange(unsigned short nPort, const std::vector<std::string>& lstParts, int nPauseMs = 0,
                     bool bCloseSending = false);

// curl through the proxy in HTTP/1.0 (--http0.9 lets it read the error pages, which have no status
// line). Returns what curl wrote on standard output.
CommandResult RunCurl(unsigned short nProxyPort, const std::vector<std::string>& lstArgs);

// An origin server (or an upstream proxy) that reads each request whole, records its bytes, then plays
// a script: chunks sent with a pause after each so that each one is a receive of its own, optionally
// waiting for the test's Signal before one of them, and then an ending.
class CScriptedOrigin
{
public:
    enum class End
    {
        Close,       // orderly close after the last chunk
        Reset,       // abortive close: the proxy's read fails
        Hold,        // keep the connection open without sending more, until Release or destruction
        ResetAtOnce, // reset the connection as soon as it is accepted, before reading anything
    };

    // Listens on pszAddr (a loopback address, "::1" for IPv6's) at nPort, or at a free port when nPort is 0. Port() is
    // 0 when that address and port cannot be had.
    explicit CScriptedOrigin(const char* pszAddr = "127.0.0.1", unsigned short nPort = 0);
    ~CScriptedOrigin();
    CScriptedOrigin(const CScriptedOrigin&) = delete;
    CScriptedOrigin& operator=(const CScriptedOrigin&) = delete;

    unsigned short Port() const { return m_nPort; }
    // "http://ADDRESS:PORT" followed by strPath.
    std::string Url(const std::string& strPath) const;

    // The script for connections accepted from now on. nWaitBefore: index of the chunk that waits for
    // Signal (-1: none).
    void SetScript(std::vector<std::string> lstChunks, End end = End::Close, int nPauseMs = 40, int nWaitBefore = -1);
    void Signal();
    void Release();

    // Waits until n requests have been read whole; then Requests() holds them in order of arrival.
    bool WaitForRequests(size_t n);
    std::vector<std::string> Requests();
    // How many requests ended because the peer closed its sending side before the head was whole
    // (as opposed to the head completing, or the wait running out).
    size_t HeadsEndedByClose();

private:
    void AcceptLoop();
    void Serve(SOCKET s);

    SOCKET m_sListen = INVALID_SOCKET;
    std::string m_strAddr;
    unsigned short m_nPort = 0;
    std::thread m_acceptThread;
    std::vector<std::thread> m_lstServers;
    std::atomic<bool> m_bStop{false};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_lstChunks;
    End m_end = End::Close;
    int m_nPauseMs = 40;
    int m_nWaitBefore = -1;
    bool m_bSignalled = false;
    bool m_bReleased = false;
    std::vector<std::string> m_lstRequests;
    size_t m_nHeadsEndedByClose = 0;
};

// A chunk of exactly nBytes: strHead, then filler bytes, then strTail. Full-size chunks are filtered as
// one chunk however the machine schedules the threads, since the proxy cuts what it receives into chunks
// of at most that much.
std::string PadChunk(const std::string& strHead, const std::string& strTail, size_t nBytes = 1024, char cFill = 'x');

// The six error pages as a browser receives them, written out here on their own so that a change in
// the string table shows up.
std::string ExpectedPage(int nPageId);

// Equal byte strings, or a short account of where they first differ (whole texts can be megabytes).
testing::AssertionResult SameBytes(const std::string& strActual, const std::string& strExpected);

// What the scripted origin answers unless a test gives it another script.
inline const std::string OK_RESPONSE = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nserved";

// strText with every strFrom replaced by strTo.
inline std::string Replace(std::string str, const std::string& strFrom, const std::string& strTo)
{
    for (size_t n = str.find(strFrom); n != std::string::npos; n = str.find(strFrom, n + strTo.size()))
        str.replace(n, strFrom.size(), strTo);
    return str;
}

// The fixture of the client-thread tests: the shared proxy, reset for each test, and a scripted origin
// of the test's own that answers OK_RESPONSE.
class ClientThreadTest : public testing::Test
{
protected:
    // proxy: another proxy of the tests' own (started in another mode, say) instead of the shared one.
    explicit ClientThreadTest(CProxyUnderTest& proxy = CProxyUnderTest::Get()) : m_proxy(proxy) {}

    void SetUp() override
    {
        ASSERT_NE(m_proxy.Port(), 0) << "no listener could be started";
        m_proxy.Reset();
        m_origin.SetScript({OK_RESPONSE});
    }

    void TearDown() override
    {
        m_origin.Release();
        EXPECT_TRUE(m_proxy.WaitForClientThreads());
    }

    // "{O}" stands for the origin's address and port in request texts.
    std::string WithOrigin(const std::string& strText) const
    {
        return Replace(strText, "{O}", "127.0.0.1:" + std::to_string(m_origin.Port()));
    }

    CProxyUnderTest& m_proxy;
    CScriptedOrigin m_origin;
};
