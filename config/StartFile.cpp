/*
 * Keeps one remembered path as a single LF-ended line in strFolder + "/load-at-start".
 * ReadStartFile opens the record without following a symbolic link, reads at most one byte past
 * the cap, and accepts only an absolute path with no LF or NUL inside. WriteStartFile with an
 * empty path deletes the record, and a record already gone also counts as success. Otherwise it
 * builds the folders, writes the line to a temporary file, syncs it and renames it over the
 * record.
 */
#include "config/StartFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* RECORD_NAME = "/load-at-start";
// A path longer than this is no path the system opens.
constexpr size_t MAX_RECORD_BYTES = 4096;

// mkdir -p for the folders of strFolder, each new one 0700: they hold the person's own settings.
bool MakeFolders(const std::string& strFolder)
{
    // Starting at 1 skips the leading slash, so "/a/b" makes "/a" and then "/a/b", the whole
    // folder last.
    for (size_t nSlash = 1; nSlash <= strFolder.size(); ++nSlash) {
        if (nSlash < strFolder.size() && strFolder[nSlash] != '/')
            continue;
        const std::string strPart = strFolder.substr(0, nSlash);
        if (::mkdir(strPart.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST also covers a plain file of that name, so the folder is checked to be a directory.
    struct stat st
    {};
    return ::stat(strFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::optional<std::string> ReadStartFile(const std::string& strFolder)
{
    const std::string strRecord = strFolder + RECORD_NAME;
    const int nFd = ::open(strRecord.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (nFd < 0)
        return std::nullopt;
    // The extra byte lets an over-long record show as nHave > MAX_RECORD_BYTES and be refused
    // rather than cut.
    std::string strBytes(MAX_RECORD_BYTES + 1, '\0');
    size_t nHave = 0;
    while (nHave < strBytes.size()) {
        const ssize_t nRead = ::read(nFd, strBytes.data() + nHave, strBytes.size() - nHave);
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead <= 0)
            break;
        nHave += static_cast<size_t>(nRead);
    }
    ::close(nFd);
    strBytes.resize(nHave);
    // One absolute path ended by LF, nothing else: a record cut short or grown by hand is not guessed at.
    if (nHave < 3 || nHave > MAX_RECORD_BYTES || strBytes.back() != '\n' || strBytes[0] != '/')
        return std::nullopt;
    strBytes.pop_back();
    // The explicit length 2 puts NUL in the set; the bare literal would end at it.
    if (strBytes.find_first_of(std::string_view("\n\0", 2)) != std::string::npos)
        return std::nullopt;
    return strBytes;
}

bool WriteStartFile(const std::string& strFolder, const std::string& strConfigPath)
{
    const std::string strRecord = strFolder + RECORD_NAME;
    if (strConfigPath.empty())
        return ::unlink(strRecord.c_str()) == 0 || errno == ENOENT;
    if (strConfigPath[0] != '/' || strConfigPath.size() >= MAX_RECORD_BYTES ||
        strConfigPath.find('\n') != std::string::npos || !MakeFolders(strFolder))
        return false;
    std::string strTemp = strRecord + ".XXXXXX";
    const int nFd = ::mkstemp(strTemp.data()); // 0600
    if (nFd < 0)
        return false;
    const std::string strLine = strConfigPath + "\n";
    bool bOk =
        ::write(nFd, strLine.data(), strLine.size()) == static_cast<ssize_t>(strLine.size()) && ::fsync(nFd) == 0;
    // Close runs even after a failed write, and its own failure also fails the save.
    bOk = ::close(nFd) == 0 && bOk;
    if (!bOk || ::rename(strTemp.c_str(), strRecord.c_str()) != 0) {
        ::unlink(strTemp.c_str());
        return false;
    }
    return true;
}
