#include "tests/support/FreePort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Binds s to 127.0.0.1 at a port the kernel chooses; returns that port, or 0.
unsigned short BindAnyLoopbackPort(int s)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // In-out length for getsockname, which writes the real bound address back into addr.
    socklen_t nLen = sizeof addr;
    // addr's port is still 0 from the value-initialisation, so bind takes any free port and
    // getsockname reads back which one.
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &nLen) == 0)
        return ntohs(addr.sin_port);
    return 0;
}

} // namespace

unsigned short FindFreePort()
{
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unsigned short nPort = BindAnyLoopbackPort(s);
    ::close(s);
    return nPort;
}

CHeldPort::CHeldPort(Use use) : m_s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    if (use == Use::ForListen) {
        // Only takes effect because it is set before the bind below.
        int nOn = 1;
        ::setsockopt(m_s, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof nOn);
    }
    m_nPort = BindAnyLoopbackPort(m_s);
}

CHeldPort::~CHeldPort()
{
    if (m_s >= 0)
        ::close(m_s);
}
