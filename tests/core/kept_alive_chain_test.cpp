// The stage chain of a kept-alive connection without sockets: each response of a table arrives cut at
// every byte into two receives, as the relay feeds it (no receive after the chain says the response is
// complete), under a rule that blanks the pictures. What the browser gets must be a head that keeps or
// ends the connection as the framing allows, and a body, re-chunked where the chain re-chunks it, whose
// data is the page with its pictures blanked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/http/Validators.h"
#include "core/relay/RelayStages.h"
#include "tests/filter/ContentStageRun.h"
#include "tests/support/BrotliZstdCompress.h"
#include "tests/support/ZlibCompress.h"

namespace {

const std::string PAGE = "<html><body><p>two <IMG SRC=\"pic1.gif\"> and <IMG SRC=\"pic2.gif\"></body></html>\n";
const std::string FILTERED = "<html><body><p>two <IMG SRC=\"        \"> and <IMG SRC=\"        \"></body></html>\n";

// The data of a chunked body, or "<bad framing>" when it is not one chunk stream ending with the last
// chunk and nothing after it.
std::string Dechunk(std::string_view body)
{
    std::string strData;
    for (;;) {
        const size_t nLineEnd = body.find("\r\n");
        if (nLineEnd == std::string_view::npos || nLineEnd == 0)
            return "<bad framing>";
        const size_t nSize = std::stoul(std::string(body.substr(0, nLineEnd)), nullptr, 16);
        body.remove_prefix(nLineEnd + 2);
        if (nSize == 0)
            return body == "\r\n" ? strData : "<bad framing>";
        if (body.size() < nSize + 2 || body.substr(nSize, 2) != "\r\n")
            return "<bad framing>";
        strData.append(body.substr(0, nSize));
        body.remove_prefix(nSize + 2);
    }
}

std::string Chunked(const std::vector<std::string>& lstPieces, std::string_view trailer = "")
{
    std::string str;
    for (const std::string& strPiece : lstPieces) {
        char szSize[16];
        std::snprintf(szSize, sizeof szSize, "%zX", strPiece.size());
        str += szSize + std::string(";ext=1\r\n") + strPiece + "\r\n";
    }
    return str + "0\r\n" + std::string(trailer) + "\r\n";
}

struct Outcome
{
    std::string strHead; // what the browser got up to its blank line
    std::string strBody; // the rest, dechunked when the head says chunked
    bool bComplete = false;
    bool bReuse = false;
    bool bRefused = false;
    BodyEnding ending = BodyEnding::Whole;
};

// Feeds strResponse in the receives given, as the relay does, and reads back what was sent.
Outcome Relay(const std::vector<std::string_view>& lstReceives, bool bBodyless)
{
    const RelayRule rules[] = {TEXT_ONLY_RULE};
    CListedRules listed(rules);
    CRecordingSink sink;
    CRelayChain chain(listed, sink, true, true, bBodyless, FilterChunkRules, true);
    Outcome outcome;
    std::vector<std::string> lstOwned;
    for (std::string_view receive : lstReceives) {
        if (chain.IsComplete())
            break;
        std::string& strBytes = lstOwned.emplace_back(receive);
        EXPECT_TRUE(chain.Take(strBytes.data(), static_cast<int>(strBytes.size())));
        EXPECT_TRUE(chain.Flush());
    }
    outcome.bComplete = chain.IsComplete();
    EXPECT_TRUE(chain.Finish());
    outcome.ending = chain.GetEnding();
    outcome.bReuse = chain.MayReuse();
    outcome.bRefused = chain.Refused();
    const std::string strSent = sink.All();
    const size_t nHeadEnd = strSent.find("\r\n\r\n");
    outcome.strHead = strSent.substr(0, nHeadEnd == std::string::npos ? strSent.size() : nHeadEnd + 4);
    outcome.strBody = strSent.substr(outcome.strHead.size());
    if (outcome.strHead.find("Transfer-Encoding: chunked") != std::string::npos)
        outcome.strBody = Dechunk(outcome.strBody);
    return outcome;
}

struct Case
{
    const char* pszName;
    std::string strResponse;
    bool bBodyless;      // the request was HEAD
    bool bComplete;      // the framing ended the response before the server's close
    bool bReuse;         // both connections may carry the next request
    bool bChunkedOut;    // the browser gets the body in chunks
    bool bCloseInHead;   // the head tells the browser the connection ends after it
    std::string strBody; // what the browser's body holds (dechunked)
    BodyEnding ending;
    size_t nSurplus = 0;   // bytes after the response, which spoil the connection when they come with its end
    bool bRefused = false; // nothing goes to the browser: the relay answers 502 instead
};

std::vector<Case> Cases()
{
    const std::string HTML = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
    const std::string LENGTH = "Content-Length: " + std::to_string(PAGE.size()) + "\r\n";
    const std::string strGzip = Compress(PAGE, Wrapper::Gzip);
    const std::string strBr = BrotliCompress(PAGE);
    const std::string strZstd = ZstdCompress(PAGE);
    // A chunk boundary inside the quoted value the rule blanks.
    const size_t nCut = PAGE.find("pic1") + 2;
    const std::string strChunks = Chunked({PAGE.substr(0, nCut), PAGE.substr(nCut, 5), PAGE.substr(nCut + 5)});
    return {
        {"by its length", HTML + LENGTH + "\r\n" + PAGE, false, true, true, false, false, FILTERED, BodyEnding::Whole},
        {"in chunks with extensions and a trailer",
         HTML + "Transfer-Encoding: chunked\r\n\r\n" + Chunked({PAGE.substr(0, nCut), PAGE.substr(nCut)}, "X-T: 1\r\n"),
         false, true, true, true, false, FILTERED, BodyEnding::Whole},
        {"in chunks, three", HTML + "Transfer-Encoding: chunked\r\n\r\n" + strChunks, false, true, true, true, false,
         FILTERED, BodyEnding::Whole},
        {"gzip by its length, decoded and re-chunked",
         HTML + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(strGzip.size()) + "\r\n\r\n" + strGzip,
         false, true, true, true, false, FILTERED, BodyEnding::Whole},
        {"br by its length, decoded and re-chunked",
         HTML + "Content-Encoding: br\r\nContent-Length: " + std::to_string(strBr.size()) + "\r\n\r\n" + strBr, false,
         true, true, true, false, FILTERED, BodyEnding::Whole},
        {"zstd in chunks, decoded",
         HTML + "Content-Encoding: zstd\r\nTransfer-Encoding: chunked\r\n\r\n" +
             Chunked({strZstd.substr(0, 9), strZstd.substr(9)}),
         false, true, true, true, false, FILTERED, BodyEnding::Whole},
        {"to the server's close", HTML + "\r\n" + PAGE, false, false, false, false, true, FILTERED, BodyEnding::Whole},
        {"HEAD with a length", HTML + LENGTH + "\r\n", true, true, true, false, false, "", BodyEnding::Whole},
        {"204", "HTTP/1.1 204 No Content\r\n\r\n", false, true, true, false, false, "", BodyEnding::Whole},
        {"304", "HTTP/1.1 304 Not Modified\r\nContent-Length: 99\r\n\r\n", false, true, true, false, false, "",
         BodyEnding::Whole},
        {"length, the server asks to close", HTML + LENGTH + "Connection: close\r\n\r\n" + PAGE, false, true, false,
         false, true, FILTERED, BodyEnding::Whole},
        {"length, HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n" + LENGTH + "\r\n" + PAGE, false, true,
         false, false, true, FILTERED, BodyEnding::Whole},
        {"bytes after the body", HTML + LENGTH + "\r\n" + PAGE + "HTTP/1.1 200 OK\r\n", false, true, false, false,
         false, FILTERED, BodyEnding::Whole, 17},
        {"chunks cut short", HTML + "Transfer-Encoding: chunked\r\n\r\n" + strChunks.substr(0, strChunks.size() - 8),
         false, false, false, true, false, "<bad framing>", BodyEnding::CutShort},
        {"broken chunk size", HTML + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" + PAGE, false, true, false, true, false,
         "<bad framing>", BodyEnding::Corrupt},
        // Where the body ends cannot be told: not a byte of it goes on, and the connection ends.
        {"lengths that disagree", HTML + LENGTH + "Content-Length: 5\r\n\r\n" + PAGE, false, true, false, false, false,
         "", BodyEnding::Whole, 0, true},
        {"lengths that disagree in one field", HTML + "Content-Length: 5, 6\r\n\r\n" + PAGE, false, true, false, false,
         false, "", BodyEnding::Whole, 0, true},
        {"a length that is no number", HTML + "Content-Length: 5x\r\n\r\n" + PAGE, false, true, false, false, false, "",
         BodyEnding::Whole, 0, true},
        {"one length given twice", HTML + LENGTH + LENGTH + "\r\n" + PAGE, false, true, true, false, false, FILTERED,
         BodyEnding::Whole},
        {"one length listed twice in one field",
         HTML + "Content-Length: " + std::to_string(PAGE.size()) + ", " + std::to_string(PAGE.size()) + "\r\n\r\n" +
             PAGE,
         false, true, true, false, false, FILTERED, BodyEnding::Whole},
        // No body follows whatever the lengths say, and the chunks frame one whatever they say.
        {"HEAD with lengths that disagree", HTML + LENGTH + "Content-Length: 5\r\n\r\n", true, true, true, false, false,
         "", BodyEnding::Whole},
        {"chunks with lengths that disagree",
         HTML + "Content-Length: 5\r\nContent-Length: 6\r\nTransfer-Encoding: chunked\r\n\r\n" + strChunks, false, true,
         true, true, false, FILTERED, BodyEnding::Whole},
    };
}

TEST(KeptAliveChainTest, EveryResponseEndsByItsFramingWhereverItIsCut)
{
    for (const Case& row : Cases()) {
        SCOPED_TRACE(row.pszName);
        const std::string_view response = row.strResponse;
        for (size_t nCut = 0; nCut <= response.size(); ++nCut) {
            SCOPED_TRACE("cut at " + std::to_string(nCut));
            std::vector<std::string_view> lstReceives;
            if (nCut > 0)
                lstReceives.push_back(response.substr(0, nCut));
            if (nCut < response.size())
                lstReceives.push_back(response.substr(nCut));
            const Outcome outcome = Relay(lstReceives, row.bBodyless);
            ASSERT_EQ(outcome.bComplete, row.bComplete);
            ASSERT_EQ(outcome.bRefused, row.bRefused);
            // Bytes in a later receive than the response's end are never read for it: the relay stops there.
            ASSERT_EQ(outcome.bReuse, row.bReuse || (row.nSurplus > 0 && nCut == response.size() - row.nSurplus));
            ASSERT_EQ(outcome.ending, row.ending);
            ASSERT_EQ(outcome.strHead.find("Transfer-Encoding: chunked") != std::string::npos, row.bChunkedOut)
                << outcome.strHead;
            ASSERT_EQ(outcome.strHead.find("Connection: close") != std::string::npos, row.bCloseInHead)
                << outcome.strHead;
            ASSERT_EQ(outcome.strBody, row.strBody);
        }
    }
}

// The validators the browser gets with a response, on a kept-alive connection and on one that ends with
// the response, under a rule and without: a page the filter may change carries a weak tag of ours and no
// date, anything else keeps the origin's, and so does every head in the default mode.
TEST(KeptAliveChainTest, ValidatorsOfPagesTheFilterMayChangeAreOurs)
{
    const RelayRule rules[] = {TEXT_ONLY_RULE};
    const CListedRules listed(rules);
    const CListedRules none({});
    const std::string strId = listed.Filter()->m_strRuleId;
    const std::string strOurs = "ETag: W/\"gwk-" + strId + "-s-v1\"\r\n";
    const std::string VALIDATORS = "ETag: \"v1\"\r\nLast-Modified: Tue, 02 Jan 2024 00:00:00 GMT\r\n";
    const std::string LENGTH = "Content-Length: " + std::to_string(PAGE.size()) + "\r\n";
    const std::string HTML = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" + VALIDATORS + LENGTH + "\r\n" + PAGE;
    const std::string PICTURE =
        "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\n" + VALIDATORS + "Content-Length: 3\r\n\r\nGIF";
    const std::string NOT_MODIFIED = "HTTP/1.1 304 Not Modified\r\n" + VALIDATORS + "\r\n";
    struct ValidatorCase
    {
        const char* pszName;
        const std::string& strResponse;
        const IFilterRulesSource& rules;
        bool bHoldHead;             // the browsers' modes
        bool bBodyless;             // HEAD
        std::string strNotModified; // WrapNotModifiedUnder's rule set
        bool bOurs;                 // the head carries our tag and no date; otherwise the origin's validators
    };
    const ValidatorCase CASES[] = {
        {"a page under a rule", HTML, listed, true, false, "", true},
        {"a HEAD for a page under a rule", HTML.substr(0, HTML.find("\r\n\r\n") + 4), listed, true, true, "", true},
        {"a picture under a rule", PICTURE, listed, true, false, "", false},
        {"a page without a rule", HTML, none, true, false, "", false},
        {"a page in the default mode", HTML, listed, false, false, "", false},
        {"304 to an unwrapped request", NOT_MODIFIED, listed, true, false, strId, true},
        {"304 to a request passed as it came", NOT_MODIFIED, listed, true, false, "", false},
    };
    for (const ValidatorCase& row : CASES) {
        for (bool bKeepAlive : {true, false}) {
            SCOPED_TRACE(std::string(row.pszName) + (bKeepAlive ? ", kept alive" : ", closed after"));
            // The default mode never keeps a connection alive.
            if (!row.bHoldHead && bKeepAlive)
                continue;
            CRecordingSink sink;
            CRelayChain chain(row.rules, sink, row.bHoldHead, true, row.bBodyless, FilterChunkRules, bKeepAlive);
            chain.WrapNotModifiedUnder(row.strNotModified);
            std::string strBytes = row.strResponse;
            ASSERT_TRUE(chain.Take(strBytes.data(), static_cast<int>(strBytes.size())) && chain.Flush());
            ASSERT_TRUE(chain.Finish());
            const std::string strSent = sink.All();
            const std::string strHead = strSent.substr(0, strSent.find("\r\n\r\n") + 4);
            EXPECT_EQ(strHead.find(strOurs) != std::string::npos, row.bOurs) << strHead;
            EXPECT_EQ(strHead.find(VALIDATORS) != std::string::npos, !row.bOurs) << strHead;
            EXPECT_EQ(strHead.find("Last-Modified") == std::string::npos, row.bOurs) << strHead;
        }
    }
}

// An Apply that meets a page whose head has gone: the validators it went out with are revoked before any
// of its body is sent under the other rules (or none); one that leaves the rules as they were revokes nothing.
TEST(KeptAliveChainTest, AnApplyDuringTheBodyRevokesItsValidators)
{
    const RelayRule rules[] = {TEXT_ONLY_RULE};
    const std::string strResponse =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nETag: \"v1\"\r\nContent-Length: " + std::to_string(PAGE.size()) +
        "\r\n\r\n" + PAGE;
    for (bool bKeepAlive : {true, false}) {
        SCOPED_TRACE(bKeepAlive ? "kept alive" : "closed after");
        // The head stage reads the rules once; the content stage reads them for each slice it filters and
        // for what the filter held back at the end, so after one read the whole body meets no rule.
        for (int nReads : {1, INT_MAX}) {
            const CListedRules listed(rules, nReads);
            const std::string strOurs = "W/\"gwk-" + listed.Filter()->m_strRuleId + "-s-v1\"";
            const CListedRules fresh(rules, nReads);
            CRecordingSink sink;
            CRelayChain chain(fresh, sink, true, true, false, FilterChunkRules, bKeepAlive);
            std::string strBytes = strResponse;
            ASSERT_TRUE(chain.Take(strBytes.data(), static_cast<int>(strBytes.size())) && chain.Flush());
            ASSERT_TRUE(chain.Finish());
            EXPECT_NE(sink.All().find("ETag: " + strOurs), std::string::npos) << sink.All();
            if (nReads == 1)
                EXPECT_EQ(fresh.Revoked(), std::vector<std::string>{ValidatorKey(ValidatorKind::EntityTag, strOurs)});
            else
                EXPECT_EQ(fresh.Revoked(), std::vector<std::string>());
        }
    }
}

} // namespace
