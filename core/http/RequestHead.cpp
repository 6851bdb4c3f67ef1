// Request-head parsing, apart from receiving, so that it can be tested on bytes cut at any place.
//
// The head ends at an empty line whether its line end is CRLF or a bare LF, as HTTP servers accept
// both. The search for it is resumable: an LF with fewer than two bytes after it may still start the
// empty line, so the next search looks at that LF again; everything before it is never looked at
// again, so a head that arrives a few bytes at a time costs no more than one that arrives whole.
//
// The proxy reads few header fields for itself (Content-Length, and whether Transfer-Encoding and Host
// are there), all in one walk; the hop-by-hop fields are read only to leave them out of what is
// forwarded. Two different lengths are refused, not resolved: the proxy and the server would otherwise
// disagree on where the body ends. Lines are walked by CHeadFields (core/http/HeadFields.h).
//
// The same walk notes the first line that is no well-formed field (HeadFault). The proxy reads
// "Transfer-Encoding : chunked" as no field at all, a server may read it as one: the request would
// then end where the server says and not where the proxy does, and the rest would be a second request
// that no check saw. A folded line, a CR that ends no line and a NUL are read three ways by servers
// for the same reason. Browsers write none of these (Chromium and Firefox refuse to send a field name
// that is no token, or a value with CR, LF or NUL), so the client thread refuses them in their modes.
// A line end of LF alone is no fault: it is read as a line end everywhere.
#include "core/http/RequestHead.h"

#include <utility>

#include <algorithm>
#include <charconv>
#include <vector>

#include "core/base/AsciiText.h"
#include "core/http/HeadFields.h"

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

void AddContentLength(BodyLength& length, std::string_view rawValue)
{
    if (length.kind == BodyLength::Kind::Invalid)
        return;
    std::string_view value = TrimHeaderValue(rawValue);
    unsigned long long nValue = 0;
    auto [pEnd, err] = std::from_chars(value.data(), value.data() + value.size(), nValue);
    bool bNumber = !value.empty() && err == std::errc() && pEnd == value.data() + value.size();
    if (!bNumber || (length.kind == BodyLength::Kind::Given && nValue != length.nLength))
        length = {BodyLength::Kind::Invalid, 0};
    else
        length = {BodyLength::Kind::Given, nValue};
}

const char* HeadFaultText(HeadFault fault)
{
    switch (fault) {
    case HeadFault::None:
        return "none";
    case HeadFault::Nul:
        return "a NUL byte";
    case HeadFault::BareCr:
        return "a CR without LF";
    case HeadFault::Folded:
        return "a folded line";
    case HeadFault::NoColon:
        return "a line without a colon";
    case HeadFault::SpaceBeforeColon:
        return "a blank before a colon";
    case HeadFault::BadName:
        return "a field name that is no token";
    }
    return "?";
}

namespace {

// NUL and CR are looked for in the text of a line, its line end left out.
HeadFault FindStrayByte(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos)
        return HeadFault::Nul;
    if (text.find('\r') != std::string_view::npos)
        return HeadFault::BareCr;
    return HeadFault::None;
}

HeadFault FindLineFault(const HeadField& field)
{
    const std::string_view text = field.line.substr(0, field.line.size() - field.lineEnd.size());
    if (HeadFault fault = FindStrayByte(text); fault != HeadFault::None)
        return fault;
    if (field.bContinuation)
        return HeadFault::Folded;
    // The walker hands out the whole text as the value of a line without a colon.
    if (field.value.size() == text.size())
        return HeadFault::NoColon;
    if (!field.name.empty() && (field.name.back() == ' ' || field.name.back() == '\t'))
        return HeadFault::SpaceBeforeColon;
    if (field.name.empty() || !std::all_of(field.name.begin(), field.name.end(), IsTokenChar))
        return HeadFault::BadName;
    return HeadFault::None;
}

} // namespace

HeadFault FindRequestLineFault(std::string_view line)
{
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return FindStrayByte(line);
}

RequestHeadSummary SummarizeRequestHead(std::string_view headerBlock)
{
    RequestHeadSummary summary;
    CHeadFields fields(headerBlock);
    for (HeadField field; fields.Next(field);) {
        if (summary.fault == HeadFault::None)
            summary.fault = FindLineFault(field);
        // A folded Content-Length line was never read as part of the length: a length is one token.
        if (field.bContinuation)
            continue;
        if (EqualsNoCase(field.name, "content-length"))
            AddContentLength(summary.length, field.value);
        else if (EqualsNoCase(field.name, "transfer-encoding"))
            summary.bTransferEncoding = true;
        else if (EqualsNoCase(field.name, "host"))
            (std::exchange(summary.bHost, true) ? summary.lstMoreHosts.emplace_back() : summary.host) =
                TrimHeaderValue(field.value);
        else if (EqualsNoCase(field.name, "connection"))
            ForEachListItem(TrimHeaderValue(field.value), [&](std::string_view item) {
                summary.bConnectionClose = summary.bConnectionClose || EqualsNoCase(item, "close");
            });
        else if (EqualsNoCase(field.name, "upgrade"))
            ForEachListItem(TrimHeaderValue(field.value), [&](std::string_view item) {
                if (EqualsNoCase(item, "websocket"))
                    summary.upgrade = item;
            });
    }
    return summary;
}

BodyLength ParseContentLength(std::string_view headerBlock)
{
    return SummarizeRequestHead(headerBlock).length;
}

namespace {

constexpr std::string_view HOP_BY_HOP_NAMES[] = {"connection", "keep-alive", "proxy-connection"};

bool LessNoCase(std::string_view a, std::string_view b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return ToLowerAscii(x) < ToLowerAscii(y); });
}

// Adds the comma-separated names in a Connection value to lstNames.
void AddConnectionNames(std::string_view value, std::vector<std::string_view>& lstNames)
{
    ForEachListItem(value, [&](std::string_view name) { lstNames.push_back(name); });
}

// The Host field as the browser wrote it, up to the blanks after its colon, with another value.
void AppendHostField(std::string& strOut, const HeadField& field, std::string_view strHost)
{
    size_t nValueAt = field.line.size() - field.lineEnd.size() - field.value.size();
    size_t nBlanks = std::min(field.value.find_first_not_of(" \t"), field.value.size());
    strOut.append(field.line.substr(0, nValueAt + nBlanks)).append(strHost).append(field.lineEnd);
}

} // namespace

// Above this many names to drop, they are sorted and searched.
constexpr size_t MAX_NAMES_COMPARED_IN_TURN = 24;

namespace {

// The disposition's lines, one after another with CRLF; the last takes strLineEnd, the empty line's own.
void AppendDisposition(std::string& strOut, const HeadDisposition& disposition, std::string_view strLineEnd)
{
    std::string_view separator;
    auto line = [&](std::string_view text, std::string_view more = {}) {
        strOut.append(separator).append(text).append(more);
        separator = "\r\n";
    };
    if (disposition.bChunked)
        line("Transfer-Encoding: chunked");
    switch (disposition.connection) {
    case HeadDisposition::Connection::Close:
        line("Connection: close");
        break;
    case HeadDisposition::Connection::KeepAlive:
        break;
    case HeadDisposition::Connection::Upgrade:
        line("Connection: Upgrade");
        line("Upgrade: ", disposition.upgrade);
        break;
    }
    if (!separator.empty())
        strOut.append(strLineEnd);
}

} // namespace

void AppendForwardedHeaders(std::string& strOut, std::string_view headerBlock,
                            std::span<const std::string_view> lstAlsoDrop, std::string_view strHost,
                            HeadDisposition disposition)
{
    // Every name to drop. A block whose Connection fields name many (thousands, from a hostile
    // browser) has them sorted, so that each line costs a search rather than a walk over all names;
    // the usual dozen are compared one by one, which costs a tenth of sorting them (callgrind, a small
    // request).
    std::vector<std::string_view> lstDrop(std::begin(HOP_BY_HOP_NAMES), std::end(HOP_BY_HOP_NAMES));
    lstDrop.insert(lstDrop.end(), lstAlsoDrop.begin(), lstAlsoDrop.end());
    CHeadFields named(headerBlock);
    for (HeadField field; named.Next(field);) {
        if (EqualsNoCase(field.name, "connection"))
            AddConnectionNames(field.value, lstDrop);
    }
    const bool bSorted = lstDrop.size() > MAX_NAMES_COMPARED_IN_TURN;
    if (bSorted)
        std::sort(lstDrop.begin(), lstDrop.end(), LessNoCase);
    auto isDropped = [&](std::string_view name) {
        if (bSorted)
            return std::binary_search(lstDrop.begin(), lstDrop.end(), name, LessNoCase);
        return std::any_of(lstDrop.begin(), lstDrop.end(),
                           [name](std::string_view dropped) { return EqualsNoCase(dropped, name); });
    };

    // Kept lines lie one after another in the block: they go out as runs, one append per run rather
    // than per line, which was a third of the forwarded head's cost on a small request.
    CHeadFields fields(headerBlock);
    bool bHostWritten = false;
    const char* pRun = headerBlock.data();
    size_t nRun = 0;
    auto flushRun = [&] {
        strOut.append(pRun, nRun);
        nRun = 0;
    };
    for (HeadField field; fields.Next(field);) {
        const bool bHost = !strHost.empty() && EqualsNoCase(field.name, "host");
        const bool bDrop =
            bHost || (!field.name.empty() && !EqualsNoCase(field.name, "content-length") && isDropped(field.name));
        if (!bDrop) {
            if (nRun == 0)
                pRun = field.line.data();
            nRun += field.line.size();
            continue;
        }
        flushRun();
        if (bHost && !field.bContinuation && !bHostWritten)
            AppendHostField(strOut, field, strHost);
        bHostWritten = bHostWritten || bHost;
    }
    flushRun();
    std::string_view emptyLine = fields.EmptyLine();
    if (!emptyLine.empty()) {
        AppendDisposition(strOut, disposition, emptyLine);
        strOut.append(emptyLine);
    }
    strOut.append(fields.Rest().substr(emptyLine.size()));
}
