#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/Types.h"
#include "core/settings/TagRule.h"

// A value that one thread replaces whole while others read it. A reader gets a reference-counted
// immutable copy and never waits: no mutex, no spin on the writer; Replace publishes a value that was
// built before it was called. Nothing a reader holds is freed under it: a replaced value goes when its
// last holder lets go of it.
//
// Not std::atomic<std::shared_ptr>: libstdc++ 12's load releases its lock bit with a relaxed store, so
// its read of the pointer races with the next exchange's write (ThreadSanitizer reports it under
// tests/core/settings_snapshot_test.cpp). Instead two slots and a count of readers per slot: a reader
// announces itself on the current slot, checks that the slot is still current, and only then copies the
// pointer; a writer fills the spare slot, makes it current, and empties the old one once no reader is
// left in it. The counts are held across one pointer copy, so the writer's wait is that long; sequential
// consistency on the index and the counts is what keeps a reader and the writer from each missing the
// other.
template <class T>
class CSnapshot
{
public:
    CSnapshot() { m_aSlots[0] = std::make_shared<const T>(); }
    CSnapshot(const CSnapshot&) = delete;
    CSnapshot& operator=(const CSnapshot&) = delete;

    std::shared_ptr<const T> Get() const
    {
        for (;;) {
            const unsigned nSlot = m_nCurrent.load();
            m_aReaders[nSlot].fetch_add(1);
            // Still current: the writer cannot empty this slot before the count goes down again. Not
            // current: a Replace came in between; the slot may be written, so it is not read.
            if (m_nCurrent.load() == nSlot) {
                std::shared_ptr<const T> spValue = m_aSlots[nSlot];
                m_aReaders[nSlot].fetch_sub(1);
                return spValue;
            }
            m_aReaders[nSlot].fetch_sub(1);
        }
    }

    void Replace(std::shared_ptr<const T> spValue)
    {
        std::lock_guard<std::mutex> lock(m_writerMutex); // writers only; readers never take it
        const unsigned nOld = m_nCurrent.load();
        const unsigned nNew = 1 - nOld;
        // The spare slot is empty and nobody reads it: a reader reads a slot only after seeing it current.
        m_aSlots[nNew] = std::move(spValue);
        m_nCurrent.store(nNew);
        while (m_aReaders[nOld].load() != 0)
            std::this_thread::yield();
        // Released here, outside every reader's copy; freed only if no reader holds it.
        spValue = std::move(m_aSlots[nOld]);
    }

private:
    std::shared_ptr<const T> m_aSlots[2];
    std::atomic<unsigned> m_nCurrent{0};
    mutable std::atomic<unsigned> m_aReaders[2] = {0, 0};
    std::mutex m_writerMutex;
};

// The settings the user edits, one member of the core's context (core/settings/ProxyContext.h). Only the
// user-interface thread writes them; client threads read the lists and the switch, which are published
// as snapshots. Which configuration file they came from is the settings dialog's business (ui/), not
// the core's.
class ProxySettings
{
public:
    // reach: what Text Only blanks, fixed by the mode for the life of the process.
    explicit ProxySettings(TextOnlyReach reach = TextOnlyReach::ImgSrc) : m_textOnlyReach(reach) {}

    TextOnlyReach TextOnly() const { return m_textOnlyReach; }
    // Banished host prefixes, read once per request.
    std::shared_ptr<const CStringList> Hosts() const { return m_lstHosts.Get(); }
    // m_bTextOnly together with m_lstTags, read once per chunk.
    std::shared_ptr<const FilterRules> Filter() const { return m_filter.Get(); }

    // The commit of the settings dialog: the switch and the tags, then the hosts.
    void Apply(BOOL bTextOnly, CStringList lstTags, CStringList lstHosts);

    // Start-up state: empty lists.
    void Reset();

private:
    const TextOnlyReach m_textOnlyReach;
    CSnapshot<CStringList> m_lstHosts;
    CSnapshot<FilterRules> m_filter;
};
