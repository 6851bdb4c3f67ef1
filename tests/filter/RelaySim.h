#pragma once

#include "filter/ChunkFilter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The relay's use of the chunk filter, without sockets: per chunk every rule in order (the first call
// cuts), then `carry` and the chunk's middle are "sent"; at the end a pass with an empty chunk when
// bytes are still held back. With no rule in force the held-back bytes go out first, unfiltered.
// Chunk bytes live in a Storage of exactly the chunk's size (a guard-page buffer in the tests, a heap
// block under AddressSanitizer in the fuzz targets), so a read past the chunk is caught.

struct RelayRule
{
    std::string_view tag;
    std::optional<std::string_view> param;
    std::optional<std::string_view> prefix;
};

inline const RelayRule TEXT_ONLY_RULE{"IMG", "SRC", std::nullopt};

using FilterChunkFn = void (*)(char*, int&, int&, char*, int&, bool&, std::string_view, std::optional<std::string_view>,
                               std::optional<std::string_view>, FilterCarry&);

struct RelayResult
{
    std::string strSent;
    int nMaxHeld = 0;  // largest FilterCarry length seen after a chunk
    int nMaxCarry = 0; // largest carryLength seen
};

// Chunk storage on the heap, exactly as long as the chunk: cheap enough for many thousands of chunks,
// and AddressSanitizer reports a read past it.
class HeapBytes
{
public:
    explicit HeapBytes(std::string_view bytes) : m_spBytes(new char[bytes.size()])
    {
        if (!bytes.empty())
            std::memcpy(m_spBytes.get(), bytes.data(), bytes.size());
    }
    char* Data() { return m_spBytes.get(); }

private:
    std::unique_ptr<char[]> m_spBytes;
};

template <class Storage>
RelayResult RunRelay(FilterChunkFn filterChunk, std::span<const std::string_view> chunks,
                     std::span<const RelayRule> rules)
{
    RelayResult result;
    FilterCarry held;
    char carry[CARRY_BYTES];
    auto passChunk = [&](std::string_view bytes) {
        Storage chunk(bytes);
        if (rules.empty()) {
            result.strSent.append(held.m_bytes, static_cast<size_t>(held.m_nLength));
            held.m_nLength = 0;
            result.strSent.append(bytes);
            return;
        }
        int nOffset = 0;
        int nLength = static_cast<int>(bytes.size());
        int nCarryLength = 0;
        bool bFirstCall = true;
        for (const RelayRule& rule : rules)
            filterChunk(chunk.Data(), nOffset, nLength, carry, nCarryLength, bFirstCall, rule.tag, rule.param,
                        rule.prefix, held);
        result.nMaxHeld = std::max(result.nMaxHeld, held.m_nLength);
        result.nMaxCarry = std::max(result.nMaxCarry, nCarryLength);
        result.strSent.append(carry, static_cast<size_t>(nCarryLength));
        result.strSent.append(chunk.Data() + nOffset, static_cast<size_t>(nLength));
    };
    for (std::string_view bytes : chunks)
        passChunk(bytes);
    if (held.m_nLength > 0)
        passChunk({});
    return result;
}

// True when `out` has the length of `in` and each byte is either the input's byte or a blank.
inline bool KeptOrBlanked(std::string_view in, std::string_view out)
{
    if (in.size() != out.size())
        return false;
    for (size_t i = 0; i < in.size(); ++i) {
        if (out[i] != in[i] && out[i] != ' ')
            return false;
    }
    return true;
}
