#pragma once

// The status codes of the error pages, for the browsers that get a status line with them.
constexpr int HTTP_BAD_REQUEST = 400;
constexpr int HTTP_FORBIDDEN = 403;
constexpr int HTTP_LENGTH_REQUIRED = 411;
constexpr int HTTP_NOT_IMPLEMENTED = 501;
constexpr int HTTP_BAD_GATEWAY = 502;
constexpr int HTTP_SERVICE_UNAVAILABLE = 503;
constexpr int HTTP_VERSION_NOT_SUPPORTED = 505;
