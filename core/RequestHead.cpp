// Request-head parsing, apart from receiving, so that it can be tested on bytes cut at any place.
//
// The head ends at an empty line whether its line end is CRLF or a bare LF, as HTTP servers accept
// both. The search for it is resumable: an LF with fewer than two bytes after it may still start the
// empty line, so the next search looks at that LF again; everything before it is never looked at
// again, so a head that arrives a few bytes at a time costs no more than one that arrives whole.
//
// Content-Length is the only header field the proxy reads. Two different lengths are refused, not
// resolved: the proxy and the server would otherwise disagree on where the body ends.
#include "core/RequestHead.h"

#include <charconv>

#include "core/AsciiText.h"

RequestLineView SplitRequestLine(std::string_view line)
{
    RequestLineView parts;
    size_t nStart = line.find_first_not_of(' ');
    if (nStart == std::string_view::npos)
        return parts;
    line.remove_prefix(nStart);
    size_t nEnd = line.find(' ');
    parts.method = line.substr(0, nEnd);
    if (nEnd == std::string_view::npos)
        return parts;
    std::string_view rest = line.substr(nEnd + 1);
    size_t nLastBlank = rest.rfind(' ');
    if (nLastBlank == std::string_view::npos) {
        parts.url = rest;
    } else {
        parts.url = rest.substr(0, nLastBlank);
        parts.version = rest.substr(nLastBlank + 1);
    }
    return parts;
}

std::optional<size_t> FindHeadEnd(std::string_view bytes, size_t& nScanFrom)
{
    for (size_t i = bytes.find('\n', nScanFrom); i != std::string_view::npos; i = bytes.find('\n', i + 1)) {
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
            return i + 2;
        if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n')
            return i + 3;
        if (i + 2 >= bytes.size()) {
            nScanFrom = i;
            return std::nullopt;
        }
    }
    nScanFrom = bytes.size();
    return std::nullopt;
}

BodyLength ParseContentLength(std::string_view headerBlock)
{
    BodyLength result;
    std::string_view rest = headerBlock;
    while (!rest.empty()) {
        size_t nEol = rest.find('\n');
        std::string_view line = rest.substr(0, nEol);
        rest.remove_prefix(nEol == std::string_view::npos ? rest.size() : nEol + 1);

        size_t nColon = line.find(':');
        if (nColon == std::string_view::npos || !EqualsNoCase(line.substr(0, nColon), "content-length"))
            continue;
        std::string_view value = TrimHeaderValue(line.substr(nColon + 1));
        unsigned long long nValue = 0;
        auto [pEnd, err] = std::from_chars(value.data(), value.data() + value.size(), nValue);
        bool bNumber = !value.empty() && err == std::errc() && pEnd == value.data() + value.size();
        if (!bNumber || (result.kind == BodyLength::Kind::Given && nValue != result.nLength))
            return {BodyLength::Kind::Invalid, 0};
        result = {BodyLength::Kind::Given, nValue};
    }
    return result;
}
