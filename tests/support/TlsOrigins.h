#pragma once

// Origin servers that speak TLS on port 443, where a proxy that filters https expects them, with a
// certificate the test chose (TestPki.h): nginx serving files, and a WebSocket echo server of our own.
// Each listens on one loopback address 127.0.5.x, or on TEST_NET_ADDRESS inside the test network.

#include <atomic>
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

// A WebSocket origin over TLS on ADDRESS:443: reads a request head, answers a WebSocket upgrade with
// 101 Switching Protocols (anything else with 400 and the end), then sends back every byte it receives
// until the peer ends. Connections are served one after another by one thread, each for as long as
// bytes keep coming within TEST_WAIT.
class CWebSocketEchoOrigin
{
public:
    CWebSocketEchoOrigin(const std::string& strAddress, const TestCertificate& cert);
    ~CWebSocketEchoOrigin();
    CWebSocketEchoOrigin(const CWebSocketEchoOrigin&) = delete;
    CWebSocketEchoOrigin& operator=(const CWebSocketEchoOrigin&) = delete;

    // False (with the reason in LastError) when it cannot listen or load the certificate.
    bool IsListening() const { return m_sListen >= 0 && m_pCtx; }
    const std::string& LastError() const { return m_strError; }
    // TCP connections accepted so far, whether their handshake succeeded or not.
    int Accepted() const { return m_nAccepted; }
    // The request heads read so far, oldest first.
    std::vector<std::string> Heads();

private:
    void AcceptLoop();
    void Serve(int s);
    // SSL_accept, SSL_read or SSL_write (op) retried while the socket's short time-out runs out, until
    // the destructor or the time-out of the connection. op's result, or -1 when it gave up waiting.
    template <typename Op>
    int Retrying(SSL* pSsl, Op op);

    int m_sListen = -1;
    SSL_CTX* m_pCtx = nullptr;
    std::string m_strError;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nAccepted{0};
    std::mutex m_mutex;
    std::vector<std::string> m_lstHeads;
    std::thread m_thread;
};
