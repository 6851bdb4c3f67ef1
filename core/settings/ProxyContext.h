#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "core/http/Validators.h"
#include "core/net/HostName.h"
#include "core/net/TunnelLimits.h"
#include "core/settings/ProxySettings.h"
#include "core/settings/WindowLink.h"

class CHttpsInterception;

// How the proxy treats browsers, fixed for the life of the process by the command line. The default
// speaks HTTP/1.0 exactly as the program always has; the current-browsers mode (--current-browsers)
// also serves what today's browsers send. Every difference between the two is one question here, asked
// in the one place that decision is taken, so a mode is never tested piecemeal.
class CModePolicy
{
public:
    enum class Method
    {
        Served,         // forwarded
        Tunnel,         // CONNECT: opens a tunnel
        BadRequest,     // refused with the invalid-command page (400)
        NotImplemented, // a method this mode does not know: the invalid-command page with 501
    };

    CModePolicy() = default;
    explicit CModePolicy(bool bCurrentBrowsers) : m_bCurrentBrowsers(bCurrentBrowsers) {}

    // True for --current-browsers; for the log and the driver's banner, never for a decision.
    bool IsCurrentBrowsers() const { return m_bCurrentBrowsers; }

    // What becomes of a request with this method.
    Method ClassifyMethod(std::string_view method) const;
    // The request line's version is one the proxy answers (not 505). version is as SplitRequestLine
    // cut it, a line end's CR included.
    bool ServesVersion(std::string_view version) const;
    // A request with this method must say how long its body is (411 without a Content-Length): its
    // body could end only with the connection, which the browser cannot close and still read.
    bool NeedsBodyLength(std::string_view method) const;
    // Error pages go with a status line, so that a browser shows them rather than an empty page.
    bool ErrorPagesHaveStatusLine() const { return m_bCurrentBrowsers; }
    // A request body announced only by Transfer-Encoding is refused (411): it would have to be
    // unchunked to go on as HTTP/1.0.
    bool RefusesUnsizedBody() const { return m_bCurrentBrowsers; }
    // The request goes on as a rebuilt HTTP/1.0 head, and the response head is held back and rewritten
    // (hop-by-hop fields, decoding) before the browser sees it.
    bool RewritesHeads() const { return m_bCurrentBrowsers; }
    // A request head with a line that is no well-formed field, a NUL or a CR that ends no line is
    // refused (400) rather than passed on for a server to read otherwise; browsers send none. A
    // response whose Content-Length cannot be read is answered with 502 and not passed on.
    bool RefusesMalformedHeads() const { return m_bCurrentBrowsers; }
    // A page is filtered as if it had come in one buffer, however the origin, TCP, TLS or chunking cut
    // it (TagStream). The plain mode keeps the carry of one slice, whose bytes its users know.
    bool FiltersWholePage() const { return m_bCurrentBrowsers; }
    // What Text Only blanks: the plain mode keeps IMG SRC alone, as its users know it.
    TextOnlyReach TextOnly() const { return m_bCurrentBrowsers ? TextOnlyReach::PictureMarkup : TextOnlyReach::ImgSrc; }
    // How a URL's host is read (HostName.h): the default mode keeps libcurl's reading, which it has
    // always sent on; the browsers' modes read a browser's, IPv6 literals in one form.
    HostSyntax UrlHostSyntax() const { return m_bCurrentBrowsers ? HostSyntax::Request : HostSyntax::DefaultModeUrl; }
    // The proxy listens on ::1 beside 127.0.0.1 and reaches origins over IPv6 and IPv4 (Happy
    // Eyeballs); the default mode listens and connects over IPv4 alone, as it always has.
    bool UsesIpv6() const { return m_bCurrentBrowsers; }

private:
    bool m_bCurrentBrowsers = false;
};

// What the start dialog and the command line decided, one record published before the listener
// starts. A client thread takes it once, when its connection starts.
struct StartupSettings
{
    UINT m_nListenPort = 0;      // port the listener accepts browsers on
    BOOL m_bUseProxy = FALSE;    // pass requests on unchanged to the upstream proxy
    DWORD m_dwProxyAddr = 0;     // upstream proxy IPv4 address, network byte order; 0 means this host
    UINT m_nProxyPort = 0;       // upstream proxy port (low 16 bits used)
    CModePolicy m_mode;          // the command line's mode, the same as CProxyContext::Mode()
    TunnelLimits m_tunnelLimits; // the command line's tunnel limits, the same as CProxyContext's
    // --filter-https: the local authority and the TLS setups; null without the switch, when CONNECT
    // tunnels pass their bytes unlooked-at.
    std::shared_ptr<CHttpsInterception> m_spHttps;
};

// Everything the network threads share: the start-up record, the settings snapshots and the way to
// the window. The program's main creates it before any thread and never destroys it, so a thread still
// blocked in accept or recv when the process ends never reads freed memory; the window holds a
// reference to it, not the other way round.
class CProxyContext
{
public:
    // spHttps: --filter-https (which implies the current-browsers mode); null without it.
    explicit CProxyContext(CModePolicy mode = CModePolicy(), TunnelLimits tunnelLimits = TunnelLimits(),
                           std::shared_ptr<CHttpsInterception> spHttps = nullptr)
        : m_mode(mode), m_tunnelLimits(tunnelLimits), m_spHttps(std::move(spHttps)), m_settings(mode.TextOnly())
    {
        PublishStartup(StartupSettings());
    }
    CProxyContext(const CProxyContext&) = delete;
    CProxyContext& operator=(const CProxyContext&) = delete;
    virtual ~CProxyContext() = default;

    const CModePolicy& Mode() const { return m_mode; }

    // The rules and the banished hosts; the settings dialog applies them, client threads read them.
    ProxySettings& Settings() { return m_settings; }
    const ProxySettings& Settings() const { return m_settings; }

    // The record client threads read; Publish replaces it whole (its mode, tunnel limits and https
    // interception are always the ones this context was made with: the command line's, which no dialog
    // changes).
    std::shared_ptr<const StartupSettings> Startup() const { return m_startup.Get(); }
    void PublishStartup(StartupSettings settings);

    // The window notifications go to; null when there is none (yet).
    HWND GetSafeHwnd() const { return m_hWnd.load(std::memory_order_acquire); }
    void SetWindow(HWND hWnd) { m_hWnd.store(hWnd, std::memory_order_release); }

    // Start-up state: empty lists, the start-up record's numbers 0; the mode stays.
    void Reset();

    // The validators of responses an Apply overtook (core/http/Validators.h); every thread may add and ask.
    CRevokedValidators& RevokedValidators() const { return m_revoked; }

private:
    const CModePolicy m_mode;
    const TunnelLimits m_tunnelLimits;
    const std::shared_ptr<CHttpsInterception> m_spHttps;
    ProxySettings m_settings;
    CSnapshot<StartupSettings> m_startup;
    std::atomic<HWND> m_hWnd{nullptr};
    mutable CRevokedValidators m_revoked;
};
