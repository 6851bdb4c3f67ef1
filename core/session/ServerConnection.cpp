// The layers of a server connection. The proxy never connects to itself: a direct request for its own
// listening address and port, or an upstream proxy that is the proxy itself, would make it call itself
// without end, one thread per hop.
#include "core/session/ServerConnection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "core/base/Log.h"
#include "core/http/ResponseHeadRead.h"
#include "core/net/Socket.h"
#include "strings/StringIds.h"

namespace {

// True when a connection to addr would reach this proxy's own listener on 127.0.0.1:nListenPort:
// that address, or 0.0.0.0, which Linux connects to this host. Other loopback addresses are other
// services; a server on 127.0.0.2 at the same port is not the proxy.
bool IsProxyItself(const sockaddr_in& addr, UINT nListenPort)
{
    DWORD dwHost = ntohl(addr.sin_addr.s_addr);
    bool bListening = dwHost == INADDR_LOOPBACK || dwHost == INADDR_ANY;
    return bListening && ntohs(addr.sin_port) == static_cast<unsigned short>(nListenPort);
}

// The same for an address of either family: for IPv6, the proxy's ::1, or ::, which Linux connects to
// this host.
bool IsProxyItself(const SocketAddress& addr, UINT nListenPort)
{
    if (addr.Family() == AF_INET)
        return IsProxyItself(*reinterpret_cast<const sockaddr_in*>(&addr.storage), nListenPort);
    const in6_addr& host = reinterpret_cast<const sockaddr_in6*>(&addr.storage)->sin6_addr;
    const bool bListening = IN6_IS_ADDR_LOOPBACK(&host) || IN6_IS_ADDR_UNSPECIFIED(&host);
    return bListening && addr.Port() == static_cast<unsigned short>(nListenPort);
}

// The socket could not be made because this process (or the system) has no descriptor to spare.
bool IsOutOfDescriptors(int nErr)
{
    return nErr == EMFILE || nErr == ENFILE || nErr == ENOBUFS || nErr == ENOMEM;
}

ConnectFailure TcpFailure(int nPageId, int nStatus)
{
    return {ConnectFailure::Layer::Tcp, Refusal{nPageId, nStatus, {}}, OriginRefusal::None, {}};
}

} // namespace

std::optional<ConnectFailure> CServerConnection::OpenTransport(const ServerRoute& route, int nTimeoutMs)
{
    Close();
    if (std::optional<ConnectFailure> failure = ConnectTcp(route, nTimeoutMs))
        return failure;
    if (route.bTunnel && ThroughProxy() && !OpenUpstreamTunnel(route, nTimeoutMs)) {
        m_tcp.Close();
        return ConnectFailure{ConnectFailure::Layer::Tunnel,
                              Refusal{IDS_ERR_INVALID_PROXY, HTTP_BAD_GATEWAY, {}},
                              OriginRefusal::None,
                              {}};
    }
    return std::nullopt;
}

std::optional<ConnectFailure> CServerConnection::ConnectEitherFamily(const ServerRoute& route, int nTimeoutMs)
{
    const std::string strAddress(route.host.Address());
    std::vector<SocketAddress> lstAddresses;
    if (!ResolveHostAddresses(strAddress.c_str(), route.nPort, lstAddresses)) {
        LogWrite(LogLevel::Info, "lookup of %s failed", route.host.Text().c_str());
        return TcpFailure(IDS_ERR_INVALID_ADDRESS, HTTP_BAD_GATEWAY);
    }
    // Any address of the name that is the proxy itself refuses the request, whichever would answer first.
    for (const SocketAddress& addr : lstAddresses) {
        if (IsProxyItself(addr, m_start.m_nListenPort)) {
            LogWrite(LogLevel::Info, "refused: a request for this proxy itself");
            return TcpFailure(IDS_ERR_FORBIDDEN, HTTP_FORBIDDEN);
        }
    }
    SocketAddress winner;
    const auto started = std::chrono::steady_clock::now();
    const SOCKET sServer = ConnectFirstAnswering(lstAddresses, nTimeoutMs, &winner);
    const int nConnectErr = errno;
    if (sServer == INVALID_SOCKET) {
        LogWrite(LogLevel::Warn, "connect to %s failed (%zu addresses): %s", route.host.Text().c_str(),
                 lstAddresses.size(), std::strerror(nConnectErr));
        if (IsOutOfDescriptors(nConnectErr) && m_bStatusPages)
            return TcpFailure(IDS_ERR_UNAVAILABLE, HTTP_SERVICE_UNAVAILABLE);
        return TcpFailure(IDS_ERR_CONNECT, HTTP_BAD_GATEWAY);
    }
    LogWrite(
        LogLevel::Info, "connected to %s at %s port %u in %lld ms", route.host.Text().c_str(), winner.Text().c_str(),
        static_cast<unsigned>(winner.Port()),
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()));
    m_tcp.Attach(COwnedSocket(sServer));
    SetNoDelay(sServer);
    return std::nullopt;
}

std::optional<ConnectFailure> CServerConnection::ConnectTcp(const ServerRoute& route, int nTimeoutMs)
{
    if (m_start.m_mode.UsesIpv6() && !ThroughProxy())
        return ConnectEitherFamily(route, nTimeoutMs);
    const UINT nListenPort = m_start.m_nListenPort;
    sockaddr_in addr = MakeSocketAddress(0, 0);
    if (ThroughProxy()) {
        auto nProxyPort = static_cast<unsigned short>(m_start.m_nProxyPort);
        addr = MakeSocketAddress(m_start.m_dwProxyAddr, htons(nProxyPort));
        if (addr.sin_addr.s_addr == 0 && ResolveHostAddress(&addr, nullptr) != 0) {
            LogWrite(LogLevel::Warn, "the upstream proxy's address cannot be found");
            return TcpFailure(IDS_ERR_INVALID_ADDRESS, HTTP_BAD_GATEWAY);
        }
        // An upstream proxy that is this proxy would pass every request back to itself.
        if (IsProxyItself(addr, nListenPort)) {
            LogWrite(LogLevel::Warn, "refused: the upstream proxy is this proxy");
            return TcpFailure(IDS_ERR_INVALID_PROXY, HTTP_BAD_GATEWAY);
        }
    } else {
        addr = MakeSocketAddress(0, htons(route.nPort));
        if (ResolveHostAddress(&addr, route.host.Text().c_str()) != 0) {
            LogWrite(LogLevel::Info, "lookup of %s failed", route.host.Text().c_str());
            return TcpFailure(IDS_ERR_INVALID_ADDRESS, HTTP_BAD_GATEWAY);
        }
        // A request for this proxy itself would come back as a new request, one thread per hop.
        if (IsProxyItself(addr, nListenPort)) {
            LogWrite(LogLevel::Info, "refused: a request for this proxy itself");
            return TcpFailure(IDS_ERR_FORBIDDEN, HTTP_FORBIDDEN);
        }
    }

    SOCKET sServer = INVALID_SOCKET;
    const int nConnected = ConnectSocket(addr, sServer);
    const int nConnectErr = errno;
    m_tcp.Attach(COwnedSocket(sServer));
    if (nConnected != 0) {
        m_tcp.Close();
        char szAddr[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &addr.sin_addr, szAddr, sizeof szAddr);
        LogWrite(LogLevel::Warn, "connect to %s %s:%u failed: %s",
                 ThroughProxy() ? "upstream proxy" : route.host.Text().c_str(), szAddr,
                 static_cast<unsigned>(ntohs(addr.sin_port)), std::strerror(nConnectErr));
        // Out of descriptors is this proxy's own shortage, not the server's fault: the browser is told
        // to come back, as when the listener itself cannot take a connection.
        if (sServer == INVALID_SOCKET && IsOutOfDescriptors(nConnectErr) && m_bStatusPages)
            return TcpFailure(IDS_ERR_UNAVAILABLE, HTTP_SERVICE_UNAVAILABLE);
        return TcpFailure(ThroughProxy() ? IDS_ERR_INVALID_PROXY : IDS_ERR_CONNECT, HTTP_BAD_GATEWAY);
    }
    SetNoDelay(sServer);
    return std::nullopt;
}

bool CServerConnection::OpenUpstreamTunnel(const ServerRoute& route, int nTimeoutMs)
{
    // The upstream proxy's answer head is short; anything longer is no proxy's answer to CONNECT.
    constexpr size_t MAX_ANSWER_BYTES = 8 * 1024;
    const std::string strAuthority = route.host.Text() + ":" + std::to_string(route.nPort);
    const std::string strConnect = "CONNECT " + strAuthority + " HTTP/1.1\r\nHost: " + strAuthority + "\r\n\r\n";
    std::string strAnswer;
    bool bSent = m_tcp.SendAll(strConnect.data(), static_cast<int>(strConnect.size())) == 0;
    m_tcp.SetReceiveTimeout(nTimeoutMs);
    // Byte by byte: whatever follows the answer's head is the origin's TLS, which is not ours to take.
    while (bSent && strAnswer.size() < MAX_ANSWER_BYTES && !strAnswer.ends_with("\r\n\r\n") &&
           !strAnswer.ends_with("\n\n")) {
        char c = 0;
        if (m_tcp.RecvSome(&c, 1) != 1)
            break;
        strAnswer += c;
    }
    m_tcp.SetReceiveTimeout(0);
    const int nStatus = ReadStatusCode(strAnswer);
    if (nStatus >= 200 && nStatus <= 299 && (strAnswer.ends_with("\r\n\r\n") || strAnswer.ends_with("\n\n")))
        return true;
    LogWrite(LogLevel::Warn, "https to %s: the upstream proxy did not open a tunnel (status %d)",
             route.host.Text().c_str(), nStatus);
    return false;
}

std::optional<ConnectFailure> CServerConnection::Secure(CHttpsInterception& https, const CHostName& host,
                                                        int nTimeoutMs)
{
    ConnectFailure failure{
        ConnectFailure::Layer::Tls, Refusal{IDS_ERR_CONNECT, HTTP_BAD_GATEWAY, {}}, OriginRefusal::None, {}};
    // Bounded like the browser's handshake: there is no time-out towards servers otherwise.
    m_tcp.SetReceiveTimeout(nTimeoutMs);
    m_spTls = https.ConnectOrigin(m_tcp, host, failure.tls, failure.strDetail);
    m_tcp.SetReceiveTimeout(0);
    if (m_spTls)
        return std::nullopt;
    return failure;
}

void CServerConnection::Close()
{
    // A TLS stream ends its session first (close_notify, unless aborted) and then its connection.
    if (m_spTls) {
        m_spTls->Close();
        m_spTls.reset();
    }
    m_tcp.Close();
}
