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
//
// With many rules most of them name tags that a given chunk does not hold. The second call for a chunk
// gathers, once for all the rules after it, the first bytes of every place where a rule's scan may
// try its name: the first position of a range and the first non-blank after any "<" (the tag starts),
// and the byte after a quoted string that began at such a place. Rules only ever write blanks, and only
// right after a quote, so a later rule finds no new place and no new quote there; a place's bytes can
// only have turned into blanks. A rule whose name (blank-free in its first three bytes) begins at none
// of the places is skipped.
//
// FilterChunkRules, which the relay calls, takes all the rules at once: the same cut, then one walk of
// each range for every rule (ApplyTagRules, TagFilter.cpp). A range the one walk cannot take gets the
// rules one after another, a rule skipped as above when its name begins at none of the range's places.
#include "filter/ChunkFilter.h"

#include "filter/ScanDetail.h"
#include "filter/TagFilter.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <tuple>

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

void SetBit(std::uint64_t* pBits, unsigned nBit)
{
    pBits[nBit / 64] |= std::uint64_t{1} << (nBit % 64);
}

bool BitSet(const std::uint64_t* pBits, unsigned nBit)
{
    return (pBits[nBit / 64] >> (nBit % 64) & 1) != 0;
}

unsigned FoldedByte(const char* p, int i)
{
    return static_cast<unsigned char>(Fold(p[i]));
}

unsigned PairHash(const char* p)
{
    return ((FoldedByte(p, 0) | FoldedByte(p, 1) << 8) * 0x9E3779B1u) >> 20;
}

unsigned TripleHash(const char* p)
{
    return ((FoldedByte(p, 0) | FoldedByte(p, 1) << 8 | FoldedByte(p, 2) << 16) * 0x85EBCA77u) >> 20;
}

static_assert(NAME_SET_BITS == 1 << 12, "the hashes keep twelve bits");

void AddNameStart(TagNameStarts& names, const char* pText, int nPos, int nLast)
{
    if (nPos < nLast - 1) {
        // Runs of one tag, or of the same junk after each "<", repeat the same three bytes.
        const std::uint32_t nRaw = static_cast<unsigned char>(pText[nPos]) |
                                   static_cast<unsigned char>(pText[nPos + 1]) << 8 |
                                   static_cast<std::uint32_t>(static_cast<unsigned char>(pText[nPos + 2])) << 16;
        if (nRaw == names.m_nLastRaw)
            return;
        names.m_nLastRaw = nRaw;
        SetBit(names.m_triples, TripleHash(pText + nPos));
    }
    if (pText[nPos] == '"')
        names.m_bEveryName = true;
    SetBit(names.m_firstBytes, FoldedByte(pText, nPos));
    if (nPos < nLast)
        SetBit(names.m_pairs, PairHash(pText + nPos));
}

// The name start after the "<" at nBracket: the first byte after it that is not a blank.
void AddAfterBracket(TagNameStarts& names, const char* pText, int nBracket, int nLast)
{
    int nPos = nBracket + 1;
    while (nPos <= nLast && pText[nPos] == BLANK)
        ++nPos;
    if (nPos <= nLast)
        AddNameStart(names, pText, nPos, nLast);
}

// Only the places after "<" are looked at: the byte after a quoted string is tried only when the scan
// stood on its opening quote, which then was a place itself, and m_bEveryName lets every rule through.
void GatherNameStarts(TagNameStarts& names, const char* pText, int nFirst, int nCount)
{
    if (nCount <= 0)
        return;
    const int nLast = nFirst + nCount - 1;
    names.m_nLastRaw = NO_RAW_BYTES;
    AddNameStart(names, pText, nFirst, nLast);
    int nPos = nFirst;
#if defined(__SSE2__)
    // Sixteen brackets at a time, with the byte after each: a letter gives a place to add, a blank a
    // name further on, a quote every name, and any other byte only marks that such names occur.
    const __m128i vLess = _mm_set1_epi8('<');
    const __m128i vBlank = _mm_set1_epi8(BLANK);
    const __m128i vQuote = _mm_set1_epi8('"');
    const __m128i vCase = _mm_set1_epi8(0x20);
    const __m128i vBeforeA = _mm_set1_epi8('a' - 1);
    const __m128i vAfterZ = _mm_set1_epi8('z' + 1);
    for (; nLast - nPos >= VECTOR_BYTES; nPos += VECTOR_BYTES) { // the second load reaches nPos + 16
        const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pText + nPos));
        const unsigned nLess = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w0, vLess)));
        if (nLess == 0)
            continue;
        const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pText + nPos + 1));
        const __m128i lower = _mm_or_si128(w1, vCase);
        const unsigned nLetter = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(lower, vBeforeA), _mm_cmpgt_epi8(vAfterZ, lower))));
        const unsigned nBlank = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w1, vBlank)));
        const unsigned nQuote = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w1, vQuote)));
        if ((nLess & nQuote) != 0)
            names.m_bEveryName = true;
        if ((nLess & ~(nLetter | nBlank | nQuote)) != 0)
            names.m_bOtherFirstByte = true;
        for (unsigned nMask = nLess & (nLetter | nBlank); nMask != 0; nMask &= nMask - 1)
            AddAfterBracket(names, pText, nPos + std::countr_zero(nMask), nLast);
    }
#endif
    for (; nPos <= nLast; ++nPos) {
        if (pText[nPos] == '<')
            AddAfterBracket(names, pText, nPos, nLast);
    }
}

// False only when no place in `names` begins with the tag, so that the rule can find nothing.
bool MayBeginAt(const TagNameStarts& names, std::string_view tag)
{
    const size_t nKey = std::min(tag.size(), size_t{3});
    if (names.m_bEveryName || nKey == 0 || tag.substr(0, nKey).find(BLANK) != std::string_view::npos)
        return true; // every tag, or a name that blanks written by earlier rules could complete
    const char chFirst = Fold(tag[0]);
    if ((chFirst < 'A' || chFirst > 'Z') && names.m_bOtherFirstByte)
        return true;
    if (nKey == 1)
        return BitSet(names.m_firstBytes, FoldedByte(tag.data(), 0));
    if (nKey == 2)
        return BitSet(names.m_pairs, PairHash(tag.data()));
    return BitSet(names.m_triples, TripleHash(tag.data()));
}

} // namespace

namespace {

// The first call's work for a chunk: the cut at its brackets (see the top of this file).
void CutChunk(char* chunk, int& offset, int& length, char* carry, int& carryLength, FilterCarry& filterCarry)
{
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
    filterCarry.m_names.m_bGathered = false;
}

} // namespace

void FilterChunk(char* chunk, int& offset, int& length, char* carry, int& carryLength, bool& firstCall,
                 std::string_view tag, std::optional<std::string_view> param, std::optional<std::string_view> prefix,
                 FilterCarry& filterCarry)
{
    if (firstCall) {
        CutChunk(chunk, offset, length, carry, carryLength, filterCarry);
        firstCall = false;
    } else {
        TagNameStarts& names = filterCarry.m_names;
        if (!names.m_bGathered) {
            names = TagNameStarts{};
            GatherNameStarts(names, chunk, offset, length);
            GatherNameStarts(names, carry, 0, carryLength);
            names.m_bGathered = true;
        }
        if (!MayBeginAt(names, tag))
            return;
    }
    ApplyTagRule(chunk, offset, length, tag, param, prefix);
    ApplyTagRule(carry, 0, carryLength, tag, param, prefix);
}

int FilterChunkRules(char* chunk, int& offset, int& length, char* carry, int& carryLength,
                     std::span<const TagRuleView> rules, FilterCarry& filterCarry)
{
    CutChunk(chunk, offset, length, carry, carryLength, filterCarry);
    if (rules.size() == 1) {
        // One rule needs no walk shared with others, and its own walk passes over every "<" whose next
        // byte cannot begin its name.
        ApplyTagRule(chunk, offset, length, rules[0].tag, rules[0].param, rules[0].prefix);
        ApplyTagRule(carry, 0, carryLength, rules[0].tag, rules[0].param, rules[0].prefix);
        return 0;
    }
    int nOneByOne = 0;
    for (auto [pText, nFirst, nCount] : {std::tuple{chunk, offset, length}, std::tuple{carry, 0, carryLength}}) {
        if (OneWalkHolds(pText, nFirst, nCount, rules)) {
            ApplyTagRulesInOneWalk(pText, nFirst, nCount, rules);
            continue;
        }
        // One rule after another, as FilterChunk's calls for the rules after the first would apply them:
        // a rule whose name begins at none of the range's places is passed over.
        ++nOneByOne;
        TagNameStarts& names = filterCarry.m_names;
        names = TagNameStarts{};
        GatherNameStarts(names, pText, nFirst, nCount);
        for (const TagRuleView& rule : rules) {
            if (MayBeginAt(names, rule.tag))
                ApplyTagRule(pText, nFirst, nCount, rule.tag, rule.param, rule.prefix);
        }
    }
    return nOneByOne;
}
