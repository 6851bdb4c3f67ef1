// glimmerwhisk_tunnel: a bench-only CONNECT forwarder around the core's tunnel pump, for run_compare.sh.
// The proxy's request intake does not take CONNECT yet, so this stands in for it with the least that
// lets a client tunnel: it reads one CONNECT head, connects to its target (a dotted IPv4 address, any
// port), answers 200 and runs RunTunnel with whatever followed the head. No banished hosts, no port
// rule, no log: what it measures is the pump. One thread per connection, as the proxy has.
//
//   glimmerwhisk_tunnel --port N [--max-seconds S]
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>

#include "core/Socket.h"
#include "core/Tunnel.h"

namespace {

constexpr int MAX_HEAD_BYTES = 8192;
constexpr int LISTEN_BACKLOG = 128;
constexpr std::string_view ESTABLISHED = "HTTP/1.1 200 Connection established\r\n\r\n";
constexpr std::string_view REFUSED = "HTTP/1.1 400 Bad Request\r\n\r\n";

// Reads up to the end of the CONNECT head; the bytes after it stay in strHead past nHeadLen.
bool ReadHead(SOCKET s, std::string& strHead, size_t& nHeadLen)
{
    char buf[MAX_HEAD_BYTES];
    while (strHead.size() < MAX_HEAD_BYTES) {
        int nGot = RecvSome(s, buf, sizeof buf);
        if (nGot <= 0)
            return false;
        strHead.append(buf, static_cast<size_t>(nGot));
        size_t nEnd = strHead.find("\r\n\r\n");
        if (nEnd != std::string::npos) {
            nHeadLen = nEnd + 4;
            return true;
        }
    }
    return false;
}

// "CONNECT a.b.c.d:port HTTP/1.x" to an address; false for anything else.
bool TargetOf(std::string_view strHead, sockaddr_in& addr)
{
    constexpr std::string_view METHOD = "CONNECT ";
    if (strHead.substr(0, METHOD.size()) != METHOD)
        return false;
    strHead.remove_prefix(METHOD.size());
    size_t nBlank = strHead.find(' ');
    if (nBlank == std::string_view::npos)
        return false;
    std::string strHost;
    unsigned short nPort = 0;
    in_addr ip;
    if (!ParseConnectTarget(strHead.substr(0, nBlank), strHost, nPort) || inet_pton(AF_INET, strHost.c_str(), &ip) != 1)
        return false;
    addr = MakeSocketAddress(ip.s_addr, htons(nPort));
    return true;
}

void Serve(SOCKET sBrowser)
{
    std::string strHead;
    size_t nHeadLen = 0;
    sockaddr_in addr;
    SOCKET sServer = INVALID_SOCKET;
    if (ReadHead(sBrowser, strHead, nHeadLen) && TargetOf(strHead, addr)) {
        if (ConnectSocket(addr, sServer) == 0 &&
            SendAll(sBrowser, ESTABLISHED.data(), static_cast<int>(ESTABLISHED.size())) == 0) {
            RunTunnel(sBrowser, sServer, strHead.data() + nHeadLen, static_cast<int>(strHead.size() - nHeadLen));
        }
    } else {
        SendAll(sBrowser, REFUSED.data(), static_cast<int>(REFUSED.size()));
    }
    if (sServer != INVALID_SOCKET)
        closesocket(sServer);
    closesocket(sBrowser);
}

[[noreturn]] void Usage()
{
    std::fprintf(stderr, "usage: glimmerwhisk_tunnel --port N [--max-seconds S]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    long nPort = 0;
    long nMaxSeconds = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--port") == 0)
            nPort = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--max-seconds") == 0)
            nMaxSeconds = std::atol(argv[i + 1]);
        else
            Usage();
    }
    if (argc % 2 == 0 || nPort <= 0 || nPort > 65535)
        Usage();
    std::signal(SIGPIPE, SIG_IGN);

    SOCKET sListen = ::socket(AF_INET, SOCK_STREAM, 0);
    int nOn = 1;
    ::setsockopt(sListen, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof nOn);
    sockaddr_in addr = MakeSocketAddress(htonl(INADDR_LOOPBACK), htons(static_cast<unsigned short>(nPort)));
    if (::bind(sListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(sListen, LISTEN_BACKLOG) != 0) {
        std::fprintf(stderr, "glimmerwhisk_tunnel: cannot listen on 127.0.0.1:%ld\n", nPort);
        return 1;
    }
    if (nMaxSeconds > 0) {
        std::thread([nMaxSeconds] {
            std::this_thread::sleep_for(std::chrono::seconds(nMaxSeconds));
            std::_Exit(0);
        }).detach();
    }
    std::printf("glimmerwhisk_tunnel: serving on 127.0.0.1:%ld\n", nPort);
    std::fflush(stdout);
    for (;;) {
        SOCKET s = ::accept(sListen, nullptr, nullptr);
        if (s != INVALID_SOCKET)
            std::thread(Serve, s).detach();
    }
}
