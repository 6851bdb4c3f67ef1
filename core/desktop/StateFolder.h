#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/base/UniqueFd.h"

// A folder of the program's own state that is read back and acted on, such as the desktop settings
// to put back after a crash: whoever could change a file there could make the program write what they
// chose into the person's settings. So the folder is opened without following a link and refused unless
// it is a folder of this user that no one else may write to; every file in it is reached through that
// open folder (no path is looked up twice), read only when it is a regular file of this user that no
// one else may write to, and written under a fresh name at 0600, synced, and renamed into place.
class CStateFolder
{
public:
    // The folder at strPath (absolute), made with any missing parent (0700) when bCreate. nullopt with
    // the reason in strError when it is missing (strError empty then, unless bCreate), cannot be made or
    // opened, or is refused.
    static std::optional<CStateFolder> Open(const std::string& strPath, bool bCreate, std::string& strError);

    const std::string& Path() const { return m_strPath; }

    // Takes an exclusive flock on the file (made when missing) without waiting, and holds it while this
    // object lives or until Unlock. False when another process holds it (strError empty) or it cannot
    // be taken (strError says why).
    bool TryLock(const char* pszName, std::string& strError);
    void Unlock() { m_lock.Reset(); }

    enum class ReadResult
    {
        Missing,
        Read,
        Refused, // strError says why
    };
    // The file's bytes, at most nMaxBytes.
    ReadResult ReadFile(const char* pszName, size_t nMaxBytes, std::string& strBytes, std::string& strError) const;
    // Replaces the file's bytes whole: a crash at any point leaves the old file or the new one.
    bool WriteFile(const char* pszName, const std::string& strBytes, std::string& strError) const;
    // Removes the file; a missing file is no failure.
    bool RemoveFile(const char* pszName, std::string& strError) const;

private:
    CStateFolder(std::string strPath, CUniqueFd fd) : m_strPath(std::move(strPath)), m_fd(std::move(fd)) {}

    std::string m_strPath;
    CUniqueFd m_fd;
    CUniqueFd m_lock;
};

// Replaces the file at strPath whole, as a settings program does: the bytes under a fresh name in the
// same folder, at the old file's mode (nMode for a new file), synced, renamed over the old file, and the
// folder synced. A link at strPath is followed, so that a settings file kept elsewhere and linked in
// stays where it is.
bool ReplaceFile(const std::string& strPath, const std::string& strBytes, unsigned nMode, std::string& strError);

// The file's bytes (following a link); nullopt when it does not exist, or (strError set) cannot be read,
// is no regular file, or is larger than nMaxBytes.
std::optional<std::string> ReadSettingsFile(const std::string& strPath, size_t nMaxBytes, std::string& strError);

// The text for errno.
std::string ErrnoMessage(int nError);
