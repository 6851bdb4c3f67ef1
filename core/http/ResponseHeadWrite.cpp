// The response head as it goes on to current browsers. A decoded body is longer than the encoded one and
// its end is no longer the one the server declared, so both the coding and the length become false once
// the relay has decoded; the head the browser receives must declare neither. What the connection does
// after the response is a parameter of the writer: the lines that say it are written once, in place,
// rather than a "Connection: close" written and then looked for and patched.
//
// The copies walk the head with CHeadFields (core/http/HeadFields.h) up to its empty line; a line that
// starts with a blank or a tab continues the field before it, so it goes wherever that field goes.
#include "core/http/ResponseHeadWrite.h"

#include <cstring>

#include "core/base/AsciiText.h"
#include "core/http/HeadFields.h"

size_t CopyHeadWithoutFields(std::string_view head, std::initializer_list<std::string_view> lstNames, char* pOut)
{
    size_t nOut = 0;
    auto copy = [&](std::string_view bytes) {
        // An empty head may come with no buffer at all, which memmove may not be given.
        if (bytes.empty())
            return;
        std::memmove(pOut + nOut, bytes.data(), bytes.size());
        nOut += bytes.size();
    };
    std::string_view block = AfterFirstLine(head);
    copy(head.substr(0, head.size() - block.size()));
    CHeadFields fields(block);
    // Decided on a field's first line, before anything is moved: a continuation line's name views bytes
    // that the copy may already have overwritten.
    bool bDropping = false;
    for (HeadField field; fields.Next(field);) {
        if (!field.bContinuation)
            bDropping = IsFieldNamed(field.name, lstNames);
        if (!bDropping)
            copy(field.line);
    }
    copy(fields.Rest());
    return nOut;
}

size_t CopyHeadWithoutBodyLength(std::string_view head, char* pOut)
{
    return CopyHeadWithoutFields(head, {"content-encoding", "content-length"}, pOut);
}

std::string WriteResponseHead(std::string_view strHead, bool bDecoded, HeadDisposition disposition)
{
    // The head without the fields that no longer hold once the body is decoded, then the status line
    // as it is and the fields through the same hop-by-hop rewrite as a request's. Only a decoded body's
    // head is copied first.
    std::string strKept;
    if (bDecoded) {
        strKept.assign(strHead);
        strKept.resize(CopyHeadWithoutBodyLength(strKept, strKept.data()));
        strHead = strKept;
    }
    const std::string_view block = AfterFirstLine(strHead);
    std::string strOut(strHead.substr(0, strHead.size() - block.size()));
    AppendForwardedHeaders(strOut, block, {}, {}, disposition);
    return strOut;
}
