// Name-to-address for the listener and the client threads. A valid dotted IPv4 text is used as it
// stands: asking reverse DNS about an address the user typed only adds a way to fail. Everything else
// is a host name, whatever its first character ("3com.com" is one), and goes to getaddrinfo, which is
// reentrant and hands each call its own result list. "This host" is the loopback address, where a
// proxy for this desktop listens.
#include "core/ResolveHost.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

int ResolveHostAddress(sockaddr_in* pAddr, const char* pszName)
{
    if (pszName == nullptr) {
        pAddr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return 0;
    }
    in_addr dotted;
    if (inet_pton(AF_INET, pszName, &dotted) == 1) {
        pAddr->sin_addr = dotted;
        return 0;
    }
    if (*pszName == '\0')
        return -1;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pList = nullptr;
    if (getaddrinfo(pszName, nullptr, &hints, &pList) != 0 || pList == nullptr)
        return -1;
    // The first address of the answer is the one used, as a browser would try it first.
    pAddr->sin_addr = reinterpret_cast<const sockaddr_in*>(pList->ai_addr)->sin_addr;
    freeaddrinfo(pList);
    return 0;
}
