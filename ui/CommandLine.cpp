// The command line of the desktop program. The proxy serves HTTP/1.0 text browsers unless told that
// today's browsers will use it, since their mode changes what the browser receives (status lines,
// decoded pages) and the default must stay as it always was. --verbose turns on the core's log, which
// says why a connection failed; off by default, since nobody reads a terminal the desktop started.
// The tunnel limits are there for whoever needs tunnels to end sooner (or later) than ten minutes of
// quiet, and for the tests, which cannot wait that long.
#include "ui/CommandLine.h"

#include <chrono>
#include <string>
#include <string_view>

CommandLineVerdict ParseCommandLine(int argc, const char* const* argv, ProgramOptions& options, std::string& strError)
{
    for (int i = 1; i < argc; ++i) {
        std::string_view strArg = argv[i];
        if (strArg == "--help" || strArg == "-h")
            return CommandLineVerdict::Help;
        if (strArg == "--current-browsers") {
            options.bCurrentBrowsers = true;
            continue;
        }
        if (strArg == "--verbose") {
            options.bVerbose = true;
            continue;
        }
        if (strArg == "--tunnel-idle" || strArg == "--tunnel-linger") {
            std::chrono::milliseconds& limit =
                strArg == "--tunnel-idle" ? options.tunnelLimits.idle : options.tunnelLimits.linger;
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
    return CommandLineVerdict::Run;
}

const char* ProgramUsage()
{
    return "usage: glimmerwhisk [--current-browsers] [--tunnel-idle SECONDS] [--tunnel-linger SECONDS]\n"
           "                    [--verbose] [--help]\n"
           "  --current-browsers       serve today's browsers (Firefox, Chromium, curl, wget): HTTP/1.1\n"
           "                           requests, https through CONNECT, error pages with a status line, gzip\n"
           "                           pages filtered\n"
           "  --tunnel-idle SECONDS    end an https tunnel after this long without a byte either way\n"
           "                           (default 600)\n"
           "  --tunnel-linger SECONDS  the same once one side has ended it (default 30)\n"
           "  --verbose                write why requests and connections fail to standard error\n"
           "  --help, -h               print this text and exit\n";
}
