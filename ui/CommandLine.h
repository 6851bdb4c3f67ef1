#pragma once

#include <string>

#include "core/TunnelLimits.h"

// What the command line asks of the program. Parsed before the start dialog opens, after Qt has taken
// its own options out of argv.
struct ProgramOptions
{
    bool bCurrentBrowsers = false; // --current-browsers
    bool bVerbose = false;         // --verbose: the core's log on standard error
    TunnelLimits tunnelLimits;     // --tunnel-idle, --tunnel-linger
};

enum class CommandLineVerdict
{
    Run,     // start the program with the options found
    Help,    // --help or -h: print the usage on standard output and end with 0
    Invalid, // an option the program does not know, or a value it does not take: print strError and the usage
             // on standard error, end with 2
};

// Reads argv[1 .. argc-1] into options. strError names the first unknown argument, or the option whose
// value is missing or out of range, when Invalid.
CommandLineVerdict ParseCommandLine(int argc, const char* const* argv, ProgramOptions& options, std::string& strError);

// The usage text, several lines, each ended by LF.
const char* ProgramUsage();
