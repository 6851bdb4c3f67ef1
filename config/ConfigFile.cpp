// File access for configuration files. Saving never truncates the user's file: a new file is written
// in the same folder (so the final rename stays on one file system and is atomic), synced, and renamed
// over the target; until that rename the old file is untouched. Only a folder that refuses new files
// makes the save rewrite the file in place, with all its bytes made first.
#include "config/ConfigFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace {

constexpr int MAX_TEMP_NAME_TRIES = 100; // names already taken before giving up

class CFdInput : public CConfigInput
{
public:
    explicit CFdInput(int nFd) : m_nFd(nFd) {}

    std::ptrdiff_t Read(char* pBuf, std::size_t nLen) override
    {
        for (;;) {
            const ssize_t nGot = ::read(m_nFd, pBuf, nLen);
            if (nGot >= 0)
                return nGot;
            if (errno != EINTR)
                return -1;
        }
    }

private:
    int m_nFd;
};

class CFdOutput : public CConfigOutput
{
public:
    CFdOutput(int nFd, const FileWriteFn& fnWrite) : m_nFd(nFd), m_fnWrite(fnWrite) {}

    bool Write(const char* pData, std::size_t nLen) override { return m_fnWrite(m_nFd, pData, nLen); }

private:
    int m_nFd;
    const FileWriteFn& m_fnWrite;
};

bool WriteAll(int nFd, const char* pData, std::size_t nLen)
{
    while (nLen > 0) {
        const ssize_t nDone = ::write(nFd, pData, nLen);
        if (nDone < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        pData += nDone;
        nLen -= static_cast<std::size_t>(nDone);
    }
    return true;
}

std::string FolderOf(const std::string& strPath)
{
    const std::size_t nSlash = strPath.rfind('/');
    if (nSlash == std::string::npos)
        return ".";
    return nSlash == 0 ? "/" : strPath.substr(0, nSlash);
}

std::string ResolveLink(const std::string& strPath)
{
    struct stat st
    {};
    if (::lstat(strPath.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return strPath;
    char szReal[PATH_MAX];
    if (::realpath(strPath.c_str(), szReal) == nullptr)
        return strPath; // a dangling link: replacing the link itself is the best left
    return szReal;
}

} // namespace

ConfigReadResult ReadConfigFile(const std::string& strPath)
{
    const int nFd = ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (nFd < 0) {
        ConfigReadResult result;
        result.m_status = ConfigReadStatus::OpenFailed;
        return result;
    }
    CFdInput input(nFd);
    ConfigReadResult result = ReadConfig(input);
    ::close(nFd);
    return result;
}

CConfigFileWriter::CConfigFileWriter(std::string strPath, FileWriteFn fnWrite)
    : m_strTarget(ResolveLink(strPath)), m_fnWrite(fnWrite ? std::move(fnWrite) : FileWriteFn(WriteAll))
{}

CConfigFileWriter::~CConfigFileWriter()
{
    Discard();
}

bool CConfigFileWriter::Create()
{
    if (m_strTarget.empty() || m_strTarget.back() == '/')
        return false;
    struct stat stTarget
    {};
    const bool bExists = ::stat(m_strTarget.c_str(), &stTarget) == 0;
    // A file the user may not write is not replaced behind their back just because its folder allows it.
    if (bExists && (!S_ISREG(stTarget.st_mode) || ::access(m_strTarget.c_str(), W_OK) != 0))
        return false;

    static std::atomic<unsigned> s_nSerial{0};
    const std::string strFolder = FolderOf(m_strTarget);
    const std::string strBase = m_strTarget.substr(m_strTarget.rfind('/') + 1);
    const auto nClock = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int nTry = 0; nTry < MAX_TEMP_NAME_TRIES; ++nTry) {
        const std::string strTemp = strFolder + "/." + strBase + "." + std::to_string(::getpid()) + "-" +
                                    std::to_string(nClock % 1000000) + "-" + std::to_string(s_nSerial++) + ".tmp";
        // 0666 lets the umask decide, as for any new file; an existing target's mode is copied below.
        const int nFd = ::open(strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (nFd < 0) {
            if (errno == EEXIST)
                continue;
            // A folder that refuses new files while the file itself may be written leaves only one way
            // to save: rewriting the file in place. Commit then produces every byte before it touches
            // the file, so only the final write, not the making of the content, can leave it short.
            m_bInPlace = bExists && (errno == EACCES || errno == EPERM || errno == EROFS);
            return m_bInPlace;
        }
        if (bExists)
            (void)::fchmod(nFd, stTarget.st_mode & 07777);
        m_nFd = nFd;
        m_strTemp = strTemp;
        return true;
    }
    return false;
}

bool CConfigFileWriter::Commit(const ConfigData& data)
{
    if (m_bInPlace)
        return CommitInPlace(data);
    if (m_nFd < 0)
        return false;
    CFdOutput output(m_nFd, m_fnWrite);
    // fsync before the rename: otherwise a crash could leave the new name on a file whose bytes never
    // reached the disk, which is the very loss this class exists to prevent.
    bool bOk = WriteConfig(output, data) && ::fsync(m_nFd) == 0;
    bOk = (::close(m_nFd) == 0) && bOk;
    m_nFd = -1;
    if (!bOk || ::rename(m_strTemp.c_str(), m_strTarget.c_str()) != 0) {
        Discard();
        return false;
    }
    m_strTemp.clear();
    // Make the rename itself durable; the file is complete either way, so a failure here changes nothing.
    const int nDir = ::open(FolderOf(m_strTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nDir >= 0) {
        (void)::fsync(nDir);
        ::close(nDir);
    }
    return true;
}

bool CConfigFileWriter::CommitInPlace(const ConfigData& data)
{
    m_bInPlace = false;
    CMemoryOutput output; // the content is small
    if (!WriteConfig(output, data))
        return false;
    const int nFd = ::open(m_strTarget.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (nFd < 0)
        return false;
    const std::string& strBytes = output.m_strBytes;
    bool bOk = m_fnWrite(nFd, strBytes.data(), strBytes.size()) && ::fsync(nFd) == 0;
    bOk = (::close(nFd) == 0) && bOk;
    return bOk;
}

void CConfigFileWriter::Discard()
{
    if (m_nFd >= 0) {
        ::close(m_nFd);
        m_nFd = -1;
    }
    if (!m_strTemp.empty()) {
        ::unlink(m_strTemp.c_str());
        m_strTemp.clear();
    }
}
