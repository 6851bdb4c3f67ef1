// Glimmerwhisk: a filtering HTTP proxy for this desktop.
//
// The process ends right after the main window's run, with std::_Exit: the listener and the client
// threads are still running (blocked in accept or recv), and a normal return would destroy static and
// Qt objects under them. _Exit runs no destructors, so nothing they read is freed; the main window's
// link is already closed, so none of them can show anything any more.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "core/WinThread.h"
#include "ui/FilterApp.h"

int main(int argc, char** argv)
{
    LimitMallocArenas();
    QApplication app(argc, argv);
    // Lets the desktop match the windows to the installed entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("glimmerwhisk"));
    CFilterApp theApp;
    theApp.InitInstance();
    std::fflush(nullptr);
    std::_Exit(theApp.ExitCode());
}
