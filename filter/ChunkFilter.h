#pragma once

#include <optional>
#include <string_view>

constexpr int CHUNK_BYTES = 1024;            // one receive from the server
constexpr int CARRY_BYTES = 2 * CHUNK_BYTES; // a full FilterCarry plus a full chunk

// The bytes held back after the last bracket of the previous chunk of one connection.
struct FilterCarry
{
    char m_bytes[CHUNK_BYTES]; // held-back bytes, in the order they stood in the chunk
    int m_nLength = 0;         // number of bytes held, 0..CHUNK_BYTES
};

// Applies one rule to a chunk and to the carry. The first call for a chunk (firstCall set) cuts the
// chunk at its brackets: the previous FilterCarry plus this chunk's head go to `carry`, the bytes
// after the chunk's last bracket go to `filterCarry`, and offset/length/carryLength describe what is
// left to send. Later calls for the same chunk only apply their rule to the same two ranges.
// The caller keeps `length` at most CHUNK_BYTES for the first call and gives `carry` CARRY_BYTES of
// room; a first call with length 0 releases what `filterCarry` held into `carry` (the final pass).
void FilterChunk(char* chunk, int& offset, int& length, char* carry, int& carryLength, bool& firstCall,
                 std::string_view tag, std::optional<std::string_view> param, std::optional<std::string_view> prefix,
                 FilterCarry& filterCarry);
