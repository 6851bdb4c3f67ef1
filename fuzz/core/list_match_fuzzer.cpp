// Arbitrary rules and URLs: the list parser and the compiled lists must not read past anything (ASan)
// nor overflow (UBSan), and every verdict must be the reference matcher's (tests/core/ReferenceListMatcher).
// The input is lines: "H host" and "P path" make the URL (the host kept to letters, digits, dots and
// dashes: the authority's own parsing is the URL splitter's fuzzer's), "R host" the Referer's host, and
// every other line is a rule of an Adblock list.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/lists/FilterLists.h"
#include "tests/core/ReferenceListMatcher.h"

namespace {

constexpr std::size_t MAX_INPUT_BYTES = 4 * 1024;

std::string Describe(const ListVerdict& verdict)
{
    return std::to_string(static_cast<int>(verdict.kind)) + " " + std::string(verdict.listId) + " " +
           std::string(verdict.rule);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    if (nSize > MAX_INPUT_BYTES)
        return 0;
    std::string_view input(reinterpret_cast<const char*>(pData), nSize);
    std::string rules = "[Adblock Plus 2.0]\n";
    std::string host = "a.example";
    std::string path;
    std::string page;
    while (!input.empty()) {
        const std::size_t nEnd = input.find('\n');
        const std::string_view line = input.substr(0, nEnd);
        if (line.starts_with("H ")) {
            host.clear();
            for (const char c : line.substr(2)) {
                if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-')
                    host += c;
            }
        } else if (line.starts_with("P ")) {
            for (const char c : line.substr(2)) {
                if (static_cast<unsigned char>(c) >= 0x20 && c != '#')
                    path += c;
            }
        } else if (line.starts_with("R ")) {
            page = std::string(line.substr(2));
        } else {
            rules += std::string(line) + "\n";
        }
        if (nEnd == std::string_view::npos)
            break;
        input.remove_prefix(nEnd + 1);
    }
    const std::string url = "https://" + host + "/" + path;
    std::vector<NamedList> lists;
    lists.push_back({"fuzz", ParseList(rules, ListFormat::Adblock)});
    lists.push_back({"hosts", ParseList(rules, ListFormat::Hosts)});
    const auto pFast = CFilterLists::Compile(lists);
    const CReferenceListMatcher reference(lists);
    for (const RequestType type : {RequestType::Script, RequestType::Document, RequestType::Other}) {
        for (const FetchSite site : {FetchSite::Absent, FetchSite::CrossSite}) {
            const ListRequest request{url, page, site, type};
            const std::string fast = Describe(pFast->Match(request));
            const std::string slow = Describe(reference.Match(request));
            if (fast != slow) {
                std::fprintf(stderr, "%s\n  fast: %s\n  reference: %s\n", url.c_str(), fast.c_str(), slow.c_str());
                std::abort();
            }
        }
    }
    return 0;
}
