#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/lists/FilterLists.h"

// Realistic requests for the filter lists' differential test and benchmark, made from the lists
// themselves (their patterns written out as URLs, their hosts, their domain= pages) and from ordinary
// page URLs, with Referers, Sec-Fetch-Site values and types mixed in; the same for one seed.
struct GeneratedRequest
{
    std::string strUrl;
    std::string strPage; // the Referer's host, or empty
    FetchSite site = FetchSite::Absent;
    RequestType type = RequestType::Other;

    ListRequest View() const { return {strUrl, strPage, site, type}; }
};

std::vector<GeneratedRequest> MakeListRequests(const std::vector<NamedList>& lists, std::size_t nCount,
                                               unsigned int nSeed);
