// Glimmerwhisk: a filtering HTTP proxy for this desktop.
//
// The process ends right after the main window's run, with std::_Exit: the listener and the client
// threads are still running (blocked in accept or recv), and a normal return would destroy static and
// Qt objects under them. _Exit runs no destructors, so nothing they read is freed: the core's context
// is made here and never deleted, and the main window's link is already closed, so none of them can
// show anything any more.
//
// The command line is read after QApplication has taken Qt's own options (-platform and the like) out
// of argv, so that those keep working and only what is left counts as the program's.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/Log.h"
#include "core/ProxyContext.h"
#include "core/Socket.h"
#include "core/WinThread.h"
#include "ui/CommandLine.h"
#include "ui/FilterApp.h"

int main(int argc, char** argv)
{
    LimitMallocArenas();
    QApplication app(argc, argv);
    ProgramOptions options;
    std::string strError;
    switch (ParseCommandLine(argc, argv, options, strError)) {
    case CommandLineVerdict::Help:
        std::fputs(ProgramUsage(), stdout);
        return 0;
    case CommandLineVerdict::Invalid:
        std::fprintf(stderr, "glimmerwhisk: %s\n%s", strError.c_str(), ProgramUsage());
        return 2;
    case CommandLineVerdict::Run:
        break;
    }
    // Lets the desktop match the windows to the installed entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("glimmerwhisk"));
    if (options.bVerbose)
        SetLogSink(LogLevel::Debug, StandardErrorSink());
    RaiseDescriptorLimit();
    auto* pContext = new CProxyContext(CModePolicy(options.bCurrentBrowsers), options.tunnelLimits);
    CFilterApp theApp;
    theApp.InitInstance(*pContext);
    std::fflush(nullptr);
    std::_Exit(theApp.ExitCode());
}
