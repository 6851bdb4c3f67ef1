#pragma once

// Sockets in the core's own terms over POSIX: a SOCKET is a descriptor, steps return 0 or -1.
#include <netinet/in.h>
#include <sys/socket.h>

#include "core/Types.h"

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

int closesocket(SOCKET s);

// Sends all nLen bytes (POSIX send may take fewer) without raising SIGPIPE. 0 on success, -1 on error.
int SendAll(SOCKET s, const char* pBuf, int nLen);

// One receive of at most nLen bytes, retried on EINTR. Returns the count, 0 at end of stream, -1 on error.
int RecvSome(SOCKET s, char* pBuf, int nLen);

// An IPv4 socket address: family AF_INET, port and address in network byte order, the rest zero.
sockaddr_in MakeSocketAddress(DWORD dwAddr, unsigned short nPortNetOrder);

// One send of at most nLen bytes that never waits and never raises SIGPIPE. Returns the count sent
// (0 when the socket's send buffer is full), -1 on error.
int SendSome(SOCKET s, const char* pBuf, int nLen);

// Ends the sending direction only (the peer reads end of stream; receiving goes on). 0 or -1.
int ShutdownSend(SOCKET s);

// Ends both directions without closing the descriptor, so that the peer sees the end at once. 0 or -1.
int ShutdownBoth(SOCKET s);
