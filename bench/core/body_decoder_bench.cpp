// Throughput of the body decoder the way the relay will drive it: the compressed page arrives in
// 16 KiB receives and each is decoded into 16 KiB of room, again and again until the receive is used.
//
// Each run also times zlib's one-call uncompress of the same page as a zlib stream, in the same process
// right after the decoder's loop: inflate with no streaming around it. The counters give the decoder's
// speed as a fraction of it (vs_uncompress). Figures are printed, never asserted: the machine is shared.
#include "bench/filter/HtmlCorpus.h"
#include "core/relay/BodyDecoder.h"

#include <benchmark/benchmark.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr size_t PAGE_BYTES = 1024 * 1024;
constexpr std::uint64_t PAGE_SEED = 0x5EED;
constexpr int RECEIVE_BYTES = 16 * 1024;
constexpr int OUTPUT_ROOM_BYTES = 16 * 1024;
constexpr double REFERENCE_MIN_SECONDS = 0.05;

std::string CompressPage(const std::string& strPage, CBodyDecoder::Coding coding)
{
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, coding == CBodyDecoder::Coding::Gzip ? 31 : 15, 8,
                 Z_DEFAULT_STRATEGY);
    std::string strOut(deflateBound(&stream, strPage.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(strPage.data()));
    stream.avail_in = static_cast<uInt>(strPage.size());
    stream.next_out = reinterpret_cast<Bytef*>(strOut.data());
    stream.avail_out = static_cast<uInt>(strOut.size());
    deflate(&stream, Z_FINISH);
    strOut.resize(stream.total_out);
    deflateEnd(&stream);
    return strOut;
}

// Decodes the stream receive by receive; returns the decoded bytes counted.
size_t DecodeStream(const std::string& strStream, CBodyDecoder::Coding coding, std::vector<char>& room)
{
    CBodyDecoder decoder(coding);
    size_t nOutput = 0;
    for (size_t nPos = 0; nPos < strStream.size(); nPos += RECEIVE_BYTES) {
        const char* pIn = strStream.data() + nPos;
        int nIn = static_cast<int>(std::min<size_t>(RECEIVE_BYTES, strStream.size() - nPos));
        CBodyDecoder::Result result;
        do {
            int nTaken = 0;
            int nWritten = 0;
            result = decoder.Decode(pIn, nIn, nTaken, room.data(), OUTPUT_ROOM_BYTES, nWritten);
            benchmark::DoNotOptimize(room.data());
            pIn += nTaken;
            nIn -= nTaken;
            nOutput += static_cast<size_t>(nWritten);
        } while (result == CBodyDecoder::Result::OutputFull);
    }
    return nOutput;
}

// CPU time of this thread: the machine is shared, so wall time would count other programs' turns.
double ThreadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double UncompressBytesPerSecond(const std::string& strZlib, size_t nPageBytes)
{
    std::vector<char> page(nPageBytes);
    const double dStart = ThreadSeconds();
    double dNow = dStart;
    size_t nPasses = 0;
    while (dNow - dStart < REFERENCE_MIN_SECONDS) {
        uLongf nOut = static_cast<uLongf>(page.size());
        uncompress(reinterpret_cast<Bytef*>(page.data()), &nOut, reinterpret_cast<const Bytef*>(strZlib.data()),
                   static_cast<uLong>(strZlib.size()));
        benchmark::DoNotOptimize(page.data());
        ++nPasses;
        dNow = ThreadSeconds();
    }
    return static_cast<double>(nPasses * nPageBytes) / (dNow - dStart);
}

void BM_DecodeBody(benchmark::State& state)
{
    const auto coding = static_cast<CBodyDecoder::Coding>(state.range(0));
    state.SetLabel(coding == CBodyDecoder::Coding::Gzip ? "gzip" : "deflate");
    // A whole page, the shape most compressed responses have.
    static const std::string strPage = MakeHtml(PageKind::Mixed, PAGE_BYTES, PAGE_SEED);
    const std::string strStream = CompressPage(strPage, coding);
    std::vector<char> room(OUTPUT_ROOM_BYTES);
    if (DecodeStream(strStream, coding, room) != strPage.size()) {
        state.SkipWithError("decoded length differs from the page's");
        return;
    }

    const double dStart = ThreadSeconds();
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeStream(strStream, coding, room));
    const double dSeconds = ThreadSeconds() - dStart;
    const double dBytes = static_cast<double>(state.iterations()) * static_cast<double>(strPage.size());
    state.SetBytesProcessed(static_cast<int64_t>(dBytes));

    const double dReferenceRate =
        UncompressBytesPerSecond(CompressPage(strPage, CBodyDecoder::Coding::Deflate), strPage.size());
    state.counters["ref_MB/s"] = dReferenceRate / 1e6;
    state.counters["vs_uncompress"] = dBytes / dSeconds / dReferenceRate;
}

} // namespace

BENCHMARK(BM_DecodeBody)
    ->ArgName("coding")
    ->Arg(static_cast<int>(CBodyDecoder::Coding::Gzip))
    ->Arg(static_cast<int>(CBodyDecoder::Coding::Deflate))
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
