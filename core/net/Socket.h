#pragma once

// The core's sockets over POSIX: a SOCKET is a descriptor; steps return 0 or -1, and the ones that make
// a socket return it or INVALID_SOCKET, with errno telling why. Short sends and EINTR never show.
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/uio.h>
#include <utility>
#include <vector>

#include "core/base/Types.h"
#include "core/base/UniqueFd.h"

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// Listens on this host's loopback address at nPort with the largest backlog there is.
SOCKET ListenLoopback(unsigned short nPort);
// The same on IPv6's loopback address, ::1, for IPv6 alone (an IPv4-mapped peer is never taken).
SOCKET ListenLoopback6(unsigned short nPort);
SOCKET AcceptConnection(SOCKET sListen);
// The port a bound socket has, in host order (the one the system chose for a bind to port 0); 0 when
// it cannot be told.
unsigned short BoundPort(SOCKET s);
// sOut receives the new socket even when the connect fails (INVALID_SOCKET when none was made); the
// caller closes it. Blocking, without a time-out of its own.
int ConnectSocket(const sockaddr_in& addr, SOCKET& sOut);

// An IPv4 or IPv6 address and port, as a connect takes it.
struct SocketAddress
{
    sockaddr_storage storage{};
    socklen_t nLength = 0;

    int Family() const { return storage.ss_family; }
    unsigned short Port() const; // host order
    std::string Text() const;    // "127.0.0.1" or "::1", for the log
};

// The delay before the next address is tried while none has connected yet (RFC 8305, 5: 250 ms).
constexpr int CONNECTION_ATTEMPT_DELAY_MS = 250;
// Connects to the first of lstAddresses that answers, the way browsers do (Happy Eyeballs, RFC 8305):
// non-blocking connects started in the list's order, the next CONNECTION_ATTEMPT_DELAY_MS after the last
// or as soon as the last fails; the first to connect wins and every other attempt is closed. So an
// address that drops every packet costs a quarter of a second, not the system's minutes. nTimeoutMs
// bounds it all (0: no bound). Returns the connected socket, blocking again; INVALID_SOCKET with errno
// set (ETIMEDOUT past the bound, else the last attempt's error) when none connected. pWinner gets the
// address that connected.
SOCKET ConnectFirstAnswering(const std::vector<SocketAddress>& lstAddresses, int nTimeoutMs,
                             SocketAddress* pWinner = nullptr);
int closesocket(SOCKET s);

// The one owner of a socket, moved from the listener to the window's queue to the client thread.
// Dropped anywhere on the way (a refused post, a queue cleared, a thread that cannot start), the
// connection is closed, never leaked. A socket is a descriptor, and closesocket is close(2), so its owner
// is the core's one descriptor owner.
using COwnedSocket = CUniqueFd;
static_assert(INVALID_SOCKET == CUniqueFd::INVALID);

int SendAll(SOCKET s, const char* pBuf, int nLen);
// Sends every byte of the nPieces pieces, in order, with as few calls as the socket allows. The pieces
// are advanced past what went out, so their contents are undefined afterwards.
int SendAllPieces(SOCKET s, iovec* pPieces, int nPieces);
// One send of at most nLen bytes that never waits: the count sent, 0 when the send buffer is full.
int SendSome(SOCKET s, const char* pBuf, int nLen);
// The count received, 0 at the end of the stream, -1 on error.
int RecvSome(SOCKET s, char* pBuf, int nLen);
// RecvWatching's result when the watched socket's peer went away first.
constexpr int RECV_WATCHED_GONE = -2;
// RecvSome on s that, while it waits, also watches sWatched: RECV_WATCHED_GONE when sWatched is reset
// or shut down both ways, and with bEndIsGone also when its peer ends its sending side. Bytes that are
// already waiting on s are taken without a look at sWatched, so a steady stream costs no extra call.
int RecvWatching(SOCKET s, SOCKET sWatched, bool bEndIsGone, char* pBuf, int nLen);
// True when the peer has ended its sending side (or the connection is reset); never waits.
bool HasPeerEndedSending(SOCKET s);
// The peer reads the end of the stream; receiving goes on.
int ShutdownSending(SOCKET s);
// Ends both directions without closing the descriptor, so that the peer sees the end at once.
int ShutdownBoth(SOCKET s);

// The next close resets the connection (SO_LINGER of 0) instead of ending it in order: the peer's
// receive fails rather than reading an end, and bytes it has not been sent yet are dropped.
int SetResetOnClose(SOCKET s);
// Raises the soft limit on open descriptors to the hard limit. Every connection holds one, two while it
// is forwarded or tunnelled, and the usual soft limit of 1024 would turn a few hundred of today's
// browser connections away long before memory runs short. Called once by the program's main.
void RaiseDescriptorLimit();

int SetNoDelay(SOCKET s);
// Every receive on s that waits longer than nMilliseconds fails; 0 waits without limit.
int SetReceiveTimeout(SOCKET s, int nMilliseconds);

// A host name or dotted IPv4 text, or with no name this host (the loopback address), into pAddr's
// sin_addr and nothing else; -1 leaves pAddr as it was. Reentrant: every result is private to its call.
int ResolveHostAddress(sockaddr_in* pAddr, const char* pszName);
// Every address of a host name, IPv4 dotted text or IPv6 address text (without brackets), for port
// nPort (host order), IPv6 and IPv4 interleaved starting with IPv6 as RFC 8305 (4) orders them; false
// (list empty) when there is none.
bool ResolveHostAddresses(const char* pszName, unsigned short nPort, std::vector<SocketAddress>& lstOut);
// Family AF_INET, port and address in network byte order, the rest zero.
sockaddr_in MakeSocketAddress(DWORD dwAddr, unsigned short nPortNetOrder);
