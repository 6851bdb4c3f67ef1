#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "core/http/RequestHead.h"

// Pure functions over a response's head (status line, header lines, empty line) for a relay that
// decodes a compressed body before filtering it, and for the heads passed on to and from current
// browsers, whose hop-by-hop fields stop at the proxy. A request head (request line first) is read
// the same way. They read only the bytes given and never allocate.

// What a response's Content-Encoding fields ask the browser to undo.
enum class ContentCoding
{
    Identity, // no field, empty values or only "identity": the body is as it stands
    Gzip,     // exactly one coding, "gzip" or "x-gzip"
    Deflate,  // exactly one coding, "deflate"
    Brotli,   // exactly one coding, "br"
    Zstd,     // exactly one coding, "zstd"
    Other,    // any other coding or more than one: the body can only pass unchanged
};

// What a response's Transfer-Encoding fields say of how its body is framed.
enum class TransferCoding
{
    None,         // no Transfer-Encoding field
    Chunked,      // exactly "chunked": the chunks' data is the body
    ChunkedCoded, // chunked last, after other transfer codings: chunked, but its data is still coded
    Other,        // chunked is not last: the body ends with the connection
};
TransferCoding ReadTransferCoding(std::string_view head);

// The response asks that its connection end after it: an HTTP/1.0 status line, or a Connection field
// naming "close".
bool AsksToClose(std::string_view head);

// Reads every Content-Encoding field of the head (the status line and anything after the empty line
// are not looked at). Each field is a comma-separated list, possibly continued on folded lines; names
// and codings are matched without regard to letter case, and the name must stand right before its colon.
ContentCoding ReadContentCoding(std::string_view head);

// What the relay asks of a whole response head before it rewrites it, read in one walk.
struct ResponseHeadSummary
{
    ContentCoding coding = ContentCoding::Identity; // as ReadContentCoding reads it
    bool bTransferEncoding = false;                 // a Transfer-Encoding field stands after the status line
    int nStatus = 0;                                // as ReadStatusCode reads it
    BodyLength length; // the Content-Length fields, as for a request, but one number listed more than once
                       // in a value ("5, 5") is that number
};

// Reads the head as ReadContentCoding, HasHeadField, ReadStatusCode and ParseContentLength do.
ResponseHeadSummary SummarizeResponseHead(std::string_view head);

// Copies the head to pOut without its Content-Encoding and Content-Length fields, each removed with its
// folded continuation lines and line ends; every other byte stays as it was, line ends included, and
// anything after the empty line is copied unchanged. pOut needs head.size() bytes of room and may be
// head.data() itself (the copy only ever moves bytes towards the start). Returns the bytes written.
size_t CopyHeadWithoutBodyLength(std::string_view head, char* pOut);

// Copies the head to pOut without every field named in lstNames (letter case ignored), each removed
// with its folded continuation lines, exactly as CopyHeadWithoutBodyLength does for its two; the first
// line is never a field. Same room and overlap rules. Returns the bytes written.
size_t CopyHeadWithoutFields(std::string_view head, std::initializer_list<std::string_view> lstNames, char* pOut);

// True when a field of that name (letter case ignored) stands in the head after its first line.
bool HasHeadField(std::string_view head, std::string_view name);

// The code of the status line at the start of the head ("HTTP/", the version, blanks, three digits and
// a blank or the line's end), or 0 when the head does not start with such a line.
int ReadStatusCode(std::string_view head);

// What a response's first bytes say about its status, as far as the relay needs to know it.
enum class ProxyChallenge
{
    Undecided, // the bytes end before the status code is whole: more are needed
    Yes,       // a status line whose code is 407 (Proxy Authentication Required)
    No,        // any other code, or bytes that are no status line
};

// Reads the status line at the start of a response ("HTTP/", the version, blanks, three digits) far
// enough to tell whether its code is 407. Undecided only while the bytes could still become such a line
// and hold no LF.
ProxyChallenge ReadProxyChallenge(std::string_view firstBytes);
