// The URL splitter on libcurl's URL API. curl parses and normalises (scheme, host, port, dot segments);
// the percent-encoding is done here first, over the whole text, because curl's own encoder turns a
// blank in the query into "+", which a server would read as a literal plus in a path-like query.
// curl decodes the percent-encoded bytes of a host again and refuses those that cannot stand in a
// name. A host that is still not ASCII fails to split: browsers send international names in their
// ASCII (punycode) form, and curl's own conversion depends on the process's locale.
//
// Control bytes are refused rather than encoded: a CR or LF in a request line is an attempt to write
// a second request or header into the one sent on, never part of a real address.
#include "core/UrlSplitter.h"

#include <algorithm>
#include <charconv>
#include <curl/curl.h>
#include <memory>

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

bool IsControlByte(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

bool IsPrintableAscii(const std::string& str)
{
    return !str.empty() && std::all_of(str.begin(), str.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7F;
    });
}

// Blanks and bytes from 0x80 up as %XX; false when the text holds a control byte.
bool PercentEncode(std::string_view strIn, std::string& strOut)
{
    static constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
    strOut.clear();
    strOut.reserve(strIn.size() + 16);
    for (char ch : strIn) {
        auto c = static_cast<unsigned char>(ch);
        if (IsControlByte(c))
            return false;
        if (c == ' ' || c >= 0x80) {
            strOut += '%';
            strOut += HEX_DIGITS[c >> 4];
            strOut += HEX_DIGITS[c & 0x0F];
        } else {
            strOut += ch;
        }
    }
    return true;
}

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

} // namespace

BOOL AfxParseURL(std::string_view strUrl, DWORD& dwServiceType, std::string& strServer, std::string& strObject,
                 unsigned short& nPort)
{
    std::string strCanonical;
    if (!PercentEncode(strUrl, strCanonical))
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
        !IsPrintableAscii(strServer) || !GetPart(spUrl.get(), CURLUPART_PATH, 0, strPath))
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

    if (strServer.size() > MAX_URL_PART_CHARS || strObject.size() > MAX_URL_PART_CHARS)
        return FALSE;
    return TRUE;
}
