#pragma once

// Origin servers that speak TLS on port 443, where a proxy that filters https expects them, with a
// certificate the test chose (TestPki.h): nginx serving files, and servers of our own: a WebSocket echo
// and one that answers from a script.
// Each listens on one loopback address 127.0.5.x, or on TEST_NET_ADDRESS inside the test network.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ServerHarness.h"
#include "tests/support/TestPki.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

// A loopback address 127.0.5.x whose port 443 could be bound a moment ago; empty when none could. The
// search starts at a point of this process's own, so that tests running side by side seldom meet.
std::string FreeAddressAt443();

// nginx on ADDRESS:443 presenting the given certificate, serving the files added before Start from "/".
// Every request it answers is logged, so a test can show that nothing was asked of an origin the proxy
// refused; a handshake that failed is no request and leaves no line.
class CTlsOrigin
{
public:
    CTlsOrigin() = default;
    ~CTlsOrigin() { Stop(); }
    CTlsOrigin(const CTlsOrigin&) = delete;
    CTlsOrigin& operator=(const CTlsOrigin&) = delete;

    void AddFile(const std::string& strRelPath, const std::string& strBytes) { m_files[strRelPath] = strBytes; }
    // bOldTlsOnly: TLS 1.0 and nothing newer, with ciphers down to security level 0, as an old server
    // would offer; otherwise TLS 1.2 and 1.3. Returns once nginx has bound its port; false (with the
    // reason in LastError) when it could not.
    bool Start(const std::string& strAddress, const TestCertificate& cert, bool bOldTlsOnly = false);
    void Stop();

    // "METHOD URI STATUS" for each request answered, oldest first. nginx logs a request after its answer
    // has gone out, so the client may have it before the log does: Stop first to read the whole log.
    std::vector<std::string> Requests() const;
    // nginx's error log, handshake failures included, for a failure message.
    std::string ErrorLog() const;
    const std::string& LastError() const { return m_strError; }

private:
    std::map<std::string, std::string> m_files;
    CTempFolder m_folder{"glimmerwhisk-tls-origin"};
    CChildProcess m_process;
    std::string m_strError;
};

// What a WebSocket server answers in Sec-WebSocket-Accept to a handshake whose key is strKey.
std::string WebSocketAccept(const std::string& strKey);

// One accepted connection after its handshake, as a server's handler reads and writes it. Each call
// waits TEST_WAIT at most and gives up at once when the server stops.
class CTlsServerConnection
{
public:
    CTlsServerConnection(SSL* pSsl, const std::atomic<bool>& bStop) : m_pSsl(pSsl), m_bStop(bStop) {}

    // The handshake; false when it failed.
    bool Accept();
    // The connection is to end without close_notify once the handler returns.
    void EndWithoutCloseNotify() { m_bCloseNotify = false; }
    bool EndsWithCloseNotify() const { return m_bCloseNotify; }
    bool Write(const std::string& strBytes);
    // Appends what one read gives to strInto; false at the end of the connection, on failure or time-out.
    bool ReadSome(std::string& strInto);
    // Reads into strInto (which may hold bytes already) until it holds a whole request head; the head's
    // length, its blank line included, or npos when the connection ended, failed or went quiet first, or
    // the head grew past 64 KiB.
    size_t ReadHead(std::string& strInto);

private:
    // SSL_accept, SSL_read or SSL_write (op) retried while the socket's short time-out runs out, until
    // the server stops or TEST_WAIT passes. op's result, or -1 when it gave up waiting.
    template <typename Op>
    int Retrying(Op op);

    SSL* m_pSsl;
    const std::atomic<bool>& m_bStop;
    bool m_bCloseNotify = true;
};

// A TLS server of our own on ADDRESS:443: one thread accepts connections and serves them one after
// another with the handler Start was given; each ends (close_notify, then the close) when its handler
// returns. The origins below start it once their own members are ready and stop it before those go.
class CTlsServerThread
{
public:
    CTlsServerThread(const CTlsServerThread&) = delete;
    CTlsServerThread& operator=(const CTlsServerThread&) = delete;

    // False (with the reason in LastError) when it cannot listen or load the certificate.
    bool IsListening() const { return m_sListen >= 0 && m_pCtx; }
    const std::string& LastError() const { return m_strError; }
    // TCP connections accepted so far, whether their handshake succeeded or not.
    int Accepted() const { return m_nAccepted; }

protected:
    using Handler = std::function<void(CTlsServerConnection&)>;

    CTlsServerThread(const std::string& strAddress, const TestCertificate& cert);
    ~CTlsServerThread();

    // Only when listening.
    void Start(Handler handler);
    // Waits for the connection being served to end; no handler runs afterwards.
    void Stop();

private:
    void AcceptLoop();
    void Serve(int s);

    int m_sListen = -1;
    SSL_CTX* m_pCtx = nullptr;
    std::string m_strError;
    Handler m_handler;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nAccepted{0};
    std::thread m_thread;
};

// What a WebSocket server answers in Sec-WebSocket-Accept to a handshake whose key is strKey.
std::string WebSocketAccept(const std::string& strKey);

// A WebSocket origin over TLS on ADDRESS:443: reads a request head, answers a WebSocket upgrade with
// 101 Switching Protocols (anything else with 400 and the end), then sends back every byte it receives
// until the peer ends. Connections are served one after another, each for as long as bytes keep coming
// within TEST_WAIT.
class CWebSocketEchoOrigin : public CTlsServerThread
{
public:
    CWebSocketEchoOrigin(const std::string& strAddress, const TestCertificate& cert);
    ~CWebSocketEchoOrigin() { Stop(); }

    // The request heads read so far, oldest first.
    std::vector<std::string> Heads();

private:
    void Serve(CTlsServerConnection& connection);

    std::mutex m_mutex;
    std::vector<std::string> m_lstHeads;
};

// One answer of a scripted origin: its pieces go out in that order, each in a TLS record of its own a
// moment after the one before, so that the reader usually gets them in separate receives. bClose: the
// connection ends after them (with no pieces: the request is read and left unanswered).
struct ScriptedResponse
{
    std::vector<std::string> lstPieces;
    bool bClose = false;
    bool bNoCloseNotify = false; // with bClose: TCP ends without TLS's close_notify, as a cut would end it
};

// An origin over TLS on ADDRESS:443 that answers every request it reads, on whichever connection, with
// the next response of its script; once the script is used up a request ends its connection
// unanswered. A request's body is read as far as its Content-Length says. Connections are served one
// after another, each for as long as requests keep coming within TEST_WAIT.
class CScriptedTlsOrigin : public CTlsServerThread
{
public:
    CScriptedTlsOrigin(const std::string& strAddress, const TestCertificate& cert,
                       std::vector<ScriptedResponse> lstScript);
    ~CScriptedTlsOrigin() { Stop(); }

    // The requests read so far, each head with its body, oldest first.
    std::vector<std::string> Requests();

private:
    void Serve(CTlsServerConnection& connection);

    const std::vector<ScriptedResponse> m_lstScript;
    std::mutex m_mutex;
    size_t m_nNext = 0; // the script's response for the next request
    std::vector<std::string> m_lstRequests;
};
