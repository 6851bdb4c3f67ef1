// The checks a request passes before anything of it goes on, as one pure function per part of the head:
// the refusal is a value, which the session that read the request logs and sends in one place. The
// order is the users' order of error pages: the first check that fails decides the page.
#include "core/session/RequestCheck.h"

#include <algorithm>

#include "core/base/AsciiText.h"
#include "core/http/HeadFields.h"
#include "core/http/RequestHead.h"
#include "core/http/ResponseHead.h"
#include "core/http/UrlSplitter.h"
#include "core/net/HostName.h"
#include "core/net/Tunnel.h"
#include "strings/StringIds.h"

namespace {

// "host" or "host:443" naming the CONNECT's host, in any form the resolver reads the same.
bool IsConnectAuthority(std::string_view authority, const CHostName& connectHost)
{
    const size_t nColon = authority.rfind(':');
    if (nColon != std::string_view::npos && authority.find(']', nColon) == std::string_view::npos) {
        if (authority.substr(nColon + 1) != "443")
            return false;
        authority = authority.substr(0, nColon);
    }
    const std::optional<CHostName> host = CHostName::Parse(authority, HostSyntax::Request);
    return host && host->IsSameHost(connectHost);
}

// A banished entry as the server's host would be written: an IPv6 address, with or without its
// brackets, in the form a browser's literal takes, so that "0:0::1" banishes "[::1]". Any other entry
// is a prefix of names, compared as it stands. The default mode's literals keep their old comparison.
std::string BanishedForm(const std::string& strEntry, const CHostName& server)
{
    if (server.Kind() != HostKind::Ipv6 || server.Syntax() == HostSyntax::DefaultModeUrl ||
        strEntry.find(':') == std::string::npos)
        return strEntry;
    const std::optional<CHostName> entry =
        CHostName::Parse(strEntry.starts_with('[') ? strEntry : "[" + strEntry + "]", HostSyntax::Plain);
    return entry ? entry->Text() : strEntry;
}

// The request target inside an intercepted connection: a path ("/..."), or an absolute https URL whose
// authority is the CONNECT's host; strObject gets the path and query. False for anything else.
bool ReadInterceptedTarget(std::string_view target, const CHostName& connectHost, std::string& strObject)
{
    constexpr std::string_view HTTPS_SCHEME = "https://";
    if (target.starts_with('/')) {
        strObject.assign(target);
        return true;
    }
    if (!StartsWithNoCase(target, HTTPS_SCHEME))
        return false;
    target.remove_prefix(HTTPS_SCHEME.size());
    const size_t nPath = std::min(target.find_first_of("/?#"), target.size());
    const std::string_view authority = target.substr(0, nPath);
    if (authority.find('@') != std::string_view::npos || !IsConnectAuthority(authority, connectHost))
        return false;
    std::string_view rest = target.substr(nPath);
    rest = rest.substr(0, rest.find('#'));
    strObject.assign(rest.starts_with('/') ? "" : "/").append(rest);
    return true;
}

// Inside an intercepted connection every Host field must name the CONNECT's host.
bool HostsNameTheConnect(const RequestHeadSummary& summary, const CHostName& connectHost)
{
    if (!summary.bHost)
        return true;
    return IsConnectAuthority(summary.host, connectHost) &&
           std::all_of(summary.lstMoreHosts.begin(), summary.lstMoreHosts.end(),
                       [&](std::string_view host) { return IsConnectAuthority(host, connectHost); });
}

} // namespace

BOOL IsHostAllowed(const CHostName& server, const CStringList& banished)
{
    for (const std::string& strEntry : banished) {
        if (StartsWithNoCase(server.Text(), BanishedForm(strEntry, server)))
            return FALSE;
    }
    return TRUE;
}

std::optional<std::string> HostOfUnmatchableEntry(std::string_view entry)
{
    bool bUnmatchable = false;
    const auto cut = [&](size_t nFrom, size_t nTo) {
        bUnmatchable = true;
        entry = entry.substr(nFrom, nTo - nFrom);
    };
    if (const size_t nScheme = entry.find("://"); nScheme != std::string_view::npos)
        cut(nScheme + 3, entry.size());
    if (const size_t nPath = entry.find_first_of("/?#"); nPath != std::string_view::npos)
        cut(0, nPath);
    if (const size_t nAt = entry.rfind('@'); nAt != std::string_view::npos)
        cut(nAt + 1, entry.size());
    // A colon belongs to an IPv6 address, in brackets or (as banished entries may be written) bare with
    // its several colons; a single colon anywhere else starts a port.
    const size_t nBracket = entry.starts_with('[') ? entry.find(']') : 0;
    const bool bBareIpv6 = !entry.starts_with('[') && std::count(entry.begin(), entry.end(), ':') > 1;
    if (nBracket != std::string_view::npos && !bBareIpv6) {
        if (const size_t nPort = entry.find(':', nBracket); nPort != std::string_view::npos)
            cut(0, nPort);
    }
    if (!bUnmatchable)
        return std::nullopt;
    return std::string(entry);
}

std::variant<CheckedRequest, Refusal> CheckRequestLine(std::string_view requestLine, const RequestCheckContext& check)
{
    CheckedRequest request;
    const RequestLineView line = SplitRequestLine(requestLine);
    request.strMethod.assign(line.method);
    request.strUrl.assign(line.url);
    request.strVersion.assign(line.version);
    const CModePolicy& mode = check.mode;
    const CModePolicy::Method method = mode.ClassifyMethod(request.strMethod);
    request.bTunnel = method == CModePolicy::Method::Tunnel;
    if (method == CModePolicy::Method::BadRequest)
        return Refusal{IDS_ERR_BAD_COMMAND, HTTP_BAD_REQUEST, "method not served"};
    if (method == CModePolicy::Method::NotImplemented)
        return Refusal{IDS_ERR_BAD_COMMAND, HTTP_NOT_IMPLEMENTED, "method not served"};
    if (check.pConnect != nullptr) {
        // A CONNECT inside would open a tunnel the banish check of this one never saw.
        if (request.bTunnel)
            return Refusal{IDS_ERR_BAD_COMMAND, HTTP_BAD_REQUEST, "CONNECT inside an intercepted connection"};
        request.server = check.pConnect->server;
        request.nPort = HTTPS_DEFAULT_PORT;
        if (!ReadInterceptedTarget(request.strUrl, check.pConnect->server, request.strObject))
            return Refusal{IDS_ERR_INVALID_ADDRESS, HTTP_BAD_REQUEST,
                           "the URL inside names another host than the CONNECT"};
        request.bHtml = IsHtmlObject(request.strObject);
    } else if (request.bTunnel) {
        if (!ParseConnectTarget(request.strUrl, request.server, request.nPort))
            return Refusal{IDS_ERR_INVALID_ADDRESS, HTTP_BAD_REQUEST, "CONNECT target is not host:port"};
    } else {
        DWORD dwServiceType = 0;
        if (!AfxParseURL(request.strUrl, mode.UrlHostSyntax(), dwServiceType, request.server, request.strObject,
                         request.nPort))
            return Refusal{IDS_ERR_INVALID_ADDRESS, HTTP_BAD_REQUEST, "the URL cannot be split"};
        request.bHtml = IsHtmlObject(request.strObject);
        if (dwServiceType != AFX_INET_SERVICE_HTTP)
            return Refusal{IDS_ERR_PROTOCOL, HTTP_BAD_REQUEST, "not an http URL"};
    }
    if (!mode.ServesVersion(request.strVersion))
        return Refusal{IDS_ERR_PROTOCOL, HTTP_VERSION_NOT_SUPPORTED, "version not served"};
    if (!IsHostAllowed(request.server, check.banished))
        return Refusal{IDS_ERR_FORBIDDEN, HTTP_FORBIDDEN, request.server.Text() + " is banished"};
    // A tunnel to any other port would carry whatever protocol the browser likes, past the filter;
    // 443 alone, as the usual proxies allow by default.
    if (request.bTunnel && request.nPort != HTTPS_DEFAULT_PORT)
        return Refusal{IDS_ERR_FORBIDDEN, HTTP_FORBIDDEN, "tunnel to port " + std::to_string(request.nPort)};
    return request;
}

std::variant<CheckedRequest, Refusal> CheckRequestHead(CheckedRequest request, std::string_view requestLine,
                                                       std::string_view headerRest, bool bBrowserClosed,
                                                       const RequestCheckContext& check)
{
    const CModePolicy& mode = check.mode;
    const RequestHeadSummary summary = SummarizeRequestHead(headerRest);
    // What a server may read as other fields than the proxy did never goes on (RequestHead.cpp).
    if (mode.RefusesMalformedHeads()) {
        HeadFault fault = FindRequestLineFault(requestLine);
        if (fault == HeadFault::None)
            fault = summary.fault;
        if (fault != HeadFault::None)
            return Refusal{IDS_ERR_BAD_COMMAND, HTTP_BAD_REQUEST,
                           std::string("malformed request head (") + HeadFaultText(fault) + ")"};
    }
    const BodyLength length = summary.length;
    // A length that cannot be read, or two that disagree, would let the proxy and the server end the
    // body in different places.
    if (length.kind == BodyLength::Kind::Invalid)
        return Refusal{IDS_ERR_BAD_COMMAND, HTTP_BAD_REQUEST, "invalid Content-Length"};
    // With both, the server reads the body by its chunks and the proxy by the length, which then counts
    // the chunk framing as body: RFC 9112 (6.3) has a proxy refuse such a request rather than guess.
    if (summary.bTransferEncoding && length.kind == BodyLength::Kind::Given)
        return Refusal{IDS_ERR_BAD_COMMAND, HTTP_BAD_REQUEST, "both Content-Length and Transfer-Encoding"};
    request.bHasLength = length.kind == BodyLength::Kind::Given;
    request.bHostField = summary.bHost;
    if (check.pConnect != nullptr) {
        if (!HostsNameTheConnect(summary, check.pConnect->server))
            return Refusal{IDS_ERR_INVALID_ADDRESS, HTTP_BAD_REQUEST,
                           "the Host field inside names another host than the CONNECT"};
        request.strUpgrade.assign(summary.upgrade);
    }
    request.bKeepAlive = check.pConnect != nullptr && request.strUpgrade.empty() && !summary.bConnectionClose &&
                         StartsWithNoCase(request.strVersion, "HTTP/1.1");
    // An HTTP/1.0 body without a length ends only when the browser closes, which it cannot do and
    // still read the answer; such a POST (or PUT, PATCH) cannot be passed on. Current browsers send a
    // chunked body without a length, which would have to be decoded to go on as HTTP/1.0: they are told
    // (411) to give a length instead.
    const bool bChunked = mode.RefusesUnsizedBody() && summary.bTransferEncoding;
    if (!request.bHasLength && (mode.NeedsBodyLength(request.strMethod) || bChunked))
        return Refusal{IDS_ERR_BAD_COMMAND, HTTP_LENGTH_REQUIRED, "a body without Content-Length"};
    request.nBodyLength = length.nLength;
    request.bBrowserClosed = bBrowserClosed;
    return request;
}
