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
