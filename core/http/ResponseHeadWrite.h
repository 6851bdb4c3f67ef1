#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/http/RequestHead.h"

// Writers of a response's head (status line, header lines, empty line): the head as current browsers
// receive it, and the copies without fields it is made from. The readers are in ResponseHeadRead.h.

// Copies the head to pOut without its Content-Encoding and Content-Length fields, each removed with its
// folded continuation lines and line ends; every other byte stays as it was, line ends included, and
// anything after the empty line is copied unchanged. pOut needs head.size() bytes of room and may be
// head.data() itself (the copy only ever moves bytes towards the start). Returns the bytes written.
size_t CopyHeadWithoutBodyLength(std::string_view head, char* pOut);

// Copies the head to pOut without every field named in lstNames (letter case ignored), each removed
// with its folded continuation lines, exactly as CopyHeadWithoutBodyLength does for its two; the first
// line is never a field. Same room and overlap rules. Returns the bytes written.
size_t CopyHeadWithoutFields(std::string_view head, std::initializer_list<std::string_view> lstNames, char* pOut);

// The head of a response as current browsers receive it: the status line as it came, the fields through
// AppendForwardedHeaders (hop-by-hop ones dropped, and the lines of the connection's disposition added),
// and without Content-Encoding and Content-Length when bDecoded (the relay decodes the body, which is
// longer than the encoded one, so both would be false). Transfer-Encoding stays: a chunked body keeps
// its chunks on its way (re-chunked on a kept-alive connection, as it came on one that closes).
// The disposition says what the browser's connection does after the response: on a connection that
// closes after it, the default, "Connection: close", so that a browser never waits for a second answer;
// on a kept-alive one, no Connection field unless the server asked to close, and "Transfer-Encoding:
// chunked" when a decoded body that had a length goes on in chunks of ours.
std::string WriteResponseHead(std::string_view strHead, bool bDecoded, HeadDisposition disposition = {});
