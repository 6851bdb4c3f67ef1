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
//
// Limits (TunnelLimits.h): poll waits no longer than until the tunnel's deadline, which every byte
// moved either way, and the first end of a side, puts off. A browser that vanished without a word
// leaves both sockets quiet, so the idle limit ends it; one that closed leaves the server's end open,
// so the shorter linger limit does. Either is ended as a reset is, both sockets shut both ways, so
// that the peer still there learns of it at once.
//
// Memory: a tunnel that is opened and never used (browsers open spare connections) costs no buffer,
// and one that only ever carries a few KiB touches only those pages: each direction allocates its
// buffer when its first receive is due, and never fills it with zeros.
#include "core/Tunnel.h"

#include "core/AsciiText.h"
#include "core/HostName.h"
#include "core/Log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <poll.h>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t MAX_PORT_DIGITS = 5;

bool IsHostChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// One direction of the tunnel: bytes received from sFrom wait here until sTo has taken them.
struct Direction
{
    SOCKET sFrom;                       // the sender
    SOCKET sTo;                         // the receiver
    const char* pPending;               // the next byte to send: in spBuffer, or in the caller's initial bytes
    int nPending;                       // bytes at pPending not yet sent
    bool bSenderEnded = false;          // sFrom's end of stream has been read
    bool bEnded = false;                // that end has been passed on to sTo; nothing more moves this way
    bool bMoved = false;                // a byte or the end moved since the deadline was last put off
    std::unique_ptr<char[]> spBuffer{}; // TUNNEL_BUFFER_BYTES of this direction's own, once needed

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
        dir.bMoved = true;
        dir.pPending += nSent;
        dir.nPending -= nSent;
    }
    return true;
}

// One receive (poll said it will not wait), sent on at once. False on a failed receive or send.
bool Pump(Direction& dir)
{
    if (!dir.spBuffer)
        dir.spBuffer.reset(new char[TUNNEL_BUFFER_BYTES]);
    int nGot = RecvSome(dir.sFrom, dir.spBuffer.get(), TUNNEL_BUFFER_BYTES);
    if (nGot < 0)
        return false;
    dir.bMoved = true;
    if (nGot == 0) {
        dir.bSenderEnded = true;
        return true;
    }
    dir.pPending = dir.spBuffer.get();
    dir.nPending = nGot;
    return Flush(dir);
}

int EndBoth(SOCKET sBrowser, SOCKET sServer, int nResult = TUNNEL_FAILED)
{
    ShutdownBoth(sBrowser);
    ShutdownBoth(sServer);
    return nResult;
}

// Milliseconds poll may wait before the deadline, at least 0 and at most what its int can hold.
int WaitUntil(Clock::time_point deadline)
{
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(wait)>(wait, 0, 24L * 3600 * 1000));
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

bool ParseTunnelLimitSeconds(std::string_view strText, std::chrono::milliseconds& limit)
{
    long nSeconds = 0;
    for (char c : strText) {
        if (!IsAsciiDigit(c))
            return false;
        nSeconds = nSeconds * 10 + (c - '0');
        if (nSeconds > MAX_TUNNEL_LIMIT_SECONDS)
            return false;
    }
    if (nSeconds == 0)
        return false;
    limit = std::chrono::seconds(nSeconds);
    return true;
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

int RunTunnel(const CByteStream& browser, const CByteStream& server, const char* pInitial, int nInitialLen,
              const TunnelLimits& limits)
{
    if (browser.RawDescriptor() == INVALID_SOCKET || server.RawDescriptor() == INVALID_SOCKET) {
        LogWrite(LogLevel::Error, "tunnel: a stream without a plain descriptor cannot be pumped");
        return TUNNEL_FAILED;
    }
    return RunTunnel(browser.RawDescriptor(), server.RawDescriptor(), pInitial, nInitialLen, limits);
}

int RunTunnel(SOCKET sBrowser, SOCKET sServer, const char* pInitial, int nInitialLen, const TunnelLimits& limits)
{
    // Index i of both arrays is the direction that reads from socket i.
    Direction dirs[2] = {
        {sBrowser, sServer, pInitial, std::max(nInitialLen, 0)},
        {sServer, sBrowser, nullptr, 0},
    };
    bool bHungUp[2] = {false, false};
    Clock::time_point deadline = Clock::now() + limits.idle;

    for (;;) {
        // Reading the clock once per wake-up, not per byte: a wake-up moves up to a buffer's worth.
        if (dirs[0].bMoved || dirs[1].bMoved) {
            const bool bOneEnded = dirs[0].bSenderEnded || dirs[1].bSenderEnded;
            deadline = Clock::now() + (bOneEnded ? limits.linger : limits.idle);
            dirs[0].bMoved = dirs[1].bMoved = false;
        }
        for (Direction& dir : dirs) {
            if (dir.bSenderEnded && dir.nPending == 0 && !dir.bEnded) {
                // The receiver may already be gone (reset): then the half-close cannot be passed on.
                if (ShutdownSending(dir.sTo) != 0)
                    return EndBoth(sBrowser, sServer);
                dir.bEnded = true;
            }
        }
        if (dirs[0].bEnded && dirs[1].bEnded)
            return TUNNEL_ENDED_IN_ORDER;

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
        const int nAnswered = ::poll(fds, 2, WaitUntil(deadline));
        if (nAnswered < 0) {
            if (errno == EINTR)
                continue;
            return EndBoth(sBrowser, sServer);
        }
        if (nAnswered == 0 && Clock::now() >= deadline) {
            const bool bOneEnded = dirs[0].bSenderEnded || dirs[1].bSenderEnded;
            return EndBoth(sBrowser, sServer, bOneEnded ? TUNNEL_LINGERED : TUNNEL_IDLE);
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

int RunStreamPump(CByteStream& browser, CByteStream& server, const TunnelLimits& limits)
{
    // A TLS record carries at most 16 KiB of plaintext: one receive is one record at most.
    constexpr int PUMP_BYTES = 16 * 1024;
    std::unique_ptr<char[]> spBuffer(new char[PUMP_BYTES]);
    CByteStream* const aFrom[2] = {&browser, &server};
    CByteStream* const aTo[2] = {&server, &browser};
    bool aEnded[2] = {false, false};
    Clock::time_point deadline = Clock::now() + limits.idle;
    while (!aEnded[0] || !aEnded[1]) {
        int nReady = -1;
        for (int i = 0; i < 2 && nReady < 0; ++i) {
            if (!aEnded[i] && aFrom[i]->HasBufferedBytes())
                nReady = i;
        }
        if (nReady < 0) {
            pollfd fds[2];
            for (int i = 0; i < 2; ++i)
                fds[i] = {aEnded[i] ? -1 : aFrom[i]->PollDescriptor(), POLLIN, 0};
            const int nAnswered = ::poll(fds, 2, WaitUntil(deadline));
            if (nAnswered < 0) {
                if (errno == EINTR)
                    continue;
                return TUNNEL_FAILED;
            }
            if (nAnswered == 0)
                return aEnded[0] || aEnded[1] ? TUNNEL_LINGERED : TUNNEL_IDLE;
            nReady = fds[0].revents != 0 ? 0 : 1;
        }
        const int nGot = aFrom[nReady]->RecvSome(spBuffer.get(), PUMP_BYTES);
        if (nGot < 0 || (nGot > 0 && aTo[nReady]->SendAll(spBuffer.get(), nGot) != 0))
            return TUNNEL_FAILED;
        if (nGot == 0) {
            aEnded[nReady] = true;
            aTo[nReady]->ShutdownSending();
        }
        deadline = Clock::now() + (aEnded[0] || aEnded[1] ? limits.linger : limits.idle);
    }
    return TUNNEL_ENDED_IN_ORDER;
}
