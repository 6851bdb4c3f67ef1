// The error pages with a status line, as today's browsers receive them: every page with each code it
// is sent with, written out here whole, so that a change to a status line, a header or the length
// shows up. The page bytes after the head come from the separate copy in the test support.
#include <gtest/gtest.h>

#include "strings/StringIds.h"
#include "strings/StringTable.h"
#include "tests/support/ClientTestSupport.h"

namespace {

TEST(ErrorResponseTest, StatusLineAndHeadersThenThePageUnchanged)
{
    struct Case
    {
        int nPageId;
        int nStatus;
        const char* pszStatusLine;
        const char* pszLength;
    };
    const Case CASES[] = {
        {IDS_ERR_INVALID_ADDRESS, 400, "HTTP/1.0 400 Bad Request", "223"},
        {IDS_ERR_INVALID_ADDRESS, 502, "HTTP/1.0 502 Bad Gateway", "223"},
        {IDS_ERR_FORBIDDEN, 403, "HTTP/1.0 403 Forbidden", "279"},
        {IDS_ERR_CONNECT, 502, "HTTP/1.0 502 Bad Gateway", "220"},
        {IDS_ERR_BAD_COMMAND, 400, "HTTP/1.0 400 Bad Request", "221"},
        {IDS_ERR_BAD_COMMAND, 411, "HTTP/1.0 411 Length Required", "221"},
        {IDS_ERR_PROTOCOL, 505, "HTTP/1.0 505 HTTP Version Not Supported", "239"},
        {IDS_ERR_PROTOCOL, 400, "HTTP/1.0 400 Bad Request", "239"},
        {IDS_ERR_INVALID_PROXY, 502, "HTTP/1.0 502 Bad Gateway", "260"},
        {IDS_ERR_UNAVAILABLE, 503, "HTTP/1.0 503 Service Unavailable", "253"},
    };
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.pszStatusLine + std::string(" for page ") + std::to_string(row.nPageId));
        const std::string strPage = ExpectedPage(row.nPageId);
        ASSERT_EQ(std::to_string(strPage.size()), row.pszLength);
        const std::string strExpected = std::string(row.pszStatusLine) +
                                        "\r\nContent-Type: text/html\r\nContent-Length: " + row.pszLength +
                                        "\r\nConnection: close\r\n\r\n" + strPage;
        EXPECT_TRUE(SameBytes(BuildErrorResponse(row.nPageId, row.nStatus), strExpected));
    }
}

} // namespace
