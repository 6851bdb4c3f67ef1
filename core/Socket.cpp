// Thin wrappers that give the core Windows-Sockets-like results (0 / -1) over POSIX calls, and hide the
// two POSIX habits the core must not see: short sends and EINTR.
#include "core/Socket.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

int closesocket(SOCKET s)
{
    return ::close(s) == 0 ? 0 : -1;
}

int SendAll(SOCKET s, const char* pBuf, int nLen)
{
    while (nLen > 0) {
        // MSG_NOSIGNAL turns a send to a closed peer into -1 with EPIPE rather than a SIGPIPE, and
        // the loop resends whatever a short send left.
        ssize_t nSent = ::send(s, pBuf, static_cast<size_t>(nLen), MSG_NOSIGNAL);
        if (nSent < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // A partial send moves on to the rest: with 100 bytes and 60 sent, the next send starts at
        // pBuf+60 with 40 left.
        pBuf += nSent;
        nLen -= static_cast<int>(nSent);
    }
    return 0;
}

int RecvSome(SOCKET s, char* pBuf, int nLen)
{
    for (;;) {
        ssize_t nGot = ::recv(s, pBuf, static_cast<size_t>(nLen), 0);
        // Zero, the end of stream, is returned as it is and is never mistaken for an error.
        if (nGot >= 0)
            return static_cast<int>(nGot);
        if (errno != EINTR)
            return -1;
    }
}

sockaddr_in MakeSocketAddress(DWORD dwAddr, unsigned short nPortNetOrder)
{
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = nPortNetOrder;
    addr.sin_addr.s_addr = dwAddr;
    return addr;
}

int SendSome(SOCKET s, const char* pBuf, int nLen)
{
    for (;;) {
        // MSG_DONTWAIT keeps this one call from waiting, even on a blocking socket.
        ssize_t nSent = ::send(s, pBuf, static_cast<size_t>(nLen), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (nSent >= 0)
            return static_cast<int>(nSent);
        // A full send buffer reads as 0 sent, not as an error.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

int ShutdownSend(SOCKET s)
{
    return ::shutdown(s, SHUT_WR) == 0 ? 0 : -1;
}

int ShutdownBoth(SOCKET s)
{
    return ::shutdown(s, SHUT_RDWR) == 0 ? 0 : -1;
}
