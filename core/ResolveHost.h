#pragma once

#include <netinet/in.h>

// Resolves a host name or a dotted IPv4 address (or, with no name, this host: the loopback address)
// into the address field of `pAddr`. 0: resolved, only sin_addr written. -1: no address, nothing
// written. Safe on any number of threads at once; every result is private to its call.
int ResolveHostAddress(sockaddr_in* pAddr, const char* pszName);
