#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "config/ConfigFormat.h"

// Loading and saving configuration files on disk.

// Reads the file at strPath (see ReadConfig); OpenFailed when it cannot be opened or read at all.
ConfigReadResult ReadConfigFile(const std::string& strPath);

// Puts nLen bytes into the open file nFd; false when they cannot all be written.
using FileWriteFn = std::function<bool(int nFd, const char* pData, std::size_t nLen)>;

// Saves a configuration without ever leaving the user's file half written: the bytes go into a new file
// beside the target, which takes the target's place (one rename) only once it is complete and on disk.
// A save that fails at any point leaves an existing file exactly as it was and removes the new one.
// A target that is a symbolic link is followed, so the link stays and the file it names is replaced.
// When the folder refuses new files but the target may be written, the target is rewritten in place
// instead, its new bytes all made before it is opened; only a failure of that last write can leave it
// short then.
class CConfigFileWriter
{
public:
    // fnWrite replaces the write system call (tests use it to fail after a given number of bytes).
    explicit CConfigFileWriter(std::string strPath, FileWriteFn fnWrite = {});
    ~CConfigFileWriter();
    CConfigFileWriter(const CConfigFileWriter&) = delete;
    CConfigFileWriter& operator=(const CConfigFileWriter&) = delete;

    // Creates the new file, or settles on rewriting an existing writable target in place when its folder
    // refuses new files. False when neither can be done; nothing has changed then.
    bool Create();

    // Writes data into the new file and moves it into place. False on any failure, with the target as
    // it was. Call once, after a successful Create.
    bool Commit(const ConfigData& data);

private:
    bool CommitInPlace(const ConfigData& data);
    void Discard();

    std::string m_strTarget; // the file that is replaced
    std::string m_strTemp;   // the new file while it is being written; empty when there is none
    int m_nFd = -1;
    bool m_bInPlace = false; // the folder takes no new file: Commit rewrites the target itself
    FileWriteFn m_fnWrite;
};
