/*
 * Two open-addressing hash tables that use linear probing over power-of-two slot arrays kept at
 * most half full. CHostTable stores host keys back to back in one arena with a tag each. Each slot
 * packs the upper half of the key's mixed hash with the entry index, so a probe compares keys only
 * when those 32 bits agree. CHashRanges maps a 64-bit key to a [begin, end) range of a values
 * vector that Build fills from sorted pairs. An empty range marks a free slot, and Find returns
 * {0, 0} for a missing key.
 */
#include "core/lists/HostTable.h"

#include <algorithm>
#include <bit>

namespace {

std::size_t SlotsFor(std::size_t nEntries)
{
    // For example, 100 entries give 200, rounded up to 256. There are at least 16 slots, and the
    // count is a power of two so a mask picks the slot.
    return std::bit_ceil(std::max<std::size_t>(16, nEntries * 2));
}

// A 64-bit mix of the key's hash, so that the table's low bits see all of it.
std::uint64_t Mix(std::uint64_t n)
{
    n ^= n >> 33;
    n *= 0xff51afd7ed558ccdull;
    n ^= n >> 33;
    return n;
}

} // namespace

void CHostTable::Reserve(std::size_t nEntries, std::size_t nBytes)
{
    // Rehashes now to the size the coming entries need, so Insert does not regrow the table along
    // the way.
    m_arena.reserve(m_arena.size() + nBytes);
    m_entries.reserve(m_entries.size() + nEntries);
    if (SlotsFor(m_entries.size() + nEntries) > m_slots.size())
        Rehash(SlotsFor(m_entries.size() + nEntries));
}

namespace {

constexpr std::uint64_t FREE_SLOT = CHostTable::NOT_FOUND;

std::uint64_t SlotValue(std::uint64_t nHash, std::uint32_t nEntry)
{
    // High 32 hash bits above the entry index, letting Probe skip most keys without touching the
    // arena.
    return (nHash & 0xffffffff00000000ull) | nEntry;
}

} // namespace

// The entry holding the key, or NOT_FOUND with nSlot at the free slot where it would go.
std::uint32_t CHostTable::Probe(std::string_view key, std::uint64_t nHash, std::size_t& nSlot) const
{
    const std::size_t nMask = m_slots.size() - 1;
    // Probing ends because the table is at most half full, so a free slot is always ahead.
    for (nSlot = static_cast<std::size_t>(nHash) & nMask; m_slots[nSlot] != FREE_SLOT; nSlot = (nSlot + 1) & nMask) {
        const std::uint64_t nValue = m_slots[nSlot];
        const auto nEntry = static_cast<std::uint32_t>(nValue);
        if ((nValue >> 32) == (nHash >> 32) && Key(nEntry) == key)
            return nEntry;
    }
    return NOT_FOUND;
}

void CHostTable::Rehash(std::size_t nSlots)
{
    m_slots.assign(nSlots, FREE_SLOT);
    // Rebuilt from the entries, rehashing each key, because slots keep only part of the hash.
    for (std::uint32_t n = 0; n < m_entries.size(); ++n) {
        const std::uint64_t nHash = Mix(HashBytes(Key(n)));
        std::size_t nSlot = static_cast<std::size_t>(nHash) & (nSlots - 1);
        while (m_slots[nSlot] != FREE_SLOT)
            nSlot = (nSlot + 1) & (nSlots - 1);
        m_slots[nSlot] = SlotValue(nHash, n);
    }
}

std::pair<std::uint32_t, bool> CHostTable::Insert(std::string_view key, std::uint16_t nTag)
{
    if (key.size() > MAX_KEY_BYTES)
        return {NOT_FOUND, false};
    // Grows before probing so nSlot refers to the final table. For example, the 9th entry into 16
    // slots forces 32.
    if ((m_entries.size() + 1) * 2 > m_slots.size())
        Rehash(SlotsFor(m_entries.size() + 1));
    const std::uint64_t nHash = Mix(HashBytes(key));
    std::size_t nSlot = 0;
    // A duplicate key returns its existing entry with false and leaves its tag unchanged.
    if (const std::uint32_t nFound = Probe(key, nHash, nSlot); nFound != NOT_FOUND)
        return {nFound, false};
    const auto nEntry = static_cast<std::uint32_t>(m_entries.size());
    m_entries.push_back({static_cast<std::uint32_t>(m_arena.size()), static_cast<std::uint16_t>(key.size()), nTag});
    m_arena += key;
    m_slots[nSlot] = SlotValue(nHash, nEntry);
    return {nEntry, true};
}

std::uint32_t CHostTable::Find(std::string_view key) const
{
    // A table never reserved or filled has no slots to probe.
    if (m_slots.empty())
        return NOT_FOUND;
    std::size_t nSlot = 0;
    return Probe(key, Mix(HashBytes(key)), nSlot);
}

void CHostTable::ShrinkToFit()
{
    m_arena.shrink_to_fit();
    m_entries.shrink_to_fit();
}

void CHashRanges::Build(const std::vector<std::pair<std::uint64_t, std::uint32_t>>& sorted,
                        std::vector<std::uint32_t>& values)
{
    values.clear();
    values.reserve(sorted.size());
    std::size_t nKeys = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i)
        nKeys += i == 0 || sorted[i].first != sorted[i - 1].first;
    m_slots.assign(SlotsFor(nKeys), Slot{});
    for (std::size_t i = 0; i < sorted.size();) {
        const std::uint64_t nKey = sorted[i].first;
        const auto nBegin = static_cast<std::uint32_t>(values.size());
        for (; i < sorted.size() && sorted[i].first == nKey; ++i)
            values.push_back(sorted[i].second);
        std::size_t nSlot = Mix(nKey) & (m_slots.size() - 1);
        // A slot is free while its range is empty; each filled slot holds at least one value, so
        // the two cannot be confused.
        while (m_slots[nSlot].nBegin != m_slots[nSlot].nEnd)
            nSlot = (nSlot + 1) & (m_slots.size() - 1);
        m_slots[nSlot] = {nKey, nBegin, static_cast<std::uint32_t>(values.size())};
    }
}

std::pair<std::uint32_t, std::uint32_t> CHashRanges::Find(std::uint64_t nKey) const
{
    if (m_slots.empty())
        return {0, 0};
    std::size_t nSlot = Mix(nKey) & (m_slots.size() - 1);
    while (m_slots[nSlot].nBegin != m_slots[nSlot].nEnd) {
        if (m_slots[nSlot].nKey == nKey)
            return {m_slots[nSlot].nBegin, m_slots[nSlot].nEnd};
        nSlot = (nSlot + 1) & (m_slots.size() - 1);
    }
    return {0, 0};
}
