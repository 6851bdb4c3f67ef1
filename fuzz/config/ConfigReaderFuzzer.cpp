// Arbitrary bytes as a configuration file. The reader must not crash or read past the data (ASan), and
// what it returns is bounded by the bytes it was given, whatever counts the file announces: each entry
// costs at least one byte of the file. What it reads must also survive a write and a second read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "config/ConfigFormat.h"

namespace {

void Check(bool bHolds)
{
    if (!bHolds)
        std::abort();
}

std::size_t EntryBytes(const ConfigEntries& lst)
{
    std::size_t nBytes = 0;
    for (const std::string& str : lst)
        nBytes += str.size() + 1;
    return nBytes;
}

bool EndsInCarriageReturn(const ConfigEntries& lst)
{
    for (const std::string& str : lst) {
        if (!str.empty() && str.back() == '\r')
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    CMemoryInput input({reinterpret_cast<const char*>(pData), nSize});
    const ConfigReadResult result = ReadConfig(input);

    // Memory never fails, so these are the only outcomes.
    Check(result.m_status == ConfigReadStatus::Ok || result.m_status == ConfigReadStatus::BadHeader);
    if (result.m_status == ConfigReadStatus::BadHeader) {
        Check(!result.m_nTextOnly && result.m_lstTags.empty() && result.m_lstHosts.empty());
        return 0;
    }
    Check(EntryBytes(result.m_lstTags) + EntryBytes(result.m_lstHosts) <= nSize);
    for (const ConfigEntries* pList : {&result.m_lstTags, &result.m_lstHosts}) {
        for (const std::string& str : *pList)
            Check(str.find('\n') == std::string::npos);
    }

    // An entry ending in CR cannot come back: its CR would meet the written line feed and end the line.
    if (EndsInCarriageReturn(result.m_lstTags) || EndsInCarriageReturn(result.m_lstHosts))
        return 0;
    const ConfigData data{result.m_nTextOnly.value_or(0), result.m_lstTags, result.m_lstHosts};
    CMemoryOutput output;
    Check(WriteConfig(output, data));
    CMemoryInput again(output.m_strBytes);
    const ConfigReadResult second = ReadConfig(again);
    Check(second.m_status == ConfigReadStatus::Ok && second.m_nTextOnly == data.m_nTextOnly &&
          second.m_lstTags == data.m_lstTags && second.m_lstHosts == data.m_lstHosts);
    return 0;
}
