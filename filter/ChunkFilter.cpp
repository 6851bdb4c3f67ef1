// One tag rule over one chunk of a response, surviving tags that a chunk boundary cuts in two.
//
// The first call for a chunk cuts it at its unescaped brackets: the bytes after its last bracket (the
// tail) wait in the connection's FilterCarry for the next chunk, and the bytes held from the previous
// chunk are joined in `carry` with this chunk's head, the bytes before its first bracket. A tag cut
// after its "<" therefore lies whole in `carry` once the next chunk has closed it. Every call then
// applies its rule to the chunk's middle and to `carry`, each as a range of its own, which is why
// filtering chunk by chunk is not the same as filtering the whole document: a bracket at the start of a
// chunk always counts, and a lone quote hides tags only up to the end of its own range.
//
// Bytes are copied only at the two cuts, once per chunk however many rules follow; the middle is
// filtered where it lies. The tail comes from the current chunk alone, so FilterCarry never holds more
// than CHUNK_BYTES, and `carry` never more than CARRY_BYTES, as long as no chunk is longer than
// CHUNK_BYTES. A chunk without any bracket after a non-empty FilterCarry joins `carry` whole, so text
// longer than a chunk can never pile up.
#include "filter/ChunkFilter.h"

#include "filter/ScanDetail.h"
#include "filter/TagFilter.h"

#include <algorithm>
#include <cassert>
#include <cstring>

using namespace scan_detail;

namespace {

// Number of bytes before the chunk's first bracket; a bracket at index 0 always counts.
int HeadLength(const char* pChunk, int nLength)
{
    return std::min(FindUnescaped(pChunk, 0, nLength - 1, 0, '<', '>', '>'), nLength);
}

// Position of the last bracket in [nFirst, nLast], with nFirst as scan start; nFirst - 1 when none.
int LastBracket(const char* pChunk, int nFirst, int nLast)
{
    return FindLastUnescaped(pChunk, nFirst, nLast, '<', '>');
}

} // namespace

void FilterChunk(char* chunk, int& offset, int& length, char* carry, int& carryLength, bool& firstCall,
                 std::string_view tag, std::optional<std::string_view> param, std::optional<std::string_view> prefix,
                 FilterCarry& filterCarry)
{
    if (firstCall) {
        assert(length >= 0 && length <= CHUNK_BYTES);
        offset = 0;
        carryLength = 0;
        if (filterCarry.m_nLength > 0) {
            std::memcpy(carry, filterCarry.m_bytes, static_cast<size_t>(filterCarry.m_nLength));
            carryLength = filterCarry.m_nLength;
            const int nHead = HeadLength(chunk, length);
            std::memcpy(carry + carryLength, chunk, static_cast<size_t>(nHead));
            carryLength += nHead;
            offset = nHead;
            length -= nHead;
            filterCarry.m_nLength = 0;
        }
        const int nEnd = offset + length; // one past the middle, before the tail is taken off
        const int nTail = nEnd - 1 - LastBracket(chunk, offset, nEnd - 1);
        std::memcpy(filterCarry.m_bytes, chunk + nEnd - nTail, static_cast<size_t>(nTail));
        filterCarry.m_nLength = nTail;
        length -= nTail;
        firstCall = false;
    }
    ApplyTagRule(chunk, offset, length, tag, param, prefix);
    ApplyTagRule(carry, 0, carryLength, tag, param, prefix);
}
