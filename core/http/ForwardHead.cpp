// The heads requests go on with, in both modes.
//
// The default mode passes the browser's bytes on as they came, bar the URL of the request line when
// direct and the hop-by-hop fields. Current browsers' requests are HTTP/1.1 and ask for a connection
// that lives on (keep-alive, upgrades, 100-continue); the proxy answers none of that, so it speaks
// HTTP/1.0 with Connection: close to the server, which then ends the body with the connection, the one
// way the relay reads an answer's end. The fields of both go through AppendForwardedHeaders, with the
// few more that only HTTP/1.1 clients send dropped for current browsers.
#include "core/http/ForwardHead.h"

#include "core/base/AsciiText.h"
#include "core/http/HeadFields.h"
#include "core/http/RequestHead.h"

namespace {

constexpr std::string_view FORWARDED_VERSION = " HTTP/1.0\r\n";
constexpr std::string_view HOST_REQUIRED_VERSION = "HTTP/1.1";
constexpr unsigned short HTTP_DEFAULT_PORT = 80;
constexpr std::string_view IDENTITY_FIELD = "Accept-Encoding: identity\r\n";
constexpr std::string_view CURRENT_BROWSER_DROPS[] = {"expect", "upgrade", "te", "trailer", "transfer-encoding"};
constexpr std::string_view BROWSER_ENCODINGS = "accept-encoding";
// The browser's credentials for a proxy: an upstream proxy's own business, and no server's.
constexpr std::string_view PROXY_CREDENTIALS = "proxy-authorization";

// The names dropped besides the hop-by-hop ones, the fixed ones first and then those the request calls for.
class CDropList
{
public:
    CDropList(std::span<const std::string_view> lstFixed, bool bDirect)
    {
        for (std::string_view name : lstFixed)
            Add(name);
        if (bDirect)
            Add(PROXY_CREDENTIALS);
    }
    void Add(std::string_view name) { m_aNames[m_nNames++] = name; }
    std::span<const std::string_view> Names() const { return std::span(m_aNames).first(m_nNames); }

private:
    // The fixed names, the credentials, the encodings and the conditional fields at most.
    std::string_view m_aNames[std::size(CURRENT_BROWSER_DROPS) + 2 + std::size(CONDITIONAL_FIELDS) + 1];
    size_t m_nNames = 0; // names held
};

} // namespace

std::string HostFieldValue(std::string_view strServer, unsigned short nPort)
{
    std::string strHost(strServer);
    if (nPort != HTTP_DEFAULT_PORT)
        strHost.append(":").append(std::to_string(nPort));
    return strHost;
}

std::string BuildDefaultModeHead(const RequestToForward& request)
{
    std::string_view headerRest = AfterFirstLine(request.strHead);
    std::string strHead;
    strHead.reserve(request.strHead.size() + request.strTarget.size() + request.strHost.size() + 32);
    if (request.bUpstream) {
        strHead.assign(request.strHead.substr(0, request.strHead.size() - headerRest.size()));
    } else {
        strHead.append(request.strMethod).append(" ").append(request.strTarget).append(" ");
        strHead.append(request.strVersion).append("\n");
    }
    AppendForwardedHeaders(strHead, headerRest, CDropList({}, !request.bUpstream).Names(), request.strHost);
    return strHead;
}

namespace {

// A current browser's request as it goes on: the request line in strVersion (" HTTP/1.x\r\n"), then the
// fields of BuildCurrentBrowserHead.
std::string BuildBrowserRequestHead(const RequestToForward& request, bool bIdentity, std::string_view strVersion,
                                    const ConditionalPlan& conditionals, HeadDisposition disposition)
{
    std::string_view headerRest = AfterFirstLine(request.strHead);
    std::string strHead;
    strHead.reserve(request.strMethod.size() + request.strTarget.size() + headerRest.size() + 80);
    strHead.append(request.strMethod).append(" ").append(request.strTarget).append(strVersion);
    if (!request.bHostSent && !request.strHost.empty() && StartsWithNoCase(request.strVersion, HOST_REQUIRED_VERSION))
        strHead.append("Host: ").append(request.strHost).append("\r\n");
    if (bIdentity)
        strHead.append(IDENTITY_FIELD);
    CDropList drops(CURRENT_BROWSER_DROPS, !request.bUpstream);
    // The browser's Accept-Encoding goes only while a rule is in force.
    if (bIdentity)
        drops.Add(BROWSER_ENCODINGS);
    switch (conditionals.action) {
    case ConditionalPlan::Action::Keep:
        break;
    case ConditionalPlan::Action::Unwrap:
        strHead.append("If-None-Match: ").append(conditionals.strIfNoneMatch).append("\r\n");
        drops.Add(CONDITIONAL_FIELDS[0]);
        drops.Add(CONDITIONAL_FIELDS[1]);
        break;
    case ConditionalPlan::Action::Unconditional:
        for (std::string_view name : CONDITIONAL_FIELDS)
            drops.Add(name);
        // A range without its condition would splice part of another page into the browser's copy.
        if (conditionals.bRangeGoes)
            drops.Add(RANGE_FIELD);
        break;
    }
    AppendForwardedHeaders(strHead, headerRest, drops.Names(), request.strHost, disposition);
    return strHead;
}

} // namespace

std::string BuildCurrentBrowserHead(const RequestToForward& request, bool bIdentity,
                                    const ConditionalPlan& conditionals)
{
    return BuildBrowserRequestHead(request, bIdentity, FORWARDED_VERSION, conditionals, {});
}

std::string BuildUpgradeHead(const RequestToForward& request, std::string_view upgrade)
{
    std::string strHead;
    strHead.append(request.strMethod).append(" ").append(request.strTarget).append(" HTTP/1.1\r\n");
    AppendForwardedHeaders(strHead, AfterFirstLine(request.strHead), CDropList(CURRENT_BROWSER_DROPS, true).Names(),
                           request.strHost, {HeadDisposition::Connection::Upgrade, false, upgrade});
    return strHead;
}

std::string BuildKeptAliveHead(const RequestToForward& request, bool bIdentity, const ConditionalPlan& conditionals)
{
    return BuildBrowserRequestHead(request, bIdentity, " HTTP/1.1\r\n", conditionals,
                                   {HeadDisposition::Connection::KeepAlive, false, {}});
}
