#pragma once

#include <string>
#include <string_view>

#include "core/http/Validators.h"

// A checked request, as the heads below are built from it; every part views the client thread's bytes.
struct RequestToForward
{
    std::string_view strHead;    // the browser's head as received: its request line, LF and header block
    std::string_view strMethod;  // the request line's method
    std::string_view strVersion; // the request line's version as sent, its CR included
    std::string_view strTarget;  // the path and query towards a server, the URL as sent towards an upstream proxy
    bool bUpstream = false;      // the head goes to an upstream proxy, the one that Proxy-Authorization is for
    std::string_view strHost;    // the Host field's value for the URL's server (HostFieldValue); empty: the
                                 // browser's Host fields go as they came
    bool bHostSent = false;      // the browser's head has a Host field
};

// What the Host field says for a server at a URL: its name as the URL gives it (an IPv6 address in its
// brackets), and ":port" after it unless the port is HTTP's own, 80.
std::string HostFieldValue(std::string_view strServer, unsigned short nPort);

// The head a request goes on with in the default mode, as close to the browser's bytes as a proxy can be:
//   request line  towards an upstream proxy the browser's own, byte for byte; towards a server
//                 "strMethod strTarget strVersion\n" (the version keeps the browser's CR, if any);
//   fields        through AppendForwardedHeaders, so without the hop-by-hop ones and with Connection: close;
//                 without Proxy-Authorization towards a server; the Host field with strHost as its value.
std::string BuildDefaultModeHead(const RequestToForward& request);

// The head a current browser's request goes on with. The proxy sends one request per connection and
// reads the answer to the server's close, so whatever the browser said about the connection stays here:
//   request line  strMethod, strTarget, HTTP/1.0;
//   added         "Host: strHost" when an HTTP/1.1 request has no Host field, which HTTP/1.1 requires;
//                 "Accept-Encoding: identity" when bIdentity (a rule is in force and must see the page);
//   fields        as the browser sent them through AppendForwardedHeaders, so without the hop-by-hop ones
//                 and with Connection: close, and also without Expect, Upgrade, TE, Trailer and
//                 Transfer-Encoding, without the browser's Accept-Encoding when bIdentity, and without
//                 Proxy-Authorization towards a server; the Host field with strHost as its value;
//   conditionals  as conditionals plans them (PlanConditionals): Unwrap puts "If-None-Match: <the origin's
//                 tags>" after the added fields in place of the browser's If-None-Match and
//                 If-Modified-Since; Unconditional drops If-None-Match, If-Modified-Since and If-Range, and
//                 Range with If-Range.
std::string BuildCurrentBrowserHead(const RequestToForward& request, bool bIdentity,
                                    const ConditionalPlan& conditionals = ConditionalPlan());

// The head of a WebSocket handshake inside an intercepted https connection: as BuildCurrentBrowserHead
// without bIdentity, but in HTTP/1.1 and asking for the upgrade ("Connection: Upgrade" and "Upgrade:
// upgrade" in place of Connection: close), since the connection is to become the socket itself.
std::string BuildUpgradeHead(const RequestToForward& request, std::string_view upgrade);

// The heads of a kept-alive intercepted connection, where both sides speak HTTP/1.1 and the
// connections live on between requests.
// A request: "strMethod strTarget HTTP/1.1", the fields as BuildCurrentBrowserHead forwards them, and
// no Connection field (persistence is HTTP/1.1's default).
std::string BuildKeptAliveHead(const RequestToForward& request, bool bIdentity,
                               const ConditionalPlan& conditionals = ConditionalPlan());
// Their responses are written by WriteResponseHead (core/http/ResponseHeadWrite.h) with the disposition
// the framing allows.
