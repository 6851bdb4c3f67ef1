#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <string>

// The IPv4 address the lookup reads in a host, as a dotted quad, or "" when it reads none. getaddrinfo
// is asked for a numeric reading only, so that nothing leaves the machine, and for one socket type, so
// that one address comes back and none is sorted.
inline std::string NumericIpv4Lookup(const std::string& strHost)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* pList = nullptr;
    if (getaddrinfo(strHost.c_str(), nullptr, &hints, &pList) != 0 || pList == nullptr)
        return "";
    char szQuad[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(pList->ai_addr)->sin_addr, szQuad, sizeof szQuad);
    freeaddrinfo(pList);
    return szQuad;
}
