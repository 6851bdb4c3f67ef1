#pragma once

#include <string>
#include <string_view>

// The head a current browser's request goes on with. The proxy sends one request per connection and
// reads the answer to the server's close, so whatever the browser said about the connection stays here:
//   request line  strMethod, strTarget (the path, or the absolute URL for an upstream proxy), HTTP/1.0;
//   added         "Accept-Encoding: identity" when bIdentity (a rule is in force and must see the page);
//   fields        as the browser sent them (strHeaderRest: the bytes after its request line's LF up to
//                 the head's end) through AppendForwardedHeaders, so without the hop-by-hop ones and
//                 with Connection: close, and also without Expect, Upgrade, TE, Trailer and
//                 Transfer-Encoding, and without the browser's Accept-Encoding when bIdentity.
std::string BuildCurrentBrowserHead(std::string_view strMethod, std::string_view strTarget,
                                    std::string_view strHeaderRest, bool bIdentity);

// The head of a response as current browsers receive it: the status line as it came and the fields
// through AppendForwardedHeaders (hop-by-hop ones dropped, "Connection: close" added, so that a browser
// never waits for a second answer on the connection), and without Content-Encoding and Content-Length
// when bDecoded (the relay decodes the body, whose end is then the connection's). Transfer-Encoding
// stays: such a body passes as it came.
std::string RewriteResponseHead(std::string_view strHead, bool bDecoded);
