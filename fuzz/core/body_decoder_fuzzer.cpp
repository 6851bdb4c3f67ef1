// The body decoder on any bytes, cut anywhere, with any output room. The first byte chooses the coding
// (its value modulo 4) and the output room (the next two bits), the next two up to two cut points, the
// rest is the body. Decoded whole into 16 KiB of room and again in three pieces into the chosen room, it
// must write the same bytes (but where the decoder's contract allows fewer) and reach the same results;
// every call must stay within the input and room it was given and keep the contract of its result.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/relay/BodyDecoder.h"

namespace {

// A deflate stream inflates at most about 1032 times: this keeps the output of one input near 1 MiB.
// brotli and zstd go much further (a zstd RLE block is 4 bytes for 128 KiB), so a run stops once it has
// written MAX_OUTPUT_BYTES, and two runs of which one stopped are compared as far as both went.
constexpr size_t MAX_BODY_BYTES = 1024;
constexpr size_t MAX_OUTPUT_BYTES = 1024 * 1024;
constexpr CBodyDecoder::Coding CODINGS[] = {CBodyDecoder::Coding::Gzip, CBodyDecoder::Coding::Deflate,
                                            CBodyDecoder::Coding::Brotli, CBodyDecoder::Coding::Zstd};
constexpr int WHOLE_ROOM_BYTES = 16 * 1024;
constexpr int CUT_ROOMS_BYTES[] = {1, 7, 1024, 16 * 1024};

void Check(bool bOk)
{
    if (!bOk)
        std::abort();
}

struct Run
{
    CBodyDecoder decoder;
    std::vector<char> room;
    std::string strOut;
    CBodyDecoder::Result last = CBodyDecoder::Result::NeedInput;
    bool bStopped = false; // MAX_OUTPUT_BYTES were written: the rest of the body was not fed

    Run(CBodyDecoder::Coding coding, int nRoom) : decoder(coding), room(static_cast<size_t>(nRoom)) {}

    void Feed(const char* pIn, int nIn)
    {
        const int nRoom = static_cast<int>(room.size());
        for (;;) {
            if (strOut.size() >= MAX_OUTPUT_BYTES) {
                bStopped = true;
                return;
            }
            int nTaken = -1;
            int nWritten = -1;
            last = decoder.Decode(pIn, nIn, nTaken, room.data(), nRoom, nWritten);
            Check(nTaken >= 0 && nTaken <= nIn && nWritten >= 0 && nWritten <= nRoom);
            if (last == CBodyDecoder::Result::OutputFull)
                Check(nWritten == nRoom);
            if (last == CBodyDecoder::Result::NeedInput || last == CBodyDecoder::Result::End)
                Check(nTaken == nIn);
            strOut.append(room.data(), static_cast<size_t>(nWritten));
            pIn += nTaken;
            nIn -= nTaken;
            if (last != CBodyDecoder::Result::OutputFull)
                return;
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 3 || nSize - 3 > MAX_BODY_BYTES)
        return 0;
    const CBodyDecoder::Coding coding = CODINGS[pData[0] % std::size(CODINGS)];
    const int nCutRoom = CUT_ROOMS_BYTES[(pData[0] >> 2) % std::size(CUT_ROOMS_BYTES)];
    const char* pBody = reinterpret_cast<const char*>(pData + 3);
    const int nLength = static_cast<int>(nSize - 3);
    int nCut1 = pData[1] % (nLength + 1);
    int nCut2 = pData[2] % (nLength + 1);
    if (nCut1 > nCut2) {
        int nSwap = nCut1;
        nCut1 = nCut2;
        nCut2 = nSwap;
    }

    Run whole(coding, WHOLE_ROOM_BYTES);
    whole.Feed(pBody, nLength);
    Run cut(coding, nCutRoom);
    cut.Feed(pBody, nCut1);
    cut.Feed(pBody + nCut1, nCut2 - nCut1);
    cut.Feed(pBody + nCut2, nLength - nCut2);

    if (whole.bStopped || cut.bStopped) {
        const size_t nBoth = std::min(whole.strOut.size(), cut.strOut.size());
        Check(whole.strOut.compare(0, nBoth, cut.strOut, 0, nBoth) == 0);
        return 0;
    }
    Check(whole.last == cut.last);
    const bool bHolds = coding == CBodyDecoder::Coding::Brotli || coding == CBodyDecoder::Coding::Zstd;
    if (bHolds && whole.last == CBodyDecoder::Result::Error) {
        // brotli and zstd drop what they held at a fault, and how much they held depends on the cuts:
        // both runs' bytes are good, so one begins the other.
        const size_t nBoth = std::min(whole.strOut.size(), cut.strOut.size());
        Check(whole.strOut.compare(0, nBoth, cut.strOut, 0, nBoth) == 0);
    } else {
        Check(whole.strOut == cut.strOut);
    }
    Check(whole.decoder.Finish() == cut.decoder.Finish());
    // Once ended or failed, the decoder takes everything (End) or nothing more happens (Error).
    if (whole.last == CBodyDecoder::Result::End || whole.last == CBodyDecoder::Result::Error) {
        const size_t nBefore = whole.strOut.size();
        whole.Feed(pBody, nLength);
        Check(whole.strOut.size() == nBefore);
    }
    return 0;
}
