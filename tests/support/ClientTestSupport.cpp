/*
 * Gives tests two ends of an HTTP exchange over sockets: CTestBrowser connects to a port, sends
 * raw bytes and reads what comes back until the end, a reset or a deadline. CScriptedOrigin
 * listens on a given address, accepts on its own thread and serves each connection on another.
 * Each connection's thread reads one request, records it and plays back the current script: chunks
 * with pauses, an optional wait for Signal, then close, hold or reset. Script, recorded requests
 * and flags share m_mutex, and m_cv wakes both server threads and WaitForRequests. The remaining
 * helpers run curl, build expected error pages and compare bytes readably.
 */
#include "tests/support/ClientTestSupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/tcp.h>
#include <poll.h>

#include "strings/StringIds.h"

using Clock = std::chrono::steady_clock;

namespace {

// Fails with INVALID_SOCKET, closing the new socket, when connect is refused. TCP_NODELAY lets
// each small send leave at once instead of being held back and merged with the next one.
SOCKET ConnectLoopback(unsigned short nPort, bool bIpv6)
{
    SOCKET s = ::socket(bIpv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = MakeSocketAddress(htonl(INADDR_LOOPBACK), htons(nPort));
    sockaddr_in6 addr6{};
    addr6.sin6_family = AF_INET6;
    addr6.sin6_port = htons(nPort);
    addr6.sin6_addr = in6addr_loopback;
    const int nConnected = bIpv6 ? ::connect(s, reinterpret_cast<const sockaddr*>(&addr6), sizeof addr6)
                                 : ::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (nConnected != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    int nOn = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof nOn);
    return s;
}

int MillisecondsUntil(Clock::time_point deadline)
{
    // Clamped at 0 because poll treats a negative timeout as waiting forever; a passed deadline
    // means a poll that returns at once.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// One receive that waits until the deadline at most: >0 bytes, 0 end, -1 error, -2 time-out.
int ReceiveBefore(SOCKET s, char* pBuf, int nLen, Clock::time_point deadline)
{
    pollfd pfd{s, POLLIN, 0};
    int nReady = ::poll(&pfd, 1, MillisecondsUntil(deadline));
    // A poll failure is reported as a time-out too, not as -1.
    if (nReady <= 0)
        return -2;
    return RecvSome(s, pBuf, nLen);
}

// Accepts both CRLF and bare LF line ends and returns the earlier end, just past the blank line.
// "GET / HTTP/1.0\n\nX" gives 16; npos when neither is present.
size_t FindHeadEnd(const std::string& s)
{
    size_t n1 = s.find("\r\n\r\n");
    size_t n2 = s.find("\n\n");
    size_t nEnd1 = n1 == std::string::npos ? std::string::npos : n1 + 4;
    size_t nEnd2 = n2 == std::string::npos ? std::string::npos : n2 + 2;
    return std::min(nEnd1, nEnd2);
}

// The Content-Length of a request head, 0 when it has none.
size_t ContentLengthOf(const std::string& strHead)
{
    // The name must follow a newline, so the request line never matches. std::stoul skips the
    // space after the colon and stops at the line's \r.
    for (const char* pszName : {"\nContent-Length:", "\ncontent-length:"}) {
        size_t n = strHead.find(pszName);
        if (n != std::string::npos)
            return std::stoul(strHead.substr(n + std::string(pszName).size()));
    }
    return 0;
}

} // namespace

CTestBrowser::~CTestBrowser()
{
    if (m_s != INVALID_SOCKET)
        closesocket(m_s);
}

void CTestBrowser::Abort()
{
    // A zero linger time makes the close send a reset instead of an orderly FIN, so the peer sees
    // ECONNRESET.
    linger lingerNow{1, 0};
    ::setsockopt(m_s, SOL_SOCKET, SO_LINGER, &lingerNow, sizeof lingerNow);
    Close();
}

void CTestBrowser::Close()
{
    closesocket(m_s);
    m_s = INVALID_SOCKET;
}

bool CTestBrowser::Connect(unsigned short nPort, bool bIpv6)
{
    m_s = ConnectLoopback(nPort, bIpv6);
    return m_s != INVALID_SOCKET;
}

bool CTestBrowser::Send(const std::string& strBytes)
{
    return SendAll(m_s, strBytes.data(), static_cast<int>(strBytes.size())) == 0;
}

void CTestBrowser::CloseSending()
{
    ::shutdown(m_s, SHUT_WR);
}

bool CTestBrowser::ReceiveOnce(Clock::time_point deadline)
{
    // Once the end has been seen, no further receive is made. A time-out (-2) does not set m_bEnd,
    // so a later call may still get data.
    if (m_bEnd)
        return false;
    char buf[16384];
    int nGot = ReceiveBefore(m_s, buf, sizeof buf, deadline);
    if (nGot > 0) {
        m_strReceived.append(buf, static_cast<size_t>(nGot));
        return true;
    }
    // A reset after the data counts as the end: what came before it is what the browser got.
    if (nGot == 0 || nGot == -1)
        m_bEnd = true;
    if (nGot == -1 && errno == ECONNRESET)
        m_bReset = true;
    return false;
}

std::string CTestBrowser::ReadToEnd()
{
    // One deadline for the whole read, so TEST_WAIT bounds the total time, not each receive.
    auto deadline = Clock::now() + TEST_WAIT;
    while (ReceiveOnce(deadline)) {
    }
    return m_strReceived;
}

bool CTestBrowser::ReadAtLeast(size_t nBytes)
{
    auto deadline = Clock::now() + TEST_WAIT;
    // Stops early at the end or the deadline; the result says whether nBytes arrived.
    while (m_strReceived.size() < nBytes && ReceiveOnce(deadline)) {
    }
    return m_strReceived.size() >= nBytes;
}

std::string Exchange(unsigned short nPort, const std::vector<std::string>& lstParts, int nPauseMs, bool bCloseSending)
{
    // The pause falls between parts, never after the last. Send results are ignored; what the peer
    // answered is all that is returned, or "<connect failed>".
    CTestBrowser browser;
    if (!browser.Connect(nPort))
        return "<connect failed>";
    for (size_t i = 0; i < lstParts.size(); ++i) {
        browser.Send(lstParts[i]);
        if (i + 1 < lstParts.size())
            std::this_thread::sleep_for(std::chrono::milliseconds(nPauseMs));
    }
    if (bCloseSending)
        browser.CloseSending();
    return browser.ReadToEnd();
}

CommandResult RunCurl(unsigned short nProxyPort, const std::vector<std::string>& lstArgs)
{
    std::vector<std::string> lstCommand = {
        "curl", "-q", "-s", "-S", "--http1.0", "--max-time", "15", "-x", "127.0.0.1:" + std::to_string(nProxyPort)};
    lstCommand.insert(lstCommand.end(), lstArgs.begin(), lstArgs.end());
    return RunCommand(lstCommand, TEST_WAIT);
}

CScriptedOrigin::CScriptedOrigin(const char* pszAddr, unsigned short nPort) : m_strAddr(pszAddr)
{
    // "::1" listens for IPv6 alone.
    const bool bIpv6 = m_strAddr.find(':') != std::string::npos;
    m_sListen = ::socket(bIpv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = MakeSocketAddress(0, htons(nPort));
    sockaddr_in6 addr6{};
    addr6.sin6_family = AF_INET6;
    addr6.sin6_port = htons(nPort);
    int nOn = 1;
    if (bIpv6) {
        inet_pton(AF_INET6, pszAddr, &addr6.sin6_addr);
        ::setsockopt(m_sListen, IPPROTO_IPV6, IPV6_V6ONLY, &nOn, sizeof nOn);
    } else {
        inet_pton(AF_INET, pszAddr, &addr.sin_addr);
    }
    const int nBound = bIpv6 ? ::bind(m_sListen, reinterpret_cast<const sockaddr*>(&addr6), sizeof addr6)
                             : ::bind(m_sListen, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (nBound == 0 && ::listen(m_sListen, 64) == 0)
        m_nPort = BoundPort(m_sListen);
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

CScriptedOrigin::~CScriptedOrigin()
{
    // m_bStop ends AcceptLoop within one poll period. Release frees servers holding or waiting for
    // a signal, so the joins do not wait TEST_WAIT. The accept thread is joined first because it
    // appends to m_lstServers.
    m_bStop = true;
    Release();
    m_acceptThread.join();
    for (std::thread& t : m_lstServers)
        t.join();
    closesocket(m_sListen);
}

std::string CScriptedOrigin::Url(const std::string& strPath) const
{
    const bool bIpv6 = m_strAddr.find(':') != std::string::npos;
    return "http://" + (bIpv6 ? "[" + m_strAddr + "]" : m_strAddr) + ":" + std::to_string(m_nPort) + strPath;
}

void CScriptedOrigin::SetScript(std::vector<std::string> lstChunks, End end, int nPauseMs, int nWaitBefore)
{
    // Clearing m_bSignalled keeps an earlier Signal from releasing the new script's wait point.
    // m_bReleased is not cleared, so after one Release every later Hold ends at once.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lstChunks = std::move(lstChunks);
    m_end = end;
    m_nPauseMs = nPauseMs;
    m_nWaitBefore = nWaitBefore;
    m_bSignalled = false;
}

void CScriptedOrigin::Signal()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stays set until the next SetScript, so connections that reach the wait point later do
        // not wait.
        m_bSignalled = true;
    }
    m_cv.notify_all();
}

void CScriptedOrigin::Release()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bReleased = true;
        m_bSignalled = true;
    }
    m_cv.notify_all();
}

bool CScriptedOrigin::WaitForRequests(size_t n)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // True once n requests are recorded within TEST_WAIT. Connections reset at once count as empty
    // requests.
    return m_cv.wait_for(lock, TEST_WAIT, [&] { return m_lstRequests.size() >= n; });
}

std::vector<std::string> CScriptedOrigin::Requests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lstRequests;
}

void CScriptedOrigin::AcceptLoop()
{
    while (!m_bStop) {
        pollfd pfd{m_sListen, POLLIN, 0};
        // The 20 ms poll lets the loop notice m_bStop without an accept that blocks.
        if (::poll(&pfd, 1, 20) <= 0)
            continue;
        SOCKET s = ::accept4(m_sListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (s == INVALID_SOCKET)
            continue;
        int nOn = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof nOn);
        // Threads are kept until the destructor joins them, one per accepted connection.
        m_lstServers.emplace_back([this, s] { Serve(s); });
    }
}

size_t CScriptedOrigin::HeadsEndedByClose()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nHeadsEndedByClose;
}

void CScriptedOrigin::Serve(SOCKET s)
{
    bool bResetAtOnce;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        bResetAtOnce = m_end == End::ResetAtOnce;
    }
    // Resets without reading a byte, but still records an empty entry so WaitForRequests counts
    // the connection.
    if (bResetAtOnce) {
        linger abort{1, 0};
        ::setsockopt(s, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        closesocket(s);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lstRequests.emplace_back();
        }
        m_cv.notify_all();
        return;
    }
    // The request: its head, then as many body bytes as its Content-Length gives.
    auto deadline = Clock::now() + TEST_WAIT;
    std::string strRequest;
    size_t nHeadEnd = std::string::npos;
    char buf[65536];
    for (;;) {
        if (nHeadEnd == std::string::npos)
            nHeadEnd = FindHeadEnd(strRequest);
        // With the head ending at 40 and Content-Length 10, the loop waits for 50 bytes. Anything
        // received beyond that, such as a pipelined request, stays in the recorded text.
        if (nHeadEnd != std::string::npos &&
            strRequest.size() >= nHeadEnd + ContentLengthOf(strRequest.substr(0, nHeadEnd)))
            break;
        int nGot = ReceiveBefore(s, buf, sizeof buf, deadline);
        // Counts peers that closed before sending a whole head.
        if (nGot == 0 && nHeadEnd == std::string::npos) {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_nHeadsEndedByClose;
        }
        // A time-out or error also stops reading; whatever arrived is recorded as the request.
        if (nGot <= 0)
            break;
        strRequest.append(buf, static_cast<size_t>(nGot));
    }
    std::vector<std::string> lstChunks;
    End end;
    int nPauseMs;
    int nWaitBefore;
    {
        // The script is copied under the lock, so a SetScript during playback does not change this
        // connection.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lstRequests.push_back(strRequest);
        lstChunks = m_lstChunks;
        end = m_end;
        nPauseMs = m_nPauseMs;
        nWaitBefore = m_nWaitBefore;
    }
    m_cv.notify_all();

    for (size_t i = 0; i < lstChunks.size(); ++i) {
        // An nWaitBefore outside the chunk indices never waits. After TEST_WAIT without a Signal
        // the chunk goes out anyway.
        if (static_cast<int>(i) == nWaitBefore) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cv.wait_for(lock, TEST_WAIT, [this] { return m_bSignalled; });
        }
        SendAll(s, lstChunks[i].data(), static_cast<int>(lstChunks[i].size()));
        if (i + 1 < lstChunks.size())
            std::this_thread::sleep_for(std::chrono::milliseconds(nPauseMs));
    }
    // Hold keeps the connection open until Release. Reset ends it with a zero-linger close (RST)
    // after one more pause; otherwise a plain close sends FIN.
    if (end == End::Hold) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, TEST_WAIT, [this] { return m_bReleased; });
    } else if (end == End::Reset) {
        // Give the last chunk time to be read before the reset overtakes it.
        std::this_thread::sleep_for(std::chrono::milliseconds(nPauseMs));
        linger abort{1, 0};
        ::setsockopt(s, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    closesocket(s);
}

std::string PadChunk(const std::string& strHead, const std::string& strTail, size_t nBytes, char cFill)
{
    std::string strChunk = strHead;
    // nBytes must be at least the head and tail sizes combined. Head 5, tail 2 and nBytes 10 give
    // 3 fill characters.
    strChunk.append(nBytes - strHead.size() - strTail.size(), cFill);
    return strChunk + strTail;
}

std::string ExpectedPage(int nPageId)
{
    // strLineEnd is what follows the message, and it differs between pages ("<P> " or "</P><P>").
    // Unknown ids give an empty string.
    auto page = [](const std::string& strTitle, const std::string& strMessage, const std::string& strLineEnd) {
        return "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n"
               "<HTML><HEAD>\n"
               "<TITLE>" +
               strTitle +
               "</TITLE>\n"
               "</HEAD><BODY>\n"
               "<H1>" +
               strTitle + "</H1>\n<P>" + strMessage + strLineEnd +
               "\n"
               "<HR>\n"
               "<ADDRESS></ADDRESS>\n"
               "</BODY></HTML>\n";
    };
    switch (nPageId) {
    case IDS_ERR_INVALID_ADDRESS:
        return page("Invalid Address", "The requested address cannot be resolved.", "<P> ");
    case IDS_ERR_FORBIDDEN:
        return page("Forbidden Connection",
                    "You can't connect to this site. Contact your system administrator for access rights.", "</P><P>");
    case IDS_ERR_CONNECT:
        return page("Connect Error", "The requested URL could not be reached.", "</P><P>");
    case IDS_ERR_BAD_COMMAND:
        return page("Bad Command", "An invalid command was sent by your browser.", "</P><P>");
    case IDS_ERR_PROTOCOL:
        return page("Protocol Error", "The protocol requested by your browser is not supported.", "</P><P>");
    case IDS_ERR_INVALID_PROXY:
        return page("Invalid Proxy Address", "The next Proxy address cannot be resolved. Check Address and Port.",
                    "<P> ");
    case IDS_ERR_UNAVAILABLE:
        return page("Service Unavailable", "The proxy cannot take more connections now. Try again later.", "</P><P>");
    default:
        return {};
    }
}

testing::AssertionResult SameBytes(const std::string& strActual, const std::string& strExpected)
{
    if (strActual == strExpected)
        return testing::AssertionSuccess();
    // nAt is the first differing byte; when one string is a prefix of the other, it is the shorter
    // length.
    size_t nAt = 0;
    while (nAt < strActual.size() && nAt < strExpected.size() && strActual[nAt] == strExpected[nAt])
        ++nAt;
    auto around = [nAt](const std::string& s) {
        // Shows up to 120 bytes starting 40 before the difference: nAt 100 shows bytes 60 to 179
        // of each string.
        size_t nFrom = nAt > 40 ? nAt - 40 : 0;
        return testing::PrintToString(s.substr(nFrom, 120));
    };
    return testing::AssertionFailure() << "sizes " << strActual.size() << " (actual) and " << strExpected.size()
                                       << " (expected), first difference at byte " << nAt
                                       << "\n  actual:   " << around(strActual)
                                       << "\n  expected: " << around(strExpected);
}
