// The response-head reader and the object test: pure functions over bytes, checked from tables. The
// head reader is fed each case whole, split in two at every byte, and one byte at a time; the verdict
// and the head length must not depend on where the response was cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/http/ResponseHead.h"
#include "core/relay/ResponseRelay.h"

namespace {

using Verdict = CResponseHead::Verdict;

// One row of the table: the bytes as they arrive, the verdict expected after all of them are fed,
// and the head the reader should have counted by then.
struct HeadCase
{
    const char* name;
    std::string bytes;
    Verdict verdict;
    std::string head; // the bytes taken as header block: a prefix of `bytes`
};

// Forty bytes longer than the part of a line the reader keeps, so this line overruns it; the row
// using it expects the reader to still find the line's end and judge the next line.
const std::string LONG_VALUE(CResponseHead::MAX_HEADER_LINE_KEPT_BYTES + 40, 'a');
// Exactly as many blanks as the kept bytes, so after "Content-Type:" the value lies wholly past
// them and the reader sees an empty type, leaving MayFilter.
const std::string LONG_BLANKS(CResponseHead::MAX_HEADER_LINE_KEPT_BYTES, ' ');

// Where a row's head ends: for MayFilter, after the empty line; for KeepAsIs, after the line that
// decided it; for NoHead, before any byte; for Undecided, after every byte given.
const std::vector<HeadCase> HEAD_CASES = {
    {"html declared", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>", Verdict::MayFilter,
     "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"},
    {"nothing declared, LF line ends", "HTTP/1.1 200 OK\nServer: x\n\n<p>\n\n", Verdict::MayFilter,
     "HTTP/1.1 200 OK\nServer: x\n\n"},
    {"type letter case and parameters", "HTTP/1.0 200 OK\r\ncontent-TYPE:\tText/HTML ; charset=utf-8 \r\n\r\nx",
     Verdict::MayFilter, "HTTP/1.0 200 OK\r\ncontent-TYPE:\tText/HTML ; charset=utf-8 \r\n\r\n"},
    {"empty type declares nothing", "HTTP/1.0 200 OK\r\nContent-Type:  \r\n\r\n", Verdict::MayFilter,
     "HTTP/1.0 200 OK\r\nContent-Type:  \r\n\r\n"},
    {"identity encoding", "HTTP/1.0 200 OK\r\nContent-Encoding: Identity\r\n\r\n<", Verdict::MayFilter,
     "HTTP/1.0 200 OK\r\nContent-Encoding: Identity\r\n\r\n"},
    {"line without a colon is ignored", "HTTP/1.0 200 OK\r\nContent-Type image/png\r\n\r\n", Verdict::MayFilter,
     "HTTP/1.0 200 OK\r\nContent-Type image/png\r\n\r\n"},
    {"CR CR LF is not the empty line", "HTTP/1.0 200 OK\r\n\r\r\n\r\n<", Verdict::MayFilter,
     "HTTP/1.0 200 OK\r\n\r\r\n\r\n"},
    {"image type, decided at its line", "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nX: y\r\n\r\n", Verdict::KeepAsIs,
     "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n"},
    {"gzip encoding", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n\r\n<",
     Verdict::KeepAsIs, "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n"},
    {"chunked transfer", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: Chunked\r\n\r\n5\r\n<",
     Verdict::KeepAsIs, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: Chunked\r\n"},
    {"identity transfer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n\r\n<", Verdict::MayFilter,
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n\r\n"},
    {"a later html type does not undo", "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\nContent-Type: text/html\r\n\r\n",
     Verdict::KeepAsIs, "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\n"},
    {"long line skipped, then a type", "HTTP/1.0 200 OK\r\nX-Pad: " + LONG_VALUE + "\r\nContent-Type: image/gif\r\n",
     Verdict::KeepAsIs, "HTTP/1.0 200 OK\r\nX-Pad: " + LONG_VALUE + "\r\nContent-Type: image/gif\r\n"},
    {"a value beyond the kept bytes of its line is not seen",
     "HTTP/1.0 200 OK\r\nContent-Type:" + LONG_BLANKS + "image/gif\r\n\r\n", Verdict::MayFilter,
     "HTTP/1.0 200 OK\r\nContent-Type:" + LONG_BLANKS + "image/gif\r\n\r\n"},
    {"no status line", "<html><body>HTTP/1.0</body>", Verdict::NoHead, ""},
    {"status prefix broken at its last byte", "HTTPS/1.0 200 OK\r\n\r\n", Verdict::NoHead, ""},
    {"prefix letter case counts", "http/1.0 200 OK\r\n\r\n", Verdict::NoHead, ""},
    {"nothing yet", "", Verdict::Undecided, ""},
    {"prefix only", "HTTP", Verdict::Undecided, "HTTP"},
    {"block not ended", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n", Verdict::Undecided,
     "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n"},
    {"type line not ended", "HTTP/1.0 200 OK\r\nContent-Type: image/png", Verdict::Undecided,
     "HTTP/1.0 200 OK\r\nContent-Type: image/png"},
};

// Feeds the pieces in turn, checking each call's return against the contract; returns the reader.
CResponseHead FeedPieces(const std::vector<std::string>& lstPieces)
{
    CResponseHead head;
    for (const std::string& strPiece : lstPieces) {
        // The state before the call is kept so that each piece's return can be judged against what
        // the reader had before it.
        Verdict before = head.GetVerdict();
        long long nHeadBefore = head.GetHeadLength();
        int nTaken = head.Feed(strPiece.data(), static_cast<int>(strPiece.size()));
        EXPECT_GE(nTaken, 0);
        EXPECT_LE(nTaken, static_cast<int>(strPiece.size()));
        if (before != Verdict::Undecided || head.GetVerdict() == Verdict::NoHead) {
            EXPECT_EQ(nTaken, 0);
        } else {
            EXPECT_EQ(head.GetHeadLength(), nHeadBefore + nTaken);
        }
        // An undecided reader still needs every byte, so it must have taken the whole piece.
        if (head.GetVerdict() == Verdict::Undecided) {
            EXPECT_EQ(nTaken, static_cast<int>(strPiece.size()));
        }
    }
    return head;
}

TEST(ResponseHeadTest, VerdictAndLengthWhateverTheCuts)
{
    for (const HeadCase& c : HEAD_CASES) {
        SCOPED_TRACE(c.name);
        // A head that is not a prefix of its bytes would make the length check below meaningless,
        // so the table row is refused first.
        ASSERT_EQ(c.bytes.compare(0, c.head.size(), c.head), 0) << "bad table row";
        // The cuttings are the row as one piece, every split in two including an empty first or
        // last piece, and one byte per piece: a 50-byte row gives 1 + 51 + 1 = 53 cuttings.
        std::vector<std::vector<std::string>> lstCuttings = {{c.bytes}};
        for (size_t nCut = 0; nCut <= c.bytes.size(); ++nCut)
            lstCuttings.push_back({c.bytes.substr(0, nCut), c.bytes.substr(nCut)});
        std::vector<std::string> lstBytes;
        for (char ch : c.bytes)
            lstBytes.emplace_back(1, ch);
        lstCuttings.push_back(lstBytes);
        for (const auto& lstPieces : lstCuttings) {
            // Naming the first piece's size and the piece count tells which cutting failed.
            SCOPED_TRACE("first piece " + std::to_string(lstPieces.empty() ? 0 : lstPieces[0].size()) + " of " +
                         std::to_string(lstPieces.size()));
            CResponseHead head = FeedPieces(lstPieces);
            EXPECT_EQ(head.GetVerdict(), c.verdict);
            EXPECT_EQ(head.GetHeadLength(), static_cast<long long>(c.head.size()));
        }
    }
}

// What the relay relies on: once decided, the reader takes nothing more and stays as it is.
TEST(ResponseHeadTest, DecidedReaderTakesNothingMore)
{
    for (const HeadCase& c : HEAD_CASES) {
        // An undecided row would take the second head's bytes and change, so only decided rows are
        // checked here.
        if (c.verdict == Verdict::Undecided)
            continue;
        SCOPED_TRACE(c.name);
        // A complete image head after the row would turn an undecided reader to KeepAsIs; a
        // decided one must ignore it and keep its verdict and length.
        CResponseHead head = FeedPieces({c.bytes, "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\n"});
        EXPECT_EQ(head.GetVerdict(), c.verdict);
        EXPECT_EQ(head.GetHeadLength(), static_cast<long long>(c.head.size()));
    }
}

TEST(ResponseHeadTest, ObjectMarksHtml)
{
    struct
    {
        // The object text as it appears in the request, path and query alike.
        const char* object;
        bool bHtml;
    } const cases[] = {
        {"/", true},
        {"", true},
        {"/news/today", true},
        {"/index.html", true},
        {"/INDEX.HTM", true},
        {"/a.htmx", true}, // ".htm" need only begin the text at the dot
        {"/.htm", true},
        {"/a.ht", false},
        {"/logo.png", false},
        {"/a.b.htm", false},   // only the first dot counts
        {"/v1.2/page", false}, // a dot in a folder name counts too
        {"/page?q=a.b", false},
        {"/page?q=a.html", true},
    };
    // By these rows, an object with no dot is HTML, and one with a dot is HTML only when the text
    // right after its first dot begins with "htm" in any letter case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.object);
        EXPECT_EQ(IsHtmlObject(c.object), c.bHtml);
    }
}

} // namespace
