#include "core/settings/ProxyContext.h"

#include <algorithm>

#include "core/base/AsciiText.h"

namespace {

constexpr std::string_view SUPPORTED_VERSION = "HTTP/1.0";
// Browsers of today speak 1.1; in their mode the proxy takes it and forwards 1.0 all the same.
constexpr std::string_view CURRENT_VERSION = "HTTP/1.1";
// Served besides GET and POST to current browsers; HEAD's answer has no body to filter or wait for.
constexpr std::string_view CURRENT_METHODS[] = {"HEAD", "PUT", "DELETE", "OPTIONS", "PATCH"};

} // namespace

CModePolicy::Method CModePolicy::ClassifyMethod(std::string_view method) const
{
    if (method == "GET" || method == "POST")
        return Method::Served;
    // A line that is no request at all (nothing, or no method token) is a bad request in any mode.
    if (!m_bCurrentBrowsers || method.empty() || !std::all_of(method.begin(), method.end(), IsTokenChar))
        return Method::BadRequest;
    if (method == "CONNECT")
        return Method::Tunnel;
    // What pages' scripts send, and the preflight OPTIONS of every cross-origin request: refusing them
    // breaks pages. Methods are case-sensitive, so "get" is a method nobody knows.
    for (std::string_view known : CURRENT_METHODS) {
        if (method == known)
            return Method::Served;
    }
    return Method::NotImplemented;
}

bool CModePolicy::ServesVersion(std::string_view version) const
{
    if (!m_bCurrentBrowsers)
        return StartsWithNoCase(version, SUPPORTED_VERSION);
    // Today's browsers write the version exactly; "HTTP/1.10" or "http/1.1" is no version they send,
    // and taking it by prefix would let a request through that the server reads otherwise.
    if (!version.empty() && version.back() == '\r')
        version.remove_suffix(1);
    return version == SUPPORTED_VERSION || version == CURRENT_VERSION;
}

bool CModePolicy::NeedsBodyLength(std::string_view method) const
{
    return method == "POST" || (m_bCurrentBrowsers && (method == "PUT" || method == "PATCH"));
}

void CProxyContext::PublishStartup(StartupSettings settings)
{
    settings.m_mode = m_mode;
    settings.m_tunnelLimits = m_tunnelLimits;
    settings.m_spHttps = m_spHttps;
    m_startup.Replace(std::make_shared<const StartupSettings>(settings));
}

void CProxyContext::Reset()
{
    m_settings.Reset();
    PublishStartup(StartupSettings());
}
