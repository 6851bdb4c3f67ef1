#pragma once

#include "core/relay/RelayStages.h"
#include "core/settings/TagRule.h"
#include "filter/ChunkFilter.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The relay's own content stage, driven without sockets: each chunk is taken as one receive and
// flushed, then the stage finishes. Chunk bytes live in a Storage of exactly the chunk's size (a
// guard-page buffer in the tests, a heap block under AddressSanitizer in the fuzz targets), so a read
// past the chunk is caught.

using RelayRule = TagRuleView;

// The library's FilterChunk once per rule, as the relay called it before the rules shared one walk:
// what FilterChunkRules must equal byte for byte.
inline int FilterChunkOneRuleAtATime(char* pChunk, int& nOffset, int& nLength, char* pCarry, int& nCarryLength,
                                     std::span<const TagRuleView> rules, FilterCarry& filterCarry)
{
    bool bFirstCall = true;
    for (const TagRuleView& rule : rules)
        FilterChunk(pChunk, nOffset, nLength, pCarry, nCarryLength, bFirstCall, rule.tag, rule.param, rule.prefix,
                    filterCarry);
    return 0;
}

inline const RelayRule TEXT_ONLY_RULE{"IMG", "SRC", std::nullopt};

// Keeps the bytes of every send. A queued range is read only at the Flush, as the relay's gathered send
// reads it, so a stage that writes over bytes it has queued before they went out is caught.
class CRecordingSink : public IRelaySink
{
public:
    bool Queue(const char* pBytes, int nLength) override
    {
        if (nLength > 0)
            m_lstQueued.emplace_back(pBytes, static_cast<size_t>(nLength));
        m_nLargestQueued = std::max(m_nLargestQueued, nLength);
        return true;
    }

    bool Flush() override
    {
        std::string strSend;
        for (std::string_view piece : m_lstQueued)
            strSend += piece;
        m_lstQueued.clear();
        if (!strSend.empty())
            m_lstSends.push_back(std::move(strSend));
        return true;
    }

    std::string All() const
    {
        std::string str;
        for (const std::string& strSend : m_lstSends)
            str += strSend;
        return str;
    }

    std::vector<std::string> m_lstSends;
    int m_nLargestQueued = 0; // the longest range handed to Queue

private:
    std::vector<std::string_view> m_lstQueued; // what the next Flush sends
};

// A fixed list of rules; after nReadsWithRules reads of them (when given) every rule is gone, as after
// an Apply that removed them while a response was under way.
class CListedRules : public IFilterRulesSource
{
public:
    explicit CListedRules(std::span<const RelayRule> rules, int nReadsWithRules = INT_MAX)
        : m_spRules(std::make_shared<FilterRules>()), m_spNone(std::make_shared<const FilterRules>()),
          m_nReadsLeft(nReadsWithRules)
    {
        for (const RelayRule& rule : rules) {
            TagRule& added = m_spRules->m_lstRules.emplace_back("");
            added.m_tag = rule.tag;
            if (rule.param)
                added.m_param = std::string(*rule.param);
            if (rule.prefix)
                added.m_prefix = std::string(*rule.prefix);
        }
        m_spRules->m_strRuleId = RuleSetId(m_spRules->m_lstRules);
    }

    std::shared_ptr<const FilterRules> Filter() const override
    {
        if (m_nReadsLeft == 0)
            return m_spNone;
        --m_nReadsLeft;
        return m_spRules;
    }

    void RevokeValidators(const std::vector<std::string>& lstKeys) const override
    {
        m_lstRevoked.insert(m_lstRevoked.end(), lstKeys.begin(), lstKeys.end());
    }
    // Every key revoked so far, in order.
    const std::vector<std::string>& Revoked() const { return m_lstRevoked; }

private:
    std::shared_ptr<FilterRules> m_spRules;
    std::shared_ptr<const FilterRules> m_spNone;
    mutable int m_nReadsLeft;
    mutable std::vector<std::string> m_lstRevoked;
};

struct RelayResult
{
    std::string strSent;
    int nMaxHeld = 0;  // largest FilterCarry length seen after a chunk
    int nMaxCarry = 0; // longest range queued: the carries, as no chunk is longer than CHUNK_BYTES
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

// The chunks as the body of an HTML response whose head has been read: unchanged up to the first "<",
// filtered from there.
template <class Storage>
RelayResult RunContentStage(FilterChunkFn filterChunk, std::span<const std::string_view> chunks,
                            std::span<const RelayRule> rules)
{
    CListedRules listed(rules);
    CRecordingSink sink;
    CContentStage stage(listed, sink, true, filterChunk);
    stage.StartBody(true);
    RelayResult result;
    for (std::string_view bytes : chunks) {
        Storage chunk(bytes);
        stage.Take(chunk.Data(), static_cast<int>(bytes.size()));
        result.nMaxHeld = std::max(result.nMaxHeld, stage.HeldBackBytes());
        stage.Flush();
    }
    stage.Finish();
    result.strSent = sink.All();
    result.nMaxCarry = sink.m_nLargestQueued;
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
