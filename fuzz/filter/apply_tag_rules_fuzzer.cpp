// Arbitrary rule sets over an arbitrary range of arbitrary bytes, all rules in one walk (ApplyTagRules)
// against the same rules one after another, by the library's ApplyTagRule and by the plain reference
// walk. Up to a little over one walk's worth of rules, so that a second group follows the first. The
// buffer ends where the range ends, in a heap block of exactly that size, so AddressSanitizer catches a
// read past the range.
#include "filter/TagFilter.h"
#include "fuzz/filter/FuzzRule.h"
#include "tests/filter/ReferenceFilter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr size_t MAX_INPUT_BYTES = 8192;
constexpr int MAX_RULES = static_cast<int>(MAX_WALK_RULES) + 4;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize > MAX_INPUT_BYTES)
        return 0;
    FuzzedDataProvider data(pData, nSize);
    const int nRules = data.ConsumeIntegralInRange(0, MAX_RULES);
    std::vector<FuzzRule> fuzzRules;
    for (int i = 0; i < nRules; ++i)
        fuzzRules.push_back(FuzzRule::Consume(data));
    std::vector<TagRuleView> rules;
    for (const FuzzRule& rule : fuzzRules)
        rules.push_back({rule.strTag, rule.Param(), rule.Prefix()});
    const uint16_t nFirstSeed = data.ConsumeIntegral<uint16_t>();
    const std::string strText = data.ConsumeRemainingBytesAsString();
    const int nFirst = nFirstSeed % (static_cast<int>(strText.size()) + 1);
    const int nCount = static_cast<int>(strText.size()) - nFirst;

    std::unique_ptr<char[]> spWalked(new char[strText.size()]);
    strText.copy(spWalked.get(), strText.size());
    std::string strOneByOne = strText;
    std::string strRef = strText;
    ApplyTagRules(spWalked.get(), nFirst, nCount, rules);
    for (const TagRuleView& rule : rules) {
        ApplyTagRule(strOneByOne.data(), nFirst, nCount, rule.tag, rule.param, rule.prefix);
        reference::ApplyTagRule(strRef.data(), nFirst, nCount, rule.tag, rule.param, rule.prefix);
    }
    const std::string_view walked(spWalked.get(), strText.size());
    FUZZ_CHECK(walked == strOneByOne);
    FUZZ_CHECK(walked == strRef);
    return 0;
}
