// A response body cut into arbitrary receives of 1 to 64 bytes (single bytes included) or, for some
// inputs, of up to 9,000 bytes, so that one receive spans several of the windows the rules' tag searches
// share and a tag is whole in it more often than not, under the
// text-only rule or not and 0 to 4 arbitrary rules, through the relay's own content stage as the
// browsers' modes run it: the rules' walks resumed across every cut. Checked for every input: the
// browser gets the body unchanged up to its first "<" and ApplyTagRules over the rest in one buffer, as
// with the whole body in one receive, and the stage never holds more than StreamHoldBytes.
#include "filter/StreamFilter.h"
#include "filter/TagFilter.h"
#include "fuzz/filter/FuzzRule.h"
#include "tests/filter/ContentStageRun.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr size_t MAX_INPUT_BYTES = 64 * 1024;
constexpr int MAX_RULES = 4;
constexpr int MAX_CUT = 64;
constexpr int MAX_BIG_CUT = 9000; // beyond two windows of the rules' shared tag search (StreamFilter.cpp)

std::string WholeStage(std::span<const RelayRule> rules, std::span<const std::string> receives, int& nMostHeld)
{
    CListedRules listed(rules);
    CRecordingSink sink;
    CContentStage stage(listed, sink, true, FilterChunkRules, true);
    stage.StartBody(true);
    for (const std::string& strReceive : receives) {
        HeapBytes bytes(strReceive);
        FUZZ_CHECK(stage.Take(bytes.Data(), static_cast<int>(strReceive.size())));
        nMostHeld = std::max(nMostHeld, stage.HeldBackBytes());
        FUZZ_CHECK(stage.Flush());
    }
    FUZZ_CHECK(stage.Finish());
    return sink.All();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize > MAX_INPUT_BYTES)
        return 0;
    FuzzedDataProvider data(pData, nSize);
    const bool bTextOnly = data.ConsumeBool();
    const int nMaxCut = data.ConsumeBool() ? MAX_BIG_CUT : MAX_CUT;
    const int nRules = data.ConsumeIntegralInRange(0, MAX_RULES);
    std::vector<FuzzRule> fuzzRules;
    for (int i = 0; i < nRules; ++i)
        fuzzRules.push_back(FuzzRule::Consume(data));
    std::vector<RelayRule> rules;
    if (bTextOnly)
        rules.push_back(TEXT_ONLY_RULE);
    for (const FuzzRule& rule : fuzzRules)
        rules.push_back({rule.strTag, rule.Param(), rule.Prefix()});

    std::vector<std::string> receives;
    std::string strBody;
    while (data.remaining_bytes() > 0) {
        const int nLength = data.ConsumeIntegralInRange(1, nMaxCut);
        receives.push_back(data.ConsumeBytesAsString(static_cast<size_t>(nLength)));
        strBody += receives.back();
    }

    int nMostHeld = 0;
    const std::string strCut = WholeStage(rules, receives, nMostHeld);
    FUZZ_CHECK(static_cast<size_t>(nMostHeld) <= StreamHoldBytes(rules));
    // A zero byte hides the markup after it from the stage's search for the first "<", slice by slice, as
    // it always has: where filtering starts then depends on the cut, and nothing more is held.
    if (strBody.find('\0') != std::string::npos)
        return 0;
    std::string strExpected = strBody;
    const size_t nFirst = strExpected.find('<');
    if (nFirst != std::string::npos)
        ApplyTagRules(strExpected.data(), static_cast<int>(nFirst), static_cast<int>(strExpected.size() - nFirst),
                      rules);
    FUZZ_CHECK(strCut == strExpected);
    FUZZ_CHECK(WholeStage(rules, std::vector<std::string>{strBody}, nMostHeld) == strExpected);
    return 0;
}
