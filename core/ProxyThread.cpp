// The accept loop. The listening address is the loopback address: the proxy checks no peer, so it must
// not be reachable from other machines, where it would relay for anyone and reach services that listen
// only on this desktop. The listening socket is never closed, not even after a failure; it lives until
// the process ends.
//
// Only a failure that leaves the listener unable to go on ends it. Transient accept errors (a
// connection reset before it was accepted, running short of descriptors for a moment; a signal is
// retried below this loop) are not failures of the listener: ending the program for them would let one
// aborted connection take the proxy down.
#include "core/ProxyThread.h"

#include <cerrno>
#include <ctime>

#include "core/Notifications.h"
#include "core/Socket.h"

namespace {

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

void PauseAfterTransientError()
{
    // Short enough not to be noticed, long enough not to spin while descriptors are exhausted.
    timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

} // namespace

int CProxyThread::Run()
{
    const SOCKET sListen = ListenLoopback(static_cast<unsigned short>(m_nPort));
    // The user cannot point a browser at a port nobody tells them.
    if (sListen != INVALID_SOCKET && static_cast<unsigned short>(m_nPort) == 0)
        PostMessage(m_hWndNotify, WM_LISTENING, BoundPort(sListen));
    while (sListen != INVALID_SOCKET) {
        SOCKET sAccepted = AcceptConnection(sListen);
        if (sAccepted == INVALID_SOCKET) {
            if (!IsTransientAcceptError(errno))
                break;
            PauseAfterTransientError();
            continue;
        }
        // Nobody will serve a connection that cannot be posted: the refused payload closes it.
        PostMessage(m_hWndNotify, WM_CLIENT_ACCEPTED, 0, AcceptedSocket{COwnedSocket(sAccepted)});
    }
    PostMessage(m_hWndNotify, WM_LISTEN_FAILED, 0);
    return -1;
}
