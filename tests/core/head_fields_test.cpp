// The header-line walker and the two one-walk summaries built on it, from tables. Every block is read
// from a GuardedBuffer, so a look past its last byte crashes the row.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/http/HeadFields.h"
#include "core/http/RequestHead.h"
#include "core/http/ResponseHeadRead.h"
#include "tests/filter/GuardedBuffer.h"

namespace {

// Wraps the guarded copy's bytes in a view of exactly Size() bytes, so any read the code under
// test makes past the last byte lands on the guard and crashes the row.
std::string_view View(GuardedBuffer& buffer)
{
    return {buffer.Data(), static_cast<size_t>(buffer.Size())};
}

// One line as the walker should hand it out: "name|value|line end", with "+" in front of a continuation.
std::string Describe(const HeadField& field)
{
    // Example: a continuation with name "Connection", value " b" and line end "\r\n" becomes
    // "+Connection| b|\r\n". The value keeps its leading blank, and a line cut short before its
    // end gives an empty last part, as in "B| 2|".
    return (field.bContinuation ? "+" : "") + std::string(field.name) + "|" + std::string(field.value) + "|" +
           std::string(field.lineEnd);
}

// One walker row: the block to walk, the Describe text of each line in order, the line end of the
// empty line that stops the walk (empty when none comes), and the bytes the walker leaves as its
// rest.
struct WalkCase
{
    const char* name;
    std::string_view block;
    std::vector<std::string> lstLines;
    std::string_view emptyLine;
    std::string_view rest; // from the empty line on
};

// The first empty line stops the walk whatever its line end. In "A: 1\r\n\nB: 2\r\n" the bare "\n"
// ends the head, so "B: 2" is only rest. A trailing lone "\r" is handed out as a line whose value
// is "\r" and whose line end is empty.
const WalkCase WALK_CASES[] = {
    {"CRLF lines", "Host: a\r\nX:b\r\n\r\n", {"Host| a|\r\n", "X|b|\r\n"}, "\r\n", "\r\n"},
    {"bare LF lines", "Host: a\nX:b\n\n", {"Host| a|\n", "X|b|\n"}, "\n", "\n"},
    {"CRLF lines, bare LF empty line", "A: 1\r\n\nB: 2\r\n", {"A| 1|\r\n"}, "\n", "\nB: 2\r\n"},
    {"continuations carry their field's name",
     "Connection: a,\r\n b\r\n\tc\r\nY: 1\r\n\r\n",
     {"Connection| a,|\r\n", "+Connection| b|\r\n", "+Connection|\tc|\r\n", "Y| 1|\r\n"},
     "\r\n",
     "\r\n"},
    {"continuation before any field", " a\nB: 1\n\n", {"+| a|\n", "B| 1|\n"}, "\n", "\n"},
    {"continuation after a line without a colon", "junk\n x\n\n", {"|junk|\n", "+| x|\n"}, "\n", "\n"},
    {"name not touching its colon", "Content-Length : 5\r\n\r\n", {"Content-Length | 5|\r\n"}, "\r\n", "\r\n"},
    {"first colon ends the name", "A:b:c\n\n", {"A|b:c|\n"}, "\n", "\n"},
    {"empty values", "A:\r\nB: \r\n:\r\n\r\n", {"A||\r\n", "B| |\r\n", "||\r\n"}, "\r\n", "\r\n"},
    {"CR inside a line is a byte of it", "A: x\ry\r\r\n\r\n", {"A| x\ry\r|\r\n"}, "\r\n", "\r\n"},
    {"a lone CR at the end is a line, not the end", "A: 1\n\r", {"A| 1|\n", "|\r|"}, "", ""},
    {"cut short in a line", "A: 1\r\nB: 2", {"A| 1|\r\n", "B| 2|"}, "", ""},
    {"empty line first", "\r\nA: 1\r\n", {}, "\r\n", "\r\nA: 1\r\n"},
    {"nothing", "", {}, "", ""},
};

TEST(HeadFields, WalksLinesUpToTheEmptyLine)
{
    for (const WalkCase& row : WALK_CASES) {
        SCOPED_TRACE(row.name);
        GuardedBuffer buffer(row.block);
        const std::string_view block = View(buffer);
        CHeadFields fields(block);
        std::vector<std::string> lstSeen;
        std::string strWhole;
        // One HeadField is declared for the loop and refilled by every Next call until Next
        // returns false.
        for (HeadField field; fields.Next(field);) {
            lstSeen.push_back(Describe(field));
            // Each line's whole text is collected so that the check below can rebuild the block
            // from the lines and the rest.
            strWhole.append(field.line);
        }
        HeadField field;
        // Once the walk has ended, another Next must still return false and must not start again
        // or read further.
        EXPECT_FALSE(fields.Next(field));
        EXPECT_EQ(lstSeen, row.lstLines);
        EXPECT_EQ(fields.EmptyLine(), row.emptyLine);
        EXPECT_EQ(fields.Rest(), row.rest);
        // Every byte of the block is in a line or in the rest, in order; nothing is skipped.
        EXPECT_EQ(strWhole + std::string(fields.Rest()), row.block);
    }
}

TEST(HeadFields, SummarizesRequestHeads)
{
    struct Case
    {
        const char* name;
        std::string_view block;
        BodyLength::Kind kind;
        unsigned long long nLength;
        bool bTransferEncoding;
        bool bHost;
    };
    // Short aliases keep each table row on one line.
    constexpr BodyLength::Kind NONE = BodyLength::Kind::None;
    constexpr BodyLength::Kind GIVEN = BodyLength::Kind::Given;
    constexpr BodyLength::Kind INVALID = BodyLength::Kind::Invalid;
    // A duplicate Content-Length with a different value makes the length Invalid with nLength 0. A
    // folded line under Content-Length neither adds to the length nor names a field, and an empty
    // Host value still sets bHost.
    const Case CASES[] = {
        {"nothing", "\r\n", NONE, 0, false, false},
        {"all three", "host: a\r\nContent-Length: 3\r\nTRANSFER-ENCODING: chunked\r\n\r\n", GIVEN, 3, true, true},
        {"empty Host value still a Host field", "Host:\n\n", NONE, 0, false, true},
        {"names must touch their colon", "Host : a\r\nTransfer-Encoding : x\r\nContent-Length : 1\r\n\r\n", NONE, 0,
         false, false},
        {"folded lines name nothing", "X: 1\r\n Host: a\r\n Content-Length: 2\r\n\r\n", NONE, 0, false, false},
        {"a folded length is not read into the length", "Content-Length: 4\r\n 5\r\n\r\n", GIVEN, 4, false, false},
        {"disagreeing lengths", "Content-Length: 1\nHost: h\nContent-Length: 2\n\n", INVALID, 0, false, true},
        {"fields after the empty line are body", "X: 1\r\n\r\nHost: a\r\nContent-Length: 9\r\n", NONE, 0, false, false},
    };
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.name);
        GuardedBuffer buffer(row.block);
        // Each summary is built from one walk over the guarded bytes, up to the empty line.
        RequestHeadSummary summary = SummarizeRequestHead(View(buffer));
        EXPECT_EQ(summary.length.kind, row.kind);
        EXPECT_EQ(summary.length.nLength, row.nLength);
        EXPECT_EQ(summary.bTransferEncoding, row.bTransferEncoding);
        EXPECT_EQ(summary.bHost, row.bHost);
    }
}

TEST(HeadFields, SummarizesResponseHeads)
{
    struct Case
    {
        const char* name;
        std::string_view head;
        ContentCoding coding;
        bool bTransferEncoding;
    };
    // The first line is taken as the status line. In "status line is no field" the
    // Content-Encoding on that line is ignored while the Transfer-Encoding on the next one counts.
    // A coding whose value sits on a folded line is still read, and two Content-Encoding fields
    // give Other.
    const Case CASES[] = {
        {"plain", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n", ContentCoding::Identity, false},
        {"gzip, chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n",
         ContentCoding::Gzip, true},
        {"coding on a folded line, bare LF", "HTTP/1.0 200 OK\nContent-Encoding:\n deflate\n\n", ContentCoding::Deflate,
         false},
        {"status line is no field", "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n",
         ContentCoding::Identity, true},
        {"name not touching its colon", "HTTP/1.1 200 OK\r\nTransfer-Encoding : chunked\r\n\r\n",
         ContentCoding::Identity, false},
        {"two codings", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Encoding: deflate\r\n\r\n",
         ContentCoding::Other, false},
    };
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.name);
        GuardedBuffer buffer(row.head);
        ResponseHeadSummary summary = SummarizeResponseHead(View(buffer));
        EXPECT_EQ(summary.coding, row.coding);
        EXPECT_EQ(summary.bTransferEncoding, row.bTransferEncoding);
    }
}

} // namespace
