// The socket calls of the listener and the client threads, in one place so that the two POSIX habits
// the core must not see, short sends and EINTR, are dealt with once. Name lookup is in ResolveHost.cpp.
//
// The default mode's connect is blocking and has no time-out: an address that never answers holds its
// client thread until the system gives up on it. The browsers' modes connect as browsers do
// (ConnectFirstAnswering), under the request's time-out. Sends never raise SIGPIPE; a browser that goes away is an
// error result, not the end of the program.
#include "core/net/Socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// s bound to addr and listening; closed, with errno kept for the caller, when either fails.
SOCKET BindAndListen(SOCKET s, const sockaddr* pAddr, socklen_t nLength)
{
    if (::bind(s, pAddr, nLength) != 0 || ::listen(s, SOMAXCONN) != 0) {
        const int nErr = errno;
        ::close(s);
        errno = nErr;
        return INVALID_SOCKET;
    }
    return s;
}

} // namespace

SOCKET ListenLoopback(unsigned short nPort)
{
    sockaddr_in addr = MakeSocketAddress(0, htons(nPort));
    if (ResolveHostAddress(&addr, nullptr) != 0)
        return INVALID_SOCKET;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return INVALID_SOCKET;
    // Lets a restarted proxy take its port back while old connections linger in TIME_WAIT; on Linux it
    // does not let two listeners share a port, so a port in use still fails to bind.
    int nOn = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof nOn);
    return BindAndListen(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
}

SOCKET ListenLoopback6(unsigned short nPort)
{
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(nPort);
    addr.sin6_addr = in6addr_loopback;
    SOCKET s = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return INVALID_SOCKET;
    int nOn = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof nOn);
    ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &nOn, sizeof nOn);
    return BindAndListen(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
}

unsigned short BoundPort(SOCKET s)
{
    SocketAddress addr;
    addr.nLength = sizeof addr.storage;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr.storage), &addr.nLength) != 0 ||
        (addr.Family() != AF_INET && addr.Family() != AF_INET6))
        return 0;
    return addr.Port();
}

unsigned short SocketAddress::Port() const
{
    if (Family() == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
}

std::string SocketAddress::Text() const
{
    char szText[INET6_ADDRSTRLEN] = "";
    if (Family() == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr, szText, sizeof szText);
    else
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, szText, sizeof szText);
    return szText;
}

namespace {

struct Attempt
{
    SOCKET s;
    size_t nAddress;
};

// Starts a non-blocking connect; the socket, or INVALID_SOCKET with errno when it failed at once.
SOCKET StartConnect(const SocketAddress& addr)
{
    SOCKET s = ::socket(addr.Family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return INVALID_SOCKET;
    if (::connect(s, reinterpret_cast<const sockaddr*>(&addr.storage), addr.nLength) == 0 || errno == EINPROGRESS ||
        errno == EINTR)
        return s;
    const int nErr = errno;
    ::close(s);
    errno = nErr;
    return INVALID_SOCKET;
}

} // namespace

SOCKET ConnectFirstAnswering(const std::vector<SocketAddress>& lstAddresses, int nTimeoutMs, SocketAddress* pWinner)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::milliseconds(nTimeoutMs);
    std::vector<Attempt> lstAttempts;
    std::vector<pollfd> lstPoll;
    size_t nNext = 0;
    int nLastErr = ENETUNREACH;
    Clock::time_point nextStart = start;
    auto closeAll = [&] {
        for (const Attempt& attempt : lstAttempts)
            ::close(attempt.s);
        lstAttempts.clear();
    };
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (nTimeoutMs > 0 && now >= deadline) {
            closeAll();
            errno = ETIMEDOUT;
            return INVALID_SOCKET;
        }
        // The next attempt when its delay is over, or at once when nothing is under way.
        if (nNext < lstAddresses.size() && (now >= nextStart || lstAttempts.empty())) {
            const SOCKET s = StartConnect(lstAddresses[nNext]);
            if (s == INVALID_SOCKET)
                nLastErr = errno;
            else
                lstAttempts.push_back({s, nNext});
            ++nNext;
            nextStart = Clock::now() + std::chrono::milliseconds(CONNECTION_ATTEMPT_DELAY_MS);
            continue;
        }
        if (lstAttempts.empty()) {
            errno = nLastErr;
            return INVALID_SOCKET;
        }
        // Wait for an outcome, until the next attempt is due or the bound is reached.
        long long nWaitMs = -1;
        if (nNext < lstAddresses.size())
            nWaitMs = std::chrono::ceil<std::chrono::milliseconds>(nextStart - now).count();
        if (nTimeoutMs > 0) {
            const long long nLeft = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            nWaitMs = nWaitMs < 0 ? nLeft : std::min(nWaitMs, nLeft);
        }
        lstPoll.clear();
        for (const Attempt& attempt : lstAttempts)
            lstPoll.push_back({attempt.s, POLLOUT, 0});
        if (::poll(lstPoll.data(), lstPoll.size(), static_cast<int>(std::max(nWaitMs, -1LL))) < 0 && errno != EINTR) {
            nLastErr = errno;
            closeAll();
            errno = nLastErr;
            return INVALID_SOCKET;
        }
        for (size_t i = lstPoll.size(); i-- > 0;) {
            if (lstPoll[i].revents == 0)
                continue;
            int nErr = 0;
            socklen_t nErrLen = sizeof nErr;
            if (::getsockopt(lstPoll[i].fd, SOL_SOCKET, SO_ERROR, &nErr, &nErrLen) != 0)
                nErr = errno;
            if (nErr == 0) {
                const Attempt winner = lstAttempts[i];
                lstAttempts.erase(lstAttempts.begin() + static_cast<std::ptrdiff_t>(i));
                closeAll();
                const int nFlags = ::fcntl(winner.s, F_GETFL);
                ::fcntl(winner.s, F_SETFL, nFlags & ~O_NONBLOCK);
                if (pWinner != nullptr)
                    *pWinner = lstAddresses[winner.nAddress];
                return winner.s;
            }
            // This one failed: the next need not wait out its delay.
            nLastErr = nErr;
            ::close(lstPoll[i].fd);
            lstAttempts.erase(lstAttempts.begin() + static_cast<std::ptrdiff_t>(i));
            nextStart = Clock::now();
        }
    }
}

SOCKET AcceptConnection(SOCKET sListen)
{
    for (;;) {
        SOCKET s = ::accept4(sListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (s != INVALID_SOCKET || errno != EINTR)
            return s;
    }
}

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

int closesocket(SOCKET s)
{
    return ::close(s) == 0 ? 0 : -1;
}

int SendAll(SOCKET s, const char* pBuf, int nLen)
{
    while (nLen > 0) {
        ssize_t nSent = ::send(s, pBuf, static_cast<size_t>(nLen), MSG_NOSIGNAL);
        if (nSent < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        pBuf += nSent;
        nLen -= static_cast<int>(nSent);
    }
    return 0;
}

int RecvSome(SOCKET s, char* pBuf, int nLen)
{
    for (;;) {
        ssize_t nGot = ::recv(s, pBuf, static_cast<size_t>(nLen), 0);
        if (nGot >= 0)
            return static_cast<int>(nGot);
        if (errno != EINTR)
            return -1;
    }
}

int RecvWatching(SOCKET s, SOCKET sWatched, bool bEndIsGone, char* pBuf, int nLen)
{
    // The reset and hang-up bits are reported whatever is asked for; the end of sending only on request.
    pollfd aWaitFor[2] = {{s, POLLIN, 0}, {sWatched, static_cast<short>(bEndIsGone ? POLLRDHUP : 0), 0}};
    for (;;) {
        ssize_t nGot = ::recv(s, pBuf, static_cast<size_t>(nLen), MSG_DONTWAIT);
        if (nGot >= 0)
            return static_cast<int>(nGot);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        if (::poll(aWaitFor, 2, -1) < 0 && errno != EINTR)
            return -1;
        if (aWaitFor[1].revents != 0)
            return RECV_WATCHED_GONE;
    }
}

bool HasPeerEndedSending(SOCKET s)
{
    pollfd pfd{s, POLLRDHUP, 0};
    return ::poll(&pfd, 1, 0) > 0 && pfd.revents != 0;
}

int ShutdownSending(SOCKET s)
{
    return ::shutdown(s, SHUT_WR) == 0 ? 0 : -1;
}

int SetResetOnClose(SOCKET s)
{
    linger resetNow{1, 0};
    return ::setsockopt(s, SOL_SOCKET, SO_LINGER, &resetNow, sizeof resetNow) == 0 ? 0 : -1;
}

int SetNoDelay(SOCKET s)
{
    int nOn = 1;
    return ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof nOn) == 0 ? 0 : -1;
}

int SetReceiveTimeout(SOCKET s, int nMilliseconds)
{
    timeval tv{};
    tv.tv_sec = nMilliseconds / 1000;
    tv.tv_usec = (nMilliseconds % 1000) * 1000;
    return ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 ? 0 : -1;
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

int SendAllPieces(SOCKET s, iovec* pPieces, int nPieces)
{
    while (nPieces > 0) {
        msghdr msg{};
        msg.msg_iov = pPieces;
        msg.msg_iovlen = static_cast<size_t>(nPieces);
        ssize_t nSent = ::sendmsg(s, &msg, MSG_NOSIGNAL);
        if (nSent < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // A partial send: drop the pieces that went whole, go on from inside the next.
        auto nDone = static_cast<size_t>(nSent);
        while (nPieces > 0 && nDone >= pPieces->iov_len) {
            nDone -= pPieces->iov_len;
            ++pPieces;
            --nPieces;
        }
        if (nPieces > 0) {
            pPieces->iov_base = static_cast<char*>(pPieces->iov_base) + nDone;
            pPieces->iov_len -= nDone;
        }
    }
    return 0;
}

int SendSome(SOCKET s, const char* pBuf, int nLen)
{
    for (;;) {
        ssize_t nSent = ::send(s, pBuf, static_cast<size_t>(nLen), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (nSent >= 0)
            return static_cast<int>(nSent);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

int ShutdownBoth(SOCKET s)
{
    return ::shutdown(s, SHUT_RDWR) == 0 ? 0 : -1;
}

void RaiseDescriptorLimit()
{
    rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}
