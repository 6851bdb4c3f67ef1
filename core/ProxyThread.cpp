// The accept loop. The listening address is the loopback address: the proxy checks no peer, so it must
// not be reachable from other machines, where it would relay for anyone and reach services that listen
// only on this desktop. The listening socket is never closed; it lives until the process ends.
//
// Only a failure that leaves the listener unable to go on ends it. Transient accept errors (a
// connection reset before it was accepted, a signal, running short of descriptors for a moment) are
// not failures of the listener: ending the program for them would let one aborted connection take the
// proxy down.
#include "core/ProxyThread.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <ctime>

#include "core/Notifications.h"
#include "core/ResolveHost.h"
#include "core/Socket.h"

namespace {

bool IsTransientAcceptError(int nErr)
{
    switch (nErr) {
    case EINTR:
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
    SOCKET sListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (sListen != INVALID_SOCKET) {
        // Lets a restarted proxy take its port back while old connections linger in TIME_WAIT; on Linux
        // it does not let two listeners share a port, so a port in use still fails to bind.
        int nOn = 1;
        ::setsockopt(sListen, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof nOn);
        sockaddr_in addr = MakeSocketAddress(0, htons(static_cast<unsigned short>(m_nPort)));
        if (ResolveHostAddress(&addr, nullptr) == 0 &&
            ::bind(sListen, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
            ::listen(sListen, SOMAXCONN) == 0) {
            for (;;) {
                SOCKET* pCell = new SOCKET;
                *pCell = ::accept4(sListen, nullptr, nullptr, SOCK_CLOEXEC);
                if (*pCell == INVALID_SOCKET) {
                    int nErr = errno;
                    delete pCell;
                    if (IsTransientAcceptError(nErr)) {
                        PauseAfterTransientError();
                        continue;
                    }
                    break;
                }
                // Nobody will serve a connection that cannot be posted: close it rather than leak it.
                if (!PostMessage(m_hWndNotify, WM_CLIENT_ACCEPTED, 0, reinterpret_cast<LPARAM>(pCell)))
                    FreeNotificationPayload(WM_CLIENT_ACCEPTED, reinterpret_cast<LPARAM>(pCell));
            }
        }
        closesocket(sListen);
    }
    PostMessage(m_hWndNotify, WM_LISTEN_FAILED, 0, 0);
    return -1;
}
