// A decoded body is longer than the encoded one and its end is the end of the connection, so both the
// coding and the length the server declared become false once the relay has decoded; the head the
// browser receives must declare neither.
//
// Both functions walk the head line by line up to its empty line (LF or CRLF ends). A line that starts
// with a blank or a tab continues the field before it (obsolete line folding), so it belongs to that
// field's value and goes wherever that field goes. The status line is never a field, whatever it holds.
#include "core/ResponseHeadRewrite.h"

#include <cstring>

#include "core/AsciiText.h"

namespace {

// One line of the head: its bytes before the LF, and its whole extent with the LF.
struct HeadLine
{
    std::string_view text; // without the LF (a CR stays)
    size_t nWhole;         // bytes up to and including the LF, or to the end of the head
};

HeadLine LineAt(std::string_view head, size_t nStart)
{
    size_t nLf = head.find('\n', nStart);
    if (nLf == std::string_view::npos)
        return {head.substr(nStart), head.size() - nStart};
    return {head.substr(nStart, nLf - nStart), nLf + 1 - nStart};
}

bool IsEmptyLine(std::string_view text)
{
    return text.empty() || text == "\r";
}

bool IsContinuation(std::string_view text)
{
    return !text.empty() && (text.front() == ' ' || text.front() == '\t');
}

// The fields the functions look for; a line belongs to the field its first line named.
enum class Field
{
    Other,
    ContentEncoding,
    ContentLength,
};

// The name must stand right before the colon, as for the other header readers.
Field FieldOf(std::string_view text)
{
    size_t nColon = text.find(':');
    if (nColon == std::string_view::npos)
        return Field::Other;
    std::string_view name = text.substr(0, nColon);
    if (EqualsNoCase(name, "content-encoding"))
        return Field::ContentEncoding;
    if (EqualsNoCase(name, "content-length"))
        return Field::ContentLength;
    return Field::Other;
}

// Visits the header lines after the status line, up to the empty line, each with the field it belongs
// to and where it starts. The kind is decided before the visit, and only later lines are read after
// it, so a visitor may overwrite the bytes of the lines already visited. Returns where the empty line
// starts (the head's size when it has none).
template <typename Visit>
size_t WalkFields(std::string_view head, Visit visit)
{
    size_t nPos = LineAt(head, 0).nWhole;
    Field field = Field::Other;
    while (nPos < head.size()) {
        HeadLine line = LineAt(head, nPos);
        if (IsEmptyLine(line.text))
            break;
        if (!IsContinuation(line.text))
            field = FieldOf(line.text);
        visit(field, line, nPos);
        nPos += line.nWhole;
    }
    return nPos;
}

} // namespace

ContentCoding ReadContentCoding(std::string_view head)
{
    int nCodings = 0;
    ContentCoding coding = ContentCoding::Identity;
    WalkFields(head, [&](Field field, const HeadLine& line, size_t) {
        if (field != Field::ContentEncoding)
            return;
        std::string_view value = IsContinuation(line.text) ? line.text : line.text.substr(line.text.find(':') + 1);
        while (!value.empty()) {
            size_t nComma = value.find(',');
            std::string_view token = TrimHeaderValue(value.substr(0, nComma));
            value = nComma == std::string_view::npos ? std::string_view() : value.substr(nComma + 1);
            if (token.empty() || EqualsNoCase(token, "identity"))
                continue;
            ++nCodings;
            if (EqualsNoCase(token, "gzip") || EqualsNoCase(token, "x-gzip"))
                coding = ContentCoding::Gzip;
            else if (EqualsNoCase(token, "deflate"))
                coding = ContentCoding::Deflate;
            else
                coding = ContentCoding::Other;
        }
    });
    return nCodings > 1 ? ContentCoding::Other : coding;
}

size_t CopyHeadWithoutBodyLength(std::string_view head, char* pOut)
{
    size_t nOut = 0;
    auto copy = [&](size_t nFrom, size_t nLength) {
        // An empty head may come with no buffer at all, which memmove may not be given.
        if (nLength == 0)
            return;
        std::memmove(pOut + nOut, head.data() + nFrom, nLength);
        nOut += nLength;
    };
    copy(0, LineAt(head, 0).nWhole);
    size_t nRest = WalkFields(head, [&](Field field, const HeadLine& line, size_t nPos) {
        if (field == Field::Other)
            copy(nPos, line.nWhole);
    });
    copy(nRest, head.size() - nRest);
    return nOut;
}
