// Refusing the start rather than running without https filtering: whoever asked for it expects the
// https pages filtered, and an authority that is refused (a key others could read, say) is one the
// person has to look at before it signs anything.
#include "core/tls/HttpsStart.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/tls/HttpsInterception.h"
#include "core/tls/LocalCa.h"

namespace {

// A list of host names; anything longer is not one a person wrote.
constexpr off_t MAX_PASS_THROUGH_BYTES = 1024 * 1024;

const char* OrNull(const std::string& strValue)
{
    return strValue.empty() ? nullptr : strValue.c_str();
}

// The file's text; false with the reason when it exists and cannot be read, true and empty when it
// does not exist.
bool ReadPassThroughFile(const std::string& strPath, std::string& strText, std::string& strReason)
{
    int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        strReason = std::strerror(errno);
        return errno == ENOENT;
    }
    struct stat info;
    bool bOk = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= MAX_PASS_THROUGH_BYTES;
    if (!bOk)
        strReason = "not a text file of host names";
    char buffer[4096];
    while (bOk) {
        ssize_t nGot = read(fd, buffer, sizeof buffer);
        if (nGot < 0 && errno == EINTR)
            continue;
        if (nGot < 0) {
            strReason = std::strerror(errno);
            bOk = false;
        }
        if (nGot <= 0)
            break;
        strText.append(buffer, static_cast<size_t>(nGot));
    }
    close(fd);
    return bOk;
}

} // namespace

HttpsStart StartHttpsFiltering(const UserFolders& folders, CPassThroughList passThrough)
{
    HttpsStart start;
    std::vector<std::string> lstCommandLine = passThrough.Entries();
    const std::string strFile = DefaultPassThroughFile(OrNull(folders.strHome), OrNull(folders.strConfigHome));
    if (!strFile.empty()) {
        std::string strText, strReason;
        if (!ReadPassThroughFile(strFile, strText, strReason)) {
            start.lstWarnings.push_back("cannot read " + strFile + " (" + strReason +
                                        "); its hosts are not passed through");
        } else if (int nBad = passThrough.AddFileText(strText); nBad > 0) {
            start.lstWarnings.push_back(strFile + ": " + std::to_string(nBad) +
                                        (nBad == 1 ? " line holds" : " lines hold") + " no host name or *.domain and " +
                                        (nBad == 1 ? "was" : "were") + " left out");
        }
    }
    LocalCaResult ca = LoadOrCreateCa(DefaultCaFolder(OrNull(folders.strHome), OrNull(folders.strDataHome)));
    if (!ca.pCa) {
        start.strError = ca.strError;
        return start;
    }
    start.spHttps = CHttpsInterception::Create(std::move(ca.pCa), std::move(passThrough), start.strError);
    if (start.spHttps)
        start.spHttps->SetPassThroughSources(strFile, std::move(lstCommandLine));
    if (!start.spHttps && start.strError.empty())
        start.strError = "https filtering cannot be set up";
    return start;
}
