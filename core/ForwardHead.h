#pragma once

#include <string>
#include <string_view>

// The head a current browser's request goes on with. The proxy sends one request per connection and
// reads the answer to the server's close, so whatever the browser said about the connection stays here:
//   request line  strMethod, strTarget (the path, or the absolute URL for an upstream proxy), HTTP/1.0;
//   fields        as the browser sent them (strHeaderRest: the bytes after its request line's LF up to
//                 the head's end), without the hop-by-hop ones (Connection, Proxy-Connection,
//                 Keep-Alive, TE, Trailer, Transfer-Encoding, Upgrade) and Expect, and without
//                 Accept-Encoding when bIdentity;
//   added         "Accept-Encoding: identity" when bIdentity (a rule is in force and must see the page),
//                 then "Connection: close" and the empty line, each ended by CRLF.
// A head that the browser cut short gets its last line ended and the empty line all the same.
std::string BuildCurrentBrowserHead(std::string_view strMethod, std::string_view strTarget,
                                    std::string_view strHeaderRest, bool bIdentity);

// The head of a response as current browsers receive it: the status line and fields as they came,
// without the hop-by-hop ones (Connection, Proxy-Connection, Keep-Alive), and without Content-Encoding
// and Content-Length when bDecoded (the relay decodes the body, whose end is then the connection's);
// "Connection: close" is added before the empty line, so that a browser never waits for a second
// answer on the connection. Transfer-Encoding stays: such a body passes as it came.
std::string RewriteResponseHead(std::string_view strHead, bool bDecoded);
