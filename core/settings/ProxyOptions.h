#pragma once

#include "core/net/TunnelLimits.h"
#include "core/settings/ProxyContext.h"
#include "core/tls/PassThrough.h"

// What a command line decides about the proxy for the life of the process: the mode, https filtering,
// the desktop's proxy settings, the pass-through hosts and the tunnel limits. The program's parser
// (ui/CommandLine.cpp) and the headless driver's (bench/proxy/proxy_driver.cpp) both fill one, so a rule
// between the options is kept here once: https filtering and the desktop's proxy settings bring the
// current-browsers mode with them, since a browser that speaks through CONNECT is one of today's, and
// the plain mode's HTTP/1.0 heads would break it (Chromium refuses them). No order of calls can give a
// proxy that filters https, or that the desktop points every browser at, in the plain mode.
class ProxyOptions
{
public:
    // --current-browsers. Turning it off does not turn it off while https is filtered.
    void SetCurrentBrowsers(bool bCurrentBrowsers) { m_bCurrentBrowsers = bCurrentBrowsers; }
    // --filter-https.
    void SetFilterHttps(bool bFilterHttps) { m_bFilterHttps = bFilterHttps; }
    // --system-proxy: the desktop's proxy settings point at the proxy once it listens.
    void SetSystemProxy(bool bSystemProxy) { m_bSystemProxy = bSystemProxy; }

    bool CurrentBrowsers() const { return m_bCurrentBrowsers || m_bFilterHttps || m_bSystemProxy; }
    bool FilterHttps() const { return m_bFilterHttps; }
    bool SystemProxy() const { return m_bSystemProxy; }
    // The mode the context is made with.
    CModePolicy Mode() const { return CModePolicy(CurrentBrowsers()); }

    CPassThroughList passThrough; // every --pass-through HOST; read only with https filtered
    TunnelLimits tunnelLimits;    // --tunnel-idle, --tunnel-linger

private:
    bool m_bCurrentBrowsers = false;
    bool m_bFilterHttps = false;
    bool m_bSystemProxy = false;
};
