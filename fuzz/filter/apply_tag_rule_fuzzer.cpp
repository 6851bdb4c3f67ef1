// One arbitrary rule over an arbitrary range of arbitrary bytes. The buffer ends where the range ends,
// in a heap block of exactly that size, so AddressSanitizer catches a read past the range. Checked:
// the library gives the bytes and results of the plain reference walk; only range bytes change, and only
// to blanks; the bytes in front of the range change nothing (they are replaced and the run repeated).
#include "filter/Scan.h"
#include "filter/TagFilter.h"
#include "fuzz/filter/FuzzRule.h"
#include "tests/filter/ReferenceFilter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr size_t MAX_INPUT_BYTES = 8192;

std::unique_ptr<char[]> CopyToHeap(std::string_view bytes)
{
    std::unique_ptr<char[]> sp(new char[bytes.size()]);
    bytes.copy(sp.get(), bytes.size());
    return sp;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize > MAX_INPUT_BYTES)
        return 0;
    FuzzedDataProvider data(pData, nSize);
    const FuzzRule rule = FuzzRule::Consume(data);
    const uint16_t nFirstSeed = data.ConsumeIntegral<uint16_t>();
    const uint16_t nCountSeed = data.ConsumeIntegral<uint16_t>();
    const uint16_t nStartSeed = data.ConsumeIntegral<uint16_t>();
    const bool bNextTag = data.ConsumeBool();
    const std::string strText = data.ConsumeRemainingBytesAsString();
    const int nTextSize = static_cast<int>(strText.size());
    const int nFirst = nFirstSeed % (nTextSize + 1);
    const int nCount = nCountSeed % (nTextSize - nFirst + 2) - 1; // -1 .. the bytes left
    const int nEnd = nFirst + (nCount > 0 ? nCount : 0);
    const std::string_view input(strText.data(), static_cast<size_t>(nEnd));

    auto spLib = CopyToHeap(input);
    std::string strRef(input);
    ApplyTagRule(spLib.get(), nFirst, nCount, rule.strTag, rule.Param(), rule.Prefix());
    reference::ApplyTagRule(strRef.data(), nFirst, nCount, rule.strTag, rule.Param(), rule.Prefix());
    const std::string_view lib(spLib.get(), input.size());
    FUZZ_CHECK(lib == strRef);
    FUZZ_CHECK(lib.substr(0, static_cast<size_t>(nFirst)) == input.substr(0, static_cast<size_t>(nFirst)));
    for (size_t i = static_cast<size_t>(nFirst); i < input.size(); ++i)
        FUZZ_CHECK(lib[i] == input[i] || lib[i] == ' ');

    // The bytes in front of the range, replaced by escapes and quotes, must not change the outcome.
    if (nFirst > 0) {
        std::string strOther(input);
        for (int i = 0; i < nFirst; ++i)
            strOther[static_cast<size_t>(i)] = (i % 2 == 0) ? '\\' : '"';
        auto spOther = CopyToHeap(strOther);
        ApplyTagRule(spOther.get(), nFirst, nCount, rule.strTag, rule.Param(), rule.Prefix());
        FUZZ_CHECK(std::string_view(spOther.get() + nFirst, input.size() - static_cast<size_t>(nFirst)) ==
                   lib.substr(static_cast<size_t>(nFirst)));
    }

    // The scans on the original bytes, whole buffer as range, from an arbitrary start.
    if (!input.empty()) {
        auto spScan = CopyToHeap(input);
        const int nLast = static_cast<int>(input.size()) - 1;
        const int nStart = nStartSeed % (nLast + 2);
        FUZZ_CHECK(NextTagStart(spScan.get(), nStart, nLast) == reference::NextTagStart(input.data(), nStart, nLast));
        const std::string_view pattern = rule.param ? std::string_view(*rule.param) : std::string_view(rule.strTag);
        FUZZ_CHECK(MatchPattern(spScan.get(), nStart, nLast, pattern, bNextTag) ==
                   reference::MatchPattern(input.data(), nStart, nLast, pattern, bNextTag));
        if (nStart <= nLast) {
            std::string strRefValue(input);
            const int nLib = BlankQuotedValue(spScan.get(), nStart, nLast, rule.Prefix());
            const int nRef = reference::BlankQuotedValue(strRefValue.data(), nStart, nLast, rule.Prefix());
            FUZZ_CHECK(nLib == nRef);
            FUZZ_CHECK(std::string_view(spScan.get(), input.size()) == strRefValue);
        }
    }
    return 0;
}
