// Instructions the relay's chain spends on response heads, counted by callgrind (a figure the load of a
// shared machine does not move): many small responses through one chain each, a typical browser-sized
// head and a short body, so that the head's readers and writer dominate.
//
//   valgrind --tool=callgrind --instr-atstart=no relay_head_instructions KIND
//
// KIND: 0 a kept-alive chunked gzip page (unchunked, decoded, filtered, re-chunked), 1 a kept-alive
// picture with a length, 2 the same page as 0 with a length on a connection that closes after it.
// Prints the responses relayed.
#include "core/relay/RelayStages.h"
#include "core/settings/TagRule.h"

#include <valgrind/callgrind.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int RESPONSES = 2000;
constexpr std::string_view PAGE = "<html><body><p>a <IMG SRC=\"pic.gif\"> b</p></body></html>\n";
constexpr std::string_view COMMON_FIELDS = "Date: Tue, 04 Mar 2025 10:00:00 GMT\r\n"
                                           "Server: origin/1.0\r\n"
                                           "Cache-Control: private, max-age=0\r\n"
                                           "ETag: \"5f3a-1b2c\"\r\n"
                                           "Last-Modified: Mon, 03 Mar 2025 09:00:00 GMT\r\n"
                                           "Vary: Accept-Encoding\r\n"
                                           "X-Frame-Options: SAMEORIGIN\r\n"
                                           "Strict-Transport-Security: max-age=31536000\r\n"
                                           "Set-Cookie: session=abcdef0123456789; Path=/; Secure; HttpOnly\r\n"
                                           "Accept-Ranges: bytes\r\n";

std::string Gzip(std::string_view data)
{
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string strOut(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(strOut.data());
    stream.avail_out = static_cast<uInt>(strOut.size());
    deflate(&stream, Z_FINISH);
    strOut.resize(stream.total_out);
    deflateEnd(&stream);
    return strOut;
}

std::string Response(int nKind)
{
    const std::string strGzip = Gzip(PAGE);
    std::string str = "HTTP/1.1 200 OK\r\n";
    str += COMMON_FIELDS;
    switch (nKind) {
    case 0: {
        char szSize[16];
        std::snprintf(szSize, sizeof szSize, "%zx\r\n", strGzip.size());
        return str +
               "Content-Type: text/html; charset=utf-8\r\nContent-Encoding: gzip\r\n"
               "Transfer-Encoding: chunked\r\n\r\n" +
               szSize + strGzip + "\r\n0\r\n\r\n";
    }
    case 1:
        return str + "Content-Type: image/png\r\nContent-Length: 64\r\n\r\n" + std::string(64, 'x');
    default:
        return str + "Content-Type: text/html; charset=utf-8\r\nContent-Encoding: gzip\r\nContent-Length: " +
               std::to_string(strGzip.size()) + "\r\n\r\n" + strGzip;
    }
}

class CRules : public IFilterRulesSource
{
public:
    CRules() : m_spRules(std::make_shared<FilterRules>(TRUE, CStringList())) {}
    std::shared_ptr<const FilterRules> Filter() const override { return m_spRules; }
    void RevokeValidators(const std::vector<std::string>&) const override {}

private:
    std::shared_ptr<const FilterRules> m_spRules;
};

class CCountingSink : public IRelaySink
{
public:
    bool Queue(const char*, int nLength) override
    {
        m_nBytes += static_cast<size_t>(nLength);
        return true;
    }
    bool Flush() override { return true; }
    size_t m_nBytes = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || std::atoi(argv[1]) < 0 || std::atoi(argv[1]) > 2) {
        std::fprintf(stderr, "usage: %s KIND (0..2)\n", argv[0]);
        return 2;
    }
    const int nKind = std::atoi(argv[1]);
    const std::string strResponse = Response(nKind);
    const bool bKeepAlive = nKind != 2;
    CRules rules;
    CCountingSink sink;
    std::string strBytes;
    int nWhole = 0;
    CALLGRIND_START_INSTRUMENTATION;
    for (int i = 0; i < RESPONSES; ++i) {
        strBytes = strResponse;
        CRelayChain chain(rules, sink, true, true, false, FilterChunkRules, bKeepAlive, true);
        chain.Take(strBytes.data(), static_cast<int>(strBytes.size()));
        chain.Flush();
        chain.Finish();
        nWhole += chain.GetEnding() == BodyEnding::Whole ? 1 : 0;
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    std::printf("%d %zu\n", nWhole, sink.m_nBytes);
    return nWhole == RESPONSES ? 0 : 1;
}
