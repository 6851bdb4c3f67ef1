// Glimmerwhisk: a filtering HTTP proxy for this desktop.
//
// The process ends right after the main window's run, with std::_Exit: the listener and the client
// threads are still running (blocked in accept or recv), and a normal return would destroy static and
// Qt objects under them. _Exit runs no destructors, so nothing they read is freed: the core's context
// is made here and never deleted, and the main window's link is already closed, so none of them can
// show anything any more.
//
// The command line is read before QApplication exists: --help, a wrong option and the trust commands
// must work in a terminal with no display, where QApplication would refuse to start. The parser passes
// over Qt's own options (-platform and the like); QApplication, made only for the window, takes them.
//
// --filter-https loads the local authority before QApplication too: when it is refused (a key others
// could read) the person must see why in the terminal, and the start ends there, with no window that
// would serve https unfiltered. Whether the browsers trust the authority is asked here as well, since
// that runs certutil as a child, best done before Qt starts threads of its own; the answer reaches the
// window as the first line of its log rather than as a box, so that the window is usable at once.
//
// The desktop's proxy settings (core/desktop/SystemProxy.h): before anything else, a start puts back
// what an instance that crashed or was killed left pointing at it, so that the browsers do not stay
// pointed at a proxy that is gone. While the settings point here, every way out puts them back: the
// window's run ending, and SIGTERM, SIGINT or SIGHUP, which CSignalQuit turns into a call on the window's
// thread (in whatever modal box is open) that ends the program the same way. Only SIGKILL and a crash
// leave them, for the next start or --restore-system-proxy.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/base/Log.h"
#include "core/base/WinThread.h"
#include "core/desktop/SystemProxy.h"
#include "core/net/Socket.h"
#include "core/settings/ProxyContext.h"
#include "core/tls/HttpsInterception.h"
#include "core/tls/HttpsStart.h"
#include "core/tls/LocalCa.h"
#include "core/tls/TrustStore.h"
#include "ui/CommandLine.h"
#include "ui/FilterApp.h"
#include "ui/MainDlg.h"
#include "ui/SignalQuit.h"

namespace {

void PrintOutcome(const DesktopOutcome& outcome, std::FILE* pNotes)
{
    for (const std::string& strNote : outcome.lstNotes)
        std::fprintf(pNotes, "glimmerwhisk: %s\n", strNote.c_str());
    if (!outcome.strError.empty())
        std::fprintf(stderr, "glimmerwhisk: %s\n", outcome.strError.c_str());
}

// The end of every run with a window: the desktop's settings put back if they point here, then the
// process ends without running a destructor (see the top of this file).
[[noreturn]] void EndProgram(CSystemProxy* pSystemProxy, int nExitCode)
{
    if (pSystemProxy != nullptr && pSystemProxy->IsApplied())
        PrintOutcome(pSystemProxy->Restore(), stderr);
    std::fflush(nullptr);
    std::_Exit(nExitCode);
}

} // namespace

int main(int argc, char** argv)
{
    LimitMallocArenas();
    ProgramOptions options;
    std::string strError;
    const CommandLineVerdict verdict = ParseCommandLine(argc, argv, options, strError);
    switch (verdict) {
    case CommandLineVerdict::Help:
        std::fputs(ProgramUsage(), stdout);
        return 0;
    case CommandLineVerdict::Invalid:
        std::fprintf(stderr, "glimmerwhisk: %s\n%s", strError.c_str(), ProgramUsage());
        return 2;
    case CommandLineVerdict::TrustCa:
    case CommandLineVerdict::UntrustCa: {
        const UserFolders folders = UserFolders::FromEnvironment();
        TrustOutcome outcome = verdict == CommandLineVerdict::TrustCa ? TrustLocalCa(folders) : UntrustLocalCa(folders);
        std::fputs(outcome.strReport.c_str(), stdout);
        std::fflush(stdout);
        for (size_t nStart = 0; nStart < outcome.strError.size();) {
            size_t nEnd = outcome.strError.find('\n', nStart);
            std::fprintf(stderr, "glimmerwhisk: %s\n", outcome.strError.substr(nStart, nEnd - nStart).c_str());
            nStart = nEnd == std::string::npos ? outcome.strError.size() : nEnd + 1;
        }
        return outcome.bOk ? 0 : 1;
    }
    case CommandLineVerdict::RestoreSystemProxy: {
        const DesktopOutcome outcome = RestoreLeftSystemProxy(DesktopFolders::FromEnvironment());
        PrintOutcome(outcome, stdout);
        if (outcome.bOk && !outcome.bFoundState)
            std::puts("The desktop's proxy settings had nothing of Glimmerwhisk's to put back.");
        return outcome.bOk ? 0 : 1;
    }
    case CommandLineVerdict::Run:
        break;
    }
    const DesktopFolders desktop = DesktopFolders::FromEnvironment();
    PrintOutcome(RestoreLeftSystemProxy(desktop), stderr);

    std::shared_ptr<CHttpsInterception> spHttps;
    bool bCaUntrusted = false;
    if (options.proxy.FilterHttps()) {
        const UserFolders folders = UserFolders::FromEnvironment();
        HttpsStart https = StartHttpsFiltering(folders, std::move(options.proxy.passThrough));
        for (const std::string& strWarning : https.lstWarnings)
            std::fprintf(stderr, "glimmerwhisk: %s\n", strWarning.c_str());
        if (!https.spHttps) {
            std::fprintf(stderr, "glimmerwhisk: %s\n", https.strError.c_str());
            return 1;
        }
        bCaUntrusted = !AnyStoreTrusts(folders, CertificateFingerprint(https.spHttps->Ca().pCert.get()));
        spHttps = std::move(https.spHttps);
    }
    QApplication app(argc, argv);
    // Lets the desktop match the windows to the installed entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("glimmerwhisk"));
    if (options.bVerbose)
        SetLogSink(LogLevel::Debug, StandardErrorSink());
    RaiseDescriptorLimit();
    auto* pContext = new CProxyContext(options.proxy.Mode(), options.proxy.tunnelLimits, std::move(spHttps));
    // Offered in the browsers' modes only: the plain mode's HTTP/1.0 is one Chromium refuses.
    CSystemProxy* pSystemProxy = options.proxy.CurrentBrowsers() ? new CSystemProxy(desktop) : nullptr;
    CFilterApp theApp;
    const CSignalQuit signalQuit([&theApp, pSystemProxy](int nSignal) {
        if (CMainDlg* pMainDlg = theApp.MainWindow())
            pMainDlg->CloseLink();
        EndProgram(pSystemProxy, 128 + nSignal);
    });
    theApp.InitInstance(*pContext, bCaUntrusted ? UntrustedCaNotice() : QString(),
                        SystemProxyOffer{pSystemProxy, options.proxy.SystemProxy()}, options.strConfigFile);
    EndProgram(pSystemProxy, theApp.ExitCode());
}
