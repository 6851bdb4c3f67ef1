/*
 * Runs TLS origin servers on loopback port 443 for tests. One kind is an nginx child process,
 * started from a generated config and waited on through its pid file. The other is a thread of our
 * own that accepts one connection at a time, does the OpenSSL handshake and hands a
 * CTlsServerConnection to a handler: either the WebSocket echo or the scripted origin. The atomic
 * m_bStop is shared between the accept loop and every connection's retries, so Stop ends both
 * within one 100 ms slice. Derived origins must call Start once their members exist and Stop
 * before those members are destroyed.
 */
#include "tests/support/TlsOrigins.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <charconv>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/ProxyUnderTest.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int FIRST_HOST = 5;   // 127.0.5.5: the first address any test takes port 443 on
constexpr int HOST_COUNT = 250; // up to 127.0.5.254
constexpr auto START_TIMEOUT = 15s;
constexpr size_t MAX_HEAD_BYTES = 64 * 1024;
// How long one wait of a server of our own lasts before it looks whether it is to stop.
constexpr int SLICE_MICROSECONDS = 100 * 1000;

// A socket bound to strAddress:443 with address reuse, as nginx binds, so that the last test's
// connections waiting out their time on that address do not keep the next server off it.
int BindAt443(const std::string& strAddress)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(443);
    // inet_pton returns 1 only for a valid dotted IPv4 string; anything else gives -1 before any
    // socket is opened.
    if (inet_pton(AF_INET, strAddress.c_str(), &addr.sin_addr) != 1)
        return -1;
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int nOn = 1;
    // A failed socket() leaves s negative, so the setsockopt and bind are skipped and -1 is
    // returned; the caller owns any descriptor returned.
    if (s >= 0 && (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof nOn) != 0 ||
                   ::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)) {
        ::close(s);
        s = -1;
    }
    return s;
}

std::string Lowered(std::string str)
{
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    std::transform(str.begin(), str.end(), str.begin(), [](unsigned char c) { return std::tolower(c); });
    return str;
}

// The value of the head's field strName (lower case, with its colon), blanks around it trimmed.
std::string FieldValue(const std::string& strHead, const std::string& strName)
{
    const std::string strLower = Lowered(strHead);
    // The lower-cased copy has the same length as strHead, so its offsets index the original. The
    // leading "\n" matches only names at the start of a line, never inside the request line.
    size_t nAt = strLower.find("\n" + strName);
    if (nAt == std::string::npos)
        return {};
    nAt += 1 + strName.size();
    size_t nEnd = strHead.find('\r', nAt);
    // The value ends at the line's '\r', or at the end of the head when there is none.
    std::string strValue = strHead.substr(nAt, nEnd == std::string::npos ? std::string::npos : nEnd - nAt);
    // For an all-blank value find_first_not_of gives npos and the whole string is erased; the next
    // line then computes npos + 1 = 0 and erases nothing.
    strValue.erase(0, strValue.find_first_not_of(" \t"));
    strValue.erase(strValue.find_last_not_of(" \t") + 1);
    return strValue;
}

} // namespace

std::string FreeAddressAt443()
{
    const int nStart = static_cast<int>(::getpid() % HOST_COUNT);
    for (int i = 0; i < HOST_COUNT; ++i) {
        std::string strAddress = "127.0.5." + std::to_string(FIRST_HOST + (nStart + i) % HOST_COUNT);
        int s = BindAt443(strAddress);
        if (s >= 0) {
            ::close(s);
            return strAddress;
        }
    }
    return {};
}

bool CTlsOrigin::Start(const std::string& strAddress, const TestCertificate& cert, bool bOldTlsOnly)
{
    // Stops any nginx still running from an earlier Start before laying out the folder again.
    Stop();
    if (!LayOutNginxRoot(m_folder, m_files, m_strError))
        return false;
    const std::string& strRoot = m_folder.Path();
    const std::string strPidPath = strRoot + "/nginx.pid";
    // A pid file left by an earlier run would otherwise look like this start's success.
    std::filesystem::remove(strPidPath);

    std::ostringstream http;
    http << "    log_format requests '$request_method $request_uri $status';\n"
         << "    access_log " << strRoot << "/access.log requests;\n"
         << "    error_log " << strRoot << "/error.log info;\n"
         << "    server {\n"
         << "        listen " << strAddress << ":443 ssl;\n"
         << "        ssl_certificate " << cert.strCertPath << ";\n"
         << "        ssl_certificate_key " << cert.strKeyPath << ";\n"
         << (bOldTlsOnly ? "        ssl_protocols TLSv1;\n        ssl_ciphers DEFAULT:@SECLEVEL=0;\n"
                         : "        ssl_protocols TLSv1.2 TLSv1.3;\n")
         << "        root " << strRoot << "/www;\n"
         << "    }\n";
    if (!StartNginx(m_process, m_folder, 256, http.str(), m_strError))
        return false;
    // nginx writes its pid file once every listening socket is bound and listens; one that cannot bind
    // retries for a while, then ends without it.
    const std::string strPid = std::to_string(m_process.Pid());
    for (const Clock::time_point deadline = Clock::now() + START_TIMEOUT; Clock::now() < deadline;) {
        // Only a pid file naming this child counts, so a file from another nginx is not mistaken
        // for a successful start.
        if (ReadWholeFile(strPidPath).starts_with(strPid))
            return true;
        // An nginx that exited (for example, unable to bind) ends the wait early instead of
        // running out START_TIMEOUT.
        if (!m_process.IsRunning())
            break;
        std::this_thread::sleep_for(20ms);
    }
    m_process.Stop();
    // The error log and stdout log together usually show why the bind or the config failed.
    m_strError =
        "nginx did not start on " + strAddress + ":443: " + ErrorLog() + ReadWholeFile(strRoot + "/stdout.log");
    return false;
}

void CTlsOrigin::Stop()
{
    m_process.Stop();
}

std::vector<std::string> CTlsOrigin::Requests() const
{
    std::vector<std::string> lstRequests;
    std::istringstream log(ReadWholeFile(m_folder.Path() + "/access.log"));
    // One entry per log line, in the order nginx wrote them.
    for (std::string strLine; std::getline(log, strLine);)
        lstRequests.push_back(strLine);
    return lstRequests;
}

std::string CTlsOrigin::ErrorLog() const
{
    return ReadWholeFile(m_folder.Path() + "/error.log");
}

std::string WebSocketAccept(const std::string& strKey)
{
    // The key is joined with the fixed string the WebSocket standard defines, then hashed with
    // SHA-1 and base64-encoded.
    const std::string strInput = strKey + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int nDigest = 0;
    if (EVP_Digest(strInput.data(), strInput.size(), digest, &nDigest, EVP_sha1(), nullptr) != 1)
        return {};
    // Base64 needs 4 characters per 3 bytes plus padding and the NUL that EVP_EncodeBlock writes.
    // A 20-byte SHA-1 digest gives 28 characters, and nText excludes the NUL.
    unsigned char text[4 * EVP_MAX_MD_SIZE / 3 + 4];
    const int nText = EVP_EncodeBlock(text, digest, static_cast<int>(nDigest));
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(nText));
}

template <typename Op>
int CTlsServerConnection::Retrying(Op op)
{
    // The deadline is per call, so each read or write may wait up to TEST_WAIT on its own.
    const Clock::time_point deadline = Clock::now() + TEST_WAIT;
    for (;;) {
        // Clearing the queue makes SSL_get_error reflect only this operation.
        ERR_clear_error();
        const int n = op();
        if (n > 0)
            return n;
        const int nError = SSL_get_error(m_pSsl, n);
        // WANT_READ and WANT_WRITE appear here when the socket's 100 ms timeout expires. Zero (the
        // peer's end) and real errors go back to the caller unchanged.
        if (nError != SSL_ERROR_WANT_READ && nError != SSL_ERROR_WANT_WRITE)
            return n;
        // m_bStop is seen only between timed-out tries, so a stop takes effect within one slice.
        if (m_bStop || Clock::now() >= deadline)
            return -1;
    }
}

bool CTlsServerConnection::Accept()
{
    return Retrying([&] { return SSL_accept(m_pSsl); }) == 1;
}

bool CTlsServerConnection::Write(const std::string& strBytes)
{
    // An empty string counts as written without calling SSL_write.
    return strBytes.empty() ||
           Retrying([&] { return SSL_write(m_pSsl, strBytes.data(), static_cast<int>(strBytes.size())); }) > 0;
}

bool CTlsServerConnection::ReadSome(std::string& strInto)
{
    // 16384 bytes is the largest TLS record payload, so one record always fits in one read.
    char buf[16384];
    const int n = Retrying([&] { return SSL_read(m_pSsl, buf, sizeof buf); });
    if (n > 0)
        strInto.append(buf, static_cast<size_t>(n));
    return n > 0;
}

size_t CTlsServerConnection::ReadHead(std::string& strInto)
{
    for (;;) {
        const size_t nEnd = strInto.find("\r\n\r\n");
        if (nEnd != std::string::npos)
            return nEnd + 4;
        // The size check comes before the read, so a head search can hold up to one read beyond 64
        // KiB before it gives up. Bytes after a found head stay in strInto for the caller.
        if (strInto.size() >= MAX_HEAD_BYTES || !ReadSome(strInto))
            return std::string::npos;
    }
}

CTlsServerThread::CTlsServerThread(const std::string& strAddress, const TestCertificate& cert)
{
    m_pCtx = SSL_CTX_new(TLS_server_method());
    if (!m_pCtx || SSL_CTX_use_certificate_file(m_pCtx, cert.strCertPath.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_pCtx, cert.strKeyPath.c_str(), SSL_FILETYPE_PEM) != 1) {
        char szText[256] = {};
        ERR_error_string_n(ERR_get_error(), szText, sizeof szText);
        m_strError = std::string("cannot load the certificate: ") + szText;
        // SSL_CTX_free accepts null, which covers a failed SSL_CTX_new. With m_pCtx null,
        // IsListening stays false.
        SSL_CTX_free(m_pCtx);
        m_pCtx = nullptr;
        return;
    }
    m_sListen = BindAt443(strAddress);
    if (m_sListen < 0 || ::listen(m_sListen, 16) != 0) {
        m_strError = "cannot listen on " + strAddress + ":443";
        if (m_sListen >= 0)
            ::close(m_sListen);
        // With the listening descriptor at -1, Start runs no thread and Stop has nothing to join.
        m_sListen = -1;
    }
}

CTlsServerThread::~CTlsServerThread()
{
    // Joining first guarantees the thread no longer uses the socket or the context being freed.
    Stop();
    if (m_sListen >= 0)
        ::close(m_sListen);
    SSL_CTX_free(m_pCtx);
}

void CTlsServerThread::Start(Handler handler)
{
    // The handler is stored before the thread starts, so the thread never sees an empty handler.
    m_handler = std::move(handler);
    if (IsListening())
        m_thread = std::thread([this] { AcceptLoop(); });
}

void CTlsServerThread::Stop()
{
    // The same flag is read by AcceptLoop's poll slices and by each connection's Retrying.
    m_bStop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void CTlsServerThread::AcceptLoop()
{
    // A peer that reset its connection would have a write of ours (a late answer, the close_notify)
    // raise SIGPIPE, which ends the whole test program; blocked in this thread, the write fails instead.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The mask affects only this thread.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!m_bStop) {
        pollfd pfd{m_sListen, POLLIN, 0};
        // Poll timeouts and errors both loop back to recheck m_bStop.
        if (::poll(&pfd, 1, SLICE_MICROSECONDS / 1000) <= 0)
            continue;
        int s = ::accept4(m_sListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0)
            continue;
        // The count is taken before the handshake, so failed handshakes are counted too.
        ++m_nAccepted;
        // Connections are served one at a time; the next accept waits until this one is closed.
        Serve(s);
        ::close(s);
    }
}

void CTlsServerThread::Serve(int s)
{
    // Short waits on a blocking socket: each SSL call returns now and then to look at the clock.
    timeval slice{0, SLICE_MICROSECONDS};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &slice, sizeof slice);
    SSL* pSsl = SSL_new(m_pCtx);
    // SSL_free accepts null, so a failed SSL_new needs no separate branch.
    if (!pSsl || SSL_set_fd(pSsl, s) != 1) {
        SSL_free(pSsl);
        return;
    }
    CTlsServerConnection connection(pSsl, m_bStop);
    if (connection.Accept()) {
        m_handler(connection);
        // close_notify is sent only after a successful handshake and unless the handler opted out.
        // One SSL_shutdown call sends it without waiting for the peer's reply.
        if (connection.EndsWithCloseNotify())
            SSL_shutdown(pSsl);
    }
    SSL_free(pSsl);
}

CWebSocketEchoOrigin::CWebSocketEchoOrigin(const std::string& strAddress, const TestCertificate& cert)
    : CTlsServerThread(strAddress, cert)
{
    // Starting here, after the base and the members are constructed, lets the thread use m_mutex
    // and m_lstHeads.
    Start([this](CTlsServerConnection& connection) { Serve(connection); });
}

std::vector<std::string> CWebSocketEchoOrigin::Heads()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lstHeads;
}

void CWebSocketEchoOrigin::Serve(CTlsServerConnection& connection)
{
    std::string strReceived;
    const size_t nHeadLength = connection.ReadHead(strReceived);
    if (nHeadLength == std::string::npos)
        return;
    const std::string strHead = strReceived.substr(0, nHeadLength);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lstHeads.push_back(strHead);
    }
    const std::string strKey = FieldValue(strHead, "sec-websocket-key:");
    // Requests with no WebSocket upgrade, or with an empty key, get a 400. The connection then
    // ends when the handler returns.
    if (Lowered(FieldValue(strHead, "upgrade:")) != "websocket" || strKey.empty()) {
        connection.Write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    // Bytes that arrived after the head, such as early frames, go back right after the 101
    // response.
    std::string strPending = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Accept: " +
                             WebSocketAccept(strKey) + "\r\n\r\n" + strReceived.substr(nHeadLength);
    // Each pass writes what the last read brought. The echo ends on a failed write or on a read
    // that meets the end, fails or times out.
    do {
        if (!connection.Write(strPending))
            return;
        strPending.clear();
    } while (connection.ReadSome(strPending));
}

CScriptedTlsOrigin::CScriptedTlsOrigin(const std::string& strAddress, const TestCertificate& cert,
                                       std::vector<ScriptedResponse> lstScript)
    : CTlsServerThread(strAddress, cert), m_lstScript(std::move(lstScript))
{
    Start([this](CTlsServerConnection& connection) { Serve(connection); });
}

std::vector<std::string> CScriptedTlsOrigin::Requests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lstRequests;
}

void CScriptedTlsOrigin::Serve(CTlsServerConnection& connection)
{
    // How long the pieces of one response wait for each other: long enough for the reader to have taken
    // the one before in a receive of its own, short against the tests' waits.
    constexpr auto PIECE_PAUSE = 20ms;
    // Bytes beyond one request stay here for the next, so pipelined requests on one connection are
    // each answered.
    std::string strReceived;
    for (;;) {
        const size_t nHeadLength = connection.ReadHead(strReceived);
        if (nHeadLength == std::string::npos)
            return;
        const std::string strLength = FieldValue(strReceived.substr(0, nHeadLength), "content-length:");
        size_t nBodyLength = 0;
        // A missing, malformed or out-of-range Content-Length leaves nBodyLength at 0. For
        // example, "12" after a 100-byte head makes the request 112 bytes.
        std::from_chars(strLength.data(), strLength.data() + strLength.size(), nBodyLength);
        const size_t nRequestLength = nHeadLength + nBodyLength;
        while (strReceived.size() < nRequestLength && connection.ReadSome(strReceived)) {
        }
        if (strReceived.size() < nRequestLength)
            return;
        const ScriptedResponse* pResponse = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lstRequests.push_back(strReceived.substr(0, nRequestLength));
            // m_nNext is shared by all connections, so the script continues across them. The
            // pointer into the const script stays valid outside the lock.
            if (m_nNext < m_lstScript.size())
                pResponse = &m_lstScript[m_nNext++];
        }
        strReceived.erase(0, nRequestLength);
        // Once the script is used up, the request is recorded but gets no answer, and the
        // connection ends.
        if (pResponse == nullptr)
            return;
        for (size_t i = 0; i < pResponse->lstPieces.size(); ++i) {
            // The pause comes only between pieces, never before the first piece.
            if (i > 0)
                std::this_thread::sleep_for(PIECE_PAUSE);
            if (!connection.Write(pResponse->lstPieces[i]))
                return;
        }
        if (pResponse->bClose) {
            // Returning ends the connection; the base Serve then skips close_notify because of
            // this flag.
            if (pResponse->bNoCloseNotify)
                connection.EndWithoutCloseNotify();
            return;
        }
    }
}
