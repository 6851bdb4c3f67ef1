// Name-to-address for the listener and the client threads. A valid dotted IPv4 text is used as it
// stands: asking reverse DNS about an address the user typed only adds a way to fail. Everything else
// is a host name, whatever its first character ("3com.com" is one), and goes to getaddrinfo, which is
// reentrant and hands each call its own result list. "This host" is the loopback address, where a
// proxy for this desktop listens. A text that is neither a dotted address nor a well-formed host name
// ("256.1.1.1", "1.2.3", a blank inside) is refused before any lookup leaves the machine.
#include "core/net/Socket.h"

#include "core/base/Log.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>

namespace {

constexpr size_t MAX_LOOKUP_NAME_CHARS = 253;
constexpr size_t MAX_LABEL_CHARS = 63;

bool IsLabelChar(char c)
{
    // Underscores are not allowed by the DNS host name rules but occur in real names; accept them.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Dot-separated labels of label characters, none empty (one trailing dot allowed), the last one not
// all digits: an all-digit top label is a malformed dotted address, not a name.
bool IsHostName(const char* pszName)
{
    size_t nLen = std::strlen(pszName);
    if (nLen > 0 && pszName[nLen - 1] == '.')
        --nLen;
    if (nLen == 0 || nLen > MAX_LOOKUP_NAME_CHARS)
        return false;
    size_t nLabel = 0;
    bool bLabelAllDigits = true;
    for (size_t i = 0; i < nLen; ++i) {
        char c = pszName[i];
        if (c == '.') {
            if (nLabel == 0)
                return false;
            nLabel = 0;
            bLabelAllDigits = true;
            continue;
        }
        if (!IsLabelChar(c) || ++nLabel > MAX_LABEL_CHARS)
            return false;
        bLabelAllDigits = bLabelAllDigits && c >= '0' && c <= '9';
    }
    return nLabel > 0 && !bLabelAllDigits;
}

// The resolver's answer for a name in one family (or both), freed by the caller; null, logged, when
// there is none.
addrinfo* LookUp(const char* pszName, int nFamily)
{
    addrinfo hints{};
    hints.ai_family = nFamily;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pList = nullptr;
    const int nError = getaddrinfo(pszName, nullptr, &hints, &pList);
    if (nError != 0 || pList == nullptr) {
        LogWrite(LogLevel::Warn, "lookup of %s failed: %s", pszName,
                 nError == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(nError));
        return nullptr;
    }
    return pList;
}

} // namespace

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
    if (!IsHostName(pszName)) {
        LogWrite(LogLevel::Warn, "lookup of %s: not a host name or dotted address", pszName);
        return -1;
    }

    addrinfo* pList = LookUp(pszName, AF_INET);
    if (pList == nullptr)
        return -1;
    // The first address of the answer is the one used, as a browser would try it first.
    pAddr->sin_addr = reinterpret_cast<const sockaddr_in*>(pList->ai_addr)->sin_addr;
    freeaddrinfo(pList);
    return 0;
}

bool ResolveHostAddresses(const char* pszName, unsigned short nPort, std::vector<SocketAddress>& lstOut)
{
    lstOut.clear();
    std::vector<SocketAddress> lstV6;
    std::vector<SocketAddress> lstV4;
    SocketAddress one;
    in_addr dotted;
    in6_addr address6;
    if (inet_pton(AF_INET, pszName, &dotted) == 1) {
        auto* pAddr = reinterpret_cast<sockaddr_in*>(&one.storage);
        *pAddr = MakeSocketAddress(dotted.s_addr, htons(nPort));
        one.nLength = sizeof *pAddr;
        lstOut.push_back(one);
        return true;
    }
    if (inet_pton(AF_INET6, pszName, &address6) == 1) {
        auto* pAddr = reinterpret_cast<sockaddr_in6*>(&one.storage);
        pAddr->sin6_family = AF_INET6;
        pAddr->sin6_port = htons(nPort);
        pAddr->sin6_addr = address6;
        one.nLength = sizeof *pAddr;
        lstOut.push_back(one);
        return true;
    }
    if (!IsHostName(pszName)) {
        LogWrite(LogLevel::Warn, "lookup of %s: not a host name or address", pszName);
        return false;
    }
    // Both families, whatever this host's addresses: a family it cannot reach fails its connect at
    // once, and one whose route drops packets costs one attempt's delay.
    addrinfo* pList = LookUp(pszName, AF_UNSPEC);
    if (pList == nullptr)
        return false;
    for (const addrinfo* p = pList; p != nullptr; p = p->ai_next) {
        if ((p->ai_family != AF_INET && p->ai_family != AF_INET6) || p->ai_addrlen > sizeof one.storage)
            continue;
        SocketAddress addr;
        std::memcpy(&addr.storage, p->ai_addr, p->ai_addrlen);
        addr.nLength = p->ai_addrlen;
        if (p->ai_family == AF_INET6) {
            // An IPv4-mapped answer would reach the IPv4 address inside under another family's name.
            const auto* pAddr6 = reinterpret_cast<sockaddr_in6*>(&addr.storage);
            if (IN6_IS_ADDR_V4MAPPED(&pAddr6->sin6_addr))
                continue;
            reinterpret_cast<sockaddr_in6*>(&addr.storage)->sin6_port = htons(nPort);
            lstV6.push_back(addr);
        } else {
            reinterpret_cast<sockaddr_in*>(&addr.storage)->sin_port = htons(nPort);
            lstV4.push_back(addr);
        }
    }
    freeaddrinfo(pList);
    // The resolver's order within each family, the families taking turns, IPv6 first.
    for (size_t i = 0; i < std::max(lstV6.size(), lstV4.size()); ++i) {
        if (i < lstV6.size())
            lstOut.push_back(lstV6[i]);
        if (i < lstV4.size())
            lstOut.push_back(lstV4[i]);
    }
    return !lstOut.empty();
}
