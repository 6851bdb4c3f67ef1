// The CONNECT tunnel: the target of a CONNECT request, and the pump that passes bytes both ways once
// the tunnel is established.
//
// The pump is one thread per tunnel, as every connection of the proxy is, waiting in poll on both
// sockets. Each direction holds at most one receive's worth of bytes (TUNNEL_BUFFER_BYTES): it reads
// from its sender only when everything it read before has gone to the receiver, so a slow receiver stops
// the reading (TCP's own flow control then slows the sender) and memory stays fixed. A receive is sent
// on at once; only what the receiver cannot take yet waits for POLLOUT. The bytes are never looked at:
// a tunnel carries TLS, which the proxy cannot filter.
//
// The bytes are spliced (splice(2)) from the sender into a pipe of the direction's own and from the pipe
// to the receiver, so that the pages the kernel received are handed on without ever being copied to this
// process and back. Measured on one two-core machine shared with other work, 100 MB from nginx through
// the tunnel on loopback against the same download direct, alternating (bench/proxy/run_compare.sh
// --tunnel, and downloads with the driver's CPU time read from /proc): the copying pump reached 0.42 to
// 0.65 of the direct speed and spent 0.12 to 0.14 s of CPU per 100 MB; splicing reaches 0.69 to 0.94
// and spends 0.06 to 0.07 s. The rest is the second loopback connection, which the direct download does
// not cross, and a third process (server, proxy, client) on two cores.
// A larger pipe (F_SETPIPE_SZ, 256 KiB) took a quarter off that CPU time but no measurable time off the
// transfer, and pipes beyond the per-user page budget (fs.pipe-user-pages-soft) shrink to two pages, so
// the default pipe is kept. Bytes in a pipe are pending bytes like any others: the receiver is waited
// for with POLLOUT, and the sender's end is passed on only once the pipe is empty.
//
// Where the kernel will not splice (a descriptor type without splice, a flag that forbids it, or no
// descriptor left for a pipe), the direction falls back to the copying pump through a buffer of
// TUNNEL_BUFFER_BYTES, decided at its first receive and kept: bytes that were spliced in before the
// refusal are read back from the pipe and go first, so no byte is lost or sent twice. Interception
// (RunStreamPump) keeps its own copying loop: its bytes are decrypted and looked at.
//
// A splice towards a socket waits on a blocking socket and raises SIGPIPE on a reset one, which send's
// flags (MSG_DONTWAIT, MSG_NOSIGNAL) prevent for the copying pump: once a direction splices, its receiver
// is made non-blocking and SIGPIPE is blocked on the thread, both given back when the tunnel returns.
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
// Memory: a tunnel that is opened and never used (browsers open spare connections) costs neither pipe
// nor buffer: a direction makes its pipe when its first receive is due, and closes it once it has
// ended. The copying fallback allocates its buffer the same way, and never fills it with zeros.
#include "core/net/Tunnel.h"

#include "core/base/AsciiText.h"
#include "core/base/Log.h"
#include "core/base/UniqueFd.h"
#include "core/net/HostName.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t MAX_PORT_DIGITS = 5;

// How a direction moves its bytes. Each starts Undecided and decides at its first receive: splice when
// the kernel takes both its sockets for it, the copying pump when it refuses them (a descriptor type
// that cannot splice, or no descriptor left for a pipe). The choice is made once and kept.
enum class Path
{
    Undecided,
    Splice,
    Copy,
};

// One direction of the tunnel: bytes received from sFrom wait, in the pipe or in user memory, until sTo
// has taken them.
struct Direction
{
    Direction(SOCKET sSender, SOCKET sReceiver, const char* pInitial, int nInitial)
        : sFrom(sSender), sTo(sReceiver), pPending(pInitial), nPending(nInitial)
    {}
    Direction(const Direction&) = delete;
    Direction& operator=(const Direction&) = delete;

    SOCKET sFrom;                       // the sender
    SOCKET sTo;                         // the receiver
    const char* pPending;               // the next byte to send: in spBuffer, or in the caller's initial bytes
    int nPending;                       // bytes at pPending not yet sent
    int nInPipe = 0;                    // bytes spliced into the pipe and not yet out of it
    CUniqueFd pipeOut;                  // the pipe's read end, once the first splice is due
    CUniqueFd pipeIn;                   // and its write end
    Path path = Path::Undecided;        // how the receives go
    bool bSenderEnded = false;          // sFrom's end of stream has been read
    bool bEnded = false;                // that end has been passed on to sTo; nothing more moves this way
    bool bMoved = false;                // a byte or the end moved since the deadline was last put off
    std::unique_ptr<char[]> spBuffer{}; // TUNNEL_BUFFER_BYTES of this direction's own, once needed

    bool HasPending() const { return nPending > 0 || nInPipe > 0; }
    bool WantsToRead() const { return !bSenderEnded && !HasPending(); }

    void ClosePipe()
    {
        pipeOut.Reset();
        pipeIn.Reset();
    }
};

// What the tunnel changed on its thread and its sockets for splicing, given back on every way out.
// A send by splice cannot be told not to wait nor not to raise SIGPIPE the way send's flags tell it:
// the receiving socket is made non-blocking, and SIGPIPE is blocked on this thread (a peer that reset
// would otherwise end the whole program, where send reports EPIPE). Done only once a direction splices,
// so that an idle tunnel makes no call for it.
class CSpliceSetting
{
public:
    CSpliceSetting() = default;
    CSpliceSetting(const CSpliceSetting&) = delete;
    CSpliceSetting& operator=(const CSpliceSetting&) = delete;
    ~CSpliceSetting()
    {
        for (const Saved& saved : m_aSaved) {
            if (saved.s != INVALID_SOCKET)
                ::fcntl(saved.s, F_SETFL, saved.nFlags);
        }
        if (m_bBlockedPipe) {
            // A SIGPIPE raised while it was blocked is ours: taken here, it is never delivered.
            sigset_t pending;
            if (::sigpending(&pending) == 0 && ::sigismember(&pending, SIGPIPE) == 1) {
                const timespec now{0, 0};
                ::sigtimedwait(&m_pipeOnly, nullptr, &now);
            }
            ::pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
        }
    }

    // Before the first splice towards s. False when the socket cannot be made non-blocking.
    bool Prepare(SOCKET s)
    {
        if (!m_bMaskSet) {
            m_bMaskSet = true;
            ::sigemptyset(&m_pipeOnly);
            ::sigaddset(&m_pipeOnly, SIGPIPE);
            if (::pthread_sigmask(SIG_BLOCK, &m_pipeOnly, &m_oldMask) == 0)
                m_bBlockedPipe = ::sigismember(&m_oldMask, SIGPIPE) == 0;
        }
        for (Saved& saved : m_aSaved) {
            if (saved.s == s)
                return true;
            if (saved.s == INVALID_SOCKET) {
                const int nFlags = ::fcntl(s, F_GETFL);
                if (nFlags < 0)
                    return false;
                if ((nFlags & O_NONBLOCK) == 0) {
                    if (::fcntl(s, F_SETFL, nFlags | O_NONBLOCK) != 0)
                        return false;
                    saved = {s, nFlags};
                }
                return true;
            }
        }
        return true;
    }

private:
    struct Saved
    {
        SOCKET s = INVALID_SOCKET;
        int nFlags = 0;
    };
    Saved m_aSaved[2]; // the sockets made non-blocking here, with their flags before
    bool m_bMaskSet = false;
    bool m_bBlockedPipe = false; // SIGPIPE was not blocked before; the old mask comes back at the end
    sigset_t m_pipeOnly{};
    sigset_t m_oldMask{};
};

constexpr unsigned SPLICE_FLAGS = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;

// The kernel will not splice this descriptor (its type has no splice, or a flag such as O_APPEND
// forbids it); nothing was moved by the refused call.
bool IsSpliceRefused(int nError)
{
    return nError == EINVAL || nError == ENOSYS || nError == EOPNOTSUPP;
}

// The direction goes on with the copying pump. Bytes already in the pipe are read back into the buffer
// and sent from there, before anything received later. False when they cannot be read back.
bool FallBackToCopy(Direction& dir)
{
    dir.path = Path::Copy;
    if (dir.nInPipe > 0) {
        if (!dir.spBuffer)
            dir.spBuffer.reset(new char[TUNNEL_BUFFER_BYTES]);
        int nRead = 0;
        while (nRead < dir.nInPipe) {
            const ssize_t nGot = ::read(dir.pipeOut.Get(), dir.spBuffer.get() + nRead, dir.nInPipe - nRead);
            if (nGot <= 0 && !(nGot < 0 && errno == EINTR))
                return false;
            nRead += static_cast<int>(std::max<ssize_t>(nGot, 0));
        }
        dir.pPending = dir.spBuffer.get();
        dir.nPending = nRead;
        dir.nInPipe = 0;
    }
    dir.ClosePipe();
    return true;
}

// Sends what the receiver takes now: first bytes in user memory, then the pipe's; the rest waits for
// POLLOUT. False on a failed send.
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
    while (dir.nInPipe > 0) {
        const ssize_t nSent = ::splice(dir.pipeOut.Get(), nullptr, dir.sTo, nullptr, dir.nInPipe, SPLICE_FLAGS);
        if (nSent > 0) {
            dir.bMoved = true;
            dir.nInPipe -= static_cast<int>(nSent);
            dir.path = Path::Splice;
        } else if (nSent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        } else if (nSent < 0 && errno == EINTR) {
            continue;
        } else if (nSent < 0 && dir.path == Path::Undecided && IsSpliceRefused(errno)) {
            return FallBackToCopy(dir) && Flush(dir);
        } else {
            return false;
        }
    }
    return true;
}

// One receive by splice into the direction's pipe, made when its first bytes are due; bReceived when it
// took bytes or the sender's end. Path::Copy when the kernel refuses, either the receive (nothing has been
// received then) or the send of what it received (read back into the buffer, still pending).
bool SpliceIn(Direction& dir, CSpliceSetting& setting, bool& bReceived)
{
    if (!dir.pipeOut.IsValid()) {
        if (!MakePipe(dir.pipeOut, dir.pipeIn, O_NONBLOCK | O_CLOEXEC)) {
            // Most often EMFILE or ENFILE: the descriptors are better left to connections.
            dir.path = Path::Copy;
            return true;
        }
        if (!setting.Prepare(dir.sTo))
            return false;
    }
    for (;;) {
        // At most one buffer's worth, so that bytes read back into the buffer on a fallback always fit.
        const ssize_t nGot = ::splice(dir.sFrom, nullptr, dir.pipeIn.Get(), nullptr, TUNNEL_BUFFER_BYTES, SPLICE_FLAGS);
        if (nGot > 0) {
            dir.bMoved = true;
            bReceived = true;
            dir.nInPipe = static_cast<int>(nGot);
            return Flush(dir);
        }
        if (nGot == 0) {
            dir.bMoved = true;
            bReceived = true;
            dir.bSenderEnded = true;
            return true;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return true; // nothing there after all: poll again
        if (dir.path == Path::Undecided && IsSpliceRefused(errno))
            return FallBackToCopy(dir);
        return false;
    }
}

// One receive (poll said it will not wait), sent on at once. False on a failed receive or send.
bool Pump(Direction& dir, CSpliceSetting& setting)
{
    if (dir.path != Path::Copy) {
        bool bReceived = false;
        if (!SpliceIn(dir, setting, bReceived))
            return false;
        // One receive per readiness. After a fallback the bytes read back from the pipe may still be
        // pending in the buffer, which a second receive would write over; and poll promised only one
        // receive that does not wait.
        if (bReceived || dir.path != Path::Copy)
            return true;
    }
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

BOOL ParseConnectTarget(std::string_view strAuthority, CHostName& host, unsigned short& nPort)
{
    // A literal's colons are inside its brackets; the port follows the closing one.
    size_t nColon = strAuthority.find(':');
    if (strAuthority.starts_with('[')) {
        const size_t nClose = strAuthority.find(']');
        if (nClose == std::string_view::npos)
            return FALSE;
        nColon = nClose + 1;
        if (nColon >= strAuthority.size() || strAuthority[nColon] != ':')
            return FALSE;
    }
    if (nColon == std::string_view::npos || nColon == 0)
        return FALSE;
    // The host in the form a URL's host takes, so that the banish check cannot tell a tunnel's
    // "0x7f000003" from a page's "127.0.0.3" any less than the resolver can.
    std::optional<CHostName> parsed = CHostName::Parse(strAuthority.substr(0, nColon), HostSyntax::Request);
    if (!parsed)
        return FALSE;
    // Port 0 names no service; more than five digits is no port even with leading zeros.
    std::string_view strPortPart = strAuthority.substr(nColon + 1);
    unsigned short nValue = 0;
    if (strPortPart.size() > MAX_PORT_DIGITS || !ParsePortDigits(strPortPart, nValue) || nValue == 0)
        return FALSE;
    host = std::move(*parsed);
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
    // Declared before the directions, so that it is given back after their pipes are closed.
    CSpliceSetting setting;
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
            if (dir.bSenderEnded && !dir.HasPending() && !dir.bEnded) {
                // The receiver may already be gone (reset): then the half-close cannot be passed on.
                if (ShutdownSending(dir.sTo) != 0)
                    return EndBoth(sBrowser, sServer);
                dir.bEnded = true;
                dir.ClosePipe(); // nothing more moves this way
            }
        }
        if (dirs[0].bEnded && dirs[1].bEnded)
            return TUNNEL_ENDED_IN_ORDER;

        pollfd fds[2];
        for (int i = 0; i < 2; ++i) {
            short nEvents = 0;
            if (dirs[i].WantsToRead())
                nEvents |= POLLIN;
            if (dirs[1 - i].HasPending())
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
            if ((fds[i].events & POLLIN) && (nReady & (POLLIN | POLLHUP)) && !Pump(dirs[i], setting))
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
