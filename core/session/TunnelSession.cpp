#include "core/session/Sessions.h"

#include <cerrno>
#include <cstring>

#include "core/base/Log.h"
#include "core/http/RequestReader.h"
#include "core/net/Tunnel.h"

namespace {

constexpr std::string_view TUNNEL_ESTABLISHED = "HTTP/1.1 200 Connection established\r\n\r\n";

} // namespace

void ServeTunnel(CConnection& connection, const CRequestReader& reader, const CheckedRequest& request)
{
    // What goes to the server before the tunnel's own bytes: for an upstream proxy the CONNECT head,
    // whose answer (200 or a refusal) then reaches the browser through the tunnel unchanged; in any
    // case what the browser sent after its head, usually the start of its TLS handshake.
    std::string strInitial;
    if (connection.Server().ThroughProxy()) {
        strInitial.assign(reader.Head());
    } else if (connection.BrowserSocket().SendAll(TUNNEL_ESTABLISHED.data(),
                                                  static_cast<int>(TUNNEL_ESTABLISHED.size())) != 0) {
        LogWrite(LogLevel::Warn, "tunnel to %s: the browser went before it opened: %s", request.server.Text().c_str(),
                 std::strerror(errno));
        return;
    }
    strInitial.append(reader.BodyStart());
    connection.PostLogged(TunnelLogText(request.server.Text(), request.nPort));
    // The tunnel keeps its own limits; the time-out was for reading the request.
    connection.BrowserSocket().SetReceiveTimeout(0);
    const TunnelLimits& limits = connection.Start().m_tunnelLimits;
    const int nEnd = RunTunnel(connection.BrowserSocket(), connection.Server().Transport(), strInitial.data(),
                               static_cast<int>(strInitial.size()), limits);
    if (nEnd == TUNNEL_IDLE || nEnd == TUNNEL_LINGERED) {
        const auto limit = nEnd == TUNNEL_IDLE ? limits.idle : limits.linger;
        LogWrite(LogLevel::Info, "tunnel to %s:%u ended: no byte for %lld ms%s", request.server.Text().c_str(),
                 static_cast<unsigned>(request.nPort), static_cast<long long>(limit.count()),
                 nEnd == TUNNEL_IDLE ? "" : " after one side had ended");
        return;
    }
    LogWrite(LogLevel::Info, "tunnel to %s:%u ended %s", request.server.Text().c_str(),
             static_cast<unsigned>(request.nPort),
             nEnd == TUNNEL_ENDED_IN_ORDER ? "in order" : "by a reset or a failed transfer");
}
