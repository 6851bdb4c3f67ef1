// The head rewrite for a decoded body, from one table: what the Content-Encoding fields ask for, and the
// head without Content-Encoding and Content-Length, every other byte kept. Each head is also rewritten
// in place, the way the relay will do it in its receive buffer.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/http/ResponseHeadRead.h"
#include "core/http/ResponseHeadWrite.h"
#include "tests/core/ResponseHeadAgreement.h"

namespace {

struct RewriteCase
{
    const char* name;
    std::string head;
    ContentCoding coding;
    std::string stripped;
};

const std::vector<RewriteCase> REWRITE_CASES = {
    {"nothing to remove", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n", ContentCoding::Identity,
     "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"},
    {"gzip and length removed, neighbours kept",
     "HTTP/1.1 200 OK\r\nContent-Length: 120\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\nVary: x\r\n\r\n",
     ContentCoding::Gzip, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nVary: x\r\n\r\n"},
    {"x-gzip, letter case, blanks", "HTTP/1.0 200 OK\r\ncontent-ENCODING:\t X-GZip \r\nCONTENT-LENGTH:9\r\n\r\n",
     ContentCoding::Gzip, "HTTP/1.0 200 OK\r\n\r\n"},
    {"deflate, LF line ends kept", "HTTP/1.0 200 OK\nContent-Encoding: Deflate\nServer: s\n\n", ContentCoding::Deflate,
     "HTTP/1.0 200 OK\nServer: s\n\n"},
    {"br", "HTTP/1.0 200 OK\r\nContent-Encoding: BR\r\n\r\n", ContentCoding::Brotli, "HTTP/1.0 200 OK\r\n\r\n"},
    {"zstd", "HTTP/1.0 200 OK\r\nContent-Encoding: identity, zstd\r\n\r\n", ContentCoding::Zstd,
     "HTTP/1.0 200 OK\r\n\r\n"},
    {"x-br is no coding of ours", "HTTP/1.0 200 OK\r\nContent-Encoding: x-br\r\n\r\n", ContentCoding::Other,
     "HTTP/1.0 200 OK\r\n\r\n"},
    {"zstd and br together", "HTTP/1.0 200 OK\r\nContent-Encoding: zstd\r\nContent-Encoding: br\r\n\r\n",
     ContentCoding::Other, "HTTP/1.0 200 OK\r\n\r\n"},
    {"unknown coding", "HTTP/1.0 200 OK\r\nContent-Encoding: gzipx\r\n\r\n", ContentCoding::Other,
     "HTTP/1.0 200 OK\r\n\r\n"},
    {"two codings in one list", "HTTP/1.0 200 OK\r\nContent-Encoding: gzip, br\r\n\r\n", ContentCoding::Other,
     "HTTP/1.0 200 OK\r\n\r\n"},
    {"gzip twice over two fields", "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\nContent-Encoding: gzip\r\n\r\n",
     ContentCoding::Other, "HTTP/1.0 200 OK\r\n\r\n"},
    {"identity and empty entries do not count",
     "HTTP/1.0 200 OK\r\nContent-Encoding: identity,\r\nContent-Encoding: , gzip ,identity\r\n\r\n",
     ContentCoding::Gzip, "HTTP/1.0 200 OK\r\n\r\n"},
    {"identity only", "HTTP/1.0 200 OK\r\nContent-Encoding: Identity\r\nContent-Length: 4\r\n\r\n",
     ContentCoding::Identity, "HTTP/1.0 200 OK\r\n\r\n"},
    {"empty value", "HTTP/1.0 200 OK\r\nContent-Encoding:\r\n\r\n", ContentCoding::Identity, "HTTP/1.0 200 OK\r\n\r\n"},
    {"folded value read and removed with its field",
     "HTTP/1.0 200 OK\r\nContent-Encoding:\r\n \tgzip\r\nX-A: 1\r\n  2\r\nContent-Length: 5\r\n\t6\r\n\r\n",
     ContentCoding::Gzip, "HTTP/1.0 200 OK\r\nX-A: 1\r\n  2\r\n\r\n"},
    {"name must touch the colon", "HTTP/1.0 200 OK\r\nContent-Encoding : gzip\r\nContent-Length :3\r\n\r\n",
     ContentCoding::Identity, "HTTP/1.0 200 OK\r\nContent-Encoding : gzip\r\nContent-Length :3\r\n\r\n"},
    {"longer and shorter names kept",
     "HTTP/1.0 200 OK\r\nX-Content-Length: 1\r\nContent-Lengths: 2\r\nContent-Encoding-X: gzip\r\n\r\n",
     ContentCoding::Identity,
     "HTTP/1.0 200 OK\r\nX-Content-Length: 1\r\nContent-Lengths: 2\r\nContent-Encoding-X: gzip\r\n\r\n"},
    {"status line is no field", "Content-Encoding: gzip\r\nServer: s\r\n\r\n", ContentCoding::Identity,
     "Content-Encoding: gzip\r\nServer: s\r\n\r\n"},
    {"bytes after the empty line untouched",
     "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nContent-Encoding: gzip\r\nContent-Length: 3\r\n",
     ContentCoding::Identity, "HTTP/1.0 200 OK\r\n\r\nContent-Encoding: gzip\r\nContent-Length: 3\r\n"},
    {"head without its empty line", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\nContent-Encoding: deflate",
     ContentCoding::Deflate, "HTTP/1.0 200 OK\r\n"},
    {"status line only, no line end", "HTTP/1.0 200 OK", ContentCoding::Identity, "HTTP/1.0 200 OK"},
    {"empty", "", ContentCoding::Identity, ""},
};

TEST(ResponseHeadRead, Table)
{
    for (const RewriteCase& row : REWRITE_CASES) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ReadContentCoding(row.head), row.coding);
        // Room exactly the head's size: an overrun past it shows under the sanitizers.
        std::vector<char> out(row.head.size());
        size_t nOut = CopyHeadWithoutBodyLength(row.head, out.data());
        EXPECT_EQ(std::string(out.data(), nOut), row.stripped);
        std::string inPlace = row.head;
        nOut = CopyHeadWithoutBodyLength(inPlace, inPlace.data());
        EXPECT_EQ(inPlace.substr(0, nOut), row.stripped);
    }
}

// The status check on a response's first bytes, fed whole and as every shorter prefix: a prefix is
// Undecided exactly while the answer still depends on bytes to come.
TEST(ResponseHeadRead, ReadsAProxyChallengeFromTheFirstBytes)
{
    struct ChallengeCase
    {
        std::string strBytes;
        ProxyChallenge whole;
        size_t nDecidedAt; // the shortest prefix with the whole's answer
    };
    const ChallengeCase CASES[] = {
        {"HTTP/1.1 407 Proxy Authentication Required\r\n", ProxyChallenge::Yes, 13},
        {"HTTP/1.0 407\r\n", ProxyChallenge::Yes, 13},
        {"HTTP/1.1   407 x", ProxyChallenge::Yes, 15},
        {"HTTP/1.1 401 Unauthorized\r\n", ProxyChallenge::No, 12},
        {"HTTP/1.1 4070 x", ProxyChallenge::No, 13},
        {"HTTP/1.1 47", ProxyChallenge::No, 11},
        {"HTTP/1.1\r\n407", ProxyChallenge::No, 10},
        {"HTTP/1.1 \n", ProxyChallenge::No, 10},
        {"HTTX/1.1 407 x", ProxyChallenge::No, 4},
        {"<html>407", ProxyChallenge::No, 1},
        {"HTTP/1.1 407", ProxyChallenge::Undecided, 0},
        {"", ProxyChallenge::Undecided, 0},
    };
    for (const ChallengeCase& row : CASES) {
        SCOPED_TRACE(row.strBytes);
        for (size_t n = 0; n <= row.strBytes.size(); ++n) {
            // A copy of exactly the prefix's length, so that a look past it shows under the sanitizers.
            const std::vector<char> bytes(row.strBytes.begin(), row.strBytes.begin() + static_cast<long>(n));
            ProxyChallenge expected = n >= row.nDecidedAt ? row.whole : ProxyChallenge::Undecided;
            EXPECT_EQ(ReadProxyChallenge(std::string_view(bytes.data(), bytes.size())), expected) << "prefix " << n;
        }
    }
}

// The status code the head stage reads to tell an interim answer from the response.
TEST(ResponseHeadRead, ReadsTheStatusCode)
{
    const std::pair<std::string_view, int> CASES[] = {
        {"HTTP/1.1 100 Continue\r\n\r\n", 100},
        {"HTTP/1.0 204\r\n", 204},
        {"HTTP/1.1   304 Not Modified\n", 304},
        {"HTTP/1.1 103", 103},
        {"HTTP/1.1 1000 x\r\n", 0},
        {"HTTP/1.1 10 x\r\n", 0},
        {"HTTP/1.1 1x0 x\r\n", 0},
        {"HTTP/1.1\r\n200 OK\r\n", 0},
        {"HTTP/1.1 ", 0},
        {"HTTX/1.1 200 OK\r\n", 0},
        {"<html>", 0},
        {"", 0},
    };
    for (const auto& [head, nStatus] : CASES) {
        EXPECT_EQ(ReadStatusCode(head), nStatus) << head;
        EXPECT_EQ(SummarizeResponseHead(head).nStatus, nStatus) << head;
    }
}

} // namespace

// The relay reads a response head once; the verdict it gives the filter must be the one CResponseHead
// gives the copies of the head the relay judged before (without its coding, its chunking, its hop-by-hop
// fields), and the HTML type the one a look over the whole head finds. Heads made from lines that sit on
// the edges of each reader: a name with a blank before its colon, a folded line, a value past the
// verdict's kept line length, a NUL, a bare CR, a status line that reads as a field or ends at "HTTP/".
TEST(ResponseHeadRead, OneWalkAgreesWithTheCopiesItReplaces)
{
    const std::string LONG_BLANKS(300, ' ');
    const std::vector<std::string> STATUS_LINES = {
        "HTTP/1.1 200 OK",        "HTTP/1.0 200 OK", "HTTP/", "HTTP/\r", "HTTP/content-type: image/png",
        "HTTP/1.1 204 text/html",
    };
    const std::vector<std::string> FIELD_LINES = {
        "Content-Type: text/html; charset=utf-8",
        "Content-Type: image/png",
        "content-type:IMAGE/gif",
        "Content-Type: ",
        "Content-Type : image/png",
        "Content-Type: " + LONG_BLANKS + "image/png",
        "Content-Type:" + LONG_BLANKS + "text/html",
        "Content-Encoding: gzip",
        "Content-Encoding: identity",
        "content-encoding: br, gzip",
        "Transfer-Encoding: chunked",
        "Transfer-Encoding: gzip, chunked",
        "transfer-encoding: identity",
        "Content-Length: 5",
        "Connection: close",
        "Connection: Content-Type",
        "Connection: keep-alive, content-encoding",
        "connection: TRANSFER-ENCODING",
        " Connection: content-type",
        " image/png",
        "\tContent-Type: image/gif",
        "X-Note: text/html",
        std::string("X-Nul: a\0text/html", 18),
        "Content-Type: image/png\rX: 1",
        "NoColon text/html",
    };
    std::mt19937 random(20250304);
    for (int nHead = 0; nHead < 4000; ++nHead) {
        std::string strHead = STATUS_LINES[random() % STATUS_LINES.size()];
        const char* pszEnd = random() % 4 == 0 ? "\n" : "\r\n";
        strHead += pszEnd;
        for (unsigned nLines = random() % 7; nLines > 0; --nLines)
            strHead += FIELD_LINES[random() % FIELD_LINES.size()] + pszEnd;
        strHead += pszEnd;
        ASSERT_EQ(FactsDisagreement(strHead), "") << strHead;
    }
}
