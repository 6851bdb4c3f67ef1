// The response-head reader cut anywhere: the first two bytes of the input choose up to two cut points,
// the rest is the response. Fed whole and fed in the three pieces, it must reach the same verdict and
// the same head length, the length must lie within the bytes fed, and every Feed must keep its
// contract (all bytes while undecided, nothing once decided or for NoHead). When the input begins with a
// whole head, the one walk over it (ReadResponseHead) must agree with the verdict on the copies the relay
// used to judge (tests/core/ResponseHeadAgreement.h).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/http/RequestHead.h"
#include "core/http/ResponseHead.h"
#include "tests/core/ResponseHeadAgreement.h"

namespace {

void Check(bool bOk)
{
    if (!bOk)
        std::abort();
}

void FeedChecked(CResponseHead& head, const char* pBytes, int nLength)
{
    CResponseHead::Verdict before = head.GetVerdict();
    long long nHeadBefore = head.GetHeadLength();
    int nTaken = head.Feed(pBytes, nLength);
    Check(nTaken >= 0 && nTaken <= nLength);
    if (before != CResponseHead::Verdict::Undecided || head.GetVerdict() == CResponseHead::Verdict::NoHead)
        Check(nTaken == 0);
    else
        Check(head.GetHeadLength() == nHeadBefore + nTaken);
    if (head.GetVerdict() == CResponseHead::Verdict::Undecided)
        Check(nTaken == nLength);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 2)
        return 0;
    const char* pBytes = reinterpret_cast<const char*>(pData + 2);
    const int nLength = static_cast<int>(nSize - 2);
    int nCut1 = nLength == 0 ? 0 : pData[0] % (nLength + 1);
    int nCut2 = nLength == 0 ? 0 : pData[1] % (nLength + 1);
    if (nCut1 > nCut2) {
        int nSwap = nCut1;
        nCut1 = nCut2;
        nCut2 = nSwap;
    }

    CResponseHead whole;
    FeedChecked(whole, pBytes, nLength);
    CResponseHead cut;
    FeedChecked(cut, pBytes, nCut1);
    FeedChecked(cut, pBytes + nCut1, nCut2 - nCut1);
    FeedChecked(cut, pBytes + nCut2, nLength - nCut2);

    Check(whole.GetVerdict() == cut.GetVerdict());
    Check(whole.GetHeadLength() == cut.GetHeadLength());
    Check(whole.GetHeadLength() >= 0 && whole.GetHeadLength() <= nLength);
    if (whole.GetVerdict() == CResponseHead::Verdict::Undecided)
        Check(whole.GetHeadLength() == nLength);
    // A decided head ends at a line feed.
    if (whole.GetVerdict() == CResponseHead::Verdict::MayFilter ||
        whole.GetVerdict() == CResponseHead::Verdict::KeepAsIs)
        Check(whole.GetHeadLength() > 0 && pBytes[whole.GetHeadLength() - 1] == '\n');

    const std::string_view bytes(pBytes, static_cast<size_t>(nLength));
    size_t nScan = 0;
    const std::optional<size_t> nHeadEnd = FindHeadEnd(bytes, nScan);
    if (bytes.starts_with("HTTP/") && nHeadEnd)
        Check(FactsDisagreement(bytes.substr(0, *nHeadEnd)).empty());
    return 0;
}
