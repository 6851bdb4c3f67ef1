#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Two compact hash tables for the compiled lists, open addressing at a load of at most one half.
//
// CHostTable keeps strings (host names) in one arena, 8 bytes per entry and two or four 8-byte slots
// besides, so that a hosts file of 1,000,000 names costs its bytes plus 24 to 40 bytes a name, not a node
// and a string object each.
class CHostTable
{
public:
    static constexpr std::uint32_t NOT_FOUND = UINT32_MAX;
    static constexpr std::size_t MAX_KEY_BYTES = UINT16_MAX;

    void Reserve(std::size_t nEntries, std::size_t nBytes);
    // The key's entry, added with this tag unless it is there already (then its first tag stays);
    // second: whether it was added. A key longer than MAX_KEY_BYTES is never added (NOT_FOUND).
    std::pair<std::uint32_t, bool> Insert(std::string_view key, std::uint16_t nTag);
    std::uint32_t Find(std::string_view key) const;

    std::string_view Key(std::uint32_t nEntry) const
    {
        return std::string_view(m_arena).substr(m_entries[nEntry].nOffset, m_entries[nEntry].nSize);
    }
    std::uint16_t Tag(std::uint32_t nEntry) const { return m_entries[nEntry].nTag; }
    std::size_t Size() const { return m_entries.size(); }
    void ShrinkToFit();

private:
    struct Entry
    {
        std::uint32_t nOffset;
        std::uint16_t nSize;
        std::uint16_t nTag;
    };
    void Rehash(std::size_t nSlots);
    std::uint32_t Probe(std::string_view key, std::uint64_t nHash, std::size_t& nSlot) const;

    std::string m_arena;
    std::vector<Entry> m_entries;
    // A power of two long; each slot the entry index (NOT_FOUND when free) and, above it, 32 bits of the
    // key's hash, so that a lookup that misses (most requests) reads one slot, not an entry and its bytes
    // too: with a million entries each of those is a cache miss of its own.
    std::vector<std::uint64_t> m_slots;
};

// A 64-bit key (a token's hash) to a range [begin, end) of a posting vector the caller keeps.
class CHashRanges
{
public:
    // From (key, value) pairs sorted by key: each key's values become one range of values.
    void Build(const std::vector<std::pair<std::uint64_t, std::uint32_t>>& sorted, std::vector<std::uint32_t>& values);
    // The range of the key; an empty one when it has none.
    std::pair<std::uint32_t, std::uint32_t> Find(std::uint64_t nKey) const;

private:
    struct Slot
    {
        std::uint64_t nKey = 0;
        std::uint32_t nBegin = 0;
        std::uint32_t nEnd = 0; // nBegin == nEnd: a free slot
    };
    std::vector<Slot> m_slots;
};

// FNV-1a over bytes: the tokens' hash, the same at compile and at match.
inline std::uint64_t HashBytes(std::string_view bytes)
{
    std::uint64_t nHash = 14695981039346656037ull;
    for (const char c : bytes)
        nHash = (nHash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return nHash;
}
