#pragma once

#include <string>
#include <string_view>

#include "core/net/ByteStream.h"
#include "core/net/HostName.h"
#include "core/net/TunnelLimits.h"

constexpr unsigned short HTTPS_DEFAULT_PORT = 443;
// The most one receive of a tunnel direction takes, spliced into its pipe or, where the kernel will not
// splice, copied into a buffer of this size allocated when its first byte comes.
constexpr int TUNNEL_BUFFER_BYTES = 64 * 1024;

// What RunTunnel returns.
constexpr int TUNNEL_ENDED_IN_ORDER = 0; // both directions ended by their senders
constexpr int TUNNEL_FAILED = -1;        // a reset or a failed call
constexpr int TUNNEL_IDLE = 1;           // no byte moved for the idle limit, neither side had ended
constexpr int TUNNEL_LINGERED = 2;       // one side had ended, and no byte moved for the linger limit

// Splits the authority of a CONNECT request line ("host:port" or "[IPv6 address]:port") into host and
// port. The host is read as a browser's (CHostName, HostSyntax::Request): percent-decoded, written as a
// dotted quad when the resolver reads it as an IPv4 address ("0x7f000003", "127.0.0.0x3", "127.1"), an
// IPv6 literal in RFC 5952 form; that form is the one the banish check, the lookup and the certificate see.
// Accepted: a host that is then 1 to MAX_HOST_NAME_CHARS name bytes or an IPv6 literal, a single ':',
// and a port of 1 to 5 decimal digits with a value from 1 to 65535.
// Refused (FALSE, outputs unspecified): a missing or empty port, a port with a sign or any other
// character, port 0 or above 65535, an empty host, user information ('@'), an IPv6 address without
// brackets or whose literal HostSyntax::Request refuses (a zone, an IPv4-mapped address, bytes after the
// bracket but the port, an unterminated bracket), any second ':', and every other byte in the decoded
// host (blanks, '/', '%', controls, bytes from 0x80 up).
BOOL ParseConnectTarget(std::string_view strAuthority, CHostName& host, unsigned short& nPort);

// The log line of a tunnel: "https://host", with ":port" only when the port is not 443.
std::string TunnelLogText(std::string_view strHost, unsigned short nPort);

// Passes bytes both ways between the browser and the server until both directions have ended. The
// nInitialLen bytes at pInitial (what the browser sent after its CONNECT head, e.g. a TLS ClientHello
// that came with it; may be 0) go to the server before anything else the browser sends.
//
// A direction ends when its sender ends its sending: the end is passed on with a shutdown of the
// sending side towards the other, and the other direction keeps flowing. When either side resets or a
// send or receive fails, both sockets are shut down both ways, so that the other peer sees the end at
// once. The same happens when no byte has moved either way for limits.idle, or, once either side has
// ended its sending, for limits.linger.
//
// Returns TUNNEL_ENDED_IN_ORDER, TUNNEL_FAILED, TUNNEL_IDLE or TUNNEL_LINGERED. The caller owns both
// sockets before and after: they are never closed here. They may be blocking; the pump never waits
// on a send or receive, only in poll. Runs on the calling thread.
int RunTunnel(SOCKET sBrowser, SOCKET sServer, const char* pInitial, int nInitialLen,
              const TunnelLimits& limits = TunnelLimits());
// The same between two streams, which must both pass their bytes unchanged over a descriptor
// (RawDescriptor): the pump moves bytes nobody looks at, so it has no use for a stream's own calls.
// -1 at once, with nothing moved, for a stream that transforms its bytes.
int RunTunnel(const CByteStream& browser, const CByteStream& server, const char* pInitial, int nInitialLen,
              const TunnelLimits& limits = TunnelLimits());

// Pumps bytes both ways between two streams that transform them (TLS), after a protocol switch (a
// WebSocket's 101) inside an intercepted connection: one receive at a time, sent on whole before the
// next, so a slow receiver holds its sender back. Ends and limits as RunTunnel's; an end of one stream is
// passed on with ShutdownSending. Neither stream is closed here.
int RunStreamPump(CByteStream& browser, CByteStream& server, const TunnelLimits& limits = TunnelLimits());
