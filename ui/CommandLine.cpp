// The command line of the desktop program. The proxy serves HTTP/1.0 text browsers unless told that
// today's browsers will use it, since their mode changes what the browser receives (status lines,
// decoded pages) and the default must stay as it always was. --verbose turns on the core's log, which
// says why a connection failed; off by default, since nobody reads a terminal the desktop started.
// The tunnel limits are there for whoever needs tunnels to end sooner (or later) than ten minutes of
// quiet, and for the tests, which cannot wait that long. --trust-ca and --untrust-ca are commands for a
// terminal: they do their work and end, no window. --filter-https brings the current-browsers mode with
// it, and so does --system-proxy (ProxyOptions, core/settings/ProxyOptions.h, keeps that rule for this parser
// and the headless driver's). --restore-system-proxy is a command like --trust-ca: no window. A
// host --pass-through cannot use is refused here, in the terminal, rather than left out quietly of a list
// meant to protect it.
#include "ui/CommandLine.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <string_view>

namespace {

// The options QGuiApplication, QApplication and the platform plugins read themselves. They are Qt's,
// not the program's to refuse; the GUI path hands argv to QApplication whole, which takes them out.
constexpr std::string_view QT_OPTIONS_WITH_VALUE[] = {
    "platform",  "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry", "geometry", "qwindowtitle",
    "title",     "qwindowicon",        "icon",          "session", "display",         "name",     "style",
    "stylesheet"};
constexpr std::string_view QT_FLAGS[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};

// How many arguments from argv[i] on are one of Qt's options; 0 when argv[i] is not one.
int QtOptionLength(int argc, const char* const* argv, int i)
{
    std::string_view strArg = argv[i];
    if (strArg.size() < 2 || strArg[0] != '-')
        return 0;
    strArg.remove_prefix(strArg.compare(0, 2, "--") == 0 ? 2 : 1);
    if (strArg.starts_with("qmljsdebugger="))
        return 1;
    if (std::find(std::begin(QT_FLAGS), std::end(QT_FLAGS), strArg) != std::end(QT_FLAGS))
        return 1;
    std::string_view strName = strArg.substr(0, strArg.find('='));
    if (std::find(std::begin(QT_OPTIONS_WITH_VALUE), std::end(QT_OPTIONS_WITH_VALUE), strName) ==
        std::end(QT_OPTIONS_WITH_VALUE))
        return 0;
    if (strName.size() < strArg.size())
        return 1; // -style=fusion
    return i + 1 < argc ? 2 : 0;
}

} // namespace

CommandLineVerdict ParseCommandLine(int argc, const char* const* argv, ProgramOptions& options, std::string& strError)
{
    CommandLineVerdict action = CommandLineVerdict::Run;
    for (int i = 1; i < argc; ++i) {
        std::string_view strArg = argv[i];
        if (strArg == "--help" || strArg == "-h")
            return CommandLineVerdict::Help;
        if (strArg == "--trust-ca" || strArg == "--untrust-ca" || strArg == "--restore-system-proxy") {
            CommandLineVerdict wanted = strArg == "--trust-ca"     ? CommandLineVerdict::TrustCa
                                        : strArg == "--untrust-ca" ? CommandLineVerdict::UntrustCa
                                                                   : CommandLineVerdict::RestoreSystemProxy;
            if (action != CommandLineVerdict::Run && action != wanted) {
                strError = "--trust-ca, --untrust-ca and --restore-system-proxy cannot be given together";
                return CommandLineVerdict::Invalid;
            }
            action = wanted;
            continue;
        }
        if (int nQt = QtOptionLength(argc, argv, i); nQt > 0) {
            i += nQt - 1;
            continue;
        }
        if (strArg == "--current-browsers") {
            options.proxy.SetCurrentBrowsers(true);
            continue;
        }
        if (strArg == "--filter-https") {
            options.proxy.SetFilterHttps(true);
            continue;
        }
        if (strArg == "--system-proxy") {
            options.proxy.SetSystemProxy(true);
            continue;
        }
        if (strArg == "--pass-through") {
            if (i + 1 >= argc || !options.proxy.passThrough.Add(argv[i + 1])) {
                strError = "--pass-through takes a host name or *.domain";
                if (i + 1 < argc)
                    strError += std::string(", not \"") + argv[i + 1] + "\"";
                return CommandLineVerdict::Invalid;
            }
            ++i;
            continue;
        }
        if (strArg == "--config") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                strError = "--config takes a configuration file";
                return CommandLineVerdict::Invalid;
            }
            options.strConfigFile = argv[++i];
            continue;
        }
        if (strArg == "--verbose") {
            options.bVerbose = true;
            continue;
        }
        if (strArg == "--tunnel-idle" || strArg == "--tunnel-linger") {
            std::chrono::milliseconds& limit =
                strArg == "--tunnel-idle" ? options.proxy.tunnelLimits.idle : options.proxy.tunnelLimits.linger;
            if (i + 1 >= argc || !ParseTunnelLimitSeconds(argv[i + 1], limit)) {
                strError = std::string(strArg) + " takes a number of seconds from 1 to " +
                           std::to_string(MAX_TUNNEL_LIMIT_SECONDS);
                return CommandLineVerdict::Invalid;
            }
            ++i;
            continue;
        }
        strError = "unknown option: " + std::string(strArg);
        return CommandLineVerdict::Invalid;
    }
    return action;
}

const char* ProgramUsage()
{
    return "usage: glimmerwhisk [--current-browsers] [--filter-https] [--system-proxy]\n"
           "                    [--pass-through HOST]... [--tunnel-idle SECONDS] [--tunnel-linger SECONDS]\n"
           "                    [--config FILE] [--verbose]\n"
           "                    [--trust-ca | --untrust-ca | --restore-system-proxy] [--help]\n"
           "  --current-browsers       serve today's browsers (Firefox, Chromium, curl, wget): HTTP/1.1\n"
           "                           requests, https through CONNECT, error pages with a status line,\n"
           "                           compressed pages (gzip, deflate, br, zstd) filtered\n"
           "  --filter-https           filter https pages too (implies --current-browsers), with a local\n"
           "                           certificate authority the browsers must trust (see --trust-ca)\n"
           "  --system-proxy           point the desktop's proxy settings (GNOME's, KDE's) at this proxy\n"
           "                           while it runs (implies --current-browsers); also an item of the\n"
           "                           window menu in the current-browsers mode\n"
           "  --pass-through HOST      let https to HOST (or to every host below *.domain) pass unfiltered;\n"
           "                           repeatable, besides the hosts in ~/.config/glimmerwhisk/pass-through.txt\n"
           "  --tunnel-idle SECONDS    end an https tunnel after this long without a byte either way\n"
           "                           (default 600)\n"
           "  --tunnel-linger SECONDS  the same once one side has ended it (default 30)\n"
           "  --config FILE            load the rules of this configuration file (.gwk) at the start\n"
           "  --verbose                write why requests and connections fail to standard error\n"
           "  --trust-ca               make the local certificate authority for https filtering if missing and\n"
           "                           import it into Chromium's and every Firefox profile's certificates\n"
           "  --untrust-ca             remove that authority from them again and delete its certificate and key\n"
           "  --restore-system-proxy   put back the desktop's proxy settings that an instance which did not\n"
           "                           quit cleanly left pointing at it, and exit (the next start does too)\n"
           "  --help, -h               print this text and exit\n";
}
