// The compiled lists held to the reference matcher on EasyList, EasyPrivacy and URLhaus as Debian ships
// them, plus a hosts file made of URLhaus's hosts: a few thousand requests made from the lists' own
// patterns, hosts and pages and from ordinary pages, each given the same verdict, list and rule.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/core/ListRequests.h"
#include "tests/core/ReferenceListMatcher.h"

namespace {

constexpr const char* LIST_FILES[] = {"easylist.txt", "easyprivacy.txt", "urlhaus-filter-online.txt"};

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Describe(const ListVerdict& verdict)
{
    const char* pszKind = verdict.kind == VerdictKind::Allowed   ? "allowed"
                          : verdict.kind == VerdictKind::Blocked ? "blocked"
                                                                 : "excepted";
    return std::string(pszKind) + " " + std::string(verdict.listId) + " " + std::string(verdict.rule);
}

} // namespace

TEST(ListDifferentialTest, RealListsAgreeWithTheReference)
{
    std::vector<std::string> texts;
    for (const char* pszFile : LIST_FILES) {
        texts.push_back(ReadFile(std::string(FILTER_LISTS_DIR) + "/" + pszFile));
        if (texts.back().empty())
            GTEST_SKIP() << FILTER_LISTS_DIR << "/" << pszFile
                         << " is missing: scripts/deps.sh test downloads the package it comes from";
    }
    std::vector<NamedList> lists;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        lists.push_back({LIST_FILES[i], ParseList(texts[i])});
        EXPECT_EQ(lists.back().parsed.format, ListFormat::Adblock) << LIST_FILES[i];
        EXPECT_GT(lists.back().parsed.rules.size(), 3000u) << LIST_FILES[i];
        EXPECT_TRUE(lists.back().parsed.expiresSeconds) << LIST_FILES[i];
    }
    // URLhaus's bare hosts again as a hosts file, some in capitals: exact hosts beside the rules.
    std::string hostsText = "# made from URLhaus\n";
    for (const NetRule& rule : lists[2].parsed.rules) {
        if (rule.text.find_first_of("|$/^*") == std::string_view::npos)
            hostsText += (hostsText.size() % 3 ? "0.0.0.0 " : "::1 ") + std::string(rule.text) + "\n";
    }
    texts.push_back(hostsText);
    lists.push_back({"hosts", ParseList(texts.back())});
    ASSERT_EQ(lists.back().parsed.format, ListFormat::Hosts);
    ASSERT_GT(lists.back().parsed.hosts.size(), 1000u);

    const auto pFast = CFilterLists::Compile(lists);
    const CReferenceListMatcher reference(lists);
    const std::vector<GeneratedRequest> requests = MakeListRequests(lists, 3000, 20240601);

    std::size_t nCounts[3] = {};
    std::size_t nMismatches = 0;
    for (const GeneratedRequest& request : requests) {
        const ListVerdict fast = pFast->Match(request.View());
        const ListVerdict slow = reference.Match(request.View());
        ++nCounts[static_cast<int>(slow.kind)];
        if (Describe(fast) != Describe(slow) && ++nMismatches <= 20)
            ADD_FAILURE() << request.strUrl << " page=" << request.strPage << " site=" << static_cast<int>(request.site)
                          << " type=" << static_cast<int>(request.type) << "\n  fast: " << Describe(fast)
                          << "\n  reference: " << Describe(slow);
    }
    EXPECT_EQ(nMismatches, 0u);
    // The requests must reach every kind of verdict often, or the agreement says little.
    EXPECT_GT(nCounts[static_cast<int>(VerdictKind::Blocked)], requests.size() / 5);
    EXPECT_GT(nCounts[static_cast<int>(VerdictKind::Allowed)], requests.size() / 5);
    EXPECT_GT(nCounts[static_cast<int>(VerdictKind::Excepted)], 20u);
    std::printf("allowed %zu, blocked %zu, excepted %zu of %zu\n", nCounts[0], nCounts[1], nCounts[2], requests.size());
}
