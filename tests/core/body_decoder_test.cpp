// The body decoder against zlib's, brotli's and zstd's own compressors. Each stream in the table is fed
// whole, cut in two at every byte and one byte at a time, each with output room of 1 byte, 1 KiB and
// 16 KiB: the decoded bytes, the last result and Finish's verdict must be the same however the stream
// was cut, and every call must keep the contract on what it takes and writes. Random data of several
// sizes makes round trips under random cuts, and bombs of zeros must go through without memory to match.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>
#include <zlib.h>

#include "core/relay/BodyDecoder.h"
#include "tests/support/BrotliZstdCompress.h"
#include "tests/support/ZlibCompress.h"

namespace {

using Coding = CBodyDecoder::Coding;
using Result = CBodyDecoder::Result;

constexpr int OUTPUT_ROOMS_BYTES[] = {1, 1024, 16 * 1024};
// Above the output of any stream in the tests but the bomb: a decoder that keeps writing stops here.
constexpr size_t MAX_TEST_OUTPUT_BYTES = 4 * 1024 * 1024;

struct Decoded
{
    std::string out;
    Result last = Result::NeedInput; // the result of the last Decode call
    Result finish = Result::NeedInput;
};

// Feeds the pieces in turn, each until the decoder asks for more (or is done), checking every call
// against the contract.
Decoded DecodePieces(Coding coding, const std::vector<std::string>& lstPieces, int nOutRoom)
{
    CBodyDecoder decoder(coding);
    Decoded decoded;
    std::vector<char> room(static_cast<size_t>(nOutRoom));
    for (const std::string& strPiece : lstPieces) {
        const char* pIn = strPiece.data();
        int nIn = static_cast<int>(strPiece.size());
        for (;;) {
            int nTaken = -1;
            int nWritten = -1;
            decoded.last = decoder.Decode(pIn, nIn, nTaken, room.data(), nOutRoom, nWritten);
            EXPECT_TRUE(nTaken >= 0 && nTaken <= nIn) << nTaken;
            EXPECT_TRUE(nWritten >= 0 && nWritten <= nOutRoom) << nWritten;
            if (decoded.last == Result::OutputFull) {
                EXPECT_EQ(nWritten, nOutRoom);
            }
            if (decoded.last == Result::NeedInput || decoded.last == Result::End) {
                EXPECT_EQ(nTaken, nIn);
            }
            decoded.out.append(room.data(), static_cast<size_t>(nWritten));
            pIn += nTaken;
            nIn -= nTaken;
            if (decoded.last != Result::OutputFull || decoded.out.size() > MAX_TEST_OUTPUT_BYTES)
                break;
        }
    }
    decoded.finish = decoder.Finish();
    return decoded;
}

// The same stream cut every way the table runner uses.
std::vector<std::vector<std::string>> Cuttings(const std::string& strStream)
{
    std::vector<std::vector<std::string>> lstCuttings;
    for (size_t nCut = 0; nCut <= strStream.size(); ++nCut)
        lstCuttings.push_back({strStream.substr(0, nCut), strStream.substr(nCut)});
    std::vector<std::string> lstBytes;
    for (char c : strStream)
        lstBytes.emplace_back(1, c);
    lstCuttings.push_back(lstBytes);
    return lstCuttings;
}

const std::string PAGE = "<html><head><title>t</title></head><body><p>Hello, <b>world</b>. Hello, world.</p>"
                         "<img src=\"a.gif\"><img src=\"a.gif\"><img src=\"a.gif\"></body></html>\n";
const std::string PAGE_GZIP = Compress(PAGE, Wrapper::Gzip);
const std::string PAGE_ZLIB = Compress(PAGE, Wrapper::Zlib);
const std::string PAGE_RAW = Compress(PAGE, Wrapper::Raw);
const std::string PAGE_BR = BrotliCompress(PAGE);
const std::string PAGE_ZSTD = ZstdCompress(PAGE);
const std::string PAGE_ZSTD_CHECKED = ZstdCompress(PAGE, ZSTD_CLEVEL_DEFAULT, 0, true);
// A zstd skippable frame: its magic number, its length (3), and bytes a decoder passes over.
const std::string ZSTD_SKIPPABLE("\x50\x2a\x4d\x18\x03\x00\x00\x00xyz", 11);

// A copy of the stream with one byte changed.
std::string WithByte(std::string strStream, size_t nIndex, char c)
{
    strStream.at(nIndex) = c;
    return strStream;
}

struct StreamCase
{
    const char* name;
    Coding coding;
    std::string stream;
    std::string out;   // everything decoded, or with bOutIsPrefix what a shorter output must begin with
    bool bOutIsPrefix; // the output is some proper prefix of `out`: the stream stops early, or a fault
                       // drops what brotli or zstd held
    Result last;
    Result finish;
};

// One zstd frame, with a checksum, whose blocks hold nPieceBytes of the input each: the encoder is told to
// flush after every piece.
std::string ZstdInBlocks(const std::string& strPlain, size_t nPieceBytes)
{
    ZSTD_CCtx* pContext = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(pContext, ZSTD_c_checksumFlag, 1);
    std::string strOut(ZSTD_compressBound(strPlain.size()) + 1024, '\0');
    ZSTD_outBuffer out{strOut.data(), strOut.size(), 0};
    for (size_t nAt = 0; nAt < strPlain.size(); nAt += nPieceBytes) {
        ZSTD_inBuffer in{strPlain.data() + nAt, std::min(nPieceBytes, strPlain.size() - nAt), 0};
        EXPECT_EQ(ZSTD_compressStream2(pContext, &out, &in, ZSTD_e_flush), 0u);
    }
    ZSTD_inBuffer none{nullptr, 0, 0};
    EXPECT_EQ(ZSTD_compressStream2(pContext, &out, &none, ZSTD_e_end), 0u);
    ZSTD_freeCCtx(pContext);
    strOut.resize(out.pos);
    return strOut;
}

// The frame with the type of its block nBlock (from 0) set to 3, which is reserved: a corrupt block.
std::string WithReservedBlock(std::string strFrame, int nBlock)
{
    const unsigned char byDescriptor = static_cast<unsigned char>(strFrame.at(4));
    const bool bSingleSegment = (byDescriptor & 0x20u) != 0;
    constexpr size_t DICTIONARY_ID_BYTES[] = {0, 1, 2, 4};
    const size_t CONTENT_SIZE_BYTES[] = {bSingleSegment ? 1u : 0u, 2, 4, 8};
    size_t nAt = 4 + 1 + (bSingleSegment ? 0 : 1) + DICTIONARY_ID_BYTES[byDescriptor & 3u] +
                 CONTENT_SIZE_BYTES[byDescriptor >> 6];
    for (int i = 0;; ++i) {
        const uint32_t nHeader = static_cast<unsigned char>(strFrame.at(nAt)) |
                                 static_cast<unsigned char>(strFrame.at(nAt + 1)) << 8 |
                                 static_cast<unsigned char>(strFrame.at(nAt + 2)) << 16;
        if (i == nBlock) {
            strFrame[nAt] = static_cast<char>(strFrame[nAt] | 0x06);
            return strFrame;
        }
        const uint32_t nType = (nHeader >> 1) & 3u;
        constexpr uint32_t RLE_BLOCK = 1;
        nAt += 3 + (nType == RLE_BLOCK ? 1 : nHeader >> 3);
    }
}

const std::string PAGE_ZSTD_BLOCKS = ZstdInBlocks(PAGE, 40);

// A gzip trailer is the CRC-32 and the length, 8 bytes.
constexpr size_t GZIP_TRAILER_BYTES = 8;
// 2^23 bytes, 8 MiB: the largest zstd window the decoder allows.
constexpr int ZSTD_MAX_WINDOW_LOG = 23;

const std::vector<StreamCase> STREAM_CASES = {
    {"gzip", Coding::Gzip, PAGE_GZIP, PAGE, false, Result::NeedInput, Result::End},
    {"deflate with the zlib header", Coding::Deflate, PAGE_ZLIB, PAGE, false, Result::End, Result::End},
    {"raw deflate", Coding::Deflate, PAGE_RAW, PAGE, false, Result::End, Result::End},
    {"gzip members back to back, one of them empty", Coding::Gzip,
     Compress("abc", Wrapper::Gzip) + Compress("", Wrapper::Gzip) + Compress("de", Wrapper::Gzip), "abcde", false,
     Result::NeedInput, Result::End},
    {"gzip of nothing", Coding::Gzip, Compress("", Wrapper::Gzip), "", false, Result::NeedInput, Result::End},
    {"raw deflate of nothing", Coding::Deflate, Compress("", Wrapper::Raw), "", false, Result::End, Result::End},
    {"empty body", Coding::Gzip, "", "", false, Result::NeedInput, Result::End},
    {"gzip then zero padding", Coding::Gzip, PAGE_GZIP + std::string(5, '\0'), PAGE, false, Result::End, Result::End},
    {"gzip then one stray byte like the magic's first", Coding::Gzip, PAGE_GZIP + "\x1f", PAGE, false,
     Result::NeedInput, Result::End},
    {"zlib then trailing text", Coding::Deflate, PAGE_ZLIB + "\x1f\x8bjunk", PAGE, false, Result::End, Result::End},
    {"gzip truncated inside the data", Coding::Gzip, PAGE_GZIP.substr(0, PAGE_GZIP.size() / 2), PAGE, true,
     Result::NeedInput, Result::Error},
    {"gzip without its trailer", Coding::Gzip, PAGE_GZIP.substr(0, PAGE_GZIP.size() - GZIP_TRAILER_BYTES), PAGE, false,
     Result::NeedInput, Result::Error},
    {"zlib cut after its first byte", Coding::Deflate, PAGE_ZLIB.substr(0, 1), "", false, Result::NeedInput,
     Result::Error},
    {"gzip with a wrong CRC", Coding::Gzip,
     WithByte(PAGE_GZIP, PAGE_GZIP.size() - GZIP_TRAILER_BYTES,
              static_cast<char>(~PAGE_GZIP[PAGE_GZIP.size() - GZIP_TRAILER_BYTES])),
     PAGE, false, Result::Error, Result::Error},
    {"zlib with a wrong Adler-32", Coding::Deflate,
     WithByte(PAGE_ZLIB, PAGE_ZLIB.size() - 1, static_cast<char>(~PAGE_ZLIB.back())), PAGE, false, Result::Error,
     Result::Error},
    {"gzip coding given zlib bytes", Coding::Gzip, PAGE_ZLIB, "", false, Result::Error, Result::Error},
    {"not compressed at all", Coding::Gzip, PAGE, "", false, Result::Error, Result::Error},
    {"raw deflate with a reserved block type", Coding::Deflate, std::string("\x07\x00\x00\x00", 4), "", false,
     Result::Error, Result::Error},
    {"a corrupt second member after a good one", Coding::Gzip, Compress("abc", Wrapper::Gzip) + "\x1f\x8b\x09rest",
     "abc", false, Result::Error, Result::Error},

    {"br", Coding::Brotli, PAGE_BR, PAGE, false, Result::End, Result::End},
    {"br of nothing", Coding::Brotli, BrotliCompress(""), "", false, Result::End, Result::End},
    {"br then trailing text", Coding::Brotli, PAGE_BR + "junk", PAGE, false, Result::End, Result::End},
    {"br truncated inside the data", Coding::Brotli, PAGE_BR.substr(0, PAGE_BR.size() / 2), PAGE, true,
     Result::NeedInput, Result::Error},
    {"br cut after its first byte", Coding::Brotli, PAGE_BR.substr(0, 1), "", false, Result::NeedInput, Result::Error},
    {"br in the large-window variant", Coding::Brotli, BrotliCompress(PAGE, BROTLI_DEFAULT_QUALITY, 25), "", false,
     Result::Error, Result::Error},
    {"br coding given gzip bytes", Coding::Brotli, PAGE_GZIP, "", false, Result::Error, Result::Error},
    // After the flushed part a meta-block starts on a byte boundary: 0x0e is a metadata block whose
    // reserved bit is set.
    {"br with a corrupt meta-block after a good one", Coding::Brotli,
     BrotliCompress(PAGE.substr(0, 80), BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, false) + "\x0e",
     PAGE.substr(0, 80), true, Result::Error, Result::Error},

    {"zstd", Coding::Zstd, PAGE_ZSTD, PAGE, false, Result::NeedInput, Result::End},
    {"zstd with a checksum", Coding::Zstd, PAGE_ZSTD_CHECKED, PAGE, false, Result::NeedInput, Result::End},
    {"zstd frames back to back, a skippable and an empty one among them", Coding::Zstd,
     ZstdCompress("abc") + ZSTD_SKIPPABLE + ZstdCompress("") + ZstdCompress("de"), "abcde", false, Result::NeedInput,
     Result::End},
    {"zstd then trailing text", Coding::Zstd, PAGE_ZSTD + "junk", PAGE, false, Result::End, Result::End},
    {"zstd then three stray bytes of a magic number", Coding::Zstd, PAGE_ZSTD + "\x28\xb5\x2f", PAGE, false,
     Result::NeedInput, Result::End},
    {"zstd truncated inside the data", Coding::Zstd, PAGE_ZSTD.substr(0, PAGE_ZSTD.size() / 2), PAGE, true,
     Result::NeedInput, Result::Error},
    {"zstd cut inside its magic number", Coding::Zstd, PAGE_ZSTD.substr(0, 3), "", false, Result::NeedInput,
     Result::Error},
    {"zstd with a wrong checksum", Coding::Zstd,
     WithByte(PAGE_ZSTD_CHECKED, PAGE_ZSTD_CHECKED.size() - 1, static_cast<char>(~PAGE_ZSTD_CHECKED.back())), PAGE,
     true, Result::Error, Result::Error},
    {"zstd with a window of 8 MiB", Coding::Zstd, ZstdCompress(PAGE, ZSTD_CLEVEL_DEFAULT, ZSTD_MAX_WINDOW_LOG), PAGE,
     false, Result::NeedInput, Result::End},
    {"zstd with a window of 16 MiB", Coding::Zstd, ZstdCompress(PAGE, ZSTD_CLEVEL_DEFAULT, ZSTD_MAX_WINDOW_LOG + 1), "",
     false, Result::Error, Result::Error},
    {"zstd window over 8 MiB in a second frame", Coding::Zstd,
     ZstdCompress("abc") + ZstdCompress(PAGE, ZSTD_CLEVEL_DEFAULT, ZSTD_MAX_WINDOW_LOG + 1), "abc", false,
     Result::Error, Result::Error},
    {"zstd in blocks of 40 bytes", Coding::Zstd, PAGE_ZSTD_BLOCKS, PAGE, false, Result::NeedInput, Result::End},
    {"zstd with its third block corrupt", Coding::Zstd, WithReservedBlock(PAGE_ZSTD_BLOCKS, 2), PAGE.substr(0, 80),
     true, Result::Error, Result::Error},
    {"zstd in blocks with a wrong checksum", Coding::Zstd,
     WithByte(PAGE_ZSTD_BLOCKS, PAGE_ZSTD_BLOCKS.size() - 1, static_cast<char>(~PAGE_ZSTD_BLOCKS.back())), PAGE, true,
     Result::Error, Result::Error},
    // Its dictionary ID and the start of its content size read as a whole skippable frame: were the end of
    // the header handed to zstd with those bytes in one call, zstd would take them for a frame of their
    // own, and the body would end there or fail for want of the dictionary depending on the cut.
    {"zstd header whose last 12 bytes are a skippable frame", Coding::Zstd,
     std::string("\x28\xb5\x2f\xfd\xc3\x00\x50\x2a\x4d\x18\0\0\0\0\0\0\0\0", 18), "", false, Result::Error,
     Result::Error},
    {"zstd coding given gzip bytes", Coding::Zstd, PAGE_GZIP, "", false, Result::Error, Result::Error},
    {"a corrupt second zstd frame after a good one", Coding::Zstd, ZstdCompress("abc") + "\x28\xb5\x2f\xfd\x08rest",
     "abc", false, Result::Error, Result::Error},
};

TEST(BodyDecoder, StreamTableCutEveryWay)
{
    for (const StreamCase& row : STREAM_CASES) {
        SCOPED_TRACE(row.name);
        const Decoded whole = DecodePieces(row.coding, {row.stream}, OUTPUT_ROOMS_BYTES[2]);
        if (row.bOutIsPrefix) {
            EXPECT_LT(whole.out.size(), row.out.size());
            EXPECT_EQ(whole.out, row.out.substr(0, whole.out.size()));
        } else {
            EXPECT_EQ(whole.out, row.out);
        }
        EXPECT_EQ(whole.last, row.last);
        EXPECT_EQ(whole.finish, row.finish);
        // brotli and zstd drop the decoded bytes they still hold when they meet a fault, and how many they
        // hold depends on where the input ran out: before their Error, the output is only known to be good.
        const bool bHeldAtFault =
            (row.coding == Coding::Brotli || row.coding == Coding::Zstd) && whole.last == Result::Error;
        for (int nOutRoom : OUTPUT_ROOMS_BYTES) {
            for (const std::vector<std::string>& lstPieces : Cuttings(row.stream)) {
                SCOPED_TRACE(testing::Message() << "room " << nOutRoom << ", pieces " << lstPieces.size()
                                                << ", first piece " << (lstPieces.empty() ? 0 : lstPieces[0].size()));
                const Decoded cut = DecodePieces(row.coding, lstPieces, nOutRoom);
                if (bHeldAtFault) {
                    ASSERT_EQ(cut.out, row.out.substr(0, cut.out.size()));
                } else {
                    ASSERT_EQ(cut.out.size(), whole.out.size());
                    ASSERT_EQ(cut.out, whole.out);
                }
                ASSERT_EQ(cut.last, whole.last);
                ASSERT_EQ(cut.finish, whole.finish);
            }
        }
    }
}

// Text-like runs that compress well and random runs that do not, so the streams hold stored, fixed and
// dynamic blocks and matches that reach back across the window.
std::string RandomBody(size_t nBytes, std::mt19937& rng)
{
    static constexpr char TEXT[] = "<p class=\"a\">Hello world</p>\n<img src=x>";
    std::string strBody;
    while (strBody.size() < nBytes) {
        const size_t nRun = std::min<size_t>(nBytes - strBody.size(), 1 + rng() % 4000);
        const bool bText = rng() % 2 == 0;
        for (size_t i = 0; i < nRun; ++i)
            strBody += bText ? TEXT[rng() % (sizeof(TEXT) - 1)] : static_cast<char>(rng());
    }
    return strBody;
}

// Cuts the stream at up to nCuts random places.
std::vector<std::string> RandomPieces(const std::string& strStream, int nCuts, std::mt19937& rng)
{
    std::vector<size_t> lstCuts = {0, strStream.size()};
    for (int i = 0; i < nCuts; ++i)
        lstCuts.push_back(rng() % (strStream.size() + 1));
    std::sort(lstCuts.begin(), lstCuts.end());
    std::vector<std::string> lstPieces;
    for (size_t i = 1; i < lstCuts.size(); ++i)
        lstPieces.push_back(strStream.substr(lstCuts[i - 1], lstCuts[i] - lstCuts[i - 1]));
    return lstPieces;
}

TEST(BodyDecoder, RoundTripsOfRandomBodies)
{
    std::mt19937 rng(20240611);
    constexpr size_t BODY_SIZES_BYTES[] = {1, 999, 70000, 400000};
    constexpr int LEVELS[] = {0, 1, 9};
    constexpr int CUT_COUNTS[] = {0, 3, 300};
    constexpr int ROOMS_BYTES[] = {1, 7, 1024, 16 * 1024};
    for (size_t nSize : BODY_SIZES_BYTES) {
        const std::string strBody = RandomBody(nSize, rng);
        for (int nLevel : LEVELS) {
            // zlib's one-call compress for the standard deflate coding, a gzip and a raw stream besides.
            std::string strZlib(compressBound(static_cast<uLong>(strBody.size())), '\0');
            uLongf nZlib = static_cast<uLongf>(strZlib.size());
            ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(strZlib.data()), &nZlib,
                                reinterpret_cast<const Bytef*>(strBody.data()), static_cast<uLong>(strBody.size()),
                                nLevel),
                      Z_OK);
            strZlib.resize(nZlib);
            // brotli's qualities and zstd's levels run from fast to thorough as zlib's do; the zstd
            // frame with a 128 KiB window and a checksum has matches that reach back across the window.
            const std::pair<Coding, std::string> lstStreams[] = {
                {Coding::Deflate, strZlib},
                {Coding::Gzip, Compress(strBody, Wrapper::Gzip, nLevel)},
                {Coding::Deflate, Compress(strBody, Wrapper::Raw, nLevel)},
                {Coding::Brotli, BrotliCompress(strBody, nLevel)},
                {Coding::Zstd, ZstdCompress(strBody, nLevel)},
                {Coding::Zstd, ZstdCompress(strBody, nLevel, 17, true)}};
            for (const auto& [coding, strStream] : lstStreams) {
                for (int nCuts : CUT_COUNTS) {
                    const int nRoom = ROOMS_BYTES[rng() % std::size(ROOMS_BYTES)];
                    SCOPED_TRACE(testing::Message()
                                 << "size " << nSize << ", level " << nLevel << ", coding " << static_cast<int>(coding)
                                 << ", cuts " << nCuts << ", room " << nRoom);
                    const Decoded decoded = DecodePieces(coding, RandomPieces(strStream, nCuts, rng), nRoom);
                    ASSERT_TRUE(decoded.out == strBody);
                    // A gzip or zstd body may always go on with a further member or frame: only Finish
                    // can call it whole.
                    const bool bMayGoOn = coding == Coding::Gzip || coding == Coding::Zstd;
                    EXPECT_EQ(decoded.last, bMayGoOn ? Result::NeedInput : Result::End);
                    EXPECT_EQ(decoded.finish, Result::End);
                }
            }
        }
    }
}

long PeakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

constexpr size_t MIB_BYTES = 1024 * 1024;

// Runs the compressor over the input with the given flush and returns what it wrote.
std::string DeflateStep(z_stream& stream, const std::string& strIn, int nFlush)
{
    std::string strOut;
    std::vector<char> out(64 * 1024);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(strIn.data()));
    stream.avail_in = static_cast<uInt>(strIn.size());
    int rc;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        rc = deflate(&stream, nFlush);
        strOut.append(out.data(), out.size() - stream.avail_out);
    } while (stream.avail_out == 0 || (nFlush == Z_FINISH && rc != Z_STREAM_END));
    return strOut;
}

// One gzip member of nMiB MiB of zeros, built without compressing them all, which would take far longer
// than decoding: after a full flush the compressor starts afresh, so every further MiB of zeros comes
// out as the same bytes, and those are repeated. The trailer is then made for the whole.
std::string ZeroBomb(size_t nMiB)
{
    const std::string strZeros(MIB_BYTES, '\0');
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    const std::string strFirst = DeflateStep(stream, strZeros, Z_FULL_FLUSH);
    const std::string strRepeat = DeflateStep(stream, strZeros, Z_FULL_FLUSH);
    EXPECT_EQ(DeflateStep(stream, strZeros, Z_FULL_FLUSH), strRepeat);
    std::string strEnd = DeflateStep(stream, "", Z_FINISH);
    deflateEnd(&stream);
    strEnd.resize(strEnd.size() - GZIP_TRAILER_BYTES);

    const uLong nCrcMiB = crc32(0, reinterpret_cast<const Bytef*>(strZeros.data()), MIB_BYTES);
    uLong nCrc = nCrcMiB;
    for (size_t i = 1; i < nMiB; ++i)
        nCrc = crc32_combine(nCrc, nCrcMiB, static_cast<z_off_t>(MIB_BYTES));
    const uint64_t nSizeMod32 = (nMiB * MIB_BYTES) & 0xffffffffu;
    for (uint64_t nField : {uint64_t{nCrc}, nSizeMod32})
        for (int nShift = 0; nShift < 32; nShift += 8)
            strEnd += static_cast<char>((nField >> nShift) & 0xffu);

    std::string strBomb = strFirst;
    for (size_t i = 1; i < nMiB; ++i)
        strBomb += strRepeat;
    return strBomb + strEnd;
}

// The same zeros through brotli's or zstd's streaming encoder at its fastest, with the largest window
// the decoder takes (16 MiB for brotli, 8 MiB for zstd), 1 MiB at a time: the bomb is never whole in
// memory before it is compressed.
std::string StreamedZeroBomb(Coding coding, size_t nMiB)
{
    constexpr int BROTLI_FASTEST = 0;
    constexpr int BROTLI_LARGEST_WINDOW_BITS = 24;
    constexpr int ZSTD_FASTEST = 1;
    const std::string strZeros(MIB_BYTES, '\0');
    std::string strBomb;
    std::vector<char> out(64 * 1024);
    if (coding == Coding::Brotli) {
        BrotliEncoderState* pState = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
        BrotliEncoderSetParameter(pState, BROTLI_PARAM_QUALITY, BROTLI_FASTEST);
        BrotliEncoderSetParameter(pState, BROTLI_PARAM_LGWIN, BROTLI_LARGEST_WINDOW_BITS);
        for (size_t i = 0; i <= nMiB; ++i) {
            const bool bLast = i == nMiB;
            size_t nAvailableIn = bLast ? 0 : MIB_BYTES;
            const uint8_t* pNextIn = reinterpret_cast<const uint8_t*>(strZeros.data());
            do {
                size_t nAvailableOut = out.size();
                uint8_t* pNextOut = reinterpret_cast<uint8_t*>(out.data());
                EXPECT_TRUE(BrotliEncoderCompressStream(pState,
                                                        bLast ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS,
                                                        &nAvailableIn, &pNextIn, &nAvailableOut, &pNextOut, nullptr));
                strBomb.append(out.data(), out.size() - nAvailableOut);
            } while (nAvailableIn > 0 || BrotliEncoderHasMoreOutput(pState) ||
                     (bLast && !BrotliEncoderIsFinished(pState)));
        }
        BrotliEncoderDestroyInstance(pState);
        return strBomb;
    }
    ZSTD_CCtx* pContext = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(pContext, ZSTD_c_compressionLevel, ZSTD_FASTEST);
    ZSTD_CCtx_setParameter(pContext, ZSTD_c_windowLog, ZSTD_MAX_WINDOW_LOG);
    for (size_t i = 0; i <= nMiB; ++i) {
        const bool bLast = i == nMiB;
        ZSTD_inBuffer in{strZeros.data(), bLast ? 0 : MIB_BYTES, 0};
        size_t nLeft;
        do {
            ZSTD_outBuffer outBuffer{out.data(), out.size(), 0};
            nLeft = ZSTD_compressStream2(pContext, &outBuffer, &in, bLast ? ZSTD_e_end : ZSTD_e_continue);
            EXPECT_FALSE(ZSTD_isError(nLeft));
            strBomb.append(out.data(), outBuffer.pos);
        } while (in.pos < in.size || (bLast && nLeft > 0 && !ZSTD_isError(nLeft)));
    }
    ZSTD_freeCCtx(pContext);
    return strBomb;
}

// The sanitizers' allocators keep freed blocks resident (AddressSanitizer's quarantine and red zones,
// ThreadSanitizer's own allocator: 64 to 67 MiB here), so the process's peak resident memory then says
// nothing about what the decoder holds: the bound is checked in builds without them (the plain test
// run), the output in every build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool PEAK_RSS_IS_THE_DECODERS = false;
#else
constexpr bool PEAK_RSS_IS_THE_DECODERS = true;
#endif

TEST(BodyDecoder, BombCostsTimeNotMemory)
{
    // Far below each bomb's size: the decoder holds its library's window and state and nothing that
    // grows. brotli's 16 MiB window is the largest of them.
    constexpr long MAX_RSS_GROWTH_KIB = 32 * 1024;
    constexpr int RECEIVE_BYTES = 16 * 1024;
    constexpr int OUTPUT_ROOM_BYTES = 16 * 1024;
    // brotli and zstd compress zeros a MiB at a time, so their bombs are smaller; 256 MiB is still eight
    // times the memory allowed.
    struct Bomb
    {
        Coding coding;
        size_t nMiB;
        Result last;
    };
    const Bomb BOMBS[] = {
        {Coding::Gzip, 1024, Result::NeedInput},
        {Coding::Brotli, 256, Result::End},
        {Coding::Zstd, 256, Result::NeedInput},
    };
    for (const Bomb& bomb : BOMBS) {
        SCOPED_TRACE(static_cast<int>(bomb.coding));
        const size_t nBombBytes = bomb.nMiB * MIB_BYTES;
        const std::string strBomb =
            bomb.coding == Coding::Gzip ? ZeroBomb(bomb.nMiB) : StreamedZeroBomb(bomb.coding, bomb.nMiB);
        ASSERT_LT(strBomb.size(), nBombBytes / 500);

        const long nRssBefore = PeakRssKiB();
        CBodyDecoder decoder(bomb.coding);
        const std::vector<char> zeros(OUTPUT_ROOM_BYTES, '\0');
        std::vector<char> room(OUTPUT_ROOM_BYTES);
        size_t nOutput = 0;
        bool bAllZero = true;
        Result result = Result::NeedInput;
        for (size_t nPos = 0; nPos < strBomb.size() && result != Result::Error;) {
            const int nReceive = static_cast<int>(std::min<size_t>(RECEIVE_BYTES, strBomb.size() - nPos));
            const char* pIn = strBomb.data() + nPos;
            int nIn = nReceive;
            do {
                int nTaken = 0;
                int nWritten = 0;
                result = decoder.Decode(pIn, nIn, nTaken, room.data(), OUTPUT_ROOM_BYTES, nWritten);
                pIn += nTaken;
                nIn -= nTaken;
                nOutput += static_cast<size_t>(nWritten);
                bAllZero = bAllZero && std::memcmp(room.data(), zeros.data(), static_cast<size_t>(nWritten)) == 0;
            } while (result == Result::OutputFull && nOutput <= nBombBytes);
            nPos += static_cast<size_t>(nReceive);
        }
        EXPECT_EQ(result, bomb.last);
        EXPECT_EQ(decoder.Finish(), Result::End);
        EXPECT_EQ(nOutput, nBombBytes);
        EXPECT_TRUE(bAllZero);
        if (PEAK_RSS_IS_THE_DECODERS) {
            EXPECT_LT(PeakRssKiB() - nRssBefore, MAX_RSS_GROWTH_KIB);
        }
    }
}

} // namespace
