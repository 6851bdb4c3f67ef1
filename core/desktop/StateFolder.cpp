/*
 * Holds the folder checks and the file helpers behind CStateFolder, plus two path-based helpers
 * for settings files kept outside that folder. Open checks the path, optionally makes it, opens it
 * as a directory without following a link, and keeps the descriptor only for a folder owned by the
 * effective user that group and others cannot write. TryLock, ReadFile, WriteFile and RemoveFile
 * then reach their file through that descriptor with the *at calls, so each acts on the folder
 * Open checked. ReadAll and WriteAll absorb short transfers and EINTR for all readers and writers
 * here. Failures come back as false, nullopt or Refused, with a message in strError built from
 * ErrnoMessage.
 */
#include "core/desktop/StateFolder.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Anyone but the owner may write: the folder's or the file's contents could be swapped.
constexpr mode_t OTHERS_WRITE = S_IWGRP | S_IWOTH;

// Keeps only the permission bits as four octal digits: st_mode 040775 prints "0775". Eight bytes
// hold up to four digits and the terminator.
std::string ModeText(mode_t nMode)
{
    char szMode[8];
    std::snprintf(szMode, sizeof szMode, "%04o", static_cast<unsigned>(nMode & 07777));
    return szMode;
}

// Runs mkdir on each prefix that ends before a slash, then on the whole path. For "/a/b" that is
// "/a", then "/a/b". The search starts at index 1, so the leading slash yields no empty prefix.
// EEXIST is passed over, so a path that already exists succeeds.
bool MakeFolders(const std::string& strFolder)
{
    for (size_t nSlash = strFolder.find('/', 1);; nSlash = strFolder.find('/', nSlash + 1)) {
        const std::string strPart = strFolder.substr(0, nSlash);
        if (mkdir(strPart.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (nSlash == std::string::npos)
            return true;
    }
}

// write may take fewer bytes than asked, so the loop resumes at nDone. EINTR retries, and a zero
// return counts as failure so the loop cannot spin.
bool WriteAll(int fd, const std::string& strBytes)
{
    size_t nDone = 0;
    while (nDone < strBytes.size()) {
        const ssize_t nWritten = write(fd, strBytes.data() + nDone, strBytes.size() - nDone);
        if (nWritten < 0 && errno == EINTR)
            continue;
        if (nWritten <= 0)
            return false;
        nDone += static_cast<size_t>(nWritten);
    }
    return true;
}

// Reads at most nMaxBytes; false on a read error or a longer file (errno EFBIG).
bool ReadAll(int fd, size_t nMaxBytes, std::string& strBytes)
{
    strBytes.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t nGot = read(fd, buffer, sizeof buffer);
        if (nGot < 0 && errno == EINTR)
            continue;
        if (nGot < 0)
            return false;
        if (nGot == 0)
            return true;
        strBytes.append(buffer, static_cast<size_t>(nGot));
        // The size check runs after each append, so a file of exactly nMaxBytes succeeds and one
        // byte more fails. Up to one 4096-byte buffer past the limit is held before that.
        if (strBytes.size() > nMaxBytes) {
            errno = EFBIG;
            return false;
        }
    }
}

} // namespace

std::string ErrnoMessage(int nError)
{
    return std::strerror(nError);
}

std::optional<CStateFolder> CStateFolder::Open(const std::string& strPath, bool bCreate, std::string& strError)
{
    strError.clear();
    if (strPath.empty() || strPath[0] != '/') {
        strError = "no state folder: neither XDG_STATE_HOME nor HOME names an absolute path";
        return std::nullopt;
    }
    if (bCreate && !MakeFolders(strPath)) {
        strError = "cannot make " + strPath + ": " + ErrnoMessage(errno);
        return std::nullopt;
    }
    // O_NOFOLLOW makes open fail on a link as the last component. The lstat below only chooses the
    // message, after errno has been saved in nError. A missing folder without bCreate sets no
    // message.
    CUniqueFd fd(open(strPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.IsValid()) {
        const int nError = errno;
        struct stat linkInfo;
        if (lstat(strPath.c_str(), &linkInfo) == 0 && S_ISLNK(linkInfo.st_mode))
            strError = strPath + " is a symbolic link; refused";
        else if (nError != ENOENT || bCreate)
            strError = "cannot open " + strPath + ": " + ErrnoMessage(nError);
        return std::nullopt;
    }
    struct stat info;
    // The owner and mode are checked on the open descriptor, so they describe the same folder that
    // every later *at call uses.
    if (fstat(fd.Get(), &info) != 0) {
        strError = "cannot read " + strPath + ": " + ErrnoMessage(errno);
        return std::nullopt;
    }
    if (info.st_uid != geteuid()) {
        strError = strPath + " belongs to another user; refused";
        return std::nullopt;
    }
    if ((info.st_mode & OTHERS_WRITE) != 0) {
        strError = strPath + " may be written by other users (mode " + ModeText(info.st_mode) +
                   "); refused: run chmod 700 on it";
        return std::nullopt;
    }
    return CStateFolder(strPath, std::move(fd));
}

bool CStateFolder::TryLock(const char* pszName, std::string& strError)
{
    strError.clear();
    // O_CREAT makes the lock file on first use at 0600. The flock belongs to this open file, so it
    // lasts while the descriptor stays in m_lock.
    CUniqueFd fd(openat(m_fd.Get(), pszName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.IsValid()) {
        strError = "cannot open " + m_strPath + "/" + pszName + ": " + ErrnoMessage(errno);
        return false;
    }
    int nLocked;
    // An interrupted flock is retried. EWOULDBLOCK means another holder and leaves strError empty.
    do
        nLocked = flock(fd.Get(), LOCK_EX | LOCK_NB);
    while (nLocked != 0 && errno == EINTR);
    if (nLocked != 0) {
        if (errno != EWOULDBLOCK)
            strError = "cannot lock " + m_strPath + "/" + pszName + ": " + ErrnoMessage(errno);
        return false;
    }
    m_lock = std::move(fd);
    return true;
}

CStateFolder::ReadResult CStateFolder::ReadFile(const char* pszName, size_t nMaxBytes, std::string& strBytes,
                                                std::string& strError) const
{
    const std::string strPath = m_strPath + "/" + pszName;
    // O_NONBLOCK keeps open from waiting on a FIFO under this name, which the S_ISREG check then
    // refuses. O_NOFOLLOW turns a link into ELOOP, which picks the link message.
    CUniqueFd fd(openat(m_fd.Get(), pszName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.IsValid() && errno == ENOENT)
        return ReadResult::Missing;
    if (!fd.IsValid()) {
        strError = errno == ELOOP ? strPath + " is a symbolic link; refused"
                                  : "cannot open " + strPath + ": " + ErrnoMessage(errno);
        return ReadResult::Refused;
    }
    struct stat info;
    if (fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        strError = strPath + " is not a regular file; refused";
        return ReadResult::Refused;
    }
    if (info.st_uid != geteuid()) {
        strError = strPath + " belongs to another user; refused";
        return ReadResult::Refused;
    }
    // st_nlink must be exactly 1. When a hard link and writable bits both occur, only the
    // hard-link message is given.
    if ((info.st_mode & OTHERS_WRITE) != 0 || info.st_nlink != 1) {
        strError = strPath +
                   (info.st_nlink != 1 ? " has other names (hard links)"
                                       : " may be written by other users (mode " + ModeText(info.st_mode) + ")") +
                   "; refused";
        return ReadResult::Refused;
    }
    if (!ReadAll(fd.Get(), nMaxBytes, strBytes)) {
        strError = "cannot read " + strPath + ": " + ErrnoMessage(errno);
        return ReadResult::Refused;
    }
    return ReadResult::Read;
}

bool CStateFolder::WriteFile(const char* pszName, const std::string& strBytes, std::string& strError) const
{
    // Only a write interrupted under the same lock can have left the temporary name behind.
    const std::string strTemp = std::string(".") + pszName + ".new";
    unlinkat(m_fd.Get(), strTemp.c_str(), 0);
    // O_EXCL fails if the name reappeared after the unlink, including as a link, so only a file
    // created here gets the bytes.
    CUniqueFd fd(openat(m_fd.Get(), strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // The umask may only have taken bits away; fchmod makes it exactly 0600.
    if (!fd.IsValid() || fchmod(fd.Get(), 0600) != 0 || !WriteAll(fd.Get(), strBytes) || fsync(fd.Get()) != 0 ||
        renameat(m_fd.Get(), strTemp.c_str(), m_fd.Get(), pszName) != 0) {
        strError = "cannot write " + m_strPath + "/" + pszName + ": " + ErrnoMessage(errno);
        unlinkat(m_fd.Get(), strTemp.c_str(), 0);
        return false;
    }
    // Syncing the folder after the rename makes the new directory entry durable. Its result is not
    // checked, so the write still counts as done.
    fsync(m_fd.Get());
    return true;
}

bool CStateFolder::RemoveFile(const char* pszName, std::string& strError) const
{
    if (unlinkat(m_fd.Get(), pszName, 0) != 0 && errno != ENOENT) {
        strError = "cannot remove " + m_strPath + "/" + pszName + ": " + ErrnoMessage(errno);
        return false;
    }
    fsync(m_fd.Get());
    return true;
}

bool ReplaceFile(const std::string& strPath, const std::string& strBytes, unsigned nMode, std::string& strError)
{
    std::string strTarget = strPath;
    struct stat linkInfo;
    if (lstat(strPath.c_str(), &linkInfo) == 0 && S_ISLNK(linkInfo.st_mode)) {
        // realpath resolves the whole chain of links. The temporary file then sits beside the
        // final target, and rename replaces the target while the link stays.
        char* pszReal = realpath(strPath.c_str(), nullptr);
        if (pszReal == nullptr) {
            strError = "cannot follow the link " + strPath + ": " + ErrnoMessage(errno);
            return false;
        }
        strTarget = pszReal;
        std::free(pszReal);
    }
    // A file that exists keeps its mode; a new one gets nMode.
    struct stat targetInfo;
    mode_t nFinalMode = static_cast<mode_t>(nMode);
    // stat follows links. When the target does not exist yet, nFinalMode keeps the caller's nMode.
    if (stat(strTarget.c_str(), &targetInfo) == 0)
        nFinalMode = targetInfo.st_mode & 07777;
    const size_t nSlash = strTarget.rfind('/');
    // For a target directly under the root, such as "/x", nSlash is 0 and the folder to sync is
    // "/".
    const std::string strFolder = nSlash == 0 ? "/" : strTarget.substr(0, nSlash);
    std::string strTemp = strTarget + ".glimmerwhisk-XXXXXX";
    // mkostemp replaces the six X characters with a unique suffix and creates the file exclusively
    // at 0600. fchmod then sets the final mode.
    CUniqueFd fd(mkostemp(strTemp.data(), O_CLOEXEC));
    if (!fd.IsValid()) {
        strError = "cannot write next to " + strTarget + ": " + ErrnoMessage(errno);
        return false;
    }
    if (fchmod(fd.Get(), nFinalMode) != 0 || !WriteAll(fd.Get(), strBytes) || fsync(fd.Get()) != 0 ||
        rename(strTemp.c_str(), strTarget.c_str()) != 0) {
        strError = "cannot write " + strTarget + ": " + ErrnoMessage(errno);
        unlink(strTemp.c_str());
        return false;
    }
    // Syncing the folder is best effort: a failed open or fsync still returns true.
    CUniqueFd folder(open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.IsValid())
        fsync(folder.Get());
    return true;
}

std::optional<std::string> ReadSettingsFile(const std::string& strPath, size_t nMaxBytes, std::string& strError)
{
    strError.clear();
    // Unlike ReadFile, this follows links and checks neither owner nor mode. O_NONBLOCK keeps a
    // FIFO from blocking the open before S_ISREG refuses it.
    CUniqueFd fd(open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.IsValid()) {
        if (errno != ENOENT)
            strError = "cannot open " + strPath + ": " + ErrnoMessage(errno);
        return std::nullopt;
    }
    struct stat info;
    std::string strBytes;
    if (fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        strError = strPath + " is not a regular file";
        return std::nullopt;
    }
    if (!ReadAll(fd.Get(), nMaxBytes, strBytes)) {
        strError = "cannot read " + strPath + ": " + ErrnoMessage(errno);
        return std::nullopt;
    }
    return strBytes;
}
