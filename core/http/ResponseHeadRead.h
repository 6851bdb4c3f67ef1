#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "core/http/RequestHead.h"

// Readers of a response's head (status line, header lines, empty line): ReadResponseHead reads a whole
// head once into the value every decision of the relay's head stage is taken on; the single-question
// readers are its projections, and read a head cut short the same way. A request head (request line
// first) is read the same way by HasHeadField. They read only the bytes given and never allocate. The
// writers are in ResponseHeadWrite.h.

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

// A whole response head read in one walk: every question the relay's head stage asks before it writes
// the head on.
struct ResponseHeadFacts
{
    ResponseHeadSummary summary;                    // status, length, coding, a Transfer-Encoding field
    TransferCoding transfer = TransferCoding::None; // as ReadTransferCoding reads it
    bool bAsksToClose = false;                      // as AsksToClose reads it
    bool bHtmlText = false;                         // "text/html" stands in the head before any NUL byte

    // What CResponseHead's verdict reads the head by, kept apart by the fields that say it, so that the
    // verdict on the head as it reaches the filter (its Content-Encoding gone with the decoding, its
    // Transfer-Encoding with the unchunking, its hop-by-hop fields with the rewrite) needs no second walk.
    bool bStatusLineEmpty = false;        // "HTTP/" ends its line: the verdict takes it for the empty line
    bool bStatusLineKeeps = false;        // the status line itself reads as a declaration (LineKeepsAsIs)
    bool bTypeKeeps = false;              // a Content-Type field declares another type than text/html
    bool bContentCodingKeeps = false;     // a Content-Encoding field declares another coding than identity
    bool bTransferCodingKeeps = false;    // a Transfer-Encoding field declares another coding than identity
    bool bHopByHopType = false;           // a Connection field names Content-Type
    bool bHopByHopContentCoding = false;  // ... Content-Encoding
    bool bHopByHopTransferCoding = false; // ... Transfer-Encoding

    // Which of the head's fields are left out before the verdict is read.
    struct Without
    {
        bool bContentCoding = false;  // Content-Encoding (and Content-Length): the body is decoded
        bool bTransferCoding = false; // Transfer-Encoding: the body is unchunked
        bool bHopByHop = false;       // the fields a Connection field names, as the forwarded head drops them
    };
    // CResponseHead's verdict on a whole head that begins with "HTTP/" (as the head stage releases it),
    // without those fields: true for MayFilter, false for KeepAsIs.
    bool MayFilter(Without without) const;
};
ResponseHeadFacts ReadResponseHead(std::string_view head);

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
