#include "core/lists/HostTable.h"

#include <algorithm>
#include <bit>

namespace {

std::size_t SlotsFor(std::size_t nEntries)
{
    return std::bit_ceil(std::max<std::size_t>(16, nEntries * 2));
}

// A 64-bit mix of the key's hash, so that the table's low bits see all of it.
std::size_t Mix(std::uint64_t n)
{
    n ^= n >> 33;
    n *= 0xff51afd7ed558ccdull;
    n ^= n >> 33;
    return static_cast<std::size_t>(n);
}

} // namespace

void CHostTable::Reserve(std::size_t nEntries, std::size_t nBytes)
{
    m_arena.reserve(m_arena.size() + nBytes);
    m_entries.reserve(m_entries.size() + nEntries);
    if (SlotsFor(m_entries.size() + nEntries) > m_slots.size())
        Rehash(SlotsFor(m_entries.size() + nEntries));
}

std::size_t CHostTable::SlotOf(std::string_view key) const
{
    return Mix(HashBytes(key)) & (m_slots.size() - 1);
}

void CHostTable::Rehash(std::size_t nSlots)
{
    m_slots.assign(nSlots, NOT_FOUND);
    for (std::uint32_t n = 0; n < m_entries.size(); ++n) {
        std::size_t nSlot = SlotOf(Key(n));
        while (m_slots[nSlot] != NOT_FOUND)
            nSlot = (nSlot + 1) & (m_slots.size() - 1);
        m_slots[nSlot] = n;
    }
}

std::pair<std::uint32_t, bool> CHostTable::Insert(std::string_view key, std::uint16_t nTag)
{
    if (key.size() > MAX_KEY_BYTES)
        return {NOT_FOUND, false};
    if ((m_entries.size() + 1) * 2 > m_slots.size())
        Rehash(SlotsFor(m_entries.size() + 1));
    std::size_t nSlot = SlotOf(key);
    while (m_slots[nSlot] != NOT_FOUND) {
        if (Key(m_slots[nSlot]) == key)
            return {m_slots[nSlot], false};
        nSlot = (nSlot + 1) & (m_slots.size() - 1);
    }
    const auto nEntry = static_cast<std::uint32_t>(m_entries.size());
    m_entries.push_back({static_cast<std::uint32_t>(m_arena.size()), static_cast<std::uint16_t>(key.size()), nTag});
    m_arena += key;
    m_slots[nSlot] = nEntry;
    return {nEntry, true};
}

std::uint32_t CHostTable::Find(std::string_view key) const
{
    if (m_slots.empty())
        return NOT_FOUND;
    std::size_t nSlot = SlotOf(key);
    while (m_slots[nSlot] != NOT_FOUND) {
        if (Key(m_slots[nSlot]) == key)
            return m_slots[nSlot];
        nSlot = (nSlot + 1) & (m_slots.size() - 1);
    }
    return NOT_FOUND;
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
