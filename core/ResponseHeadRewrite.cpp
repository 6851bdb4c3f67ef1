// A decoded body is longer than the encoded one and its end is the end of the connection, so both the
// coding and the length the server declared become false once the relay has decoded; the head the
// browser receives must declare neither.
//
// The functions walk the head line by line up to its empty line (LF or CRLF ends). A line that starts
// with a blank or a tab continues the field before it (obsolete line folding), so it belongs to that
// field's value and goes wherever that field goes. The first line (a status line, or a request line
// for the forwarded requests of current browsers) is never a field, whatever it holds.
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

// The field a line begins, by the name right before its colon (letter case is the caller's to
// ignore); empty for a line without a colon. The name must touch the colon, as for the other header
// readers.
std::string_view FieldNameOf(std::string_view text)
{
    size_t nColon = text.find(':');
    return nColon == std::string_view::npos ? std::string_view() : text.substr(0, nColon);
}

bool IsNamed(std::string_view name, std::initializer_list<std::string_view> lstNames)
{
    for (std::string_view candidate : lstNames) {
        if (!name.empty() && EqualsNoCase(name, candidate))
            return true;
    }
    return false;
}

// Visits the header lines after the first line, up to the empty line, each with the name of the field
// it belongs to and where it starts. The kind is decided before the visit, and only later lines are read after
// it, so a visitor may overwrite the bytes of the lines already visited. Returns where the empty line
// starts (the head's size when it has none).
template <typename Visit>
size_t WalkFields(std::string_view head, Visit visit)
{
    size_t nPos = LineAt(head, 0).nWhole;
    std::string_view field;
    while (nPos < head.size()) {
        HeadLine line = LineAt(head, nPos);
        if (IsEmptyLine(line.text))
            break;
        if (!IsContinuation(line.text))
            field = FieldNameOf(line.text);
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
    WalkFields(head, [&](std::string_view field, const HeadLine& line, size_t) {
        if (!IsNamed(field, {"content-encoding"}))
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

size_t CopyHeadWithoutFields(std::string_view head, std::initializer_list<std::string_view> lstNames, char* pOut)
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
    size_t nRest = WalkFields(head, [&](std::string_view field, const HeadLine& line, size_t nPos) {
        if (!IsNamed(field, lstNames))
            copy(nPos, line.nWhole);
    });
    copy(nRest, head.size() - nRest);
    return nOut;
}

size_t CopyHeadWithoutBodyLength(std::string_view head, char* pOut)
{
    return CopyHeadWithoutFields(head, {"content-encoding", "content-length"}, pOut);
}

bool HasHeadField(std::string_view head, std::string_view name)
{
    bool bFound = false;
    WalkFields(head,
               [&](std::string_view field, const HeadLine&, size_t) { bFound = bFound || IsNamed(field, {name}); });
    return bFound;
}
