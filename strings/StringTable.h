#pragma once

#include <string>
#include <string_view>

// The program's string table: the error pages sent to browsers and the texts of the user interface.
// Plain data, so that the proxy core can send the pages without knowing the user interface.
// Returns an empty view for an id that the table does not hold.
std::string_view LoadStringResource(int nId);

// The error page nPageId as a whole HTTP/1.0 response with the status nStatus (400, 403, 411, 502, 503
// or 505), for browsers that reject an answer without a status line: the status line, Content-Type,
// Content-Length and Connection: close, an empty line, then the page's bytes unchanged.
std::string BuildErrorResponse(int nPageId, int nStatus);

// The 502 answer, inside the browser's TLS session, for an https origin that was refused before any
// request went to it: the page names the host and the reason (both as given, which the caller keeps to
// host characters and fixed texts) and how to let such a host pass untouched. Cache-Control: no-store,
// so that the refusal is never kept as the site's page.
std::string BuildOriginRefusedResponse(std::string_view host, std::string_view reason);
