#pragma once

#include <memory>

struct z_stream_s;

// Undoes the gzip or deflate Content-Encoding of one response body as it streams, so that the filter
// sees the page's markup. It holds zlib's inflate state (its 32 KiB window included) and two lead
// bytes, nothing that grows with the body: the caller chooses how much output it takes per call, so a
// small body that inflates to gigabytes costs time, never memory.
class CBodyDecoder
{
public:
    enum class Coding
    {
        Gzip,    // one gzip member or several back to back ("gzip" and "x-gzip")
        Deflate, // a zlib stream, or raw deflate when the first two bytes are no zlib header
    };

    enum class Result
    {
        OutputFull, // the output room is full and more may follow: call again with the input not taken
        NeedInput,  // every input byte was taken and everything they decode to has been written
        End,        // the body is complete: every input byte counts as taken, those after the end are ignored
        Error,      // the body is corrupt (or zlib had no memory); nothing more will be decoded
    };

    explicit CBodyDecoder(Coding coding);
    ~CBodyDecoder();
    CBodyDecoder(const CBodyDecoder&) = delete;
    CBodyDecoder& operator=(const CBodyDecoder&) = delete;

    // Decodes from pIn[0 .. nIn-1] into pOut[0 .. nOutRoom-1] (nOutRoom at least 1). On return nTaken
    // input bytes have been used (the caller passes the rest again next time; the decoder keeps what it
    // needs of them) and nWritten output bytes stand at the start of pOut.
    //   OutputFull: nWritten == nOutRoom; call again, with no new input if nTaken == nIn
    //   NeedInput:  nTaken == nIn; call again when more of the body arrives. A gzip body never ends any
    //               other way than here or in End, as a further member may always follow: Finish tells.
    //   End:        nTaken == nIn, pOut holds the body's last nWritten bytes; later calls take
    //               everything and write nothing. Bytes after the end are ignored, as browsers do.
    //   Error:      pOut holds the nWritten bytes decoded before the fault, which are good; later calls
    //               return Error at once. Bytes already sent to the browser stay sent: the relay can
    //               only end the response there.
    // Any way the body is cut into calls, and however small the output room, the bytes written over all
    // calls and the final result are the same.
    Result Decode(const char* pIn, int nIn, int& nTaken, char* pOut, int nOutRoom, int& nWritten);

    // After the server has closed: End when the body was complete, or when none of it ever arrived (a
    // response without a body); Error when it stopped inside the stream or was corrupt.
    Result Finish() const;

private:
    enum class Phase
    {
        Lead,      // gathering the first two bytes of a stream or of a further gzip member
        Inflating, // zlib is decoding a stream or member
        Ended,     // the body is complete; the rest of the input is ignored
        Failed,    // corrupt, or zlib could not start
    };

    // Decides from the two lead bytes how the stream is wrapped and readies zlib for it; false when
    // zlib could not start.
    bool StartStream();
    // The work of Decode, with zlib's output room already set: takes input until one of the results.
    Result Advance(const char* pIn, int nIn, int& nTaken);

    const Coding m_coding;
    Phase m_phase = Phase::Lead;
    std::unique_ptr<z_stream_s> m_spStream; // zlib's state; its buffers are allocated by zlib
    bool m_bStreamReady = false;            // inflateInit2 succeeded, so inflateEnd is owed
    bool m_bMemberDone = false;             // a gzip member has ended: what follows may be trailing bytes
    unsigned char m_abyLead[2];             // the lead bytes gathered, fed to zlib once it is ready
    int m_nLead = 0;                        // lead bytes gathered, 0..2
    int m_nLeadFed = 0;                     // lead bytes already fed to zlib, 0..m_nLead
};
