#pragma once

// zlib's own compressor, for tests that check the proxy's decoding against it. Header-only: the tests
// that include it link zlib themselves.
#include <gtest/gtest.h>

#include <string>
#include <zlib.h>

enum class Wrapper
{
    Gzip,
    Zlib,
    Raw,
};

inline std::string Compress(const std::string& strPlain, Wrapper wrapper, int nLevel = Z_DEFAULT_COMPRESSION)
{
    const int nWindowBits = wrapper == Wrapper::Gzip ? 31 : wrapper == Wrapper::Zlib ? 15 : -15;
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, nLevel, Z_DEFLATED, nWindowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string strOut(deflateBound(&stream, strPlain.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(strPlain.data()));
    stream.avail_in = static_cast<uInt>(strPlain.size());
    stream.next_out = reinterpret_cast<Bytef*>(strOut.data());
    stream.avail_out = static_cast<uInt>(strOut.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    strOut.resize(stream.total_out);
    deflateEnd(&stream);
    return strOut;
}
