#include "core/lists/ListRequest.h"

#include <libpsl.h>

#include "core/base/AsciiText.h"
#include "core/lists/ListParse.h"

namespace {

std::string LowerAscii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = ToLowerAscii(c);
    return lower;
}

// The first item of a comma-separated field, without parameters ("image/avif;q=0.9" -> "image/avif").
std::string_view FirstMediaRange(std::string_view accept)
{
    accept = accept.substr(0, accept.find(','));
    accept = accept.substr(0, accept.find(';'));
    return TrimHeaderValue(accept);
}

// The system's list (Debian's publicsuffix, which libpsl reads from its data folder), or the copy
// built into libpsl when that file is missing. Loaded once; libpsl's lookups only read it, so the
// client threads may share it.
const psl_ctx_t* PublicSuffixes()
{
    static const psl_ctx_t* const pPsl = [] {
        const psl_ctx_t* pLatest = psl_latest(nullptr);
        return pLatest ? pLatest : psl_builtin();
    }();
    return pPsl;
}

} // namespace

FetchSite ParseFetchSite(std::string_view value)
{
    value = TrimHeaderValue(value);
    if (EqualsNoCase(value, "cross-site"))
        return FetchSite::CrossSite;
    if (EqualsNoCase(value, "same-site"))
        return FetchSite::SameSite;
    if (EqualsNoCase(value, "same-origin"))
        return FetchSite::SameOrigin;
    if (EqualsNoCase(value, "none"))
        return FetchSite::None;
    return FetchSite::Absent;
}

RequestType RequestTypeFromHeaders(std::string_view secFetchDest, std::string_view accept, std::string_view upgrade)
{
    if (EqualsNoCase(TrimHeaderValue(upgrade), "websocket"))
        return RequestType::WebSocket;
    const std::string_view dest = TrimHeaderValue(secFetchDest);
    if (!dest.empty()) {
        struct DestType
        {
            std::string_view dest;
            RequestType type;
        };
        // Workers and worklets load scripts; "empty" is fetch() and XMLHttpRequest (and beacons, which
        // lists cannot tell from them through a proxy either); "report", "manifest", "xslt" and whatever
        // a later browser adds are "other".
        static constexpr DestType DESTS[] = {
            {"script", RequestType::Script},
            {"worker", RequestType::Script},
            {"sharedworker", RequestType::Script},
            {"serviceworker", RequestType::Script},
            {"audioworklet", RequestType::Script},
            {"paintworklet", RequestType::Script},
            {"image", RequestType::Image},
            {"style", RequestType::Stylesheet},
            {"font", RequestType::Font},
            {"audio", RequestType::Media},
            {"video", RequestType::Media},
            {"track", RequestType::Media},
            {"object", RequestType::Object},
            {"embed", RequestType::Object},
            {"iframe", RequestType::Subdocument},
            {"frame", RequestType::Subdocument},
            {"fencedframe", RequestType::Subdocument},
            {"empty", RequestType::XmlHttpRequest},
            {"document", RequestType::Document},
        };
        for (const DestType& entry : DESTS) {
            if (EqualsNoCase(dest, entry.dest))
                return entry.type;
        }
        return RequestType::Other;
    }
    // Browsers without Sec-Fetch-Dest still send an Accept that differs by what the element loads:
    // stylesheets "text/css,*/*;q=0.1", images "image/avif,image/webp,...", pages "text/html,...". A
    // page's Accept cannot tell a frame from the top page; the top page is the likelier. Scripts and
    // fetch() send "*/*", which says nothing: other.
    const std::string_view first = FirstMediaRange(accept);
    if (EqualsNoCase(first, "text/css"))
        return RequestType::Stylesheet;
    if (StartsWithNoCase(first, "image/"))
        return RequestType::Image;
    if (EqualsNoCase(first, "text/html") || EqualsNoCase(first, "application/xhtml+xml"))
        return RequestType::Document;
    if (StartsWithNoCase(first, "video/") || StartsWithNoCase(first, "audio/"))
        return RequestType::Media;
    if (StartsWithNoCase(first, "font/") || StartsWithNoCase(first, "application/font-"))
        return RequestType::Font;
    if (EqualsNoCase(first, "application/javascript") || EqualsNoCase(first, "text/javascript"))
        return RequestType::Script;
    if (EqualsNoCase(first, "application/json"))
        return RequestType::XmlHttpRequest;
    return RequestType::Other;
}

ListUrlParts SplitListUrl(std::string_view url)
{
    ListUrlParts parts;
    const std::size_t nScheme = url.find("://");
    if (nScheme == std::string_view::npos || url.substr(0, nScheme).find_first_of("/?#") != std::string_view::npos)
        return parts;
    parts.scheme = url.substr(0, nScheme);
    parts.bAuthority = true;
    const std::size_t nAuthority = nScheme + 3;
    std::size_t nEnd = url.find_first_of("/?#", nAuthority);
    if (nEnd == std::string_view::npos)
        nEnd = url.size();
    std::size_t nBegin = nAuthority;
    if (const std::size_t nAt = url.substr(nAuthority, nEnd - nAuthority).rfind('@'); nAt != std::string_view::npos)
        nBegin = nAuthority + nAt + 1;
    std::size_t nHostEnd = nEnd;
    if (nBegin < nEnd && url[nBegin] == '[') {
        const std::size_t nClose = url.find(']', nBegin);
        if (nClose != std::string_view::npos && nClose < nEnd)
            nHostEnd = nClose + 1;
    } else if (const std::size_t nColon = url.substr(nBegin, nEnd - nBegin).find(':');
               nColon != std::string_view::npos) {
        nHostEnd = nBegin + nColon;
    }
    parts.host = url.substr(nBegin, nHostEnd - nBegin);
    parts.nHostBegin = nBegin;
    parts.nHostEnd = nHostEnd;
    return parts;
}

std::string HostOfReferer(std::string_view referer)
{
    return LowerAscii(SplitListUrl(TrimHeaderValue(referer)).host);
}

std::string RegistrableDomain(std::string_view host)
{
    std::string lower = LowerAscii(host);
    while (!lower.empty() && lower.back() == '.')
        lower.pop_back();
    if (lower.empty() || lower.front() == '[' || IsIpv4Literal(lower))
        return lower;
    const char* pDomain = psl_registrable_domain(PublicSuffixes(), lower.c_str());
    return pDomain ? std::string(pDomain) : lower;
}

PartyVerdict RequestParty(FetchSite fetchSite, std::string_view documentHost, std::string_view urlHost)
{
    switch (fetchSite) {
    case FetchSite::CrossSite:
        return PartyVerdict::Third;
    case FetchSite::SameSite:
    case FetchSite::SameOrigin:
    case FetchSite::None:
        return PartyVerdict::First;
    case FetchSite::Absent:
        break;
    }
    if (documentHost.empty())
        return PartyVerdict::Unknown;
    return RegistrableDomain(documentHost) == RegistrableDomain(urlHost) ? PartyVerdict::First : PartyVerdict::Third;
}
