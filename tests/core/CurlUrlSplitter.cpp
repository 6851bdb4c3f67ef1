// The reference the URL splitter is compared with: the same contract on libcurl's URL API. curl parses
// and normalises (scheme, host, port, dot segments); the percent-encoding is done first, over the whole
// text by the splitter's own step, because curl's own encoder turns a blank in the query into "+". The
// one deliberate difference, numeric hosts as the lookup reads them, is taken from glibc's own reading
// rather than from the splitter's, so that the two are held to each other.
#include "tests/core/CurlUrlSplitter.h"

#include <charconv>
#include <curl/curl.h>
#include <memory>
#include <string>

#include "tests/core/NumericLookup.h"

namespace {

struct CurlUrlDeleter
{
    void operator()(CURLU* pUrl) const { curl_url_cleanup(pUrl); }
};

struct CurlTextDeleter
{
    void operator()(char* psz) const { curl_free(psz); }
};

using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// One part of a parsed URL; false when curl has no such part.
bool GetPart(CURLU* pUrl, CURLUPart part, unsigned int nFlags, std::string& strOut)
{
    char* psz = nullptr;
    if (curl_url_get(pUrl, part, &psz, nFlags) != CURLUE_OK || psz == nullptr)
        return false;
    CurlText owner(psz);
    strOut.assign(psz);
    return true;
}

std::string VersionText(unsigned int nVersionNum)
{
    return std::to_string(nVersionNum >> 16) + "." + std::to_string((nVersionNum >> 8) & 0xFF) + "." +
           std::to_string(nVersionNum & 0xFF);
}

bool IsFollowedRelease(unsigned int nVersionNum)
{
    return nVersionNum >> 16 == FOLLOWED_LIBCURL_MAJOR && ((nVersionNum >> 8) & 0xFF) == FOLLOWED_LIBCURL_MINOR;
}

BOOL SplitWithCurl(std::string_view strUrl, DWORD& dwServiceType, std::string& strServer, std::string& strObject,
                   unsigned short& nPort, bool bHostAsLookedUp)
{
    std::string strCanonical;
    if (!PercentEncodeUrl(strUrl, strCanonical))
        return FALSE;

    std::unique_ptr<CURLU, CurlUrlDeleter> spUrl(curl_url());
    if (!spUrl)
        return FALSE;
    // Without CURLU_NON_SUPPORT_SCHEME an ftp or gopher URL would fail to split and be answered as an
    // invalid address instead of an unsupported protocol. No scheme guessing: only absolute URLs.
    if (curl_url_set(spUrl.get(), CURLUPART_URL, strCanonical.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return FALSE;

    std::string strScheme;
    std::string strPath;
    if (!GetPart(spUrl.get(), CURLUPART_SCHEME, 0, strScheme) || !GetPart(spUrl.get(), CURLUPART_HOST, 0, strServer) ||
        !IsPrintableServerName(strServer) || !GetPart(spUrl.get(), CURLUPART_PATH, 0, strPath))
        return FALSE;

    // curl gives the scheme in lower case.
    dwServiceType = strScheme == "http" ? AFX_INET_SERVICE_HTTP : AFX_INET_SERVICE_UNK;

    std::string strPort;
    nPort = 0;
    if (GetPart(spUrl.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT, strPort)) {
        // curl has already refused anything that is not a number up to 65535.
        std::from_chars(strPort.data(), strPort.data() + strPort.size(), nPort);
    }

    strObject = strPath.empty() || strPath[0] != '/' ? "/" + strPath : strPath;
    std::string strQuery;
    if (GetPart(spUrl.get(), CURLUPART_QUERY, 0, strQuery)) {
        strObject += '?';
        strObject += strQuery;
    }

    // The one deliberate difference: a host the lookup reads as an address is that address's quad.
    const std::string strQuad = bHostAsLookedUp ? NumericIpv4Lookup(strServer) : "";
    if (!strQuad.empty())
        strServer = strQuad;
    if (strServer.size() > MAX_URL_PART_CHARS || strObject.size() > MAX_URL_PART_CHARS)
        return FALSE;
    return TRUE;
}

} // namespace

BOOL CurlParseURL(std::string_view strUrl, DWORD& dwServiceType, std::string& strServer, std::string& strObject,
                  unsigned short& nPort)
{
    return SplitWithCurl(strUrl, dwServiceType, strServer, strObject, nPort, false);
}

BOOL ReferenceParseURL(std::string_view strUrl, DWORD& dwServiceType, std::string& strServer, std::string& strObject,
                       unsigned short& nPort)
{
    return SplitWithCurl(strUrl, dwServiceType, strServer, strObject, nPort, true);
}

std::string LibcurlVersionMismatch()
{
    // The loaded library does the parsing, but a header from another release can change what the
    // flags passed to it mean, so both must be the release followed.
    return LibcurlVersionMismatch(LIBCURL_VERSION_NUM, curl_version_info(CURLVERSION_NOW)->version_num);
}

std::string LibcurlVersionMismatch(unsigned int nBuiltWith, unsigned int nLoaded)
{
    if (IsFollowedRelease(nBuiltWith) && IsFollowedRelease(nLoaded))
        return {};
    return "libcurl " + VersionText(nLoaded) + " is loaded (built with the headers of " + VersionText(nBuiltWith) +
           "), but the URL splitter follows libcurl " + std::to_string(FOLLOWED_LIBCURL_MAJOR) + "." +
           std::to_string(FOLLOWED_LIBCURL_MINOR) +
           ": addresses the two split differently may be that release's change, not a fault of the splitter";
}
