/*
 * Tests the request-head parsers on bytes held in guarded buffers: splitting the request line into
 * method, URL and version and finding its first fault; finding where the head ends, whether it
 * arrives whole, in two pieces or byte by byte; summarizing a header block into its Content-Length
 * and first faulty line; and rewriting the block for forwarding without hop-by-hop fields. The end
 * search keeps a scan position across calls, and the split tests check that resuming from it finds
 * the same end as one search over all the bytes. One split test chains the end search and the
 * summary as the intake does.
 */
#include <gtest/gtest.h>

#include "core/http/RequestHead.h"
#include "tests/filter/GuardedBuffer.h"

#include <optional>
#include <string>
#include <string_view>

using namespace std::string_view_literals;

namespace {

// Every parser call below reads its bytes from a GuardedBuffer, so a read past the bytes given (or in
// front of them) crashes the row. Heads are fed whole, cut in two at every byte, and one byte at a
// time, as the browser's packets may cut them anywhere.

constexpr std::optional<size_t> NEED_MORE = std::nullopt;

// Views the guarded copy rather than the source string, so every read the parser makes lands
// inside the guarded bytes.
std::string_view View(GuardedBuffer& buffer)
{
    return {buffer.Data(), static_cast<size_t>(buffer.Size())};
}

// Where the piece of `text` returned by SplitRequestLine starts, or -1 when it does not view `text`.
long OffsetIn(std::string_view text, std::string_view piece)
{
    // Returns -1 unless the piece lies wholly inside the text. For example, in "GET x" the piece
    // "x" starts at offset 4.
    if (piece.data() < text.data() || piece.data() + piece.size() > text.data() + text.size())
        return -1;
    return piece.data() - text.data();
}

// One request line with the three parts SplitRequestLine must return and the fault
// FindRequestLineFault must report. A row with no fault given expects HeadFault::None.
struct LineCase
{
    const char* name;
    std::string_view line;
    std::string_view method;
    std::string_view url;
    std::string_view version;
    HeadFault fault = HeadFault::None; // FindRequestLineFault
};

// As the rows show, only a space separates parts, and a tab is an ordinary byte. The method ends
// at the first space and the version follows the last space. Everything between belongs to the
// URL, extra spaces included. A trailing CR stays in the version.
const LineCase LINE_CASES[] = {
    {"usual line with its CR", "GET http://a/ HTTP/1.0\r", "GET", "http://a/", "HTTP/1.0\r"},
    {"leading blanks skipped", "  POST http://a/ HTTP/1.0", "POST", "http://a/", "HTTP/1.0"},
    {"several blanks before the version stay in the URL", "GET http://a/   HTTP/1.0", "GET", "http://a/  ", "HTTP/1.0"},
    {"several blanks after the method start the URL", "GET  http://a/ HTTP/1.0", "GET", " http://a/", "HTTP/1.0"},
    {"blank inside the URL", "GET http://a/b c HTTP/1.0", "GET", "http://a/b c", "HTTP/1.0"},
    {"no version", "GET http://a/", "GET", "http://a/", ""},
    {"trailing blank gives an empty version", "GET http://a/ ", "GET", "http://a/", ""},
    {"nothing after the method", "GET", "GET", "", ""},
    {"one blank after the method", "GET ", "GET", "", ""},
    {"two blanks after the method", "GET  ", "GET", "", ""},
    {"only blanks", "   ", "", "", ""},
    {"empty line", "", "", "", ""},
    {"tab is an ordinary byte", "GET\thttp://a/ HTTP/1.0", "GET\thttp://a/", "HTTP/1.0", ""},
    {"NUL is an ordinary byte", "G\0T x y"sv, "G\0T"sv, "x", "y", HeadFault::Nul},
    {"CR inside the URL", "GET http://a/\rX: 1 HTTP/1.1\r", "GET", "http://a/\rX: 1", "HTTP/1.1\r", HeadFault::BareCr},
    {"CR before the line end's", "GET http://a/ HTTP/1.1\r\r", "GET", "http://a/", "HTTP/1.1\r\r", HeadFault::BareCr},
    {"lone CR", "\r", "\r", "", ""},
};

TEST(RequestHeadTest, SplitsRequestLines)
{
    for (const LineCase& c : LINE_CASES) {
        SCOPED_TRACE(c.name);
        // Each row runs once for every guard in BOTH_GUARDS, so reads past either edge of the line
        // are caught.
        for (GuardedBuffer::Guard guard : BOTH_GUARDS) {
            GuardedBuffer buffer(c.line, guard);
            std::string_view line = View(buffer);
            RequestLineView parts = SplitRequestLine(line);
            EXPECT_EQ(parts.method, c.method);
            EXPECT_EQ(parts.url, c.url);
            EXPECT_EQ(parts.version, c.version);
            EXPECT_EQ(FindRequestLineFault(line), c.fault);
            // The parts view the line itself: the URL right after the method's blank, the version at its end.
            long nMethodAt = OffsetIn(line, parts.method);
            if (!c.method.empty()) {
                EXPECT_GE(nMethodAt, 0);
            }
            if (!c.url.empty()) {
                EXPECT_EQ(OffsetIn(line, parts.url), nMethodAt + static_cast<long>(parts.method.size()) + 1);
            }
            if (!c.version.empty()) {
                // The version must end exactly where the line does, so any CR before the LF stays
                // in it rather than being dropped.
                EXPECT_EQ(OffsetIn(line, parts.version) + parts.version.size(), line.size());
            }
        }
    }
}

struct EndCase
{
    const char* name;
    std::string_view bytes;
    // The offset just past the empty line that ends the head, or NEED_MORE when the bytes hold no
    // such line yet.
    std::optional<size_t> end;
};

// Worked end for the first row: "GET / HTTP/1.0\r\n" is 16 bytes and "Host: a\r\n" is 9, so the
// empty line's CRLF ends the head at 27. An empty line is either LF or CR LF; CR CR LF and a line
// holding one space are neither.
const EndCase END_CASES[] = {
    {"CRLF head", "GET / HTTP/1.0\r\nHost: a\r\n\r\n", 27},
    {"bare-LF head", "GET /\nHost: a\n\n", 15},
    {"CRLF lines ended by a bare-LF empty line", "GET /\r\nA: b\r\n\n", 14},
    {"bare-LF lines ended by a CRLF empty line", "GET /\nA: b\n\r\n", 13},
    {"request line alone ended by LF LF", "GET /\n\n", 7},
    {"head begins with LF CR LF", "\n\r\n", 3},
    {"head begins with LF LF", "\n\n", 2},
    {"empty request line", "\r\n\r\n", 4},
    {"bytes after the end are the body", "GET /\r\n\r\nA: b\r\n\r\n", 9},
    {"request line alone", "GET / HTTP/1.0\r\n", NEED_MORE},
    {"no LF", "GET / HTTP/1.0", NEED_MORE},
    {"nothing", "", NEED_MORE},
    {"one byte after the last LF", "GET /\r\nA: b\r\n\r", NEED_MORE},
    {"CR CR LF is no empty line", "GET /\n\r\r\n", NEED_MORE},
    {"CR CR LF is no empty line, the LF LF after it is", "GET /\n\r\r\n\n", 10},
    {"a line of one blank is no empty line", "GET /\n \n\n", 9},
    {"CR alone ends no line", "GET /\r\r\r\r", NEED_MORE},
    {"NUL is an ordinary byte", "GET /\n\0\n\n"sv, 9},
};

// nScanFrom is passed by reference and left where the search may resume. Its value must stay
// within the bytes, and any end found must lie within them too.
std::optional<size_t> FindGuarded(std::string_view bytes, size_t& nScanFrom)
{
    GuardedBuffer buffer(bytes);
    std::optional<size_t> end = FindHeadEnd(View(buffer), nScanFrom);
    EXPECT_LE(nScanFrom, bytes.size());
    if (end) {
        EXPECT_LE(*end, bytes.size());
    }
    return end;
}

// What a search over the first nReceived bytes must say: the end once those bytes hold it.
std::optional<size_t> ExpectedAfter(const EndCase& c, size_t nReceived)
{
    // With c.end 27, a search over 26 bytes must say NEED_MORE, while a search over 27 or more
    // must say 27.
    return c.end && *c.end <= nReceived ? c.end : NEED_MORE;
}

TEST(RequestHeadTest, FindsHeadEndWholeAndSplitAtEveryByte)
{
    for (const EndCase& c : END_CASES) {
        SCOPED_TRACE(c.name);
        // The cut runs from 0 to the full size inclusive, so both the empty first piece and the
        // whole head are covered.
        for (size_t nCut = 0; nCut <= c.bytes.size(); ++nCut) {
            SCOPED_TRACE("cut at " + std::to_string(nCut));
            size_t nScanFrom = 0;
            std::optional<size_t> first = FindGuarded(c.bytes.substr(0, nCut), nScanFrom);
            EXPECT_EQ(first, ExpectedAfter(c, nCut));
            // The second search resumes from the nScanFrom left by the first. This checks that an
            // end straddling the cut, such as a CR LF split between the two pieces, is not
            // skipped.
            if (!first) {
                EXPECT_EQ(FindGuarded(c.bytes, nScanFrom), c.end);
            }
        }
    }
}

TEST(RequestHeadTest, FindsHeadEndOneByteAtATime)
{
    for (const EndCase& c : END_CASES) {
        SCOPED_TRACE(c.name);
        size_t nScanFrom = 0;
        std::optional<size_t> end;
        size_t nReceived = 0;
        // The loop stops at the first end found. It also stops when all bytes have arrived,
        // leaving end at NEED_MORE for heads that never complete.
        while (!end && nReceived < c.bytes.size()) {
            ++nReceived;
            end = FindGuarded(c.bytes.substr(0, nReceived), nScanFrom);
        }
        EXPECT_EQ(end, c.end);
        // The end is seen as soon as its last byte arrives, not one receive later.
        if (c.end) {
            // The head ends at offset n exactly when its n-th byte arrives, so the receive count
            // must equal the end offset.
            EXPECT_EQ(nReceived, *c.end);
        }
    }
}

// The summary of a header block: its length, and the first line that may not go on as it stands.
struct LengthCase
{
    // nLength is checked in every row and is 0 in all rows whose kind is not Given. The fault is
    // checked independently of the length, since a faulty line does not stop the length from being
    // read.
    const char* name;
    std::string_view block; // header lines after the request line, without the empty line
    BodyLength::Kind kind;
    unsigned long long nLength;
    HeadFault fault = HeadFault::None;
};

// Short names keep each table row on one line.
constexpr BodyLength::Kind NONE = BodyLength::Kind::None;
constexpr BodyLength::Kind GIVEN = BodyLength::Kind::Given;
constexpr BodyLength::Kind INVALID = BodyLength::Kind::Invalid;

// The rows pin down several rules. Values compare as numbers, so 06 equals 6. 2^64-1 is the
// largest accepted value and one more is Invalid. A blank before the colon names another field,
// not Content-Length. Only the first faulty line is reported, and within one line a NUL is
// reported ahead of a CR.
const LengthCase LENGTH_CASES[] = {
    {"no fields", "", NONE, 0},
    {"other fields", "Host: a\r\nAccept: */*\r\n", NONE, 0},
    {"one length", "Host: a\r\nContent-Length: 5\r\n", GIVEN, 5},
    {"zero", "Content-Length: 0\r\n", GIVEN, 0},
    {"any letter case", "cOnTeNt-LeNgTh: 7\r\n", GIVEN, 7},
    {"no blank after the colon", "Content-Length:3\r\n", GIVEN, 3},
    {"blanks and tabs around the value", "Content-Length: \t 12 \t\r\n", GIVEN, 12},
    {"bare-LF lines", "Host: a\nContent-Length: 4\n", GIVEN, 4},
    {"last line without its line end", "Content-Length: 9", GIVEN, 9},
    {"two equal values", "Content-Length: 6\r\nContent-Length: 6\r\n", GIVEN, 6},
    {"same number written with a leading zero", "Content-Length: 06\r\nContent-Length: 6\r\n", GIVEN, 6},
    {"largest value that fits", "Content-Length: 18446744073709551615\r\n", GIVEN, 18446744073709551615ULL},
    {"blank before the colon: another field", "Content-Length : 5\r\n", NONE, 0, HeadFault::SpaceBeforeColon},
    {"longer name: another field", "X-Content-Length: 5\r\nContent-Lengths: 5\r\n", NONE, 0},
    {"no colon: no field", "Content-Length 5\r\n", NONE, 0, HeadFault::NoColon},
    {"two different values", "Content-Length: 1\r\nContent-Length: 2\r\n", INVALID, 0},
    {"third value differs", "Content-Length: 1\r\nContent-Length: 1\r\nContent-Length: 2\r\n", INVALID, 0},
    {"number then letters", "Content-Length: 1x\r\n", INVALID, 0},
    {"letters", "Content-Length: x\r\n", INVALID, 0},
    {"empty value", "Content-Length: \r\n", INVALID, 0},
    {"plus sign", "Content-Length: +5\r\n", INVALID, 0},
    {"minus sign", "Content-Length: -1\r\n", INVALID, 0},
    {"two numbers", "Content-Length: 1 2\r\n", INVALID, 0},
    {"hexadecimal", "Content-Length: 0x10\r\n", INVALID, 0},
    {"one past the largest", "Content-Length: 18446744073709551616\r\n", INVALID, 0},
    {"good value then a bad one", "Content-Length: 3\r\nContent-Length: three\r\n", INVALID, 0},
    // What a server could read as other fields than the proxy does.
    {"tab before the colon", "Host: a\r\nTransfer-Encoding\t: chunked\r\nContent-Length: 3\r\n", GIVEN, 3,
     HeadFault::SpaceBeforeColon},
    {"blank before the colon of a chunked coding", "Transfer-Encoding : chunked\r\nContent-Length: 3\r\n", GIVEN, 3,
     HeadFault::SpaceBeforeColon},
    {"folded line", "Host: a\r\nX-A: 1\r\n 2\r\nContent-Length: 3\r\n", GIVEN, 3, HeadFault::Folded},
    {"folded with a tab", "X-A: 1\r\n\tTransfer-Encoding: chunked\r\n", NONE, 0, HeadFault::Folded},
    {"blank line before the first field", " \r\nHost: a\r\n", NONE, 0, HeadFault::Folded},
    {"CR inside a value", "X-A: 1\rTransfer-Encoding: chunked\r\n", NONE, 0, HeadFault::BareCr},
    {"CR before the line end's", "Host: a\r\r\n", NONE, 0, HeadFault::BareCr},
    {"CR as a line end", "Host: a\rContent-Length: 3\n", NONE, 0, HeadFault::BareCr},
    {"last line cut after its CR", "Content-Length: 3\r\nX-A: 1\r", GIVEN, 3, HeadFault::BareCr},
    {"NUL in a value", "Cookie: a\0b\r\nHost: a\r\n"sv, NONE, 0, HeadFault::Nul},
    {"NUL and CR in one line: the NUL", "X-A: \r\0\r\n"sv, NONE, 0, HeadFault::Nul},
    {"NUL in a name", "Ho\0st: a\r\n"sv, NONE, 0, HeadFault::Nul},
    {"blank inside a name", "Content Length: 3\r\n", NONE, 0, HeadFault::BadName},
    {"empty name", ": 3\r\n", NONE, 0, HeadFault::BadName},
    {"name with a separator", "X-A/B: 1\r\nX(c): 1\r\n", NONE, 0, HeadFault::BadName},
    {"name of 8-bit bytes", "X-\xe9t\xe9: 1\r\n", NONE, 0, HeadFault::BadName},
    {"the first faulty line counts", "Good: 1\r\nX 1\r\nX : 1\r\n", NONE, 0, HeadFault::NoColon},
    // What browsers send: every token character in a name, any byte but CR, LF and NUL in a value.
    {"token characters in names", "X!#$%&'*+-.^_`|~09az: 1\r\nsec-ch-ua: \"Chromium\";v=\"1\"\r\n", NONE, 0},
    {"tabs, controls and 8-bit bytes in values", "X-A:\t\x01\x7f\xe9 \t\r\nCookie: a=b; c=d\r\n", NONE, 0},
    {"colons in a value", "Referer: http://a:80/b:c\r\n", NONE, 0},
    {"empty value", "X-A:\r\n", NONE, 0},
};

// Copies the block into a guarded buffer with the given guard and summarizes that copy.
RequestHeadSummary SummarizeGuarded(std::string_view block, GuardedBuffer::Guard guard)
{
    GuardedBuffer buffer(block, guard);
    return SummarizeRequestHead(View(buffer));
}

void ExpectSummary(const RequestHeadSummary& summary, const LengthCase& c)
{
    EXPECT_EQ(summary.length.kind, c.kind);
    EXPECT_EQ(summary.length.nLength, c.nLength);
    // On a mismatch the message prints the text for the fault actually found.
    EXPECT_EQ(summary.fault, c.fault) << HeadFaultText(summary.fault);
}

TEST(RequestHeadTest, ReadsContentLengthAndFaults)
{
    for (const LengthCase& c : LENGTH_CASES) {
        SCOPED_TRACE(c.name);
        for (GuardedBuffer::Guard guard : BOTH_GUARDS)
            ExpectSummary(SummarizeGuarded(c.block, guard), c);
    }
}

// The whole path a head takes: received in two pieces cut anywhere, its end found, the header block
// cut out of it and read. The body after the head carries a field of its own, which must not count.
TEST(RequestHeadTest, ReadsContentLengthAndFaultsOfHeadsSplitAtEveryByte)
{
    // The BODY after the head is itself a valid Content-Length line. If the end search ran past
    // the head, that line would change the summary.
    constexpr std::string_view REQUEST_LINE = "POST http://a/ HTTP/1.0\r\n";
    constexpr std::string_view BODY = "Content-Length: 1\r\n";
    for (const LengthCase& c : LENGTH_CASES) {
        SCOPED_TRACE(c.name);
        // A block whose last line lacks its LF, such as "Content-Length: 9", gets a CR LF to close
        // that line before the empty line. A block ending in a lone CR then ends in CR CR LF,
        // which still gives BareCr.
        bool bLineOpen = !c.block.empty() && c.block.back() != '\n';
        std::string strHead = std::string(REQUEST_LINE).append(c.block).append(bLineOpen ? "\r\n\r\n" : "\r\n");
        std::string strBytes = strHead + std::string(BODY);
        for (size_t nCut = 0; nCut <= strBytes.size(); ++nCut) {
            SCOPED_TRACE("cut at " + std::to_string(nCut));
            size_t nScanFrom = 0;
            std::optional<size_t> end = FindGuarded(std::string_view(strBytes).substr(0, nCut), nScanFrom);
            if (!end)
                end = FindGuarded(strBytes, nScanFrom);
            // Wherever the cut falls, the head must end before BODY begins.
            ASSERT_EQ(end, strHead.size());
            // The block cut out here includes the empty line, and for open rows the added line
            // end, yet its summary must match the table's bare block. Ending lines therefore must
            // not change the result.
            std::string_view block = std::string_view(strBytes).substr(REQUEST_LINE.size(), *end - REQUEST_LINE.size());
            ExpectSummary(SummarizeGuarded(block, GuardedBuffer::Guard::After), c);
        }
    }
}

// forwarded is exactly what AppendForwardedHeaders must append for the received block.
struct ForwardCase
{
    const char* name;
    std::string_view block; // header block as received, after the request line
    std::string_view forwarded;
};

// As the rows show, Connection, Keep-Alive, Proxy-Connection and every name listed in a Connection
// field are dropped, and continuation lines go with their field. A complete block gets
// "Connection: close" before its empty line, in the block's own line-end style. A block cut short
// gets nothing added.
const ForwardCase FORWARD_CASES[] = {
    {"only the empty line", "\r\n", "Connection: close\r\n\r\n"},
    {"bare LF head keeps bare LF", "Host: a\n\n", "Host: a\nConnection: close\n\n"},
    {"browser keep-alive", "Host: a\r\nConnection: keep-alive\r\nKeep-Alive: 300\r\nAccept: */*\r\n\r\n",
     "Host: a\r\nAccept: */*\r\nConnection: close\r\n\r\n"},
    {"names in any case, proxy-connection too", "PROXY-CONNECTION: keep-alive\r\nkeep-alive: 1\r\nX: 1\r\n\r\n",
     "X: 1\r\nConnection: close\r\n\r\n"},
    {"fields named by Connection", "X-A: 1\r\nConnection: x-a , X-B,,\tclose\r\nX-B: 2\r\nX-C: 3\r\n\r\n",
     "X-C: 3\r\nConnection: close\r\n\r\n"},
    {"names from two Connection fields and a folded line",
     "Connection: x-a\r\n x-b\r\nX-B: 2\r\nConnection: X-C\r\nX-C: 3\r\nX-A: 1\r\n\r\n", "Connection: close\r\n\r\n"},
    {"continuation of a dropped field goes with it", "Keep-Alive: 1\r\n 2\r\nX: 1\r\n 2\r\n\r\n",
     "X: 1\r\n 2\r\nConnection: close\r\n\r\n"},
    {"Content-Length stays though named", "Connection: content-length\r\nContent-Length: 3\r\n\r\n",
     "Content-Length: 3\r\nConnection: close\r\n\r\n"},
    {"a name only in a value is no field",
     "X-Connection: keep-alive\r\nConnections: 1\r\nCookie: Connection: x\r\n\r\n",
     "X-Connection: keep-alive\r\nConnections: 1\r\nCookie: Connection: x\r\nConnection: close\r\n\r\n"},
    {"blank before the colon is another name", "Connection : keep-alive\r\n\r\n",
     "Connection : keep-alive\r\nConnection: close\r\n\r\n"},
    {"line without a colon stays", "junk\r\n\r\n", "junk\r\nConnection: close\r\n\r\n"},
    {"cut short: fields dropped, nothing added", "Connection: keep-alive\r\nX: 1\r\nY", "X: 1\r\nY"},
    {"cut short in a dropped field", "X: 1\r\nKeep-Al", "X: 1\r\nKeep-Al"},
    {"nothing at all", "", ""},
    // Past two dozen names they are sorted and searched: the same names go either way.
    {"many names named",
     "Connection: n01, n02, n03, n04, n05, n06, n07, n08, n09, n10, n11, n12, n13, n14, n15, n16, n17, n18, n19, "
     "n20, n21, n22, n23, n24, n25, X-B\r\nN07: 1\r\nKeep-Alive: 1\r\nX-A: 1\r\nx-b: 2\r\nn25: 3\r\n\r\n",
     "X-A: 1\r\nConnection: close\r\n\r\n"},
};

TEST(RequestHeadTest, ForwardsHeadersWithoutHopByHopFields)
{
    for (const ForwardCase& c : FORWARD_CASES) {
        SCOPED_TRACE(c.name);
        for (GuardedBuffer::Guard guard : BOTH_GUARDS) {
            GuardedBuffer buffer(c.block, guard);
            // Output starts with a request line, so the test also checks that the call appends and
            // leaves existing bytes alone.
            std::string strOut = "GET / HTTP/1.0\r\n";
            AppendForwardedHeaders(strOut, View(buffer));
            EXPECT_EQ(strOut, "GET / HTTP/1.0\r\n" + std::string(c.forwarded));
        }
    }
}

// Extra names to drop, as the caller gives them, in any letter case.
TEST(RequestHeadTest, ForwardsHeadersWithoutExtraNames)
{
    constexpr std::string_view EXTRA[] = {"expect", "UPGRADE"};
    std::string strOut;
    // The third argument gives extra names, here in mixed letter case, to drop along with the
    // hop-by-hop ones.
    AppendForwardedHeaders(strOut, "Upgrade: h2c\nExpect: 100-continue\nX: 1\n\n", EXTRA);
    EXPECT_EQ(strOut, "X: 1\nConnection: close\n\n");
}

} // namespace
