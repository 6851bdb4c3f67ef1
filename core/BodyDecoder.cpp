// Streaming inflate of a response body with zlib, writing into whatever room the caller gives.
//
// zlib keeps its place both when the input runs out and when the output room is full, so a call only
// has to hand it the next input and the room, and report which of the two stopped it. The only bytes
// held outside zlib are the first two of a stream, which decide how it is wrapped:
//   - "deflate" is a zlib stream by the standard, but servers also send raw deflate; as browsers do,
//     two bytes that form a valid zlib header (method 8, window up to 32 KiB, no preset dictionary,
//     header check sum right) mean zlib, anything else raw deflate.
//   - "gzip" may be several gzip members back to back (a file appended in parts); after a member ends,
//     the gzip magic starts the next one, and anything else is trailing bytes, ignored like browsers do.
// A corrupt stream is an error, except that bytes after the end of a complete body are never looked at
// beyond those two lead bytes.
#include "core/BodyDecoder.h"

#include <zlib.h>

namespace {

constexpr int MAX_WINDOW_BITS = 15;          // zlib's largest window, 32 KiB: the most any stream needs
constexpr int GZIP_WRAPPER_WINDOW_BITS = 16; // added to the window bits: a gzip wrapper, not zlib's
constexpr unsigned char GZIP_MAGIC[2] = {0x1f, 0x8b};

bool IsZlibHeader(const unsigned char* pLead)
{
    const unsigned nMethod = pLead[0] & 0x0fu;
    const unsigned nWindowInfo = pLead[0] >> 4;
    const bool bPresetDictionary = (pLead[1] & 0x20u) != 0;
    return nMethod == Z_DEFLATED && nWindowInfo <= 7 && !bPresetDictionary && ((pLead[0] << 8) | pLead[1]) % 31 == 0;
}

} // namespace

CBodyDecoder::CBodyDecoder(Coding coding) : m_coding(coding), m_spStream(std::make_unique<z_stream>()) {}

CBodyDecoder::~CBodyDecoder()
{
    if (m_bStreamReady)
        inflateEnd(m_spStream.get());
}

bool CBodyDecoder::StartStream()
{
    z_stream* pStream = m_spStream.get();
    if (m_bStreamReady) {
        // Only a further gzip member gets here: same wrapper, so zlib keeps its buffers.
        return inflateReset(pStream) == Z_OK;
    }
    int nWindowBits = MAX_WINDOW_BITS + GZIP_WRAPPER_WINDOW_BITS;
    if (m_coding == Coding::Deflate)
        nWindowBits = IsZlibHeader(m_abyLead) ? MAX_WINDOW_BITS : -MAX_WINDOW_BITS;
    pStream->zalloc = Z_NULL;
    pStream->zfree = Z_NULL;
    pStream->opaque = Z_NULL;
    pStream->next_in = Z_NULL;
    pStream->avail_in = 0;
    m_bStreamReady = inflateInit2(pStream, nWindowBits) == Z_OK;
    return m_bStreamReady;
}

CBodyDecoder::Result CBodyDecoder::Decode(const char* pIn, int nIn, int& nTaken, char* pOut, int nOutRoom,
                                          int& nWritten)
{
    z_stream* pStream = m_spStream.get();
    pStream->next_out = reinterpret_cast<Bytef*>(pOut);
    pStream->avail_out = static_cast<uInt>(nOutRoom);
    nTaken = 0;
    Result result = Advance(pIn, nIn, nTaken);
    nWritten = nOutRoom - static_cast<int>(pStream->avail_out);
    return result;
}

CBodyDecoder::Result CBodyDecoder::Advance(const char* pIn, int nIn, int& nTaken)
{
    z_stream* pStream = m_spStream.get();
    for (;;) {
        switch (m_phase) {
        case Phase::Lead:
            while (m_nLead < 2 && nTaken < nIn)
                m_abyLead[m_nLead++] = static_cast<unsigned char>(pIn[nTaken++]);
            if (m_nLead < 2)
                return Result::NeedInput;
            if (m_bMemberDone && (m_abyLead[0] != GZIP_MAGIC[0] || m_abyLead[1] != GZIP_MAGIC[1])) {
                m_phase = Phase::Ended;
                break;
            }
            if (!StartStream()) {
                m_phase = Phase::Failed;
                break;
            }
            m_nLeadFed = 0;
            m_phase = Phase::Inflating;
            break;
        case Phase::Inflating: {
            if (pStream->avail_out == 0)
                return Result::OutputFull;
            const bool bFeedLead = m_nLeadFed < m_nLead;
            const unsigned char* pNext =
                bFeedLead ? m_abyLead + m_nLeadFed : reinterpret_cast<const unsigned char*>(pIn + nTaken);
            const int nAvailable = bFeedLead ? m_nLead - m_nLeadFed : nIn - nTaken;
            // Called even without input: zlib may still hold output for the room given now, the rest of
            // a match or symbols whose bits it already has.
            pStream->next_in = const_cast<Bytef*>(pNext);
            pStream->avail_in = static_cast<uInt>(nAvailable);
            int rc = inflate(pStream, Z_NO_FLUSH);
            const int nUsed = nAvailable - static_cast<int>(pStream->avail_in);
            if (bFeedLead)
                m_nLeadFed += nUsed;
            else
                nTaken += nUsed;
            if (rc == Z_STREAM_END) {
                if (m_coding == Coding::Gzip) {
                    m_bMemberDone = true;
                    m_nLead = 0;
                    m_nLeadFed = 0;
                    m_phase = Phase::Lead;
                } else {
                    m_phase = Phase::Ended;
                }
            } else if (rc == Z_BUF_ERROR && nAvailable == 0) {
                // No progress with room to spare: everything the input gave has been written.
                return Result::NeedInput;
            } else if (rc != Z_OK) {
                // Z_DATA_ERROR, Z_NEED_DICT (no dictionary can be known) or Z_MEM_ERROR.
                m_phase = Phase::Failed;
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
        // Nothing at all is a body-less response; after a whole member, one stray byte is trailing.
        return m_bMemberDone || m_nLead == 0 ? Result::End : Result::Error;
    case Phase::Ended:
        return Result::End;
    case Phase::Inflating:
    case Phase::Failed:
        break;
    }
    return Result::Error;
}
