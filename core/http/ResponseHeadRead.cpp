// The head stage used to walk one kept-alive response head about ten times (the summary, the transfer
// coding twice, the close, the HTML type, copies without fields for the verdict, the verdict itself);
// ReadResponseHead reads it once, and the single-question readers below are its projections.
//
// The functions walk the head with CHeadFields (core/http/HeadFields.h) up to its empty line. A line that
// starts with a blank or a tab continues the field before it (obsolete line folding), so it belongs to
// that field's value and goes wherever that field goes. The first line (a status line, or a request
// line for the forwarded requests of current browsers) is never a field, whatever it holds.
#include "core/http/ResponseHeadRead.h"

#include <algorithm>

#include "core/base/AsciiText.h"
#include "core/http/HeadFields.h"
#include "core/http/ResponseHead.h"

namespace {

constexpr std::string_view HTML_TYPE = "text/html";

// Where the part of a line that the first-chunk test reads ends: at a NUL, after which it reads nothing.
// "text/html" holds no LF, so looking for it line by line finds what one look over the head finds.
bool FindHtmlType(std::string_view line, bool& bNulSeen)
{
    const size_t nNul = line.find('\0');
    bNulSeen = nNul != std::string_view::npos;
    return line.substr(0, nNul).find(HTML_TYPE) != std::string_view::npos;
}

// A line as CResponseHead keeps it: without its LF (a CR stays), cut at its kept length.
std::string_view KeptLine(std::string_view line)
{
    if (line.ends_with('\n'))
        line.remove_suffix(1);
    return line.substr(0, CResponseHead::MAX_HEADER_LINE_KEPT_BYTES);
}

} // namespace

ResponseHeadFacts ReadResponseHead(std::string_view head)
{
    ResponseHeadFacts facts;
    ResponseHeadSummary& summary = facts.summary;
    summary.nStatus = ReadStatusCode(head);
    facts.bAsksToClose = StartsWithNoCase(head, "HTTP/1.0");
    const std::string_view block = AfterFirstLine(head);
    const std::string_view statusLine = head.substr(0, head.size() - block.size());
    bool bNulSeen = false;
    facts.bHtmlText = FindHtmlType(statusLine, bNulSeen);
    if (statusLine.starts_with("HTTP/")) {
        const std::string_view rest = KeptLine(statusLine.substr(5));
        facts.bStatusLineEmpty = rest.empty() || rest == "\r";
        facts.bStatusLineKeeps = LineKeepsAsIs(rest);
    }
    int nCodings = 0;
    int nTransferCodings = 0;
    bool bLastChunked = false;
    CHeadFields fields(block);
    for (HeadField field; fields.Next(field);) {
        if (!bNulSeen)
            facts.bHtmlText = FindHtmlType(field.line, bNulSeen) || facts.bHtmlText;
        // A continuation line begins with a blank, which no name the verdict reads does.
        const bool bKeeps = !field.bContinuation && LineKeepsAsIs(KeptLine(field.line));
        if (EqualsNoCase(field.name, "transfer-encoding")) {
            summary.bTransferEncoding = true;
            facts.bTransferCodingKeeps = facts.bTransferCodingKeeps || bKeeps;
            ForEachListItem(field.value, [&](std::string_view coding) {
                ++nTransferCodings;
                bLastChunked = EqualsNoCase(coding, "chunked");
            });
        } else if (EqualsNoCase(field.name, "content-length")) {
            // A folded line is no part of a length, which is one token. One number listed more than once
            // ("5, 5", which servers behind a proxy that repeats the field send) is that number, as
            // browsers read it; an answer with such a head must not become the 502 that lengths that
            // disagree get.
            if (field.bContinuation)
                continue;
            bool bItems = false;
            ForEachListItem(field.value, [&](std::string_view item) {
                bItems = true;
                AddContentLength(summary.length, item);
            });
            if (!bItems)
                AddContentLength(summary.length, field.value);
        } else if (EqualsNoCase(field.name, "content-encoding")) {
            facts.bContentCodingKeeps = facts.bContentCodingKeeps || bKeeps;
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
        } else if (EqualsNoCase(field.name, "content-type")) {
            facts.bTypeKeeps = facts.bTypeKeeps || bKeeps;
        } else if (EqualsNoCase(field.name, "connection")) {
            ForEachListItem(field.value, [&](std::string_view item) {
                facts.bAsksToClose = facts.bAsksToClose || EqualsNoCase(item, "close");
                facts.bHopByHopType = facts.bHopByHopType || EqualsNoCase(item, "content-type");
                facts.bHopByHopContentCoding = facts.bHopByHopContentCoding || EqualsNoCase(item, "content-encoding");
                facts.bHopByHopTransferCoding =
                    facts.bHopByHopTransferCoding || EqualsNoCase(item, "transfer-encoding");
            });
        }
    }
    if (nCodings > 1)
        summary.coding = ContentCoding::Other;
    if (summary.bTransferEncoding)
        facts.transfer = !bLastChunked           ? TransferCoding::Other
                         : nTransferCodings == 1 ? TransferCoding::Chunked
                                                 : TransferCoding::ChunkedCoded;
    return facts;
}

bool ResponseHeadFacts::MayFilter(Without without) const
{
    // The verdict ends at a status line that is "HTTP/" alone, before any field.
    if (bStatusLineEmpty)
        return true;
    const bool bType = bTypeKeeps && !(without.bHopByHop && bHopByHopType);
    const bool bContentCoding =
        bContentCodingKeeps && !without.bContentCoding && !(without.bHopByHop && bHopByHopContentCoding);
    const bool bTransferCoding =
        bTransferCodingKeeps && !without.bTransferCoding && !(without.bHopByHop && bHopByHopTransferCoding);
    return !bStatusLineKeeps && !bType && !bContentCoding && !bTransferCoding;
}

ResponseHeadSummary SummarizeResponseHead(std::string_view head)
{
    return ReadResponseHead(head).summary;
}

TransferCoding ReadTransferCoding(std::string_view head)
{
    return ReadResponseHead(head).transfer;
}

bool AsksToClose(std::string_view head)
{
    return ReadResponseHead(head).bAsksToClose;
}

ContentCoding ReadContentCoding(std::string_view head)
{
    return ReadResponseHead(head).summary.coding;
}

bool HasHeadField(std::string_view head, std::string_view name)
{
    CHeadFields fields(AfterFirstLine(head));
    for (HeadField field; fields.Next(field);) {
        if (IsFieldNamed(field.name, {name}))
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
