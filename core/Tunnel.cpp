// The CONNECT tunnel: the target of a CONNECT request, and the pump that passes bytes both ways once
// the tunnel is established.
//
// The pump is one thread per tunnel, as every connection of the proxy is, waiting in poll on both
// sockets. Each direction owns one buffer of TUNNEL_BUFFER_BYTES and holds at most one receive's worth
// of bytes: it reads from its sender only when everything it read before has gone to the receiver, so
// a slow receiver stops the reading (TCP's own flow control then slows the sender) and memory stays
// fixed. A receive is sent on at once; only what the receiver cannot take yet waits for POLLOUT. The
// bytes are never looked at: a tunnel carries TLS, which the proxy cannot filter.
//
// The bytes are copied through user space rather than spliced (splice(2) through a pipe): a 100 MB
// transfer through the tunnel on loopback (bench/proxy/run_compare.sh --tunnel) runs at least as fast
// as the same transfer without it, so a pipe's two extra descriptors per tunnel would buy nothing.
//
// Ends: an end of stream from one side is passed on as a shutdown of the sending side towards the
// other, once the bytes before it have gone; the direction is then over and the other keeps flowing.
// A reset (POLLERR) or a failing call ends both directions at once. A socket whose both directions
// are shut reports POLLHUP for ever, so it leaves the poll set whenever nothing is wanted from it;
// while the tunnel runs, some socket always has something wanted, so poll never waits on nothing.
#include "core/Tunnel.h"

#include "core/AsciiText.h"
#include "core/HostName.h"
#include "core/Log.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <poll.h>
#include <utility>

namespace {

constexpr size_t MAX_PORT_DIGITS = 5;

bool IsHostChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// One direction of the tunnel: bytes received from sFrom wait here until sTo has taken them.
struct Direction
{
    SOCKET sFrom;         // the sender
    SOCKET sTo;           // the receiver
    char* pBuffer;        // TUNNEL_BUFFER_BYTES of this direction's own
    const char* pPending; // the next byte to send: in pBuffer, or in the caller's initial bytes
    int nPending;         // bytes at pPending not yet sent
    bool bSenderEnded;    // sFrom's end of stream has been read
    bool bEnded;          // that end has been passed on to sTo; nothing more moves this way

    bool WantsToRead() const { return !bSenderEnded && nPending == 0; }
};

// Sends what the receiver takes now; the rest waits for POLLOUT. False on a failed send.
bool Flush(Direction& dir)
{
    while (dir.nPending > 0) {
        int nSent = SendSome(dir.sTo, dir.pPending, dir.nPending);
        if (nSent < 0)
            return false;
        if (nSent == 0)
            return true;
        dir.pPending += nSent;
        dir.nPending -= nSent;
    }
    return true;
}

// One receive (poll said it will not wait), sent on at once. False on a failed receive or send.
bool Pump(Direction& dir)
{
    int nGot = RecvSome(dir.sFrom, dir.pBuffer, TUNNEL_BUFFER_BYTES);
    if (nGot < 0)
        return false;
    if (nGot == 0) {
        dir.bSenderEnded = true;
        return true;
    }
    dir.pPending = dir.pBuffer;
    dir.nPending = nGot;
    return Flush(dir);
}

int EndBoth(SOCKET sBrowser, SOCKET sServer)
{
    ShutdownBoth(sBrowser);
    ShutdownBoth(sServer);
    return -1;
}

} // namespace

BOOL ParseConnectTarget(std::string_view strAuthority, std::string& strHost, unsigned short& nPort)
{
    size_t nColon = strAuthority.find(':');
    if (nColon == std::string_view::npos || nColon == 0)
        return FALSE;
    // The host in the form a URL's host takes, so that the banish check cannot tell a tunnel's
    // "0x7f000003" from a page's "127.0.0.3" any less than the resolver can.
    std::string strNormal(strAuthority.substr(0, nColon));
    if (!NormaliseHost(strNormal) || strNormal.size() > MAX_CONNECT_HOST_CHARS ||
        !std::all_of(strNormal.begin(), strNormal.end(), IsHostChar))
        return FALSE;
    // Port 0 names no service; more than five digits is no port even with leading zeros.
    std::string_view strPortPart = strAuthority.substr(nColon + 1);
    unsigned short nValue = 0;
    if (strPortPart.size() > MAX_PORT_DIGITS || !ParsePortDigits(strPortPart, nValue) || nValue == 0)
        return FALSE;
    strHost = std::move(strNormal);
    nPort = nValue;
    return TRUE;
}

std::string TunnelLogText(std::string_view strHost, unsigned short nPort)
{
    std::string strText = "https://";
    strText += strHost;
    if (nPort != HTTPS_DEFAULT_PORT) {
        strText += ':';
        strText += std::to_string(nPort);
    }
    return strText;
}

int RunTunnel(const CByteStream& browser, const CByteStream& server, const char* pInitial, int nInitialLen)
{
    if (browser.RawDescriptor() == INVALID_SOCKET || server.RawDescriptor() == INVALID_SOCKET) {
        LogWrite(LogLevel::Error, "tunnel: a stream without a plain descriptor cannot be pumped");
        return -1;
    }
    return RunTunnel(browser.RawDescriptor(), server.RawDescriptor(), pInitial, nInitialLen);
}

int RunTunnel(SOCKET sBrowser, SOCKET sServer, const char* pInitial, int nInitialLen)
{
    auto spBuffers = std::make_unique<char[]>(2 * static_cast<size_t>(TUNNEL_BUFFER_BYTES));
    // Index i of both arrays is the direction that reads from socket i.
    Direction dirs[2] = {
        {sBrowser, sServer, spBuffers.get(), pInitial, std::max(nInitialLen, 0), false, false},
        {sServer, sBrowser, spBuffers.get() + TUNNEL_BUFFER_BYTES, nullptr, 0, false, false},
    };
    bool bHungUp[2] = {false, false};

    for (;;) {
        for (Direction& dir : dirs) {
            if (dir.bSenderEnded && dir.nPending == 0 && !dir.bEnded) {
                // The receiver may already be gone (reset): then the half-close cannot be passed on.
                if (ShutdownSending(dir.sTo) != 0)
                    return EndBoth(sBrowser, sServer);
                dir.bEnded = true;
            }
        }
        if (dirs[0].bEnded && dirs[1].bEnded)
            return 0;

        pollfd fds[2];
        for (int i = 0; i < 2; ++i) {
            short nEvents = 0;
            if (dirs[i].WantsToRead())
                nEvents |= POLLIN;
            if (dirs[1 - i].nPending > 0)
                nEvents |= POLLOUT;
            fds[i].fd = nEvents == 0 && bHungUp[i] ? -1 : dirs[i].sFrom;
            fds[i].events = nEvents;
            fds[i].revents = 0;
        }
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return EndBoth(sBrowser, sServer);
        }

        for (int i = 0; i < 2; ++i) {
            // A reset on either side ends both: half a tunnel is of no use to TLS.
            if (fds[i].revents & (POLLERR | POLLNVAL))
                return EndBoth(sBrowser, sServer);
            if (fds[i].revents & POLLHUP)
                bHungUp[i] = true;
        }
        for (int i = 0; i < 2; ++i) {
            short nReady = fds[i].revents;
            if ((fds[i].events & POLLOUT) && (nReady & (POLLOUT | POLLHUP)) && !Flush(dirs[1 - i]))
                return EndBoth(sBrowser, sServer);
            if ((fds[i].events & POLLIN) && (nReady & (POLLIN | POLLHUP)) && !Pump(dirs[i]))
                return EndBoth(sBrowser, sServer);
        }
    }
}
