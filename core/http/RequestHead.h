#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Parsers over the bytes of one request head as received from the browser. They read only the bytes
// they are given, never write, never allocate and never touch a socket; the results view the input.
// AppendForwardedHeaders alone builds bytes: the header block as it goes on to the server.

// The request line cut into its parts; each part views the line given to SplitRequestLine.
struct RequestLineView
{
    std::string_view method;  // first blank-delimited token; empty when the line has none
    std::string_view url;     // after the blank that ends the method, up to the last blank
    std::string_view version; // after the last blank, CR included; empty when there is no blank
};

// Cuts a request line (the bytes before its LF) at blanks: leading blanks are skipped, the method
// ends at the next blank, and the rest is cut at its last blank, so blanks inside the URL stay there.
// Every line has a result; checking the parts is the caller's business.
RequestLineView SplitRequestLine(std::string_view line);

// Looks for the empty line that ends a header block: an LF followed by LF or by CRLF, so the first LF
// (the end of the request line) may already be the start of it. Feed the bytes received so far, the
// same bytes again plus what arrived since, and so on, with the same nScanFrom (0 before the first
// call): the result is the same however the bytes were cut into receives.
//   complete:  the index just after the empty line's LF (the head's length); nScanFrom is unchanged
//   need more: nullopt; nScanFrom is set to where the next call resumes (never past bytes.size())
// There is no error: how long to wait for the end is the caller's limit.
std::optional<std::size_t> FindHeadEnd(std::string_view bytes, std::size_t& nScanFrom);

// What the Content-Length fields of a header block say about the body.
struct BodyLength
{
    enum class Kind
    {
        None,    // no Content-Length field: the body, if any, ends when the browser closes
        Given,   // one field, or several with the same value: nLength bytes follow the head
        Invalid, // a value that is not a plain decimal number that fits, or two values that disagree
    };
    Kind kind = Kind::None;
    unsigned long long nLength = 0; // the length when kind is Given, else 0
};

// One more Content-Length value into what the fields before it said: a value that is no plain decimal
// number that fits, or that disagrees with an earlier one, makes the length Invalid, which stays.
void AddContentLength(BodyLength& length, std::string_view rawValue);

// Reads the Content-Length fields of a header block (the bytes after the request line's LF up to the
// head's end). Lines end at LF; a field's name is matched without regard to letter case and must
// stand right before its colon; its value may have blanks and tabs around it and a CR after it.
BodyLength ParseContentLength(std::string_view headerBlock);

// What makes a request head unfit to be passed on as it stands: bytes that the proxy and the server
// behind it could read as different fields, or as a different request.
enum class HeadFault
{
    None,
    Nul,              // a NUL byte
    BareCr,           // a CR that is not the CR of a CRLF line end
    Folded,           // a line that begins with a blank or a tab (obsolete line folding)
    NoColon,          // a line without a colon
    SpaceBeforeColon, // a blank or a tab right before the colon
    BadName,          // a name that is empty or holds a byte outside the token characters
};

// A short fixed text for the log.
const char* HeadFaultText(HeadFault fault);

// The request line (the bytes before its LF, a CR line end included): a NUL, or a CR anywhere but at
// its end. Every other byte is for the checks of its parts.
HeadFault FindRequestLineFault(std::string_view line);

// What the checks of the client thread ask of a request's header block, read in one walk.
struct RequestHeadSummary
{
    BodyLength length;                 // the Content-Length fields, as ParseContentLength reads them
    bool bTransferEncoding = false;    // a Transfer-Encoding field stands in the block, whatever its value
    bool bHost = false;                // a Host field stands in the block
    HeadFault fault = HeadFault::None; // the fault of the first faulty line (of a line's several, the first
                                       // in HeadFault's order); a last line cut short is judged as it stands
    // The Host fields' values, trimmed: the first, and any after it (a second is rare, and never right).
    std::string_view host;
    std::vector<std::string_view> lstMoreHosts;
    bool bConnectionClose = false; // a Connection field names "close"
    std::string_view upgrade;      // "websocket" as an Upgrade field spells it; empty without one
};

// Reads a header block as for ParseContentLength, up to its empty line; names are matched the same way.
RequestHeadSummary SummarizeRequestHead(std::string_view headerBlock);

// What a forwarded head says of its connection and its body's framing, in the lines added before its
// empty line: the head's own hop-by-hop fields never go on, so these are the only ones.
struct HeadDisposition
{
    enum class Connection
    {
        Close,     // "Connection: close": the connection ends after this exchange
        KeepAlive, // no Connection field: HTTP/1.1 keeps the connection by default
        Upgrade,   // "Connection: Upgrade" and "Upgrade: <upgrade>": the connection is to change protocol
    };
    Connection connection = Connection::Close;
    bool bChunked = false;    // "Transfer-Encoding: chunked" first: the proxy frames the body in chunks
    std::string_view upgrade; // Upgrade: the protocol asked for
};

// Appends the header block (as for ParseContentLength) to strOut without its hop-by-hop fields, so
// that the server closes the connection after its response instead of keeping it for a next request
// that never comes: Connection, every field that a Connection field names, Keep-Alive,
// Proxy-Connection and each name in lstAlsoDrop go, with their continuation lines (lines that begin
// with a blank or a tab); the disposition's lines (by default "Connection: close") go in before the
// empty line that ends the block, one after another with CRLF and the last with the line end that
// empty line has. Every other byte stays as it is, in order. Content-Length stays
// even when a Connection field names it, since the body is passed on by that length. A block cut short
// by the browser (no empty line) gets no added line: the server sees its end anyway.
// With a strHost, the first Host field keeps its place, its name, the blanks after its colon and its line
// end, and strHost becomes its value; its folded lines and every later Host field go. Host stays even when
// a Connection field names it. Without one, Host fields are like any other.
void AppendForwardedHeaders(std::string& strOut, std::string_view headerBlock,
                            std::span<const std::string_view> lstAlsoDrop = {}, std::string_view strHost = {},
                            HeadDisposition disposition = {});
