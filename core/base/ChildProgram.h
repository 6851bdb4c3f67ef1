#pragma once

#include <string>
#include <vector>

// One run of another program, as the core starts them (certutil for the trust commands, gsettings for
// the desktop's proxy settings): fork and execvp with the arguments as a vector, so that no shell ever
// reads a folder name or a value; standard input from /dev/null, so that a program that would ask
// something on a terminal fails at once instead of waiting for an answer nobody gives.
struct ProgramRun
{
    int nExitCode = -1;    // -1: killed by a signal or could not start
    bool bMissing = false; // the program was not found on PATH
    std::string strOut;
    std::string strErr;
};

// Runs the program (looked up on PATH) and gathers both of its outputs. lstEnv ("NAME=value") is put
// over this process's environment for the child alone.
ProgramRun RunProgram(const std::vector<std::string>& lstArgs, const std::vector<std::string>& lstEnv = {});
