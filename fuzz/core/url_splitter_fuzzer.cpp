// Arbitrary bytes as the address of a request line. The splitter must not read past them (ASan) and
// must take them apart exactly as libcurl's URL API does: the same refusal, or the same service type,
// server, port and object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/UrlSplitter.h"
#include "tests/core/CurlUrlSplitter.h"

namespace {

constexpr std::size_t MAX_INPUT_BYTES = 4 * 1024;

struct Split
{
    BOOL bSplit = FALSE;
    DWORD dwService = 0;
    std::string strServer;
    std::string strObject;
    unsigned short nPort = 0;
};

template <typename Splitter>
Split SplitWith(Splitter split, const std::string& strUrl)
{
    Split result;
    result.bSplit = split(strUrl, result.dwService, result.strServer, result.strObject, result.nPort);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    if (nSize > MAX_INPUT_BYTES)
        return 0;
    const std::string strUrl(reinterpret_cast<const char*>(pData), nSize);
    Split ours = SplitWith(AfxParseURL, strUrl);
    Split curls = SplitWith(CurlParseURL, strUrl);
    if (ours.bSplit != curls.bSplit)
        std::abort();
    if (ours.bSplit && (ours.dwService != curls.dwService || ours.strServer != curls.strServer ||
                        ours.nPort != curls.nPort || ours.strObject != curls.strObject))
        std::abort();
    return 0;
}
