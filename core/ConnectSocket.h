#pragma once

#include "core/Socket.h"

// Opens a TCP connection to `addr`. 0: connected; -1: the socket could not be created or the
// connection failed. `sOut` receives the new socket either way (INVALID_SOCKET when none was created),
// and the caller closes it.
int ConnectSocket(const sockaddr_in& addr, SOCKET& sOut);

// Turns off the coalescing of small sends: the relay sends a chunk in up to three pieces, and waiting
// for the peer's acknowledgement of the first would hold the rest back.
void SetNoDelay(SOCKET s);

// Every receive on `s` that waits longer than nMilliseconds fails; 0 waits without limit.
void SetReceiveTimeout(SOCKET s, int nMilliseconds);
