// A decoded body is longer than the encoded one and its end is the end of the connection, so both the
// coding and the length the server declared become false once the relay has decoded; the head the
// browser receives must declare neither.
//
// The functions walk the head with CHeadFields (core/http/HeadFields.h) up to its empty line. A line that
// starts with a blank or a tab continues the field before it (obsolete line folding), so it belongs to
// that field's value and goes wherever that field goes. The first line (a status line, or a request
// line for the forwarded requests of current browsers) is never a field, whatever it holds.
#include "core/http/ResponseHeadRewrite.h"

#include <algorithm>
#include <cstring>

#include "core/base/AsciiText.h"
#include "core/http/HeadFields.h"

namespace {

bool IsNamed(std::string_view name, std::initializer_list<std::string_view> lstNames)
{
    for (std::string_view candidate : lstNames) {
        if (!name.empty() && EqualsNoCase(name, candidate))
            return true;
    }
    return false;
}

} // namespace

ResponseHeadSummary SummarizeResponseHead(std::string_view head)
{
    ResponseHeadSummary summary;
    summary.nStatus = ReadStatusCode(head);
    int nCodings = 0;
    CHeadFields fields(AfterFirstLine(head));
    for (HeadField field; fields.Next(field);) {
        if (EqualsNoCase(field.name, "transfer-encoding"))
            summary.bTransferEncoding = true;
        // A folded line is no part of a length, which is one token. One number listed more than once
        // ("5, 5", which servers behind a proxy that repeats the field send) is that number, as browsers
        // read it; an answer with such a head must not become the 502 that lengths that disagree get.
        if (EqualsNoCase(field.name, "content-length") && !field.bContinuation) {
            bool bItems = false;
            ForEachListItem(field.value, [&](std::string_view item) {
                bItems = true;
                AddContentLength(summary.length, item);
            });
            if (!bItems)
                AddContentLength(summary.length, field.value);
        }
        if (!EqualsNoCase(field.name, "content-encoding"))
            continue;
        ForEachListItem(field.value, [&](std::string_view coding) {
            if (EqualsNoCase(coding, "identity"))
                return;
            ++nCodings;
            if (EqualsNoCase(coding, "gzip") || EqualsNoCase(coding, "x-gzip"))
                summary.coding = ContentCoding::Gzip;
            else if (EqualsNoCase(coding, "deflate"))
                summary.coding = ContentCoding::Deflate;
            else if (EqualsNoCase(coding, "br"))
                summary.coding = ContentCoding::Brotli;
            else if (EqualsNoCase(coding, "zstd"))
                summary.coding = ContentCoding::Zstd;
            else
                summary.coding = ContentCoding::Other;
        });
    }
    if (nCodings > 1)
        summary.coding = ContentCoding::Other;
    return summary;
}

TransferCoding ReadTransferCoding(std::string_view head)
{
    int nCodings = 0;
    bool bLastChunked = false;
    bool bSeen = false;
    CHeadFields fields(AfterFirstLine(head));
    for (HeadField field; fields.Next(field);) {
        if (!EqualsNoCase(field.name, "transfer-encoding"))
            continue;
        bSeen = true;
        ForEachListItem(field.value, [&](std::string_view coding) {
            ++nCodings;
            bLastChunked = EqualsNoCase(coding, "chunked");
        });
    }
    if (!bSeen)
        return TransferCoding::None;
    if (!bLastChunked)
        return TransferCoding::Other;
    return nCodings == 1 ? TransferCoding::Chunked : TransferCoding::ChunkedCoded;
}

bool AsksToClose(std::string_view head)
{
    if (StartsWithNoCase(head, "HTTP/1.0"))
        return true;
    bool bClose = false;
    CHeadFields fields(AfterFirstLine(head));
    for (HeadField field; fields.Next(field);) {
        if (EqualsNoCase(field.name, "connection"))
            ForEachListItem(field.value,
                            [&](std::string_view item) { bClose = bClose || EqualsNoCase(item, "close"); });
    }
    return bClose;
}

ContentCoding ReadContentCoding(std::string_view head)
{
    return SummarizeResponseHead(head).coding;
}

size_t CopyHeadWithoutFields(std::string_view head, std::initializer_list<std::string_view> lstNames, char* pOut)
{
    size_t nOut = 0;
    auto copy = [&](std::string_view bytes) {
        // An empty head may come with no buffer at all, which memmove may not be given.
        if (bytes.empty())
            return;
        std::memmove(pOut + nOut, bytes.data(), bytes.size());
        nOut += bytes.size();
    };
    std::string_view block = AfterFirstLine(head);
    copy(head.substr(0, head.size() - block.size()));
    CHeadFields fields(block);
    // Decided on a field's first line, before anything is moved: a continuation line's name views bytes
    // that the copy may already have overwritten.
    bool bDropping = false;
    for (HeadField field; fields.Next(field);) {
        if (!field.bContinuation)
            bDropping = IsNamed(field.name, lstNames);
        if (!bDropping)
            copy(field.line);
    }
    copy(fields.Rest());
    return nOut;
}

size_t CopyHeadWithoutBodyLength(std::string_view head, char* pOut)
{
    return CopyHeadWithoutFields(head, {"content-encoding", "content-length"}, pOut);
}

bool HasHeadField(std::string_view head, std::string_view name)
{
    CHeadFields fields(AfterFirstLine(head));
    for (HeadField field; fields.Next(field);) {
        if (IsNamed(field.name, {name}))
            return true;
    }
    return false;
}

int ReadStatusCode(std::string_view head)
{
    constexpr std::string_view STATUS_PREFIX = "HTTP/";
    constexpr size_t CODE_DIGITS = 3;
    if (!head.starts_with(STATUS_PREFIX))
        return 0;
    const size_t nBlank = head.find_first_of(" \r\n", STATUS_PREFIX.size());
    if (nBlank == std::string_view::npos || head[nBlank] != ' ')
        return 0;
    const size_t nCode = head.find_first_not_of(' ', nBlank);
    if (nCode == std::string_view::npos || head.size() - nCode < CODE_DIGITS)
        return 0;
    int nStatus = 0;
    for (char c : head.substr(nCode, CODE_DIGITS)) {
        if (c < '0' || c > '9')
            return 0;
        nStatus = nStatus * 10 + (c - '0');
    }
    // A fourth digit, or a letter, makes it no status code of three digits.
    const std::string_view after = head.substr(nCode + CODE_DIGITS, 1);
    return after.empty() || after == " " || after == "\r" || after == "\n" ? nStatus : 0;
}

ProxyChallenge ReadProxyChallenge(std::string_view firstBytes)
{
    constexpr std::string_view STATUS_PREFIX = "HTTP/";
    constexpr std::string_view PROXY_AUTH_CODE = "407";
    std::string_view lead = firstBytes.substr(0, STATUS_PREFIX.size());
    if (lead != STATUS_PREFIX.substr(0, lead.size()))
        return ProxyChallenge::No;
    size_t nBlank = firstBytes.find_first_of(" \n", lead.size());
    if (nBlank == std::string_view::npos || lead.size() < STATUS_PREFIX.size())
        return ProxyChallenge::Undecided;
    size_t nCode = firstBytes.find_first_not_of(' ', nBlank);
    if (firstBytes[nBlank] == '\n' || (nCode != std::string_view::npos && firstBytes[nCode] == '\n'))
        return ProxyChallenge::No;
    // The code and the byte after it, which must not be a fourth digit.
    std::string_view code = nCode == std::string_view::npos ? std::string_view() : firstBytes.substr(nCode, 4);
    if (code.substr(0, 3) != PROXY_AUTH_CODE.substr(0, std::min<size_t>(code.size(), 3)))
        return ProxyChallenge::No;
    if (code.size() < 4)
        return ProxyChallenge::Undecided;
    return code[3] >= '0' && code[3] <= '9' ? ProxyChallenge::No : ProxyChallenge::Yes;
}
