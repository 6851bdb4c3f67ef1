#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "filter/TagFilter.h"

constexpr int CHUNK_BYTES = 1024;            // one receive from the server
constexpr int CARRY_BYTES = 2 * CHUNK_BYTES; // a full FilterCarry plus a full chunk

constexpr int NAME_SET_BITS = 4096;                // bits of each hashed set in TagNameStarts
constexpr std::uint32_t NO_RAW_BYTES = 0xFFFFFFFF; // TagNameStarts::m_nLastRaw before any place

// The first bytes of every place in the current chunk's two ranges where a tag rule may look for a tag
// name, gathered once per chunk for the rules after the first, so that a rule whose name begins
// nowhere there costs nothing. Letters folded; pairs and triples hashed, so they may only over-report.
struct TagNameStarts
{
    std::uint64_t m_firstBytes[256 / 64];        // first byte of each place
    std::uint64_t m_pairs[NAME_SET_BITS / 64];   // first two bytes, where two fit in the range
    std::uint64_t m_triples[NAME_SET_BITS / 64]; // first three bytes, where three fit in the range
    std::uint32_t m_nLastRaw = 0;                // bytes of the place added last, while gathering
    bool m_bEveryName = false;                   // a place holds a quote: the scan may try any byte after it
    bool m_bOtherFirstByte = false;              // a place begins with a byte that is no letter;
                                                 // the wide gathering adds no such place to the sets
    bool m_bGathered = false;                    // the sets describe the current chunk
};

// What FilterChunk keeps for one connection between its calls: the bytes held back after the last
// bracket of the previous chunk, and the name starts of the current one.
struct FilterCarry
{
    char m_bytes[CHUNK_BYTES]; // held-back bytes, in the order they stood in the chunk
    int m_nLength = 0;         // number of bytes held, 0..CHUNK_BYTES
    TagNameStarts m_names;     // gathered by the second call for a chunk, dropped by the next first call
};

// Applies one rule to a chunk and to the carry. The first call for a chunk (firstCall set) cuts the
// chunk at its brackets: the previous FilterCarry plus this chunk's head go to `carry`, the bytes
// after the chunk's last bracket go to `filterCarry`, and offset/length/carryLength describe what is
// left to send. Later calls for the same chunk only apply their rule to the same two ranges, and skip
// a rule whose name begins nowhere in them; between the calls for one chunk only FilterChunk may write
// to the two ranges.
// The caller keeps `length` at most CHUNK_BYTES for the first call and gives `carry` CARRY_BYTES of
// room; a first call with length 0 releases what `filterCarry` held into `carry` (the final pass).
void FilterChunk(char* chunk, int& offset, int& length, char* carry, int& carryLength, bool& firstCall,
                 std::string_view tag, std::optional<std::string_view> param, std::optional<std::string_view> prefix,
                 FilterCarry& filterCarry);

// All the rules over one chunk at once: the cut of FilterChunk's first call, then every rule over the
// chunk's middle and the carry in one walk of each (ApplyTagRules), with the bytes FilterChunk gives
// when called once per rule. Returns how many of the two ranges got the rules one after another
// instead (0 to 2). Same limits on `length` and `carry` as FilterChunk; rules must not be empty.
int FilterChunkRules(char* chunk, int& offset, int& length, char* carry, int& carryLength,
                     std::span<const TagRuleView> rules, FilterCarry& filterCarry);
