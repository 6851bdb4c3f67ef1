// https_load: the https load client of run_compare.sh. N GET requests over C threads, each thread with its
// own connection, to an origin directly or through a proxy's CONNECT tunnel, then TLS inside it. Every
// response must be complete: status 200 and the body its framing announces (Content-Length bytes, or
// chunks up to the last one); anything else is a failure, counted and the first ones printed.
//
//   https_load --host A.B.C.D [--port 443] [--proxy 127.0.0.1:PORT] [--path /small.html] [-n N] [-c C]
//              [--keep-alive] [--hosts-file FILE] [--max-seconds S] [--hold FILE]
//
// Without --keep-alive every request has a connection of its own (Connection: close, a full handshake:
// the client never offers a session to resume). With it each thread keeps one connection for all its
// requests and opens another only when the server ends the one it had. --hosts-file: request i goes to
// the address on line i (modulo their number) instead of --host, so that a proxy meets a host it has not
// seen. --hold FILE (with --keep-alive implied): every thread keeps each connection it opened after its
// one request, FILE is written once all are open, and they close when FILE is removed or the time is up.
//
// The certificates are not checked: this client measures speed, and the origin's is checked by the proxy
// or was made by the same run. It ends itself after twice --max-seconds and a minute. One line on
// standard output:
//   requests=N ok=N failed=N seconds=S rps=R connections=N body_bytes=N
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Options
{
    std::string strHost;
    unsigned nPort = 443;
    std::string strProxyAddr;
    unsigned nProxyPort = 0;
    std::string strPath = "/small.html";
    long nRequests = 100;
    int nThreads = 1;
    bool bKeepAlive = false;
    std::vector<std::string> lstHosts;
    double dMaxSeconds = 300;
    std::string strHoldFile;
};

// What every thread adds to; failures keep their first few texts for the report.
struct Totals
{
    std::atomic<long> nOk{0};
    std::atomic<long> nFailed{0};
    std::atomic<long> nConnections{0};
    std::atomic<long long> nBodyBytes{0};
    std::mutex mutex;
    std::vector<std::string> lstFirstFailures;

    void Fail(const std::string& strWhat)
    {
        nFailed.fetch_add(1);
        std::lock_guard<std::mutex> lock(mutex);
        if (lstFirstFailures.size() < 10)
            lstFirstFailures.push_back(strWhat);
    }
};

[[noreturn]] void Usage()
{
    std::fprintf(stderr, "usage: https_load --host A.B.C.D [--port 443] [--proxy 127.0.0.1:PORT] [--path /P] [-n N] "
                         "[-c C] [--keep-alive] [--hosts-file FILE] [--max-seconds S] [--hold FILE]\n");
    std::exit(2);
}

std::string SslErrorText()
{
    unsigned long nCode = ERR_get_error();
    if (nCode == 0)
        return std::strerror(errno);
    char szText[256];
    ERR_error_string_n(nCode, szText, sizeof szText);
    ERR_clear_error();
    return szText;
}

// One TCP connection, bare or with TLS over it; closes both when it goes.
class CConnection
{
public:
    CConnection() = default;
    CConnection(const CConnection&) = delete;
    CConnection& operator=(const CConnection&) = delete;
    ~CConnection() { Close(); }

    void Close()
    {
        if (m_pSsl != nullptr) {
            // One close_notify, not waiting for the peer's: the other side may already have closed.
            SSL_shutdown(m_pSsl);
            SSL_free(m_pSsl);
            m_pSsl = nullptr;
        }
        if (m_nFd >= 0) {
            ::close(m_nFd);
            m_nFd = -1;
        }
        m_strBuffered.clear();
    }

    bool IsOpen() const { return m_pSsl != nullptr; }

    bool Open(SSL_CTX* pCtx, const Options& options, const std::string& strHost, std::string& strError)
    {
        Close();
        bool bProxy = options.nProxyPort != 0;
        const std::string& strAddr = bProxy ? options.strProxyAddr : strHost;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(bProxy ? options.nProxyPort : options.nPort));
        if (inet_pton(AF_INET, strAddr.c_str(), &addr.sin_addr) != 1) {
            strError = "not an IPv4 address: " + strAddr;
            return false;
        }
        m_nFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_nFd < 0) {
            strError = std::string("socket: ") + std::strerror(errno);
            return false;
        }
        int nOne = 1;
        ::setsockopt(m_nFd, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof nOne);
        // No exchange may hang the run: a stalled peer ends as a failure.
        timeval timeout{30, 0};
        ::setsockopt(m_nFd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(m_nFd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        if (::connect(m_nFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            strError = "connect " + strAddr + ": " + std::strerror(errno);
            return false;
        }
        if (bProxy && !Connect(strHost, options.nPort, strError))
            return false;
        m_pSsl = SSL_new(pCtx);
        if (m_pSsl == nullptr) {
            strError = "SSL_new: " + SslErrorText();
            return false;
        }
        SSL_set_fd(m_pSsl, m_nFd);
        // An address is never a server name (RFC 6066); only names go into the ClientHello.
        in_addr unused;
        if (inet_pton(AF_INET, strHost.c_str(), &unused) != 1)
            SSL_set_tlsext_host_name(m_pSsl, strHost.c_str());
        if (SSL_connect(m_pSsl) != 1) {
            strError = "TLS handshake with " + strHost + ": " + SslErrorText();
            SSL_free(m_pSsl);
            m_pSsl = nullptr;
            return false;
        }
        return true;
    }

    bool Write(std::string_view data)
    {
        while (!data.empty()) {
            int n = SSL_write(m_pSsl, data.data(), static_cast<int>(data.size()));
            if (n <= 0)
                return false;
            data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    // Appends what arrives to m_strBuffered; false at the end of the stream or on an error.
    bool Fill()
    {
        char buffer[64 * 1024];
        int n = SSL_read(m_pSsl, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        m_strBuffered.append(buffer, static_cast<size_t>(n));
        return true;
    }

    std::string m_strBuffered;

private:
    // The proxy's tunnel: its answer head is read byte by byte, so no byte of the TLS after it is taken.
    bool Connect(const std::string& strHost, unsigned nPort, std::string& strError)
    {
        std::string strTarget = strHost + ":" + std::to_string(nPort);
        std::string strHead = "CONNECT " + strTarget + " HTTP/1.1\r\nHost: " + strTarget + "\r\n\r\n";
        if (::send(m_nFd, strHead.data(), strHead.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(strHead.size())) {
            strError = "CONNECT not sent";
            return false;
        }
        std::string strAnswer;
        char c;
        while (strAnswer.size() < 8192 &&
               (strAnswer.size() < 4 || strAnswer.compare(strAnswer.size() - 4, 4, "\r\n\r\n") != 0)) {
            if (::recv(m_nFd, &c, 1, 0) != 1) {
                strError = "CONNECT " + strTarget + ": the proxy closed before its answer ended";
                return false;
            }
            strAnswer += c;
        }
        if (strAnswer.compare(0, 9, "HTTP/1.1 ") != 0 && strAnswer.compare(0, 9, "HTTP/1.0 ") != 0) {
            strError = "CONNECT " + strTarget + ": no HTTP answer";
            return false;
        }
        if (strAnswer.compare(9, 3, "200") != 0) {
            strError = "CONNECT " + strTarget + ": " + strAnswer.substr(0, strAnswer.find('\r'));
            return false;
        }
        return true;
    }

    int m_nFd = -1;
    SSL* m_pSsl = nullptr;
};

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The result of one exchange: Ok, or why not. bNothingRead tells a kept-alive connection that the server
// had closed it before this request (which is then sent again on a new one) from a broken response.
struct Exchange
{
    bool bOk = false;
    bool bNothingRead = false;
    bool bServerCloses = false;
    long long nBodyBytes = 0;
    std::string strError;
};

// Reads one response from the connection's buffer and stream; the bytes after it stay buffered.
Exchange ReadResponse(CConnection& connection)
{
    Exchange result;
    std::string& buf = connection.m_strBuffered;
    size_t nHeadEnd;
    while ((nHeadEnd = buf.find("\r\n\r\n")) == std::string::npos) {
        if (buf.size() > 64 * 1024) {
            result.strError = "response head too long";
            return result;
        }
        bool bEmpty = buf.empty();
        if (!connection.Fill()) {
            result.bNothingRead = bEmpty;
            result.strError = bEmpty ? "closed before any response byte" : "closed inside the response head";
            return result;
        }
    }
    std::string_view head(buf.data(), nHeadEnd);
    size_t nLineEnd = head.find("\r\n");
    std::string_view status = head.substr(0, nLineEnd);
    bool bStatusOk = status.size() >= 12 && status.substr(0, 5) == "HTTP/" && status.substr(8, 4) == " 200";
    long long nLength = -1;
    bool bChunked = false;
    for (size_t nPos = nLineEnd; nPos != std::string_view::npos && nPos < head.size();) {
        size_t nStart = nPos + 2;
        size_t nEnd = head.find("\r\n", nStart);
        std::string_view line =
            head.substr(nStart, nEnd == std::string_view::npos ? head.size() - nStart : nEnd - nStart);
        nPos = nEnd;
        size_t nColon = line.find(':');
        if (nColon == std::string_view::npos)
            continue;
        std::string_view name = line.substr(0, nColon);
        std::string_view value = line.substr(nColon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        if (EqualsNoCase(name, "Content-Length"))
            nLength = std::strtoll(std::string(value).c_str(), nullptr, 10);
        else if (EqualsNoCase(name, "Transfer-Encoding"))
            bChunked = EqualsNoCase(value, "chunked");
        else if (EqualsNoCase(name, "Connection"))
            result.bServerCloses = EqualsNoCase(value, "close");
    }
    if (!bStatusOk) {
        result.strError = "status: " + std::string(status);
        return result;
    }
    buf.erase(0, nHeadEnd + 4);
    if (bChunked) {
        for (;;) {
            size_t nSizeEnd;
            while ((nSizeEnd = buf.find("\r\n")) == std::string::npos) {
                if (!connection.Fill()) {
                    result.strError =
                        "closed inside a chunk size after " + std::to_string(result.nBodyBytes) + " body bytes";
                    return result;
                }
            }
            long long nChunk = std::strtoll(buf.substr(0, nSizeEnd).c_str(), nullptr, 16);
            buf.erase(0, nSizeEnd + 2);
            // The last chunk: the trailer (none expected) ends with an empty line.
            size_t nNeed = nChunk == 0 ? 2 : static_cast<size_t>(nChunk) + 2;
            while (buf.size() < nNeed) {
                if (!connection.Fill()) {
                    result.strError =
                        "closed inside a chunk after " + std::to_string(result.nBodyBytes) + " body bytes";
                    return result;
                }
            }
            if (buf.compare(nNeed - 2, 2, "\r\n") != 0) {
                result.strError = "a chunk not ended by CRLF";
                return result;
            }
            buf.erase(0, nNeed);
            result.nBodyBytes += nChunk;
            if (nChunk == 0)
                break;
        }
    } else if (nLength >= 0) {
        while (static_cast<long long>(buf.size()) < nLength) {
            if (!connection.Fill()) {
                result.strError =
                    "closed after " + std::to_string(buf.size()) + " of " + std::to_string(nLength) + " body bytes";
                return result;
            }
        }
        buf.erase(0, static_cast<size_t>(nLength));
        result.nBodyBytes = nLength;
    } else {
        result.strError = "a 200 without Content-Length or chunks";
        return result;
    }
    result.bOk = true;
    return result;
}

Exchange Request(CConnection& connection, const Options& options, const std::string& strHost, bool bClose)
{
    std::string strHead =
        "GET " + options.strPath + " HTTP/1.1\r\nHost: " + strHost + "\r\nUser-Agent: https_load\r\nAccept: */*\r\n";
    if (bClose)
        strHead += "Connection: close\r\n";
    strHead += "\r\n";
    if (!connection.Write(strHead)) {
        Exchange result;
        result.bNothingRead = true;
        result.strError = "request not sent: " + SslErrorText();
        return result;
    }
    return ReadResponse(connection);
}

struct Shared
{
    const Options& options;
    SSL_CTX* pCtx;
    Totals& totals;
    std::atomic<long>& nNext;
    Clock::time_point deadline;
};

const std::string& HostOf(const Options& options, long nIndex)
{
    if (options.lstHosts.empty())
        return options.strHost;
    return options.lstHosts[static_cast<size_t>(nIndex) % options.lstHosts.size()];
}

void NewConnectionEach(Shared& shared)
{
    long nIndex;
    while ((nIndex = shared.nNext.fetch_add(1)) < shared.options.nRequests && Clock::now() < shared.deadline) {
        const std::string& strHost = HostOf(shared.options, nIndex);
        CConnection connection;
        std::string strError;
        if (!connection.Open(shared.pCtx, shared.options, strHost, strError)) {
            shared.totals.Fail(strError);
            continue;
        }
        shared.totals.nConnections.fetch_add(1);
        Exchange result = Request(connection, shared.options, strHost, true);
        if (!result.bOk) {
            shared.totals.Fail(strHost + shared.options.strPath + ": " + result.strError);
            continue;
        }
        shared.totals.nOk.fetch_add(1);
        shared.totals.nBodyBytes.fetch_add(result.nBodyBytes);
    }
}

void KeptAlive(Shared& shared)
{
    CConnection connection;
    std::string strConnectedTo;
    long nIndex;
    while ((nIndex = shared.nNext.fetch_add(1)) < shared.options.nRequests && Clock::now() < shared.deadline) {
        const std::string& strHost = HostOf(shared.options, nIndex);
        if (strConnectedTo != strHost)
            connection.Close();
        Exchange result;
        // A kept connection the server closed while it idled gets the request again on a new one, once.
        for (int nTry = 0; nTry < 2; ++nTry) {
            bool bFresh = !connection.IsOpen();
            if (bFresh) {
                std::string strError;
                if (!connection.Open(shared.pCtx, shared.options, strHost, strError)) {
                    result = Exchange{};
                    result.strError = strError;
                    break;
                }
                strConnectedTo = strHost;
                shared.totals.nConnections.fetch_add(1);
            }
            result = Request(connection, shared.options, strHost, false);
            if (result.bOk || bFresh || !result.bNothingRead)
                break;
            connection.Close();
        }
        if (!result.bOk) {
            connection.Close();
            shared.totals.Fail(strHost + shared.options.strPath + ": " + result.strError);
            continue;
        }
        if (result.bServerCloses)
            connection.Close();
        shared.totals.nOk.fetch_add(1);
        shared.totals.nBodyBytes.fetch_add(result.nBodyBytes);
    }
}

// Opens its share of connections, one request on each, and keeps them; returns them to be held.
void OpenAndKeep(Shared& shared, std::vector<std::unique_ptr<CConnection>>& lstKept)
{
    long nIndex;
    while ((nIndex = shared.nNext.fetch_add(1)) < shared.options.nRequests && Clock::now() < shared.deadline) {
        const std::string& strHost = HostOf(shared.options, nIndex);
        auto pConnection = std::make_unique<CConnection>();
        std::string strError;
        if (!pConnection->Open(shared.pCtx, shared.options, strHost, strError)) {
            shared.totals.Fail(strError);
            continue;
        }
        shared.totals.nConnections.fetch_add(1);
        Exchange result = Request(*pConnection, shared.options, strHost, false);
        if (!result.bOk || result.bServerCloses) {
            shared.totals.Fail(strHost + shared.options.strPath + ": " +
                               (result.bOk ? std::string("the server closes the connection") : result.strError));
            continue;
        }
        shared.totals.nOk.fetch_add(1);
        shared.totals.nBodyBytes.fetch_add(result.nBodyBytes);
        lstKept.push_back(std::move(pConnection));
    }
}

long ParseCount(const char* pszText)
{
    char* pEnd = nullptr;
    long n = std::strtol(pszText, &pEnd, 10);
    if (*pszText == '\0' || *pEnd != '\0' || n <= 0)
        Usage();
    return n;
}

Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string strArg = argv[i];
        if (strArg == "--keep-alive") {
            options.bKeepAlive = true;
            continue;
        }
        if (i + 1 >= argc)
            Usage();
        const char* pszValue = argv[++i];
        if (strArg == "--host") {
            options.strHost = pszValue;
        } else if (strArg == "--port") {
            options.nPort = static_cast<unsigned>(ParseCount(pszValue));
        } else if (strArg == "--proxy") {
            std::string strValue = pszValue;
            size_t nColon = strValue.rfind(':');
            if (nColon == std::string::npos)
                Usage();
            options.strProxyAddr = strValue.substr(0, nColon);
            options.nProxyPort = static_cast<unsigned>(ParseCount(strValue.c_str() + nColon + 1));
        } else if (strArg == "--path") {
            options.strPath = pszValue;
        } else if (strArg == "-n") {
            options.nRequests = ParseCount(pszValue);
        } else if (strArg == "-c") {
            options.nThreads = static_cast<int>(ParseCount(pszValue));
        } else if (strArg == "--hosts-file") {
            std::ifstream file(pszValue);
            std::string strLine;
            while (std::getline(file, strLine))
                if (!strLine.empty())
                    options.lstHosts.push_back(strLine);
            if (options.lstHosts.empty()) {
                std::fprintf(stderr, "https_load: no address in %s\n", pszValue);
                std::exit(2);
            }
        } else if (strArg == "--max-seconds") {
            options.dMaxSeconds = std::atof(pszValue);
        } else if (strArg == "--hold") {
            options.strHoldFile = pszValue;
        } else {
            Usage();
        }
    }
    if (options.strHost.empty() && options.lstHosts.empty())
        Usage();
    if (options.nPort > 65535 || options.nProxyPort > 65535 || options.dMaxSeconds <= 0)
        Usage();
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    Options options = ParseOptions(argc, argv);
    // A write to a connection the peer closed is a failed request, not the end of the run.
    std::signal(SIGPIPE, SIG_IGN);
    // Whatever the servers do, and whether or not whoever started it is still there, the client ends: the
    // requests' time, a hold as long, and a margin for the requests under way when the time was up.
    std::thread([dLimit = 2 * options.dMaxSeconds + 60] {
        std::this_thread::sleep_for(std::chrono::duration<double>(dLimit));
        std::fprintf(stderr, "https_load: still running after %.0f s, ended\n", dLimit);
        std::_Exit(3);
    }).detach();
    SSL_CTX* pCtx = SSL_CTX_new(TLS_client_method());
    if (pCtx == nullptr) {
        std::fprintf(stderr, "https_load: SSL_CTX_new: %s\n", SslErrorText().c_str());
        return 1;
    }
    SSL_CTX_set_verify(pCtx, SSL_VERIFY_NONE, nullptr);
    // Each new connection pays for a whole handshake, as a browser meeting the host for the first time.
    SSL_CTX_set_session_cache_mode(pCtx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(pCtx, SSL_OP_NO_TICKET);

    Totals totals;
    std::atomic<long> nNext{0};
    Clock::time_point start = Clock::now();
    Shared shared{options, pCtx, totals, nNext,
                  start +
                      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.dMaxSeconds))};
    std::vector<std::vector<std::unique_ptr<CConnection>>> lstKept(static_cast<size_t>(options.nThreads));
    std::vector<std::thread> threads;
    for (int i = 0; i < options.nThreads; ++i) {
        threads.emplace_back([&, i] {
            if (!options.strHoldFile.empty())
                OpenAndKeep(shared, lstKept[static_cast<size_t>(i)]);
            else if (options.bKeepAlive)
                KeptAlive(shared);
            else
                NewConnectionEach(shared);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    double dSeconds = std::chrono::duration<double>(Clock::now() - start).count();

    if (!options.strHoldFile.empty()) {
        long nOpen = 0;
        for (const auto& lst : lstKept)
            nOpen += static_cast<long>(lst.size());
        {
            std::ofstream file(options.strHoldFile);
            file << nOpen << "\n";
        }
        Clock::time_point holdUntil = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                         std::chrono::duration<double>(options.dMaxSeconds));
        while (::access(options.strHoldFile.c_str(), F_OK) == 0 && Clock::now() < holdUntil)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        lstKept.clear();
    }

    long nOk = totals.nOk.load();
    long nFailed = totals.nFailed.load();
    for (const std::string& strFailure : totals.lstFirstFailures)
        std::fprintf(stderr, "https_load: failed: %s\n", strFailure.c_str());
    if (nFailed > static_cast<long>(totals.lstFirstFailures.size()))
        std::fprintf(stderr, "https_load: ... %ld failures in all\n", nFailed);
    std::printf("requests=%ld ok=%ld failed=%ld seconds=%.3f rps=%.1f connections=%ld body_bytes=%lld\n", nOk + nFailed,
                nOk, nFailed, dSeconds, dSeconds > 0 ? static_cast<double>(nOk) / dSeconds : 0.0,
                totals.nConnections.load(), totals.nBodyBytes.load());
    SSL_CTX_free(pCtx);
    return nFailed == 0 ? 0 : 1;
}
