// The response head as current browsers receive it, written once for each disposition of the connection:
// the disposition's lines go in before the empty line, CRLF between them and the empty line's own line end
// after the last, and nothing of the server's own connection fields survives to contradict them.
#include <gtest/gtest.h>

#include <string>

#include "core/http/ResponseHeadWrite.h"

namespace {

using Connection = HeadDisposition::Connection;

struct WriteCase
{
    const char* pszName;
    std::string strHead;
    bool bDecoded;
    HeadDisposition disposition;
    std::string strWritten;
};

const std::string CRLF_HEAD =
    "HTTP/1.1 200 OK\r\nConnection: keep-alive, X-Hop\r\nX-Hop: 1\r\nContent-Encoding: gzip\r\n"
    "Content-Length: 10\r\nKeep-Alive: timeout=5\r\nETag: \"a\"\r\n\r\n";
const std::string LF_HEAD = "HTTP/1.1 200 OK\nConnection: close\nContent-Length: 10\nETag: \"a\"\n\n";

const WriteCase WRITE_CASES[] = {
    {"closes, the default",
     CRLF_HEAD,
     false,
     {},
     "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 10\r\nETag: \"a\"\r\nConnection: close\r\n\r\n"},
    {"kept alive: no Connection field",
     CRLF_HEAD,
     false,
     {Connection::KeepAlive, false, {}},
     "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 10\r\nETag: \"a\"\r\n\r\n"},
    {"kept alive, decoded and re-chunked",
     CRLF_HEAD,
     true,
     {Connection::KeepAlive, true, {}},
     "HTTP/1.1 200 OK\r\nETag: \"a\"\r\nTransfer-Encoding: chunked\r\n\r\n"},
    {"closes, decoded and re-chunked",
     CRLF_HEAD,
     true,
     {Connection::Close, true, {}},
     "HTTP/1.1 200 OK\r\nETag: \"a\"\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"},
    {"upgrade",
     CRLF_HEAD,
     false,
     {Connection::Upgrade, false, "websocket"},
     "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 10\r\nETag: \"a\"\r\nConnection: "
     "Upgrade\r\nUpgrade: websocket\r\n\r\n"},
    // The last added line takes the empty line's own end; the ones before it are joined with CRLF.
    {"bare LF, closes", LF_HEAD, false, {}, "HTTP/1.1 200 OK\nContent-Length: 10\nETag: \"a\"\nConnection: close\n\n"},
    {"bare LF, kept alive",
     LF_HEAD,
     false,
     {Connection::KeepAlive, false, {}},
     "HTTP/1.1 200 OK\nContent-Length: 10\nETag: \"a\"\n\n"},
    {"bare LF, chunked and closes",
     LF_HEAD,
     true,
     {Connection::Close, true, {}},
     "HTTP/1.1 200 OK\nETag: \"a\"\nTransfer-Encoding: chunked\r\nConnection: close\n\n"},
    // A head cut short has no empty line to put the lines before: the browser sees the end anyway.
    {"no empty line",
     "HTTP/1.1 200 OK\r\nConnection: close\r\nETag: \"a\"",
     false,
     {Connection::Close, true, {}},
     "HTTP/1.1 200 OK\r\nETag: \"a\""},
};

TEST(ResponseHeadWrite, WritesTheDispositionOnce)
{
    for (const WriteCase& row : WRITE_CASES) {
        SCOPED_TRACE(row.pszName);
        EXPECT_EQ(WriteResponseHead(row.strHead, row.bDecoded, row.disposition), row.strWritten);
    }
}

} // namespace
