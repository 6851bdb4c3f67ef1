// Forwarded heads of current browsers. Their requests are HTTP/1.1 and ask for a connection that lives
// on (keep-alive, upgrades, 100-continue); the proxy answers none of that, so it speaks HTTP/1.0 with
// Connection: close to the server, which then ends the body with the connection, the one way the relay
// reads an answer's end. The fields themselves go through AppendForwardedHeaders, as in the other mode,
// with the few more that only HTTP/1.1 clients send.
#include "core/ForwardHead.h"

#include "core/RequestHead.h"
#include "core/ResponseHeadRewrite.h"

namespace {

constexpr std::string_view FORWARDED_VERSION = " HTTP/1.0\r\n";
constexpr std::string_view IDENTITY_FIELD = "Accept-Encoding: identity\r\n";
// Accept-Encoding last: it goes only while a rule is in force.
constexpr std::string_view CURRENT_BROWSER_DROPS[] = {"expect",  "upgrade",           "te",
                                                      "trailer", "transfer-encoding", "accept-encoding"};
constexpr size_t ALWAYS_DROPPED = std::size(CURRENT_BROWSER_DROPS) - 1;
constexpr std::string_view DECODED_BODY_DROPS[] = {"content-encoding", "content-length"};

} // namespace

std::string BuildCurrentBrowserHead(std::string_view strMethod, std::string_view strTarget,
                                    std::string_view strHeaderRest, bool bIdentity)
{
    std::string strHead;
    strHead.reserve(strMethod.size() + strTarget.size() + strHeaderRest.size() + 80);
    strHead.append(strMethod).append(" ").append(strTarget).append(FORWARDED_VERSION);
    if (bIdentity)
        strHead.append(IDENTITY_FIELD);
    AppendForwardedHeaders(strHead, strHeaderRest,
                           std::span(CURRENT_BROWSER_DROPS).first(bIdentity ? ALWAYS_DROPPED + 1 : ALWAYS_DROPPED));
    return strHead;
}

std::string RewriteResponseHead(std::string_view strHead, bool bDecoded)
{
    // The head without the fields that no longer hold once the body is decoded, then the status line
    // as it is and the fields through the same hop-by-hop rewrite as a request's.
    std::string strKept(strHead);
    if (bDecoded)
        strKept.resize(CopyHeadWithoutFields(strKept, {DECODED_BODY_DROPS[0], DECODED_BODY_DROPS[1]}, strKept.data()));
    const size_t nLineEnd = strKept.find('\n');
    const size_t nFields = nLineEnd == std::string::npos ? strKept.size() : nLineEnd + 1;
    std::string strOut = strKept.substr(0, nFields);
    AppendForwardedHeaders(strOut, std::string_view(strKept).substr(nFields));
    return strOut;
}
