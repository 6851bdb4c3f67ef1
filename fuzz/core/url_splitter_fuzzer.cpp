// Arbitrary bytes as the address of a request line. The splitter must not read past them (ASan) and
// must take them apart exactly as libcurl's URL API does: the same refusal, or the same service type,
// server, port and object; the one deliberate difference, numeric hosts written as the resolver reads
// them, is the reference's (ReferenceParseURL).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/http/UrlSplitter.h"
#include "tests/core/CurlUrlSplitter.h"

namespace {

constexpr std::size_t MAX_INPUT_BYTES = 4 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    if (nSize > MAX_INPUT_BYTES)
        return 0;
    const std::string_view strUrl(reinterpret_cast<const char*>(pData), nSize);
    if (!(SplitUrlWith(SplitAsDefaultMode, strUrl) == SplitUrlWith(ReferenceParseURL, strUrl))) {
        // A crash found against another libcurl release may be that release's change.
        if (const std::string strMismatch = LibcurlVersionMismatch(); !strMismatch.empty())
            std::fprintf(stderr, "%s\n", strMismatch.c_str());
        std::abort();
    }
    return 0;
}
