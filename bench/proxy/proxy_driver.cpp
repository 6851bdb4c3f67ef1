// glimmerwhisk_headless: the proxy core without the desktop application, for run_compare.sh and for
// measuring by hand. It does what the main window does for the network threads and nothing more: it
// starts the listener, starts one client thread per accepted connection, keeps the connection count
// and frees the logged URLs. It serves until SIGINT or SIGTERM, or until --max-seconds have passed.
//
//   glimmerwhisk_headless --port N [--config FILE] [--text-only] [--tag "RULE"]... [--banish HOST]...
//                         [--upstream A.B.C.D:PORT] [--current-browsers] [--filter-https]
//                         [--pass-through HOST]... [--tunnel-idle S] [--tunnel-linger S] [--verbose]
//                         [--max-seconds S]
//
// --filter-https starts as the program does: the local authority from the user's folder (made on first
// use), the pass-through file and hosts; a refused authority ends the start with its reason.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <arpa/inet.h>

#include "config/ConfigFile.h"
#include "core/base/Log.h"
#include "core/base/WinThread.h"
#include "core/net/Socket.h"
#include "core/session/ClientThread.h"
#include "core/session/ProxyThread.h"
#include "core/settings/Notifications.h"
#include "core/settings/ProxyContext.h"
#include "core/settings/ProxyOptions.h"
#include "core/tls/HttpsStart.h"

namespace {

// The main window as the network threads see it, headless.
class CHeadlessWindow : public CWindowLink
{
public:
    explicit CHeadlessWindow(CProxyContext& context) : m_context(context) {}

    bool PostNotification(UINT nMessage, WPARAM wParam, NotificationPayload payload) override
    {
        switch (nMessage) {
        case WM_CLIENT_ACCEPTED:
            if (auto* pAccepted = std::get_if<AcceptedSocket>(&payload))
                StartClientThread(m_context, std::move(pAccepted->socket));
            break;
        case WM_CONNECTION_COUNT:
            m_nConnections += wParam != 0 ? 1 : -1;
            break;
        case WM_LISTEN_FAILED:
            std::fprintf(stderr, "glimmerwhisk_headless: cannot listen on 127.0.0.1:%u\n",
                         m_context.Startup()->m_nListenPort);
            std::_Exit(1);
        default:
            break;
        }
        return true;
    }

    void ShowMessageAndWait(const std::string& strText) override
    {
        std::fprintf(stderr, "glimmerwhisk_headless: %s\n", strText.c_str());
    }

    CProxyContext& m_context;
    std::atomic<int> m_nConnections{0};
};

[[noreturn]] void Usage()
{
    std::fprintf(
        stderr,
        "usage: glimmerwhisk_headless --port N [--config FILE] [--text-only] [--tag RULE]... [--banish HOST]... "
        "[--upstream A.B.C.D:PORT] [--current-browsers] [--filter-https] [--pass-through HOST]... "
        "[--tunnel-idle S] [--tunnel-linger S] [--verbose] [--max-seconds S]\n");
    std::exit(2);
}

unsigned ParsePort(const char* pszText)
{
    char* pEnd = nullptr;
    unsigned long n = std::strtoul(pszText, &pEnd, 10);
    if (*pszText == '\0' || *pEnd != '\0' || n == 0 || n > 65535)
        Usage();
    return static_cast<unsigned>(n);
}

} // namespace

int main(int argc, char** argv)
{
    LimitMallocArenas();
    StartupSettings start;
    ProxyOptions options;
    BOOL bTextOnly = FALSE;
    CStringList lstTags;
    CStringList lstHosts;
    long nMaxSeconds = 0;
    for (int i = 1; i < argc; ++i) {
        std::string strArg = argv[i];
        bool bHasValue = i + 1 < argc;
        if (strArg == "--port" && bHasValue) {
            start.m_nListenPort = ParsePort(argv[++i]);
        } else if (strArg == "--current-browsers") {
            options.SetCurrentBrowsers(true);
        } else if (strArg == "--filter-https") {
            options.SetFilterHttps(true);
        } else if (strArg == "--pass-through" && bHasValue) {
            if (!options.passThrough.Add(argv[++i])) {
                std::fprintf(stderr,
                             "glimmerwhisk_headless: --pass-through takes a host name or *.domain, not \"%s\"\n",
                             argv[i]);
                Usage();
            }
        } else if (strArg == "--config" && bHasValue) {
            // As the program's --config: what cannot be read whole is said, and the start goes on without it.
            const ConfigReadResult config = ReadConfigFile(argv[++i]);
            if (config.m_status != ConfigReadStatus::Ok) {
                std::fprintf(stderr, "glimmerwhisk_headless: %s: %s\n", argv[i],
                             config.m_status == ConfigReadStatus::BadHeader ? "Invalid Configuration File"
                                                                            : "File could not be opened!");
            } else {
                bTextOnly = bTextOnly || config.m_nTextOnly.value_or(0) != 0;
                lstTags.insert(lstTags.end(), config.m_lstTags.begin(), config.m_lstTags.end());
                lstHosts.insert(lstHosts.end(), config.m_lstHosts.begin(), config.m_lstHosts.end());
            }
        } else if (strArg == "--verbose") {
            SetLogSink(LogLevel::Debug, StandardErrorSink());
        } else if (strArg == "--text-only") {
            bTextOnly = TRUE;
        } else if (strArg == "--tag" && bHasValue) {
            lstTags.emplace_back(argv[++i]);
        } else if (strArg == "--banish" && bHasValue) {
            lstHosts.emplace_back(argv[++i]);
        } else if (strArg == "--tunnel-idle" && bHasValue) {
            if (!ParseTunnelLimitSeconds(argv[++i], options.tunnelLimits.idle))
                Usage();
        } else if (strArg == "--tunnel-linger" && bHasValue) {
            if (!ParseTunnelLimitSeconds(argv[++i], options.tunnelLimits.linger))
                Usage();
        } else if (strArg == "--max-seconds" && bHasValue) {
            nMaxSeconds = std::atol(argv[++i]);
        } else if (strArg == "--upstream" && bHasValue) {
            std::string strValue = argv[++i];
            size_t nColon = strValue.rfind(':');
            in_addr addr;
            if (nColon == std::string::npos || inet_pton(AF_INET, strValue.substr(0, nColon).c_str(), &addr) != 1)
                Usage();
            start.m_bUseProxy = TRUE;
            start.m_dwProxyAddr = addr.s_addr;
            start.m_nProxyPort = ParsePort(strValue.c_str() + nColon + 1);
        } else {
            Usage();
        }
    }
    if (start.m_nListenPort == 0)
        Usage();
    std::shared_ptr<CHttpsInterception> spHttps;
    if (options.FilterHttps()) {
        HttpsStart https = StartHttpsFiltering(UserFolders::FromEnvironment(), std::move(options.passThrough));
        for (const std::string& strWarning : https.lstWarnings)
            std::fprintf(stderr, "glimmerwhisk_headless: %s\n", strWarning.c_str());
        if (!https.spHttps) {
            std::fprintf(stderr, "glimmerwhisk_headless: %s\n", https.strError.c_str());
            return 1;
        }
        spHttps = std::move(https.spHttps);
    }
    // One of each for the life of the process: the listener and the client threads keep using them.
    auto* pContext = new CProxyContext(options.Mode(), options.tunnelLimits, std::move(spHttps));
    static CHeadlessWindow s_window(*pContext);
    pContext->SetWindow(&s_window);
    pContext->PublishStartup(start);
    pContext->Settings().Apply(bTextOnly, lstTags, lstHosts);
    RaiseDescriptorLimit();

    // Every thread inherits this mask, so the stop signals reach only the wait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    auto* pListener = new CProxyThread(&s_window, start.m_nListenPort, pContext->Mode());
    if (!pListener->CreateThread()) {
        std::fprintf(stderr, "glimmerwhisk_headless: cannot start the listener\n");
        return 1;
    }
    // The browsers' modes listen on [::1] too; the listener says on standard error when it cannot.
    std::printf("glimmerwhisk_headless: serving on 127.0.0.1:%u%s%s%s%s\n", start.m_nListenPort,
                pContext->Mode().UsesIpv6() ? " and [::1]" : "", bTextOnly ? ", text only" : "",
                options.CurrentBrowsers() ? ", current browsers" : "", options.FilterHttps() ? ", https filtered" : "");
    std::fflush(stdout);

    timespec limit{nMaxSeconds > 0 ? nMaxSeconds : 365L * 24 * 3600, 0};
    while (sigtimedwait(&stopSignals, nullptr, &limit) < 0 && errno == EINTR) {
    }
    // Client threads may still run: end at once rather than destroy what they use.
    std::fflush(stdout);
    std::_Exit(0);
}
