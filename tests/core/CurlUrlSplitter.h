#pragma once

#include <string>
#include <string_view>

#include "core/UrlSplitter.h"

// AfxParseURL's contract carried out by libcurl's URL API (the library the splitter's behaviour was
// first built on). Tests and the fuzzer hold the splitter to it byte for byte.
BOOL CurlParseURL(std::string_view strUrl, DWORD& dwServiceType, std::string& strServer, std::string& strObject,
                  unsigned short& nPort);
