#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/TagRule.h"
#include "core/Types.h"

// A value that one thread replaces whole while others read it. A reader gets a reference-counted
// immutable copy; Replace never waits for readers to finish with theirs, and nothing a reader holds is
// freed under it. The mutex guards only the pointer copy, never the use of the value.
template <class T>
class CSnapshot
{
public:
    CSnapshot() : m_spValue(std::make_shared<const T>()) {}

    std::shared_ptr<const T> Get() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_spValue;
    }

    void Replace(std::shared_ptr<const T> spValue)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_spValue.swap(spValue);
        // spValue (the old value) is released after the lock, possibly not freed at all while readers hold it.
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const T> m_spValue;
};

// The settings the user edits, held by the core's context (core/ProxyContext.h). Only the
// user-interface thread writes them; client threads read the lists and the switch, which are published
// as snapshots.
class ProxySettings
{
public:
    std::string m_strConfigFile; // configuration file current in the settings dialog; UI thread only

    // Banished host prefixes, read once per request.
    std::shared_ptr<const CStringList> Hosts() const { return m_lstHosts.Get(); }
    // m_bTextOnly together with m_lstTags, read once per chunk.
    std::shared_ptr<const FilterRules> Filter() const { return m_filter.Get(); }

    // The commit of the settings dialog: the path, the switch, the tags, then the hosts.
    void Apply(const std::string& strConfigFile, BOOL bTextOnly, CStringList lstTags, CStringList lstHosts);

    // Start-up state: empty lists and texts.
    void Reset();

private:
    CSnapshot<CStringList> m_lstHosts;
    CSnapshot<FilterRules> m_filter;
};
