#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/ByteStream.h"

constexpr size_t MAX_REQUEST_HEAD_BYTES = 64 * 1024; // request line and header block together

// Receives one request head from the browser into a growing buffer, in two steps, so that a request
// line that is refused is answered before the rest of its header block arrives. Bytes that come after
// the header block in the same receive (the start of a body) are kept, not lost.
class CRequestReader
{
public:
    enum class Result
    {
        Complete, // what was asked for has arrived
        Closed,   // the browser closed its side first; what arrived is all there will be
        Failed,   // a receive failed, or the deadline passed
        TooLong,  // MAX_REQUEST_HEAD_BYTES arrived without what was asked for
    };

    // nTimeoutMs: the whole head must have arrived this long after the construction (0: no limit).
    // prefix: bytes already received for this head (what came after the previous request on a kept-alive
    // connection).
    CRequestReader(CByteStream& browser, int nTimeoutMs, std::string_view prefix = {});

    // Receives until the bytes hold an LF.
    Result ReadRequestLine();
    // Then receives until an empty line ("\n\n" or "\n\r\n") ends the header block.
    Result ReadHeaderBlock();

    // The bytes before the first LF, without it (all of them when there is no LF).
    std::string_view RequestLine() const;
    // The bytes after the first LF up to the end of the header block (empty when there is no LF).
    std::string_view HeaderRest() const;
    // The request line, its LF and the header rest.
    std::string_view Head() const { return std::string_view(m_strBytes).substr(0, HeadLength()); }
    // The bytes received after the header block: the first part of a request body.
    std::string_view BodyStart() const { return std::string_view(m_strBytes).substr(HeadLength()); }

private:
    size_t HeadLength() const { return m_nHeadEnd == std::string::npos ? m_strBytes.size() : m_nHeadEnd; }
    // Receives once more into the buffer, waiting no longer than the deadline allows. 1: bytes added;
    // 0: the browser closed; -1: failure or the deadline has passed.
    int ReceiveMore();
    // Receives until found() holds, the browser closes, a receive fails or the cap is reached.
    template <class Found>
    Result ReceiveUntil(Found found);

    CByteStream& m_browser;
    std::optional<std::chrono::steady_clock::time_point> m_deadline; // for the whole head; none: no limit
    std::string m_strBytes;                                          // every byte received, in order
    size_t m_nLineEnd = std::string::npos;                           // index of the first LF
    size_t m_nHeadEnd = std::string::npos; // index after the empty line that ends the header block
    size_t m_nScanFrom = 0;                // where the search for the empty line resumes (FindHeadEnd)
};
