#pragma once

#include <string>

#include "core/settings/ProxyOptions.h"

// What the command line asks of the program. Parsed before QApplication exists, so that --help, a
// wrong option and the trust commands work in a terminal without a display; Qt's own options are
// passed over here and left for QApplication to take.
struct ProgramOptions
{
    ProxyOptions proxy;        // --current-browsers, --filter-https, --system-proxy, --pass-through, --tunnel-idle,
                               // --tunnel-linger
    bool bVerbose = false;     // --verbose: the core's log on standard error
    std::string strConfigFile; // --config FILE: the rules loaded at the start
};

enum class CommandLineVerdict
{
    Run,       // start the program with the options found
    Help,      // --help or -h: print the usage on standard output and end with 0
    Invalid,   // an option the program does not know, or a value it does not take: print strError and the
               // usage on standard error, end with 2
    TrustCa,   // --trust-ca: make the local certificate authority if missing and import it into the browsers
    UntrustCa, // --untrust-ca: take it out of the browsers and delete it
    // --restore-system-proxy: put back the desktop's proxy settings that an instance which ended without
    // doing so left pointing at it
    RestoreSystemProxy,
};

// Reads argv[1 .. argc-1] into options. strError names the first unknown argument, or the option whose
// value is missing, out of range or no host name, when Invalid. Qt's own options (-platform NAME, -style=NAME,
// -reverse and their like, with one or two dashes) are passed over with their values.
CommandLineVerdict ParseCommandLine(int argc, const char* const* argv, ProgramOptions& options, std::string& strError);

// The usage text, several lines, each ended by LF.
const char* ProgramUsage();
