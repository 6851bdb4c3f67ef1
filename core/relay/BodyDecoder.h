#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "core/http/ResponseHeadRead.h"

// One compression library's streaming decoder, behind CBodyDecoder; defined with the libraries in
// core/relay/BodyDecoder.cpp, so that no header above the core names them.
class CDecoderLibrary;

// Undoes the Content-Encoding of one response body as it streams (gzip, deflate, br or zstd), so that
// the filter sees the page's markup. It holds one library's state and up to four lead bytes, nothing
// that grows with the body: zlib's 32 KiB window, brotli's window of at most 16 MiB (the standard one,
// as the stream declares it, never the large-window extension), zstd's window of at most 8 MiB with one
// block beside it (a frame asking for more is refused before anything is allocated for it). The caller
// chooses how much output it takes per call, so a small body that decodes to gigabytes costs time,
// never memory.
class CBodyDecoder
{
public:
    enum class Coding
    {
        Gzip,    // one gzip member or several back to back ("gzip" and "x-gzip")
        Deflate, // a zlib stream, or raw deflate when the first two bytes are no zlib header
        Brotli,  // one brotli stream ("br")
        Zstd,    // one zstd frame or several back to back, skippable frames among them ("zstd")
    };

    enum class Result
    {
        OutputFull, // the output room is full and more may follow: call again with the input not taken
        NeedInput,  // every input byte was taken and everything they decode to has been written
        End,        // the body is complete: every input byte counts as taken, those after the end are ignored
        Error,      // the body is corrupt (or the library had no memory); nothing more will be decoded
    };

    explicit CBodyDecoder(Coding coding);
    ~CBodyDecoder();
    CBodyDecoder(const CBodyDecoder&) = delete;
    CBodyDecoder& operator=(const CBodyDecoder&) = delete;

    // Decodes from pIn[0 .. nIn-1] into pOut[0 .. nOutRoom-1] (nOutRoom at least 1). On return nTaken
    // input bytes have been used (the caller passes the rest again next time; the decoder keeps what it
    // needs of them) and nWritten output bytes stand at the start of pOut.
    //   OutputFull: nWritten == nOutRoom; call again, with no new input if nTaken == nIn
    //   NeedInput:  nTaken == nIn; call again when more of the body arrives. A gzip or zstd body never
    //               ends any other way than here or in End, as a further member or frame may always
    //               follow: Finish tells.
    //   End:        nTaken == nIn, pOut holds the body's last nWritten bytes; later calls take
    //               everything and write nothing. Bytes after the end are ignored, as browsers do.
    //   Error:      pOut holds the nWritten bytes decoded before the fault, which are good; later calls
    //               return Error at once. Bytes already sent to the browser stay sent: the relay can
    //               only end the response there.
    // Any way the body is cut into calls, and however small the output room, the bytes written over all
    // calls and the final result are the same, with one exception: before an Error in a br or zstd body,
    // how many of the good bytes came out may depend on the cut. Both libraries can lose decoded bytes
    // at a fault (brotli holds them until its input runs out, its window wraps or the stream ends; zstd
    // reports nothing of what a failing call wrote), and how many depends on where the input ran out.
    // Feeding them one byte per call would make it exact, but decoded a 2.8 MB brotli stream 4 to 7
    // times slower.
    Result Decode(const char* pIn, int nIn, int& nTaken, char* pOut, int nOutRoom, int& nWritten);

    // After the server has closed: End when the body was complete, or when none of it ever arrived (a
    // response without a body); Error when it stopped inside the stream or was corrupt.
    Result Finish() const;

private:
    enum class Phase
    {
        Lead,     // gathering the first bytes of a stream or of a further member or frame
        Decoding, // the library is decoding a stream, member or frame
        Ended,    // the body is complete; the rest of the input is ignored
        Failed,   // corrupt, or the library could not start
    };

    static constexpr int MAX_LEAD_BYTES = 4; // a zstd frame's magic number

    // The work of Decode, with the output room already set: takes input until one of the results.
    Result Advance(const char* pIn, int nIn, int& nTaken);

    std::unique_ptr<CDecoderLibrary> m_spLibrary;
    Phase m_phase = Phase::Lead;
    bool m_bMemberDone = false;              // a stream has ended: what follows may be trailing bytes
    unsigned char m_abyLead[MAX_LEAD_BYTES]; // the lead bytes gathered, fed to the library once it is ready
    int m_nLead = 0;                         // lead bytes gathered, 0..the library's LeadBytes()
    int m_nLeadFed = 0;                      // lead bytes already fed to the library, 0..m_nLead
    unsigned char* m_pOut = nullptr;         // during a Decode call: where the next output byte goes
    size_t m_nOutRoom = 0;                   // during a Decode call: the room left at m_pOut
};

// The decoder for a response's coding, or none when the body can only pass as it came (identity,
// an unknown coding, or more than one).
std::optional<CBodyDecoder::Coding> DecoderFor(ContentCoding coding);
