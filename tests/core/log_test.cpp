// The core's log through the real listener and client threads: each failure says what failed, so a
// name that cannot be looked up and a server that refuses the connection, which give the browser the
// same kind of page, are told apart; and nothing the browser sent as a credential reaches a line.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "core/base/Log.h"
#include "tests/support/ClientTestSupport.h"

namespace {

// Every line written while the tests run. The sink is set once, before any proxy thread starts (the
// fixture's first use), and stays: the log's sink is written only before threads run.
struct CapturedLog
{
    std::mutex mutex;
    std::vector<std::string> lstLines;

    static CapturedLog& Get()
    {
        static auto* s_pLog = [] {
            auto* pLog = new CapturedLog;
            SetLogSink(LogLevel::Debug, [pLog](LogLevel, std::string_view line) {
                std::lock_guard<std::mutex> lock(pLog->mutex);
                pLog->lstLines.emplace_back(line);
            });
            return pLog;
        }();
        return *s_pLog;
    }

    std::vector<std::string> TakeLines()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(lstLines, {});
    }
};

bool AnyLineHas(const std::vector<std::string>& lstLines, const std::string& strPart)
{
    return std::any_of(lstLines.begin(), lstLines.end(),
                       [&](const std::string& strLine) { return strLine.find(strPart) != std::string::npos; });
}

class LogTest : public ClientThreadTest
{
protected:
    LogTest() { CapturedLog::Get(); }

    std::vector<std::string> LinesOf(const std::string& strRequest)
    {
        CapturedLog::Get().TakeLines();
        Exchange(m_proxy.Port(), {strRequest});
        EXPECT_TRUE(m_proxy.WaitForClientThreads());
        return CapturedLog::Get().TakeLines();
    }
};

TEST_F(LogTest, TellsAFailedLookupFromARefusedConnect)
{
    const CHeldPort closed(CHeldPort::Use::Closed);
    // An all-digit top label is refused before any lookup leaves the machine.
    std::vector<std::string> lstLookup = LinesOf("GET http://no-such-host.999/ HTTP/1.0\r\n\r\n");
    std::vector<std::string> lstConnect =
        LinesOf("GET http://127.0.0.1:" + std::to_string(closed.Port()) + "/ HTTP/1.0\r\n\r\n");

    EXPECT_TRUE(AnyLineHas(lstLookup, "lookup of no-such-host.999")) << testing::PrintToString(lstLookup);
    EXPECT_FALSE(AnyLineHas(lstLookup, "connect to")) << testing::PrintToString(lstLookup);
    EXPECT_TRUE(AnyLineHas(lstConnect, "connect to 127.0.0.1 127.0.0.1:" + std::to_string(closed.Port())))
        << testing::PrintToString(lstConnect);
    EXPECT_TRUE(AnyLineHas(lstConnect, "Connection refused")) << testing::PrintToString(lstConnect);
    EXPECT_FALSE(AnyLineHas(lstConnect, "lookup of")) << testing::PrintToString(lstConnect);
}

// Refusals give their reason; the values of credentials, cookies and the body never appear, not even
// in a request that is refused because of its head.
TEST_F(LogTest, RefusalsSayWhyWithoutCredentials)
{
    struct Row
    {
        const char* name;
        std::string strRequest;
        const char* pszReason;
    };
    const std::string strSecrets =
        "Authorization: Basic c2VjcmV0LWF1dGg=\r\nProxy-Authorization: Basic c2VjcmV0LXByb3h5\r\n"
        "Cookie: session=secret-cookie\r\n";
    const Row ROWS[] = {
        {"method", "PUT http://127.0.0.1/ HTTP/1.0\r\n" + strSecrets + "\r\n", "method not served"},
        {"banished", "GET http://banished.example/ HTTP/1.0\r\n" + strSecrets + "\r\n", "banished.example is banished"},
        {"length", "POST http://127.0.0.1/ HTTP/1.0\r\nContent-Length: x\r\n" + strSecrets + "\r\nsecret-body",
         "invalid Content-Length"},
        {"length and chunks",
         "POST http://127.0.0.1/ HTTP/1.0\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n" + strSecrets +
             "\r\n0\r\n\r\n",
         "both Content-Length and Transfer-Encoding"},
    };
    m_proxy.Window().Settings().Apply(FALSE, {}, {"banished."});
    for (const Row& row : ROWS) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> lstLines = LinesOf(row.strRequest);
        EXPECT_TRUE(AnyLineHas(lstLines, row.pszReason)) << testing::PrintToString(lstLines);
        for (const char* pszSecret : {"c2VjcmV0", "secret"})
            EXPECT_FALSE(AnyLineHas(lstLines, pszSecret)) << testing::PrintToString(lstLines);
    }
}

// A host name is the browser's text: a line end in it must not start a forged line.
TEST(LogLine, ControlBytesCannotForgeALine)
{
    CapturedLog::Get().TakeLines();
    LogWrite(LogLevel::Warn, "lookup of %s failed", "evil\nerror: forged\x1b[2J");
    std::vector<std::string> lstLines = CapturedLog::Get().TakeLines();
    ASSERT_EQ(lstLines.size(), 1u);
    EXPECT_EQ(lstLines[0], "warn: lookup of evil?error: forged?[2J failed");
}

} // namespace
