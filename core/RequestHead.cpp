// Request-head parsing, apart from receiving, so that it can be tested on bytes cut at any place.
//
// The head ends at an empty line whether its line end is CRLF or a bare LF, as HTTP servers accept
// both. The search for it is resumable: an LF with fewer than two bytes after it may still start the
// empty line, so the next search looks at that LF again; everything before it is never looked at
// again, so a head that arrives a few bytes at a time costs no more than one that arrives whole.
//
// Content-Length is the only header field the proxy reads for itself; the hop-by-hop fields are read
// only to leave them out of what is forwarded. Two different lengths are refused, not
// resolved: the proxy and the server would otherwise disagree on where the body ends.
#include "core/RequestHead.h"

#include <algorithm>
#include <charconv>
#include <vector>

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

namespace {

constexpr std::string_view HOP_BY_HOP_NAMES[] = {"connection", "keep-alive", "proxy-connection"};

bool LessNoCase(std::string_view a, std::string_view b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return ToLowerAscii(x) < ToLowerAscii(y); });
}

bool IsContinuation(std::string_view line)
{
    return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

// The lines of a header block, each with its LF (the last one may have none).
template <class Visit>
void ForEachLine(std::string_view block, Visit visit)
{
    while (!block.empty()) {
        size_t nEol = block.find('\n');
        size_t nLength = nEol == std::string_view::npos ? block.size() : nEol + 1;
        visit(block.substr(0, nLength));
        block.remove_prefix(nLength);
    }
}

// The field name of a line that starts a field, empty for a line without a colon.
std::string_view FieldName(std::string_view line)
{
    size_t nColon = line.find(':');
    return nColon == std::string_view::npos ? std::string_view() : line.substr(0, nColon);
}

// Adds the comma-separated names in a Connection value to lstNames.
void AddConnectionNames(std::string_view value, std::vector<std::string_view>& lstNames)
{
    while (!value.empty()) {
        size_t nComma = value.find(',');
        std::string_view name = TrimHeaderValue(value.substr(0, nComma));
        if (!name.empty())
            lstNames.push_back(name);
        value.remove_prefix(nComma == std::string_view::npos ? value.size() : nComma + 1);
    }
}

} // namespace

void AppendForwardedHeaders(std::string& strOut, std::string_view headerBlock,
                            std::span<const std::string_view> lstAlsoDrop)
{
    // Every name to drop, sorted, so that a block with thousands of names and lines costs a search
    // per line rather than a walk over all names.
    std::vector<std::string_view> lstDrop(std::begin(HOP_BY_HOP_NAMES), std::end(HOP_BY_HOP_NAMES));
    lstDrop.insert(lstDrop.end(), lstAlsoDrop.begin(), lstAlsoDrop.end());
    bool bInConnection = false;
    ForEachLine(headerBlock, [&](std::string_view line) {
        if (!IsContinuation(line))
            bInConnection = EqualsNoCase(FieldName(line), "connection");
        if (bInConnection) {
            std::string_view value = IsContinuation(line) ? line : line.substr(line.find(':') + 1);
            if (!value.empty() && value.back() == '\n')
                value.remove_suffix(1);
            AddConnectionNames(value, lstDrop);
        }
    });
    std::sort(lstDrop.begin(), lstDrop.end(), LessNoCase);

    bool bDropping = false;
    bool bEnded = false;
    ForEachLine(headerBlock, [&](std::string_view line) {
        if (!bEnded && (line == "\n" || line == "\r\n")) {
            strOut.append("Connection: close").append(line).append(line);
            bEnded = true;
            return;
        }
        if (!bEnded && !IsContinuation(line)) {
            std::string_view name = FieldName(line);
            bDropping = !name.empty() && !EqualsNoCase(name, "content-length") &&
                        std::binary_search(lstDrop.begin(), lstDrop.end(), name, LessNoCase);
        }
        if (bEnded || !bDropping)
            strOut.append(line);
    });
}
