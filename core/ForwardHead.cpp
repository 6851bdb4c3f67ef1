// Forwarded heads of current browsers. Their requests are HTTP/1.1 and ask for a connection that lives
// on (keep-alive, upgrades, 100-continue); the proxy answers none of that, so it speaks HTTP/1.0 with
// Connection: close to the server, which then ends the body with the connection, the one way the relay
// reads an answer's end.
#include "core/ForwardHead.h"

#include "core/ResponseHeadRewrite.h"

namespace {

constexpr std::string_view FORWARDED_VERSION = " HTTP/1.0\r\n";
constexpr std::string_view IDENTITY_FIELD = "Accept-Encoding: identity\r\n";
constexpr std::string_view CLOSE_FIELD = "Connection: close\r\n";
constexpr std::string_view LINE_END = "\r\n";

// Takes the empty line off the end of the fields (they begin at nFieldsStart), or ends a
// last line that was cut short, so that fields can follow.
void OpenFieldsEnd(std::string& strHead, size_t nFieldsStart)
{
    std::string_view fields = std::string_view(strHead).substr(nFieldsStart);
    if (fields.empty())
        return;
    if (fields.back() != '\n') {
        strHead.append(LINE_END);
        return;
    }
    // The empty line is the last LF (with a CR before it) when the line before it also ended there.
    size_t nEmpty = fields.size() - 1;
    if (nEmpty > 0 && fields[nEmpty - 1] == '\r')
        --nEmpty;
    if (nEmpty == 0 || fields[nEmpty - 1] == '\n')
        strHead.resize(nFieldsStart + nEmpty);
}

} // namespace

std::string BuildCurrentBrowserHead(std::string_view strMethod, std::string_view strTarget,
                                    std::string_view strHeaderRest, bool bIdentity)
{
    std::string strHead;
    strHead.reserve(strMethod.size() + strTarget.size() + strHeaderRest.size() + 80);
    strHead.append(strMethod).append(" ").append(strTarget).append(FORWARDED_VERSION);
    const size_t nFieldsStart = strHead.size();
    strHead.append(strHeaderRest);
    strHead.resize(CopyHeadWithoutFields(
        strHead,
        {"connection", "proxy-connection", "keep-alive", "te", "trailer", "transfer-encoding", "upgrade", "expect"},
        strHead.data()));
    if (bIdentity)
        strHead.resize(CopyHeadWithoutFields(strHead, {"accept-encoding"}, strHead.data()));
    OpenFieldsEnd(strHead, nFieldsStart);
    if (bIdentity)
        strHead.append(IDENTITY_FIELD);
    strHead.append(CLOSE_FIELD).append(LINE_END);
    return strHead;
}

std::string RewriteResponseHead(std::string_view strHead, bool bDecoded)
{
    std::string strOut(strHead);
    strOut.resize(CopyHeadWithoutFields(strOut, {"connection", "proxy-connection", "keep-alive"}, strOut.data()));
    if (bDecoded)
        strOut.resize(CopyHeadWithoutBodyLength(strOut, strOut.data()));
    const size_t nFieldsStart = strOut.find('\n') == std::string::npos ? strOut.size() : strOut.find('\n') + 1;
    OpenFieldsEnd(strOut, nFieldsStart);
    strOut.append(CLOSE_FIELD).append(LINE_END);
    return strOut;
}
