// The head a current browser's request goes on with, from one table: the request line in HTTP/1.0,
// the fields that stop at the proxy removed with their folded lines, Accept-Encoding replaced while a
// rule is in force, Connection: close added before a complete head's empty line, every other byte kept.
#include <gtest/gtest.h>

#include <string>

#include "core/http/ForwardHead.h"
#include "core/http/HeadFields.h"
#include "core/http/RequestHead.h"
#include "core/http/ResponseHeadRead.h"

namespace {

// One row of the table: a browser head after its request line, the method and target the head is
// forwarded with, and the exact bytes BuildCurrentBrowserHead must return.
struct ForwardCase
{
    const char* name;
    const char* pszMethod;
    const char* pszTarget;
    std::string strHeaderRest; // after the browser's request line
    // Passed as BuildCurrentBrowserHead's second argument. When true, "Accept-Encoding: identity"
    // goes right after the new request line, and each browser Accept-Encoding field is dropped
    // whatever its case.
    bool bIdentity;
    std::string strExpected;
};

// Example traced from the identity row: "accept-encoding: gzip" and "Accept-Encoding: br" both go,
// identity is put ahead of Host, and Accept stays in place. In the two cut-short rows no empty
// line ends the head, so no Connection: close is added.
const ForwardCase CASES[] = {
    {"no fields", "GET", "/", "\r\n", false, "GET / HTTP/1.0\r\nConnection: close\r\n\r\n"},
    {"what Chromium sends", "GET", "/a?b",
     "Host: o.test\r\nProxy-Connection: keep-alive\r\nUpgrade-Insecure-Requests: 1\r\nUser-Agent: U\r\n"
     "Accept-Encoding: gzip, deflate, br, zstd\r\n\r\n",
     false,
     "GET /a?b HTTP/1.0\r\nHost: o.test\r\nUpgrade-Insecure-Requests: 1\r\nUser-Agent: U\r\n"
     "Accept-Encoding: gzip, deflate, br, zstd\r\nConnection: close\r\n\r\n"},
    {"a rule in force asks for identity", "GET", "/",
     "Host: o.test\r\naccept-encoding: gzip\r\nAccept-Encoding: br\r\nAccept: */*\r\n\r\n", true,
     "GET / HTTP/1.0\r\nAccept-Encoding: identity\r\nHost: o.test\r\nAccept: */*\r\nConnection: close\r\n\r\n"},
    {"every hop-by-hop field, Expect and Upgrade", "POST", "/f",
     "Connection: keep-alive, Upgrade\r\nKeep-Alive: 300\r\nTE: trailers\r\nTrailer: X\r\nUpgrade: h2c\r\n"
     "Expect: 100-continue\r\nContent-Length: 3\r\nTransfer-Encoding: identity\r\nProxy-Authorization: B x\r\n\r\n",
     false, "POST /f HTTP/1.0\r\nContent-Length: 3\r\nConnection: close\r\n\r\n"},
    {"folded lines go with their field", "GET", "/", "Connection: keep-alive,\r\n close\r\nX-A: 1\r\n\t2\r\n\r\n",
     false, "GET / HTTP/1.0\r\nX-A: 1\r\n\t2\r\nConnection: close\r\n\r\n"},
    {"names must match whole", "GET", "/", "X-Connection: 1\r\nConnections: 2\r\nTEA: 3\r\n\r\n", false,
     "GET / HTTP/1.0\r\nX-Connection: 1\r\nConnections: 2\r\nTEA: 3\r\nConnection: close\r\n\r\n"},
    {"bare line feeds kept", "GET", "/", "Host: h\nProxy-Connection: close\n\n", false,
     "GET / HTTP/1.0\r\nHost: h\nConnection: close\n\n"},
    {"upstream keeps the absolute URL", "GET", "http://o.test:8080/p", "Host: o.test\r\n\r\n", true,
     "GET http://o.test:8080/p HTTP/1.0\r\nAccept-Encoding: identity\r\nHost: o.test\r\nConnection: close\r\n\r\n"},
    {"head cut short in a line", "GET", "/", "Host: h\r\nX-Half: va", false, "GET / HTTP/1.0\r\nHost: h\r\nX-Half: va"},
    {"head cut short after the request line", "GET", "/", "", false, "GET / HTTP/1.0\r\n"},
};

// Every row's head starts with the same browser line, "GET / HTTP/1.1". The forwarded request line
// is built from the row's method and target instead, so a row can change them without touching the
// head.
TEST(ForwardHead, Table)
{
    for (const ForwardCase& row : CASES) {
        // Labels any failure with the row's name, so a failing row in the loop can be identified.
        SCOPED_TRACE(row.name);
        // The request line always ends in CRLF here, yet the bare-LF row's output keeps "\n" only
        // on the later lines. So this builder writes its own CRLF for the new request line.
        const std::string strHead = "GET / HTTP/1.1\r\n" + row.strHeaderRest;
        // The version carries the trailing CR that is left when the line is split at '\n'. The
        // last field is true, so the builder sees a Host as present and adds none; with the empty
        // field before it, each row's Host comes out unchanged.
        const RequestToForward request{strHead, row.pszMethod, "HTTP/1.1\r", row.pszTarget, false, {}, true};
        EXPECT_EQ(BuildCurrentBrowserHead(request, row.bIdentity), row.strExpected);
    }
}

// The default mode: towards a server only the request line's URL changes (its line end is the browser's,
// through the version's CR) and the credentials for a proxy go; towards an upstream proxy the request
// line goes as it came, and the credentials too.
TEST(ForwardHead, DefaultModeKeepsTheBrowsersBytes)
{
    struct DefaultCase
    {
        const char* name;
        std::string strHead;
        // Whether this ends in "\r" decides the new request line's end. "HTTP/1.0\r" gives CRLF
        // and "HTTP/1.0" gives a bare LF. This holds even in the last row, where the head has no
        // line end and the result still gets "\n".
        const char* pszVersion;
        const char* pszTarget;
        // When true, the browser's request line is copied byte for byte, double blanks included,
        // and Proxy-Authorization stays. When false, the line is rebuilt with the target and
        // Proxy-Authorization and Proxy-Connection go.
        bool bUpstream;
        std::string strExpected;
    };
    const DefaultCase CASES_DEFAULT[] = {
        {"direct, CRLF",
         "GET http://a/p HTTP/1.0\r\nHost: a\r\nProxy-Connection: keep-alive\r\nProxy-Authorization: B x\r\n\r\n",
         "HTTP/1.0\r", "/p", false, "GET /p HTTP/1.0\r\nHost: a\r\nConnection: close\r\n\r\n"},
        {"direct, bare LF", "GET http://a/p HTTP/1.0\nHost: a\n\n", "HTTP/1.0", "/p", false,
         "GET /p HTTP/1.0\nHost: a\nConnection: close\n\n"},
        {"upstream keeps the line's blanks and its credentials",
         "GET  http://a/p  HTTP/1.0\r\nHost: a\r\nProxy-Authorization: B x\r\n\r\n", "HTTP/1.0\r", "http://a/p", true,
         "GET  http://a/p  HTTP/1.0\r\nHost: a\r\nProxy-Authorization: B x\r\nConnection: close\r\n\r\n"},
        {"upstream, head cut short", "GET http://a/p HTTP/1.0\r\nHost: a", "HTTP/1.0\r", "http://a/p", true,
         "GET http://a/p HTTP/1.0\r\nHost: a"},
        {"direct, no line end at all", "GET http://a/p HTTP/1.0", "HTTP/1.0", "/p", false, "GET /p HTTP/1.0\n"},
    };
    for (const DefaultCase& row : CASES_DEFAULT) {
        SCOPED_TRACE(row.name);
        // The method is fixed at "GET" because every row's head is a GET.
        const RequestToForward request{row.strHead, "GET", row.pszVersion, row.pszTarget, row.bUpstream, {}, true};
        EXPECT_EQ(BuildDefaultModeHead(request), row.strExpected);
    }
}

// The Host field names the URL's server in both modes, in the browser's place, name and line end; an
// HTTP/1.1 request without one gets one.
TEST(ForwardHead, HostFieldNamesTheUrlsServer)
{
    struct HostCase
    {
        const char* name;
        std::string strHead;
        // Picks the builder: true checks BuildCurrentBrowserHead, false checks
        // BuildDefaultModeHead.
        bool bCurrentBrowsers;
        bool bUpstream;
        std::string strExpected;
    };
    const HostCase CASES_HOST[] = {
        {"another host's name replaced", "GET http://o.test:81/ HTTP/1.0\r\nhost:  evil.test\r\nX: 1\r\n\r\n", false,
         false, "GET / HTTP/1.0\r\nhost:  o.test:81\r\nX: 1\r\nConnection: close\r\n\r\n"},
        {"several Host fields, a folded one: the first stays",
         "GET http://o.test:81/ HTTP/1.0\nHost: a\n b\nX: 1\nHOST: c\n\n", false, false,
         "GET / HTTP/1.0\nHost: o.test:81\nX: 1\nConnection: close\n\n"},
        {"empty value", "GET http://o.test:81/ HTTP/1.0\r\nHost:\r\n\r\n", false, false,
         "GET / HTTP/1.0\r\nHost:o.test:81\r\nConnection: close\r\n\r\n"},
        {"upstream too", "GET http://o.test:81/ HTTP/1.0\r\nHost: evil.test\r\n\r\n", false, true,
         "GET http://o.test:81/ HTTP/1.0\r\nHost: o.test:81\r\nConnection: close\r\n\r\n"},
        {"no Host in 1.0: none added", "GET http://o.test:81/ HTTP/1.0\r\n\r\n", true, false,
         "GET / HTTP/1.0\r\nConnection: close\r\n\r\n"},
        {"no Host in 1.1: added", "GET http://o.test:81/ HTTP/1.1\r\nX: 1\r\n\r\n", true, false,
         "GET / HTTP/1.0\r\nHost: o.test:81\r\nX: 1\r\nConnection: close\r\n\r\n"},
        {"named by Connection, kept all the same",
         "GET http://o.test:81/ HTTP/1.1\r\nConnection: host\r\nHost: e\r\n\r\n", true, false,
         "GET / HTTP/1.0\r\nHost: o.test:81\r\nConnection: close\r\n\r\n"},
    };
    for (const HostCase& row : CASES_HOST) {
        SCOPED_TRACE(row.name);
        // The cut keeps the line's CR, so the version comes back as "HTTP/1.0\r" for CRLF heads
        // and "HTTP/1.0" for LF heads. Without a '\n', find returns npos and the whole head is
        // split.
        const RequestLineView line = SplitRequestLine(std::string_view(row.strHead).substr(0, row.strHead.find('\n')));
        // A direct request goes with the path "/", while an upstream one keeps the URL.
        // "o.test:81" is the server the Host field must name. The last field says whether the head
        // already had a Host, and that decides whether an HTTP/1.1 request gets one added.
        const RequestToForward request{row.strHead,
                                       line.method,
                                       line.version,
                                       row.bUpstream ? line.url : "/",
                                       row.bUpstream,
                                       "o.test:81",
                                       SummarizeRequestHead(AfterFirstLine(row.strHead)).bHost};
        EXPECT_EQ(row.bCurrentBrowsers ? BuildCurrentBrowserHead(request, false) : BuildDefaultModeHead(request),
                  row.strExpected);
    }
    // Port 80 is left out of the value, and any other port is appended after a colon.
    EXPECT_EQ(HostFieldValue("o.test", 80), "o.test");
    EXPECT_EQ(HostFieldValue("o.test", 8080), "o.test:8080");
    // A bracketed IPv6 literal keeps its brackets, so the port's colon cannot be mistaken for part
    // of the address.
    EXPECT_EQ(HostFieldValue("[::1]", 81), "[::1]:81");
}

TEST(ForwardHead, FieldPresenceIgnoresCaseAndTheFirstLine)
{
    struct PresenceCase
    {
        std::string strHead;
        bool bFound;
    };
    const PresenceCase CASES_PRESENCE[] = {
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", true},
        {"POST / HTTP/1.1\r\ntransfer-ENCODING:chunked\r\n\r\n", true},
        {"POST / HTTP/1.1\r\nX: 1\r\n Transfer-Encoding: folded value\r\n\r\n", false},
        {"Transfer-Encoding: chunked\r\nX: 1\r\n\r\n", false},
        {"POST / HTTP/1.1\r\nTransfer-Encoding : chunked\r\n\r\n", false},
        {"POST / HTTP/1.1\r\n\r\nTransfer-Encoding: chunked\r\n", false},
    };
    for (const PresenceCase& row : CASES_PRESENCE) {
        SCOPED_TRACE(row.strHead);
        // The first line is skipped, so a leading "Transfer-Encoding:" there is not counted. A
        // folded continuation is not counted either, nor is a name followed by a blank before its
        // colon. The search stops at the empty line, so a matching line after it counts as body.
        EXPECT_EQ(HasHeadField(row.strHead, "transfer-encoding"), row.bFound);
    }
}

// The conditional fields as a plan leaves them, in both heads of the browsers' mode: unwrapped tags in
// place of the browser's, or no condition at all (Range too when it hung on If-Range).
TEST(ForwardHead, ConditionalFieldsFollowThePlan)
{
    // The head carries each conditional field and a plain Accept, so every plan's removals and
    // kept fields show up in one comparison.
    const std::string strHead = "GET /p HTTP/1.1\r\nHost: o.test\r\nIf-None-Match: W/\"gwk-x\"\r\n"
                                "If-Modified-Since: d\r\nRange: bytes=1-\r\nIf-Range: \"v\"\r\nAccept: */*\r\n\r\n";
    const RequestToForward request{strHead, "GET", "HTTP/1.1\r", "/p", false, {}, true};
    // Unwrap drops both browser conditions and puts this If-None-Match value in their place, ahead
    // of Host. Range and If-Range stay.
    ConditionalPlan unwrap;
    unwrap.action = ConditionalPlan::Action::Unwrap;
    unwrap.strIfNoneMatch = "\"v1\", W/\"v2\"";
    // Unconditional drops If-None-Match, If-Modified-Since and If-Range, but keeps Range unless
    // bRangeGoes is set.
    ConditionalPlan unconditional;
    unconditional.action = ConditionalPlan::Action::Unconditional;
    ConditionalPlan withRange = unconditional;
    withRange.bRangeGoes = true;
    struct PlanCase
    {
        const char* name;
        // A default-constructed plan, as in the "keep" row, leaves every conditional field where
        // the browser put it.
        const ConditionalPlan& plan;
        // In the unwrap row this starts with the new If-None-Match, because that field goes before
        // the browser's first kept field.
        std::string strFields; // after the request line and the added fields
    };
    const PlanCase CASES_PLAN[] = {
        {"keep", ConditionalPlan(),
         "Host: o.test\r\nIf-None-Match: W/\"gwk-x\"\r\nIf-Modified-Since: d\r\nRange: bytes=1-\r\n"
         "If-Range: \"v\"\r\nAccept: */*\r\n"},
        {"unwrap", unwrap,
         "If-None-Match: \"v1\", W/\"v2\"\r\nHost: o.test\r\nRange: bytes=1-\r\nIf-Range: \"v\"\r\n"
         "Accept: */*\r\n"},
        {"unconditional", unconditional, "Host: o.test\r\nRange: bytes=1-\r\nAccept: */*\r\n"},
        {"unconditional, Range too", withRange, "Host: o.test\r\nAccept: */*\r\n"},
    };
    for (const PlanCase& row : CASES_PLAN) {
        SCOPED_TRACE(row.name);
        // With identity on, the current-browser head puts Accept-Encoding before the plan's
        // fields, and it ends with Connection: close.
        EXPECT_EQ(BuildCurrentBrowserHead(request, true, row.plan),
                  "GET /p HTTP/1.0\r\nAccept-Encoding: identity\r\n" + row.strFields + "Connection: close\r\n\r\n");
        // The kept-alive head with identity off uses the same fields, but keeps HTTP/1.1 on the
        // request line and adds neither Accept-Encoding nor Connection: close.
        EXPECT_EQ(BuildKeptAliveHead(request, false, row.plan), "GET /p HTTP/1.1\r\n" + row.strFields + "\r\n");
    }
}

} // namespace
