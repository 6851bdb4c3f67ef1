// The pass-through list is small (a handful of banks and pinned programs) and asked once per CONNECT,
// so it is two plain vectors searched in turn.
//
// A host entry is read as a host (CHostName), as the CONNECT's host is, and both are compared by their
// keys: "0:0:0:0:0:0:0:1" in the file matches the browser's "[::1]", and "127.1" its "127.0.0.1".
#include "core/tls/PassThrough.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/AsciiText.h"
#include "core/net/HostName.h"

namespace {

constexpr std::string_view WILDCARD_PREFIX = "*.";

// Labels of at least one character joined by single dots; an IPv6 text has no dots to check.
bool HasEmptyLabel(std::string_view name)
{
    return name.empty() || name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos;
}

} // namespace

bool CPassThroughList::Add(std::string_view entry)
{
    const bool bBelow = entry.starts_with(WILDCARD_PREFIX);
    if (bBelow)
        entry.remove_prefix(WILDCARD_PREFIX.size());
    if (!entry.empty() && entry.back() == '.')
        entry.remove_suffix(1);
    if (entry.size() > MAX_HOST_NAME_CHARS || HasEmptyLabel(entry))
        return false;
    const bool bIpv6 = entry.find(':') != std::string_view::npos;
    if (bBelow) {
        // Nothing lies below an address; a domain is compared as it is written, not read as an address.
        if (bIpv6 || !std::all_of(entry.begin(), entry.end(), IsHostNameChar))
            return false;
        m_lstBelow.push_back("." + CHostKey(entry).Text());
        m_lstEntries.push_back("*." + CHostKey(entry).Text());
        return true;
    }
    // The file writes an IPv6 address without the brackets a CONNECT puts around it.
    std::optional<CHostName> host =
        CHostName::Parse(bIpv6 ? "[" + std::string(entry) + "]" : std::string(entry), HostSyntax::Plain);
    if (!host)
        return false;
    m_lstExact.push_back(host->Key().Text());
    m_lstEntries.emplace_back(entry);
    return true;
}
namespace {

// The entry a file line holds: the text before any '#', without blanks around it; empty for none.
std::string_view LineEntry(std::string_view line)
{
    line = line.substr(0, line.find('#'));
    const size_t nStart = line.find_first_not_of(" \t\r");
    if (nStart == std::string_view::npos)
        return {};
    return line.substr(nStart, line.find_last_not_of(" \t\r") - nStart + 1);
}

} // namespace

int CPassThroughList::AddFileText(std::string_view text)
{
    int nInvalid = 0;
    while (!text.empty()) {
        const size_t nEnd = text.find('\n');
        const std::string_view line = LineEntry(text.substr(0, nEnd));
        text.remove_prefix(nEnd == std::string_view::npos ? text.size() : nEnd + 1);
        if (!line.empty() && !Add(line))
            ++nInvalid;
    }
    return nInvalid;
}

bool SavePassThroughFile(const std::string& strFile, const std::vector<std::string>& lstEntries, std::string& strError)
{
    const size_t nSlash = strFile.rfind('/');
    if (strFile.empty() || nSlash == std::string::npos) {
        strError = "no folder to keep the pass-through list in";
        return false;
    }
    std::string strOld;
    if (std::ifstream in{strFile, std::ios::binary})
        strOld.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::vector<std::string> lstLeft = lstEntries; // not yet written
    std::string strNew;
    for (std::string_view text = strOld; !text.empty();) {
        const size_t nEnd = text.find('\n');
        const std::string_view line = text.substr(0, nEnd);
        text.remove_prefix(nEnd == std::string_view::npos ? text.size() : nEnd + 1);
        const std::string_view entry = LineEntry(line);
        if (!entry.empty()) {
            const auto it = std::find(lstLeft.begin(), lstLeft.end(), entry);
            if (it == lstLeft.end())
                continue; // removed, or a second line for the same entry
            lstLeft.erase(it);
        }
        strNew.append(line).append("\n");
    }
    for (const std::string& strEntry : lstLeft)
        strNew.append(strEntry).append("\n");

    const std::string strFolder = strFile.substr(0, nSlash);
    for (size_t nAt = 1; nAt <= strFolder.size(); ++nAt) {
        if (nAt == strFolder.size() || strFolder[nAt] == '/')
            ::mkdir(strFolder.substr(0, nAt).c_str(), 0700);
    }
    std::string strTemp = strFile + ".XXXXXX";
    const int nFd = ::mkstemp(strTemp.data());
    if (nFd < 0) {
        strError = "cannot write in " + strFolder + ": " + std::strerror(errno);
        return false;
    }
    bool bOk = ::write(nFd, strNew.data(), strNew.size()) == static_cast<ssize_t>(strNew.size()) && ::fsync(nFd) == 0;
    const int nErr = errno;
    bOk = ::close(nFd) == 0 && bOk;
    if (!bOk || ::rename(strTemp.c_str(), strFile.c_str()) != 0) {
        strError = "cannot write " + strFile + ": " + std::strerror(bOk ? errno : nErr);
        ::unlink(strTemp.c_str());
        return false;
    }
    return true;
}

bool CPassThroughList::Matches(const CHostName& host) const
{
    const std::string& strHost = host.Key().Text();
    if (strHost.empty())
        return false;
    if (std::find(m_lstExact.begin(), m_lstExact.end(), strHost) != m_lstExact.end())
        return true;
    return std::any_of(m_lstBelow.begin(), m_lstBelow.end(), [&](const std::string& strSuffix) {
        return strHost.size() > strSuffix.size() && strHost.ends_with(strSuffix);
    });
}

std::string DefaultPassThroughFile(const char* pszHome, const char* pszConfigHome)
{
    // The base directory rules: a relative XDG_CONFIG_HOME is to be ignored.
    if (pszConfigHome && pszConfigHome[0] == '/')
        return std::string(pszConfigHome) + "/glimmerwhisk/pass-through.txt";
    if (pszHome && pszHome[0] == '/')
        return std::string(pszHome) + "/.config/glimmerwhisk/pass-through.txt";
    return {};
}
