// The accept loop. The listening address is the loopback address (in the browsers' modes both families',
// 127.0.0.1 and ::1, never a wildcard): the proxy checks no peer, so it must not be reachable from other machines,
// where it would relay for anyone and reach services that listen only on this desktop. The listening socket is never
// closed, not even after a failure; it lives until the process ends.
//
// Only a failure that leaves the listener unable to go on ends it. Transient accept errors (a
// connection reset before it was accepted, running short of descriptors for a moment; a signal is
// retried below this loop) are not failures of the listener: ending the program for them would let one
// aborted connection take the proxy down.
//
// Out of descriptors, accept cannot take a connection at all: it stays in the kernel's queue, the
// browser waits without an answer, and the queue fills behind it. So the listener holds one descriptor
// in reserve (on /dev/null); when accept finds the table full, the reserve is given up for one accept,
// the connection is answered with the unavailable page and closed, and the reserve is taken back. A
// client thread may take the freed slot first; then the listener pauses as before and takes the
// reserve back once a descriptor is free.
#include "core/session/ProxyThread.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>

#include "core/base/Log.h"
#include "core/session/ClientThread.h"
#include "core/settings/Notifications.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"

namespace {

// Enough of what the browser sent to be read away before the close: a close with unread bytes sends a
// reset, which a browser can meet before it has read the page.
constexpr int UNREAD_BYTES_DRAINED = 16 * 1024;

SOCKET OpenReserve()
{
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

bool IsTransientAcceptError(int nErr)
{
    switch (nErr) {
    case ECONNABORTED:
    case EPROTO:
    case EAGAIN:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return true;
    default:
        return false;
    }
}

// Short enough not to be noticed, long enough not to spin while descriptors are exhausted.
constexpr int PAUSE_MS = 10;

void PauseAfterTransientError()
{
    timespec pause{0, PAUSE_MS * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

// The table is full. Waits (no longer than a pause) for a connection, then accepts it on the reserve's
// descriptor and answers it as unavailable. False when the reserve could not be used (a client thread
// took the slot, or it is still to be taken back): then the caller pauses.
bool AnswerWithReserve(SOCKET sListen, COwnedSocket& reserve, const CModePolicy& mode)
{
    if (!reserve.IsValid()) {
        reserve.Reset(OpenReserve());
        return false;
    }
    // A full table fails accept before it looks for a connection, so it says nothing about one waiting.
    pollfd pending{sListen, POLLIN, 0};
    if (::poll(&pending, 1, PAUSE_MS) <= 0)
        return true; // nothing yet; the plain accept is tried again, in case a descriptor came free
    // The reserve must never be lost to an accept that waits, should the connection vanish meanwhile.
    const int nFlags = ::fcntl(sListen, F_GETFL);
    ::fcntl(sListen, F_SETFL, nFlags | O_NONBLOCK);
    reserve.Reset();
    COwnedSocket accepted(AcceptConnection(sListen));
    ::fcntl(sListen, F_SETFL, nFlags);
    if (accepted.IsValid()) {
        AnswerUnavailable(accepted.Get(), mode);
        accepted.Reset();
        LogWrite(LogLevel::Error, "no descriptor for a new connection: answered as unavailable");
    }
    reserve.Reset(OpenReserve());
    return accepted.IsValid();
}

} // namespace

void AnswerUnavailable(SOCKET s, const CModePolicy& mode)
{
    const std::string strPage = mode.ErrorPagesHaveStatusLine()
                                    ? BuildErrorResponse(IDS_ERR_UNAVAILABLE, HTTP_SERVICE_UNAVAILABLE)
                                    : std::string(LoadStringResource(IDS_ERR_UNAVAILABLE));
    // A fresh connection's send buffer takes the page whole; a browser that does not read gets less,
    // rather than holding the caller, which is the listener or the thread that answers every accept.
    ::send(s, strPage.data(), strPage.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ShutdownSending(s);
    char buf[4096];
    for (int nDrained = 0; nDrained < UNREAD_BYTES_DRAINED;) {
        const ssize_t nGot = ::recv(s, buf, sizeof buf, MSG_DONTWAIT);
        if (nGot <= 0)
            break;
        nDrained += static_cast<int>(nGot);
    }
}

namespace {

// The browsers' modes listen on ::1 too, at the port the IPv4 listener has. A machine without IPv6, or
// with the port taken there, is served over IPv4 alone: browsers fall back to 127.0.0.1 at once.
SOCKET ListenIpv6Beside(SOCKET sListen)
{
    const SOCKET sListen6 = ListenLoopback6(BoundPort(sListen));
    if (sListen6 == INVALID_SOCKET) {
        LogWrite(LogLevel::Warn, "cannot listen on [::1]:%u, only on 127.0.0.1: %s",
                 static_cast<unsigned>(BoundPort(sListen)), std::strerror(errno));
        return INVALID_SOCKET;
    }
    // Both are asked in one poll: an accept must never wait on one while the other has a connection.
    ::fcntl(sListen, F_SETFL, ::fcntl(sListen, F_GETFL) | O_NONBLOCK);
    ::fcntl(sListen6, F_SETFL, ::fcntl(sListen6, F_GETFL) | O_NONBLOCK);
    return sListen6;
}

// Waits until one of the listeners has a connection, and says which; the IPv4 one while it is the only one.
SOCKET WaitForConnection(SOCKET sListen, SOCKET sListen6, bool& bFailed)
{
    bFailed = false;
    if (sListen6 == INVALID_SOCKET)
        return sListen;
    pollfd aListeners[2] = {{sListen, POLLIN, 0}, {sListen6, POLLIN, 0}};
    while (::poll(aListeners, 2, -1) < 0) {
        if (errno != EINTR) {
            bFailed = true;
            return sListen;
        }
    }
    // Turns are taken when both have one, so that neither family waits behind the other.
    static thread_local bool bIpv6Next = false;
    const bool bBoth = aListeners[0].revents != 0 && aListeners[1].revents != 0;
    const bool bIpv6 = bBoth ? (bIpv6Next = !bIpv6Next) : aListeners[1].revents != 0;
    return bIpv6 ? sListen6 : sListen;
}

} // namespace

int CProxyThread::Run()
{
    const SOCKET sListen = ListenLoopback(static_cast<unsigned short>(m_nPort));
    // The window's box says only that listening failed; which port, and the system's reason (most often
    // another program has it), go to standard error and the log.
    std::string strFailure;
    if (sListen == INVALID_SOCKET) {
        strFailure = "cannot listen on 127.0.0.1:" + std::to_string(static_cast<unsigned short>(m_nPort)) + ": " +
                     std::strerror(errno);
        LogWrite(LogLevel::Error, "%s", strFailure.c_str());
    }
    // The user cannot point a browser at a port nobody tells them.
    if (sListen != INVALID_SOCKET && static_cast<unsigned short>(m_nPort) == 0)
        PostMessage(m_hWndNotify, WM_LISTENING, BoundPort(sListen));
    // Never closed, as the IPv4 one.
    const SOCKET sListen6 = sListen != INVALID_SOCKET && m_mode.UsesIpv6() ? ListenIpv6Beside(sListen) : INVALID_SOCKET;
    COwnedSocket reserve(OpenReserve());
    while (sListen != INVALID_SOCKET) {
        bool bFailed = false;
        const SOCKET sReady = WaitForConnection(sListen, sListen6, bFailed);
        if (bFailed)
            break;
        SOCKET sAccepted = AcceptConnection(sReady);
        if (sAccepted == INVALID_SOCKET) {
            const int nErr = errno;
            // Gone between the poll and the accept.
            if (sListen6 != INVALID_SOCKET && (nErr == EAGAIN || nErr == EWOULDBLOCK))
                continue;
            if (!IsTransientAcceptError(nErr)) {
                strFailure =
                    "stopped accepting on 127.0.0.1:" + std::to_string(BoundPort(sListen)) + ": " + std::strerror(nErr);
                LogWrite(LogLevel::Error, "%s", strFailure.c_str());
                break;
            }
            // Answered at once while the reserve serves; the pause only when it could not.
            if ((nErr == EMFILE || nErr == ENFILE) && AnswerWithReserve(sReady, reserve, m_mode))
                continue;
            PauseAfterTransientError();
            continue;
        }
        // Nobody will serve a connection that cannot be posted: the refused payload closes it.
        PostMessage(m_hWndNotify, WM_CLIENT_ACCEPTED, 0, AcceptedSocket{COwnedSocket(sAccepted)});
    }
    PostMessage(m_hWndNotify, WM_LISTEN_FAILED, 0, LoggedText{std::move(strFailure)});
    return -1;
}
