// Client-side socket steps for the client thread. The connect is blocking and has no time-out of its
// own: an address that never answers holds the thread until the system gives up on it.
#include "core/ConnectSocket.h"

#include <cerrno>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>

int ConnectSocket(const sockaddr_in& addr, SOCKET& sOut)
{
    sOut = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (sOut == INVALID_SOCKET)
        return -1;
    if (::connect(sOut, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
        return 0;
    if (errno != EINTR)
        return -1;
    // An interrupted connect goes on in the background; wait for its outcome instead of starting over.
    pollfd pfd{sOut, POLLOUT, 0};
    while (::poll(&pfd, 1, -1) < 0) {
        if (errno != EINTR)
            return -1;
    }
    int nErr = 0;
    socklen_t nErrLen = sizeof nErr;
    if (::getsockopt(sOut, SOL_SOCKET, SO_ERROR, &nErr, &nErrLen) != 0 || nErr != 0)
        return -1;
    return 0;
}

void SetNoDelay(SOCKET s)
{
    int nOn = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof nOn);
}

void SetReceiveTimeout(SOCKET s, int nMilliseconds)
{
    timeval tv{};
    tv.tv_sec = nMilliseconds / 1000;
    tv.tv_usec = (nMilliseconds % 1000) * 1000;
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}
