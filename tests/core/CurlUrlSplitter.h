#pragma once

#include <string>
#include <string_view>

#include "core/http/UrlSplitter.h"

// AfxParseURL's contract carried out by libcurl's URL API (the library the splitter's behaviour was
// first built on). Tests and the fuzzer hold the splitter to it byte for byte.
BOOL CurlParseURL(std::string_view strUrl, DWORD& dwServiceType, std::string& strServer, std::string& strObject,
                  unsigned short& nPort);

// The libcurl release whose URL parser core/http/UrlSplitter.cpp follows, major and minor as
// LIBCURL_VERSION_NUM writes them (0xMMmm..): 7.88, Debian 12's. Another release changes a quirk now
// and then, and the comparisons would then fail on rows that say nothing about the splitter. Move it
// together with the splitter, never alone.
inline constexpr unsigned int FOLLOWED_LIBCURL_MAJOR = 7;
inline constexpr unsigned int FOLLOWED_LIBCURL_MINOR = 88;

// Empty when both the headers this was built with and the library loaded are the release followed;
// otherwise one sentence naming the versions, for the failure that follows. The second form takes
// the two versions as LIBCURL_VERSION_NUM writes them.
std::string LibcurlVersionMismatch();
std::string LibcurlVersionMismatch(unsigned int nBuiltWith, unsigned int nLoaded);

// What the splitter is held to: CurlParseURL with the one deliberate difference, that a host which
// getaddrinfo reads as a numeric IPv4 address is written as its dotted quad. curl does that itself
// only for a host written without percent-encoding ("0x7f000003"), not for one that is a number once
// decoded ("127.0.0.0%783", "%31%32%37.1"), which the banish check would then see in a spelling other
// than the one the resolver reaches.
BOOL ReferenceParseURL(std::string_view strUrl, DWORD& dwServiceType, std::string& strServer, std::string& strObject,
                       unsigned short& nPort);

// One split's outcome, for comparing the two splitters: the parts count only when the address split.
struct UrlSplit
{
    BOOL bSplit = FALSE;
    DWORD dwService = 0;
    std::string strServer;
    unsigned short nPort = 0;
    std::string strObject;

    bool operator==(const UrlSplit& other) const
    {
        return bSplit == other.bSplit && (!bSplit || (dwService == other.dwService && strServer == other.strServer &&
                                                      nPort == other.nPort && strObject == other.strObject));
    }
};

// The splitter as the default mode calls it, the host given as its text: the contract the references
// carry out.
inline BOOL SplitAsDefaultMode(std::string_view strUrl, DWORD& dwServiceType, std::string& strServer,
                               std::string& strObject, unsigned short& nPort)
{
    CHostName server;
    const BOOL bSplit = AfxParseURL(strUrl, HostSyntax::DefaultModeUrl, dwServiceType, server, strObject, nPort);
    strServer = server.Text();
    return bSplit;
}

using UrlSplitFn = BOOL (*)(std::string_view, DWORD&, std::string&, std::string&, unsigned short&);

inline UrlSplit SplitUrlWith(UrlSplitFn pfnSplit, std::string_view strUrl)
{
    UrlSplit result;
    result.bSplit = pfnSplit(strUrl, result.dwService, result.strServer, result.strObject, result.nPort);
    return result;
}
