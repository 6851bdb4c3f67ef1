// The command line of the desktop program. The proxy serves HTTP/1.0 text browsers unless told that
// today's browsers will use it, since their mode changes what the browser receives (status lines,
// decoded pages) and the default must stay as it always was. --verbose turns on the core's log, which
// says why a connection failed; off by default, since nobody reads a terminal the desktop started.
#include "ui/CommandLine.h"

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
        strError = "unknown option: " + std::string(strArg);
        return CommandLineVerdict::Invalid;
    }
    return CommandLineVerdict::Run;
}

const char* ProgramUsage()
{
    return "usage: glimmerwhisk [--current-browsers] [--verbose] [--help]\n"
           "  --current-browsers  serve today's browsers (Firefox, Chromium, curl, wget): HTTP/1.1 requests,\n"
           "                      https through CONNECT, error pages with a status line, gzip pages filtered\n"
           "  --verbose           write why requests and connections fail to standard error\n"
           "  --help, -h          print this text and exit\n";
}
