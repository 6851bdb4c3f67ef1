// Streaming decoding of a response body with zlib, brotli or zstd, writing into whatever room the
// caller gives.
//
// Each library keeps its place both when the input runs out and when the output room is full, so a call
// only has to hand it the next input and the room, and report which of the two stopped it. The only
// bytes held outside the library are the first few of a stream, which decide what follows:
//   - "deflate" is a zlib stream by the standard, but servers also send raw deflate; as browsers do,
//     two bytes that form a valid zlib header (method 8, window up to 32 KiB, no preset dictionary,
//     header check sum right) mean zlib, anything else raw deflate.
//   - "gzip" may be several gzip members back to back (a file appended in parts), and "zstd" several
//     frames; after one ends, the gzip magic (or a zstd frame's or skippable frame's magic number)
//     starts the next one, and anything else is trailing bytes, ignored (as browsers ignore them after
//     gzip; zstd's are treated the same way, so that both codings end alike).
//   - "br" is one stream with an end of its own; its first byte is only held so that an empty body can
//     be told from one cut short.
// A corrupt stream is an error, except that bytes after the end of a complete body are never looked at
// beyond those lead bytes.
#include "core/relay/BodyDecoder.h"

#include <algorithm>
#include <brotli/decode.h>
#include <cstdint>
#include <zlib.h>
#include <zstd.h>

// What the body decoder's phases ask of a library. Run is called with room to write (nRoom > 0).
class CDecoderLibrary
{
public:
    enum class Step
    {
        Going,     // progress was made, or the room is full: call again
        StreamEnd, // the stream, member or frame ended and all of its output has been written
        Stalled,   // every byte given was used and everything they decode to written, with room to spare
        Fault,     // corrupt, refused, or no memory
    };

    virtual ~CDecoderLibrary() = default;
    // How many first bytes of a stream are gathered before it is started.
    virtual int LeadBytes() const = 0;
    // Whether a further stream may follow one that ended (otherwise the body ends with it), and whether
    // these lead bytes start one (otherwise they are trailing bytes).
    virtual bool MayGoOn() const = 0;
    virtual bool StartsFurtherStream(const unsigned char* pLead) const = 0;
    // Readies the library for a stream with these lead bytes; false when it could not start.
    virtual bool Start(const unsigned char* pLead) = 0;
    // Decodes from pIn[0 .. nIn-1] into pOut[0 .. nRoom-1]; on return nUsed input bytes were used and
    // pOut and nRoom have moved past what was written.
    virtual Step Run(const unsigned char* pIn, size_t nIn, size_t& nUsed, unsigned char*& pOut, size_t& nRoom) = 0;
};

namespace {

using Step = CDecoderLibrary::Step;

class CZlibLibrary final : public CDecoderLibrary
{
public:
    explicit CZlibLibrary(bool bGzip) : m_bGzip(bGzip) {}
    ~CZlibLibrary() override
    {
        if (m_bStreamReady)
            inflateEnd(&m_stream);
    }
    CZlibLibrary(const CZlibLibrary&) = delete;
    CZlibLibrary& operator=(const CZlibLibrary&) = delete;

    int LeadBytes() const override { return 2; }
    bool MayGoOn() const override { return m_bGzip; }
    bool StartsFurtherStream(const unsigned char* pLead) const override
    {
        return pLead[0] == GZIP_MAGIC[0] && pLead[1] == GZIP_MAGIC[1];
    }

    bool Start(const unsigned char* pLead) override
    {
        if (m_bStreamReady) {
            // Only a further gzip member gets here: same wrapper, so zlib keeps its buffers.
            return inflateReset(&m_stream) == Z_OK;
        }
        int nWindowBits = MAX_WINDOW_BITS + GZIP_WRAPPER_WINDOW_BITS;
        if (!m_bGzip)
            nWindowBits = IsZlibHeader(pLead) ? MAX_WINDOW_BITS : -MAX_WINDOW_BITS;
        m_bStreamReady = inflateInit2(&m_stream, nWindowBits) == Z_OK;
        return m_bStreamReady;
    }

    Step Run(const unsigned char* pIn, size_t nIn, size_t& nUsed, unsigned char*& pOut, size_t& nRoom) override
    {
        // Called even without input: zlib may still hold output for the room given now, the rest of a
        // match or symbols whose bits it already has.
        m_stream.next_in = const_cast<Bytef*>(pIn);
        m_stream.avail_in = static_cast<uInt>(nIn);
        m_stream.next_out = pOut;
        m_stream.avail_out = static_cast<uInt>(nRoom);
        const int rc = inflate(&m_stream, Z_NO_FLUSH);
        nUsed = nIn - m_stream.avail_in;
        pOut = m_stream.next_out;
        nRoom = m_stream.avail_out;
        if (rc == Z_STREAM_END)
            return Step::StreamEnd;
        if (rc == Z_OK)
            return Step::Going;
        // No progress with room to spare: everything the input gave has been written.
        if (rc == Z_BUF_ERROR && nIn == 0)
            return Step::Stalled;
        // Z_DATA_ERROR, Z_NEED_DICT (no dictionary can be known) or Z_MEM_ERROR.
        return Step::Fault;
    }

private:
    static constexpr int MAX_WINDOW_BITS = 15;          // zlib's largest window, 32 KiB: the most any stream needs
    static constexpr int GZIP_WRAPPER_WINDOW_BITS = 16; // added to the window bits: a gzip wrapper, not zlib's
    static constexpr unsigned char GZIP_MAGIC[2] = {0x1f, 0x8b};

    static bool IsZlibHeader(const unsigned char* pLead)
    {
        const unsigned nMethod = pLead[0] & 0x0fu;
        const unsigned nWindowInfo = pLead[0] >> 4;
        const bool bPresetDictionary = (pLead[1] & 0x20u) != 0;
        return nMethod == Z_DEFLATED && nWindowInfo <= 7 && !bPresetDictionary &&
               ((pLead[0] << 8) | pLead[1]) % 31 == 0;
    }

    const bool m_bGzip;
    z_stream m_stream{};         // zalloc, zfree and opaque null: zlib's own allocation
    bool m_bStreamReady = false; // inflateInit2 succeeded, so inflateEnd is owed
};

class CBrotliLibrary final : public CDecoderLibrary
{
public:
    CBrotliLibrary() = default;
    ~CBrotliLibrary() override
    {
        if (m_pState != nullptr)
            BrotliDecoderDestroyInstance(m_pState);
    }
    CBrotliLibrary(const CBrotliLibrary&) = delete;
    CBrotliLibrary& operator=(const CBrotliLibrary&) = delete;

    int LeadBytes() const override { return 1; }
    bool MayGoOn() const override { return false; }
    bool StartsFurtherStream(const unsigned char*) const override { return false; }

    bool Start(const unsigned char*) override
    {
        // The large-window extension stays off: a stream asking for more than 16 MiB is corrupt here.
        m_pState = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
        return m_pState != nullptr;
    }

    Step Run(const unsigned char* pIn, size_t nIn, size_t& nUsed, unsigned char*& pOut, size_t& nRoom) override
    {
        static constexpr uint8_t NO_INPUT = 0;
        const uint8_t* pNextIn = nIn == 0 ? &NO_INPUT : pIn;
        size_t nAvailableIn = nIn;
        const BrotliDecoderResult rc =
            BrotliDecoderDecompressStream(m_pState, &nAvailableIn, &pNextIn, &nRoom, &pOut, nullptr);
        nUsed = nIn - nAvailableIn;
        switch (rc) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            return Step::StreamEnd;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            return Step::Going;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            // Brotli pushes what it has decoded out before it asks for input; when that filled the room,
            // some may still be held.
            return nRoom == 0 ? Step::Going : Step::Stalled;
        case BROTLI_DECODER_RESULT_ERROR:
            break;
        }
        return Step::Fault;
    }

private:
    BrotliDecoderState* m_pState = nullptr;
};

// zstd decodes a frame in one pass when it finds the whole frame at the start of the call that completes
// the frame's header, which a different cut of the same body would not do, and the two ways can end
// differently (a header whose last bytes read as a skippable frame). The header is therefore given in
// pieces of at most 7 bytes, too few to hold any frame.
class CZstdLibrary final : public CDecoderLibrary
{
public:
    CZstdLibrary() = default;
    ~CZstdLibrary() override { ZSTD_freeDStream(m_pStream); }
    CZstdLibrary(const CZstdLibrary&) = delete;
    CZstdLibrary& operator=(const CZstdLibrary&) = delete;

    int LeadBytes() const override { return 4; }
    bool MayGoOn() const override { return true; }
    bool StartsFurtherStream(const unsigned char* pLead) const override
    {
        const uint32_t nMagic = static_cast<uint32_t>(pLead[0]) | static_cast<uint32_t>(pLead[1]) << 8 |
                                static_cast<uint32_t>(pLead[2]) << 16 | static_cast<uint32_t>(pLead[3]) << 24;
        return nMagic == ZSTD_MAGICNUMBER || (nMagic & ZSTD_MAGIC_SKIPPABLE_MASK) == ZSTD_MAGIC_SKIPPABLE_START;
    }

    bool Start(const unsigned char* pLead) override
    {
        // The frames of zstd's early versions have magic numbers of their own, and their decoders know
        // no window limit: only today's frames are let in.
        if (!StartsFurtherStream(pLead))
            return false;
        m_nFrameBytes = 0;
        if (m_pStream != nullptr) {
            // A further frame: the limit set below is a parameter, which a session reset keeps.
            return !ZSTD_isError(ZSTD_DCtx_reset(m_pStream, ZSTD_reset_session_only));
        }
        m_pStream = ZSTD_createDStream();
        // zstd's own default would allow 128 MiB per connection; 8 MiB is what an encoder for the web
        // may ask of a browser, and a frame's header is checked against it before its window is made.
        return m_pStream != nullptr &&
               !ZSTD_isError(ZSTD_DCtx_setParameter(m_pStream, ZSTD_d_windowLogMax, MAX_WINDOW_LOG));
    }

    Step Run(const unsigned char* pIn, size_t nIn, size_t& nUsed, unsigned char*& pOut, size_t& nRoom) override
    {
        // zstd counts calls that move nothing and fails the stream after a few in a row; a call without
        // input after one that left room would be such a call.
        if (nIn == 0 && !m_bOutputHeld) {
            nUsed = 0;
            return Step::Stalled;
        }
        const size_t nGiven = m_nFrameBytes < MAX_FRAME_HEADER_BYTES ? std::min(nIn, HEADER_PIECE_BYTES) : nIn;
        ZSTD_inBuffer in{pIn, nGiven, 0};
        ZSTD_outBuffer out{pOut, nRoom, 0};
        const size_t rc = ZSTD_decompressStream(m_pStream, &out, &in);
        // A failed call reports nothing of what it wrote: those bytes are lost with the stream.
        if (ZSTD_isError(rc)) {
            nUsed = 0;
            return Step::Fault;
        }
        nUsed = in.pos;
        m_nFrameBytes += in.pos;
        pOut += out.pos;
        nRoom -= out.pos;
        // With room left, zstd has written everything it could; a full room may leave some held.
        m_bOutputHeld = nRoom == 0;
        if (rc == 0)
            return Step::StreamEnd;
        return nRoom > 0 && nUsed == nIn ? Step::Stalled : Step::Going;
    }

private:
    static constexpr int MAX_WINDOW_LOG = 23; // 8 MiB
    static constexpr size_t MAX_FRAME_HEADER_BYTES = 18;
    static constexpr size_t HEADER_PIECE_BYTES = 7; // below the 8 bytes of the smallest frame

    ZSTD_DStream* m_pStream = nullptr;
    size_t m_nFrameBytes = 0;   // input given to zstd since the frame began
    bool m_bOutputHeld = false; // the last call filled the room, so zstd may hold output without new input
};

std::unique_ptr<CDecoderLibrary> MakeLibrary(CBodyDecoder::Coding coding)
{
    switch (coding) {
    case CBodyDecoder::Coding::Gzip:
    case CBodyDecoder::Coding::Deflate:
        return std::make_unique<CZlibLibrary>(coding == CBodyDecoder::Coding::Gzip);
    case CBodyDecoder::Coding::Brotli:
        return std::make_unique<CBrotliLibrary>();
    case CBodyDecoder::Coding::Zstd:
        break;
    }
    return std::make_unique<CZstdLibrary>();
}

} // namespace

std::optional<CBodyDecoder::Coding> DecoderFor(ContentCoding coding)
{
    switch (coding) {
    case ContentCoding::Gzip:
        return CBodyDecoder::Coding::Gzip;
    case ContentCoding::Deflate:
        return CBodyDecoder::Coding::Deflate;
    case ContentCoding::Brotli:
        return CBodyDecoder::Coding::Brotli;
    case ContentCoding::Zstd:
        return CBodyDecoder::Coding::Zstd;
    case ContentCoding::Identity:
    case ContentCoding::Other:
        break;
    }
    return std::nullopt;
}

CBodyDecoder::CBodyDecoder(Coding coding) : m_spLibrary(MakeLibrary(coding)) {}

CBodyDecoder::~CBodyDecoder() = default;

CBodyDecoder::Result CBodyDecoder::Decode(const char* pIn, int nIn, int& nTaken, char* pOut, int nOutRoom,
                                          int& nWritten)
{
    m_pOut = reinterpret_cast<unsigned char*>(pOut);
    m_nOutRoom = static_cast<size_t>(nOutRoom);
    nTaken = 0;
    Result result = Advance(pIn, nIn, nTaken);
    nWritten = nOutRoom - static_cast<int>(m_nOutRoom);
    return result;
}

CBodyDecoder::Result CBodyDecoder::Advance(const char* pIn, int nIn, int& nTaken)
{
    const int nLeadBytes = m_spLibrary->LeadBytes();
    for (;;) {
        switch (m_phase) {
        case Phase::Lead:
            while (m_nLead < nLeadBytes && nTaken < nIn)
                m_abyLead[m_nLead++] = static_cast<unsigned char>(pIn[nTaken++]);
            if (m_nLead < nLeadBytes)
                return Result::NeedInput;
            if (m_bMemberDone && !m_spLibrary->StartsFurtherStream(m_abyLead)) {
                m_phase = Phase::Ended;
                break;
            }
            if (!m_spLibrary->Start(m_abyLead)) {
                m_phase = Phase::Failed;
                break;
            }
            m_nLeadFed = 0;
            m_phase = Phase::Decoding;
            break;
        case Phase::Decoding: {
            if (m_nOutRoom == 0)
                return Result::OutputFull;
            const bool bFeedLead = m_nLeadFed < m_nLead;
            const unsigned char* pNext =
                bFeedLead ? m_abyLead + m_nLeadFed : reinterpret_cast<const unsigned char*>(pIn + nTaken);
            const size_t nAvailable = static_cast<size_t>(bFeedLead ? m_nLead - m_nLeadFed : nIn - nTaken);
            size_t nUsed = 0;
            const Step step = m_spLibrary->Run(pNext, nAvailable, nUsed, m_pOut, m_nOutRoom);
            if (bFeedLead)
                m_nLeadFed += static_cast<int>(nUsed);
            else
                nTaken += static_cast<int>(nUsed);
            switch (step) {
            case Step::Going:
                break;
            case Step::StreamEnd:
                if (m_spLibrary->MayGoOn()) {
                    m_bMemberDone = true;
                    m_nLead = 0;
                    m_nLeadFed = 0;
                    m_phase = Phase::Lead;
                } else {
                    m_phase = Phase::Ended;
                }
                break;
            case Step::Stalled:
                // The lead bytes are in; the caller's input comes next.
                if (!bFeedLead)
                    return Result::NeedInput;
                break;
            case Step::Fault:
                m_phase = Phase::Failed;
                break;
            }
            break;
        }
        case Phase::Ended:
            nTaken = nIn;
            return Result::End;
        case Phase::Failed:
            return Result::Error;
        }
    }
}

CBodyDecoder::Result CBodyDecoder::Finish() const
{
    switch (m_phase) {
    case Phase::Lead:
        // Nothing at all is a body-less response; after a whole member or frame, a few stray bytes too
        // short to start another are trailing.
        return m_bMemberDone || m_nLead == 0 ? Result::End : Result::Error;
    case Phase::Ended:
        return Result::End;
    case Phase::Decoding:
    case Phase::Failed:
        break;
    }
    return Result::Error;
}
