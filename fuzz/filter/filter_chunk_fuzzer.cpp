// A response body cut into arbitrary receives of 0 to CHUNK_BYTES bytes, filtered by the text-only rule
// or not and 0 to 4 arbitrary rules, through the relay's own content stage: unchanged up to its first
// "<", then per slice every rule (the first call cuts), carry and middle queued and sent; at the end the
// pass that releases what is held back. Each chunk sits in a heap block of exactly its size. Checked for
// every input: the browser gets exactly as many bytes as the server sent, each the server's byte or a
// blank, the same bytes the plain reference walk gives, and FilterCarry and carry never grow past their
// buffers.
#include "filter/ChunkFilter.h"
#include "fuzz/filter/FuzzRule.h"
#include "tests/filter/ContentStageRun.h"
#include "tests/filter/ReferenceFilter.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr size_t MAX_INPUT_BYTES = 64 * 1024;
constexpr int MAX_RULES = 4;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize > MAX_INPUT_BYTES)
        return 0;
    FuzzedDataProvider data(pData, nSize);
    const bool bTextOnly = data.ConsumeBool();
    const int nRules = data.ConsumeIntegralInRange(0, MAX_RULES);
    std::vector<FuzzRule> fuzzRules;
    for (int i = 0; i < nRules; ++i)
        fuzzRules.push_back(FuzzRule::Consume(data));
    std::vector<RelayRule> rules;
    if (bTextOnly)
        rules.push_back(TEXT_ONLY_RULE);
    for (const FuzzRule& rule : fuzzRules)
        rules.push_back({rule.strTag, rule.Param(), rule.Prefix()});

    std::vector<std::string> chunkBytes;
    std::string strResponse;
    while (data.remaining_bytes() > 0) {
        const int nLength = data.ConsumeIntegralInRange(0, CHUNK_BYTES);
        chunkBytes.push_back(data.ConsumeBytesAsString(static_cast<size_t>(nLength)));
        strResponse += chunkBytes.back();
    }
    const std::vector<std::string_view> chunks(chunkBytes.begin(), chunkBytes.end());

    const RelayResult lib = RunContentStage<HeapBytes>(FilterChunkRules, chunks, rules);
    FUZZ_CHECK(KeptOrBlanked(strResponse, lib.strSent));
    FUZZ_CHECK(lib.nMaxHeld <= CHUNK_BYTES);
    FUZZ_CHECK(lib.nMaxCarry <= CARRY_BYTES);
    const RelayResult ref = RunContentStage<HeapBytes>(reference::FilterChunkRules, chunks, rules);
    FUZZ_CHECK(lib.strSent == ref.strSent);
    return 0;
}
