#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/Types.h"
#include "core/http/StatusCodes.h"
#include "core/net/HostName.h"
#include "core/settings/ProxyContext.h"
#include "core/settings/TagRule.h"

// Why a request is not served, as data: the error page the browser gets, the status it goes with
// where the mode gives pages a status line, and the reason the log gives ("refused: ...").
struct Refusal
{
    int nPageId;
    int nStatus;
    std::string strReason;
};

// What the checks found out about a request that passed them.
struct CheckedRequest
{
    std::string strMethod; // the request line's parts, copied out of the receive buffer
    std::string strUrl;
    std::string strVersion;             // as SplitRequestLine cut it, a line end's CR included
    CHostName server;                   // the URL's host, without user information and port
    std::string strObject;              // canonical path and query, beginning with "/"
    unsigned short nPort = 0;           // port from the URL, 80 by default
    bool bHtml = false;                 // the object marks the response as HTML
    bool bHasLength = false;            // the head gives a Content-Length
    unsigned long long nBodyLength = 0; // that length
    bool bBrowserClosed = false;        // the browser closed its side before its head was complete
    bool bTunnel = false;               // a CONNECT of a current browser: strObject empty, no body
    bool bHostField = false;            // the head has a Host field
    std::string strUpgrade;             // intercepted: the Upgrade field of a WebSocket handshake
    bool bKeepAlive = false;            // intercepted: HTTP/1.1 without "Connection: close"; the connection lives on
};

// What the checks read besides the request: the mode, the banished hosts, and for a request inside an
// intercepted connection the CONNECT that opened it, whose host the request must name.
struct RequestCheckContext
{
    const CModePolicy& mode;
    const CStringList& banished;
    const CheckedRequest* pConnect = nullptr;
};

// FALSE when the server's host begins with one of the banished hosts (letter case ignored); an entry that
// is an IPv6 address is compared in the form the server's literal has, in the browsers' modes.
BOOL IsHostAllowed(const CHostName& server, const CStringList& banished);

// A banished entry is compared with the start of server names, which never hold a scheme, a path, a
// query, user info or a port, so an entry with any of them can never match anything. For such an entry,
// the host it names (empty when it names none), to offer instead; nullopt for one that can match.
std::optional<std::string> HostOfUnmatchableEntry(std::string_view entry);

// The request line's checks, in their order: method, URL (a CONNECT's host:port, or inside an
// intercepted connection a target naming its host), scheme, version, banished host, tunnel port. They
// run as soon as the line is whole, before the rest of the head is waited for. Pure: no I/O, no log.
std::variant<CheckedRequest, Refusal> CheckRequestLine(std::string_view requestLine, const RequestCheckContext& check);

// The header block's checks, for a request whose line passed: a malformed head (browsers' modes), the
// Content-Length, both a length and Transfer-Encoding, the Host field inside an intercepted connection,
// a body without a length. Completes request; bBrowserClosed: the browser ended its side before the
// head was whole.
std::variant<CheckedRequest, Refusal> CheckRequestHead(CheckedRequest request, std::string_view requestLine,
                                                       std::string_view headerRest, bool bBrowserClosed,
                                                       const RequestCheckContext& check);
