#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/net/ByteStream.h"
#include "core/session/RequestCheck.h"
#include "core/settings/ProxyContext.h"
#include "core/tls/HttpsInterception.h"

// Where a request's connection goes: the server the request names, reached directly or through the
// upstream proxy of the start-up record.
struct ServerRoute
{
    CHostName host;           // the server the request names
    unsigned short nPort = 0; // its port
    bool bTunnel = false;     // through the upstream proxy, ask it to CONNECT to host:nPort (an
                              // intercepted origin, whose TLS is ours to make), instead of sending
                              // it the request itself
};

// Why a layer of the connection could not be made, and what the browser is to be told.
struct ConnectFailure
{
    enum class Layer
    {
        Tcp,    // lookup or connect, to the server or to the upstream proxy
        Tunnel, // the upstream proxy did not open its CONNECT tunnel
        Tls,    // the origin's TLS was refused
    };
    Layer layer;
    Refusal page;                            // Tcp, Tunnel: the error page
    OriginRefusal tls = OriginRefusal::None; // Tls: why
    std::string strDetail;                   // Tls: the detail for the log
};

// The server side of one browser connection, stacked as layers the way curl stacks its connection
// filters: TCP to the server or to the upstream proxy; the upstream proxy's CONNECT when an intercepted
// origin is reached through it; TLS to the origin. Each layer speaks only to the stream below it, and
// Stream() is the top one, which requests and answers cross. Close, then Open again, replaces it (an
// origin that closed a kept-alive connection).
class CServerConnection
{
public:
    // start: where the upstream proxy is and which port is the proxy's own; bStatusPages: the mode gives
    // error pages a status line.
    CServerConnection(const StartupSettings& start, bool bStatusPages) : m_start(start), m_bStatusPages(bStatusPages) {}
    CServerConnection(const CServerConnection&) = delete;
    CServerConnection& operator=(const CServerConnection&) = delete;

    // True when TCP goes to the upstream proxy rather than to the server.
    bool ThroughProxy() const { return m_start.m_bUseProxy != FALSE; }

    // TCP to the server or the upstream proxy, then the upstream proxy's CONNECT when route.bTunnel.
    // A failure leaves nothing open, and logs why. nTimeoutMs bounds each receive of the upstream proxy's
    // answer, as Secure's bounds the origin's handshake, and in the browsers' modes the connect to the
    // server: there is no time-out towards servers otherwise.
    std::optional<ConnectFailure> OpenTransport(const ServerRoute& route, int nTimeoutMs);
    // TLS to the origin host over the transport, checked as a browser would check it.
    std::optional<ConnectFailure> Secure(CHttpsInterception& https, const CHostName& host, int nTimeoutMs);
    // Both, for an intercepted origin.
    std::optional<ConnectFailure> Open(const ServerRoute& route, CHttpsInterception& https, int nTimeoutMs)
    {
        std::optional<ConnectFailure> failure = OpenTransport(route, nTimeoutMs);
        return failure ? failure : Secure(https, route.host, nTimeoutMs);
    }

    bool IsOpen() const { return m_tcp.IsOpen(); }
    // The top layer: TLS when it was made, else TCP.
    CByteStream& Stream() { return m_spTls ? *m_spTls : static_cast<CByteStream&>(m_tcp); }
    // TCP itself, for the tunnel's fast path that moves bytes between descriptors.
    CSocketStream& Transport() { return m_tcp; }
    // Ends every layer, top first (close_notify before the TCP end).
    void Close();

private:
    std::optional<ConnectFailure> ConnectTcp(const ServerRoute& route, int nTimeoutMs);
    // The browsers' modes' TCP to the server: every address of both families, the first to answer.
    std::optional<ConnectFailure> ConnectEitherFamily(const ServerRoute& route, int nTimeoutMs);
    bool OpenUpstreamTunnel(const ServerRoute& route, int nTimeoutMs);

    const StartupSettings& m_start;
    const bool m_bStatusPages;
    CSocketStream m_tcp;
    std::unique_ptr<CByteStream> m_spTls;
};
