#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/relay/ResponseRelay.h"
#include "core/session/Connection.h"

class CRequestReader;

// One session type per kind of browser connection, each over the connection object that owns both
// sides and ends them (Connection.h). The client thread reads and checks the first request and hands
// the connection to one of them:
//   ServeExchange        a plain http request: forwarded, its answer relayed (Exchange.cpp)
//   ServeTunnel          a CONNECT passed through untouched (TunnelSession.cpp)
//   CInterceptedSession  a CONNECT whose TLS the proxy ends (--filter-https): the handshakes, then the
//                        requests inside one after another on kept-alive connections (InterceptedSession.cpp)

// What an exchange inside an intercepted connection asks of the session that owns its kept-alive
// origin connection: a new one in place of one that went away or sent bytes nobody asked for.
class IOriginRenewal
{
public:
    // False when none could be made; the browser has been told why.
    virtual bool RenewOrigin() = 0;

protected:
    ~IOriginRenewal() = default;
};

// Sends the checked request on to the server (or the upstream proxy) and relays its response. With
// pRenewal (inside an intercepted connection) the origin connection may be one kept alive from an
// earlier request, replaced when it is not fit to carry this one, and an idempotent request that met a
// connection gone meanwhile is sent once more on a new one. Reuse: both connections may carry the
// browser's next request.
BrowserEnd ServeExchange(CConnection& connection, const CRequestReader& reader, const CheckedRequest& request,
                         IOriginRenewal* pRenewal = nullptr);

// A current browser's CONNECT that is passed through, once the server or the upstream proxy is
// connected: the tunnel runs until both sides have ended it or it idles past its limits.
void ServeTunnel(CConnection& connection, const CRequestReader& reader, const CheckedRequest& request);

// --filter-https: the CONNECT is answered here, TLS is made with the browser and with the origin, and
// the requests inside are served as http ones, one after another while both sides keep the
// connections.
class CInterceptedSession final : private IOriginRenewal
{
public:
    CInterceptedSession(CConnection& connection, const CheckedRequest& connect)
        : m_connection(connection), m_connect(connect)
    {}

    void Serve(const CRequestReader& reader);

private:
    bool RenewOrigin() override;
    // How long the browser's whole handshake may take: BROWSER_HANDSHAKE_DEADLINE, or the time-out for
    // its request head where that is shorter; a handshake is given no more time than a head.
    std::chrono::milliseconds HandshakeAllowance() const;
    // The origin's TCP and the upstream proxy's tunnel (its TLS comes once the browser's is up); what
    // failed, to be told inside TLS.
    std::optional<ConnectFailure> ReachOrigin();
    // Tells the browser inside TLS why its origin could not be reached or was refused.
    void AnswerServerFailure(const ConnectFailure& failure);

    CConnection& m_connection;
    const CheckedRequest& m_connect;
};
