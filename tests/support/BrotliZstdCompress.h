#pragma once

// brotli's and zstd's own encoders, for tests that check the proxy's decoding against them. Header-only:
// the tests that include it link libbrotlienc and libzstd themselves.
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <string>
#include <zstd.h>

// One brotli stream. nWindowBits up to 24 is the standard window; above it the encoder writes the
// large-window variant, which only a decoder that opted in may read. Without bEnd the stream is flushed
// but not ended: further meta-blocks may follow, starting on a byte boundary.
inline std::string BrotliCompress(const std::string& strPlain, int nQuality = BROTLI_DEFAULT_QUALITY,
                                  int nWindowBits = BROTLI_DEFAULT_WINDOW, bool bEnd = true)
{
    BrotliEncoderState* pState = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    EXPECT_NE(pState, nullptr);
    BrotliEncoderSetParameter(pState, BROTLI_PARAM_QUALITY, static_cast<uint32_t>(nQuality));
    BrotliEncoderSetParameter(pState, BROTLI_PARAM_LGWIN, static_cast<uint32_t>(nWindowBits));
    BrotliEncoderSetParameter(pState, BROTLI_PARAM_LARGE_WINDOW, nWindowBits > BROTLI_MAX_WINDOW_BITS);
    std::string strOut(BrotliEncoderMaxCompressedSize(strPlain.size()) + 64, '\0');
    size_t nAvailableIn = strPlain.size();
    const uint8_t* pNextIn = reinterpret_cast<const uint8_t*>(strPlain.data());
    size_t nAvailableOut = strOut.size();
    uint8_t* pNextOut = reinterpret_cast<uint8_t*>(strOut.data());
    EXPECT_TRUE(BrotliEncoderCompressStream(pState, bEnd ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_FLUSH,
                                            &nAvailableIn, &pNextIn, &nAvailableOut, &pNextOut, nullptr));
    EXPECT_FALSE(BrotliEncoderHasMoreOutput(pState));
    EXPECT_EQ(BrotliEncoderIsFinished(pState), bEnd);
    BrotliEncoderDestroyInstance(pState);
    strOut.resize(strOut.size() - nAvailableOut);
    return strOut;
}

// One zstd frame. With nWindowLog 0 the input is compressed in one call, as a server compresses a whole
// file: the frame carries its size and a window cut down to it. With a window log, the input is given as
// a stream of unknown size, so the frame's header keeps that window however small the input.
inline std::string ZstdCompress(const std::string& strPlain, int nLevel = ZSTD_CLEVEL_DEFAULT, int nWindowLog = 0,
                                bool bChecksum = false)
{
    ZSTD_CCtx* pContext = ZSTD_createCCtx();
    EXPECT_NE(pContext, nullptr);
    EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(pContext, ZSTD_c_compressionLevel, nLevel)));
    EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(pContext, ZSTD_c_windowLog, nWindowLog)));
    EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(pContext, ZSTD_c_checksumFlag, bChecksum ? 1 : 0)));
    std::string strOut(ZSTD_compressBound(strPlain.size()) + 64, '\0');
    ZSTD_outBuffer out{strOut.data(), strOut.size(), 0};
    ZSTD_inBuffer in{strPlain.data(), strPlain.size(), 0};
    if (nWindowLog != 0) {
        // Ending the frame in its first call would tell the encoder the input's size.
        EXPECT_FALSE(ZSTD_isError(ZSTD_compressStream2(pContext, &out, &in, ZSTD_e_continue)));
        EXPECT_EQ(in.pos, in.size);
    }
    EXPECT_EQ(ZSTD_compressStream2(pContext, &out, &in, ZSTD_e_end), 0u);
    ZSTD_freeCCtx(pContext);
    strOut.resize(out.pos);
    return strOut;
}
