/*
 * Decides which methods and versions a request may use, with the current-browsers mode also
 * admitting CONNECT and HTTP/1.1, and publishes a start-up settings snapshot that carries the
 * context's mode and tunnel limits.
 */
#include "core/ProxyContext.h"

#include "core/AsciiText.h"

namespace {

constexpr std::string_view SUPPORTED_VERSION = "HTTP/1.0";
// Browsers of today speak 1.1; in their mode the proxy takes it and forwards 1.0 all the same.
constexpr std::string_view CURRENT_VERSION = "HTTP/1.1";

} // namespace

CModePolicy::Method CModePolicy::ClassifyMethod(std::string_view method) const
{
    if (method == "GET" || method == "POST")
        return Method::Served;
    if (m_bCurrentBrowsers && method == "CONNECT")
        return Method::Tunnel;
    return Method::BadRequest;
}

bool CModePolicy::ServesVersion(std::string_view version) const
{
    return StartsWithNoCase(version, SUPPORTED_VERSION) ||
           (m_bCurrentBrowsers && StartsWithNoCase(version, CURRENT_VERSION));
}

void CProxyContext::PublishStartup(StartupSettings settings)
{
    // The mode and limits in force overwrite those in the caller's copy before it is published.
    settings.m_mode = m_mode;
    settings.m_tunnelLimits = m_tunnelLimits;
    m_startup.Replace(std::make_shared<const StartupSettings>(settings));
}

void CProxyContext::Reset()
{
    ProxySettings::Reset();
    PublishStartup(StartupSettings());
}
