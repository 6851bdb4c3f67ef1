// Figures for the filter lists, printed, never a gate: per-request match time (median and 99th
// percentile) over generated requests with EasyList, EasyPrivacy and URLhaus loaded, their compile time,
// the private memory (Private_Dirty) the compiled lists hold; then hosts files of 1,000 and 1,000,000
// entries, and 1,000 and 100,000 banished prefixes against the walk over every entry.
//
//   lists_bench [--short]     (any other argument, such as scripts/bench.sh's, is ignored)
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "core/base/AsciiText.h"
#include "core/lists/FilterLists.h"
#include "core/lists/HostPrefixSet.h"
#include "tests/core/ListRequests.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns the process's Private_Dirty in KiB from /proc/self/smaps_rollup, after malloc_trim hands
// freed heap back so that it is not counted. The 14 skips the "Private_Dirty:" label, and strtol
// skips the spaces after it. Returns -1 when the file or the line is absent.
long PrivateDirtyKib()
{
    malloc_trim(0);
    std::ifstream in("/proc/self/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("Private_Dirty:"))
            return std::strtol(line.c_str() + 14, nullptr, 10);
    }
    return -1;
}

// A missing or unreadable file yields an empty string, which main takes to mean the list is
// absent.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Percentiles
{
    double fMedianUs;
    double f99Us;
};

// Each request's own time, over several rounds after one to warm the caches.
Percentiles TimeMatches(const CFilterLists& lists, const std::vector<GeneratedRequest>& requests, int nRounds)
{
    std::vector<double> times;
    times.reserve(requests.size() * static_cast<std::size_t>(nRounds));
    std::size_t nBlocked = 0;
    // Round -1 warms the caches and is not recorded, though its verdicts still count toward
    // nBlocked.
    for (int nRound = -1; nRound < nRounds; ++nRound) {
        for (const GeneratedRequest& request : requests) {
            const auto t0 = Clock::now();
            const ListVerdict verdict = lists.Match(request.View());
            const auto t1 = Clock::now();
            nBlocked += verdict.kind == VerdictKind::Blocked;
            if (nRound >= 0)
                times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
    }
    std::sort(times.begin(), times.end());
    if (nBlocked == 0)
        std::printf("  (nothing blocked)\n");
    // requests must be non-empty and nRounds at least 1. For example, 3000 requests over 10 rounds
    // give 30,000 times, with the median at index 15,000 and the 99th percentile at index 29,700.
    return {times[times.size() / 2], times[times.size() * 99 / 100]};
}

std::string HostsFile(std::size_t nEntries, std::vector<std::string>& someHosts)
{
    // The fixed seed of 11 gives the same file every run, and the index in each name keeps the
    // hosts distinct.
    std::mt19937 random(11);
    std::string text;
    text.reserve(nEntries * 32);
    for (std::size_t i = 0; i < nEntries; ++i) {
        std::string host = "h" + std::to_string(random()) + "-" + std::to_string(i) + ".tracker" +
                           std::to_string(i % 97) + (i % 3 ? ".com" : ".net");
        text += "0.0.0.0 " + host + "\n";
        // Keeps about 1000 sample hosts: 1000 entries step by 2 and keep 500, while 1,000,000
        // entries step by 1001 and keep 1000.
        if (i % (nEntries / 1000 + 1) == 0)
            someHosts.push_back(host);
    }
    return text;
}

void HostsFigures(std::size_t nEntries, int nRounds)
{
    std::vector<std::string> hosts;
    const std::string text = HostsFile(nEntries, hosts);
    // Memory is read just around the compile, after the text is built, so the figure is what the
    // compiled lists add.
    const long nBefore = PrivateDirtyKib();
    const auto t0 = Clock::now();
    const auto pLists = CompileFilterLists({{"hosts", text}});
    const auto t1 = Clock::now();
    const long nAfter = PrivateDirtyKib();
    std::vector<GeneratedRequest> requests;
    std::mt19937 random(5);
    for (int i = 0; i < 3000; ++i) {
        GeneratedRequest request;
        // Odd requests hit a listed host and even ones a host absent from the file, 1500 of each.
        request.strUrl = "https://" +
                         (i % 2 ? hosts[random() % hosts.size()] : "miss" + std::to_string(i) + ".example.com") +
                         "/path/" + std::to_string(i) + ".js";
        request.type = RequestType::Script;
        requests.push_back(std::move(request));
    }
    const Percentiles times = TimeMatches(*pLists, requests, nRounds);
    std::printf("hosts %8zu entries: compile %7.1f ms, private memory %7.1f MiB, match median %.2f us, p99 %.2f us\n",
                nEntries, Ms(t1 - t0), static_cast<double>(nAfter - nBefore) / 1024, times.fMedianUs, times.f99Us);
}

void PrefixFigures(std::size_t nEntries)
{
    std::mt19937 random(3);
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < nEntries; ++i)
        entries.push_back("Host" + std::to_string(random() % 100000000) + (i % 2 ? ".Example." : "."));
    std::vector<std::string> servers;
    for (int i = 0; i < 4000; ++i)
        servers.push_back(i % 4 == 0 ? entries[random() % entries.size()] + "com"
                                     : "www.site" + std::to_string(i) + ".org");
    const auto t0 = Clock::now();
    const CHostPrefixSet set(entries);
    const auto t1 = Clock::now();
    std::size_t nRefused = 0;
    constexpr int ROUNDS = 50;
    for (int r = 0; r < ROUNDS; ++r) {
        for (const std::string& server : servers)
            nRefused += set.AnyPrefixOf(server);
    }
    const auto t2 = Clock::now();
    // The walk it replaces, over fewer servers: it costs entries x servers.
    std::size_t nWalked = 0;
    std::size_t nWalkRefused = 0;
    const auto t3 = Clock::now();
    // Stops after about 2 seconds; nWalked counts the servers finished, and the walk's per-server
    // time divides by it.
    for (std::size_t k = 0; k < servers.size() && Ms(Clock::now() - t3) < 2000; ++k, ++nWalked) {
        for (const std::string& entry : entries) {
            if (StartsWithNoCase(servers[k], entry)) {
                ++nWalkRefused;
                break;
            }
        }
    }
    const auto t4 = Clock::now();
    std::printf("banished %6zu prefixes: build %6.1f ms, check %.3f us (the walk over every entry: %.3f us), "
                "%zu refused of %zu (the walk: %zu of the first %zu)\n",
                nEntries, Ms(t1 - t0), Ms(t2 - t1) * 1000 / (ROUNDS * servers.size()),
                Ms(t4 - t3) * 1000 / static_cast<double>(nWalked), nRefused / ROUNDS, servers.size(), nWalkRefused,
                nWalked);
}

} // namespace

int main(int argc, char** argv)
{
    bool bShort = false;
    // --short may appear anywhere among the arguments, and it only cuts the timed rounds from 10
    // to 2.
    for (int i = 1; i < argc; ++i)
        bShort = bShort || std::strcmp(argv[i], "--short") == 0;
    const int nRounds = bShort ? 2 : 10;

    static constexpr const char* FILES[] = {"easylist.txt", "easyprivacy.txt", "urlhaus-filter-online.txt"};
    std::vector<std::string> texts;
    for (const char* pszFile : FILES)
        texts.push_back(ReadFile(std::string(FILTER_LISTS_DIR) + "/" + pszFile));
    // If any of the three lists is empty, all the real-list figures are skipped; the hosts and
    // prefix figures below still run.
    if (std::any_of(texts.begin(), texts.end(), [](const std::string& text) { return text.empty(); })) {
        std::printf("lists_bench: the lists are missing from %s (scripts/deps.sh test); skipped the real lists\n",
                    FILTER_LISTS_DIR);
    } else {
        std::vector<ListSource> sources;
        for (std::size_t i = 0; i < texts.size(); ++i)
            sources.push_back({FILES[i], texts[i]});
        std::vector<double> compileMs;
        std::shared_ptr<const CFilterLists> pLists;
        long nMemoryKib = 0;
        for (int i = 0; i < 3; ++i) {
            // Releasing the previous compile before the first reading keeps its memory out of this
            // compile's difference; the last round's difference is the one kept.
            pLists.reset();
            const long nBefore = PrivateDirtyKib();
            const auto t0 = Clock::now();
            pLists = CompileFilterLists(sources);
            compileMs.push_back(Ms(Clock::now() - t0));
            nMemoryKib = PrivateDirtyKib() - nBefore;
        }
        // There are three compile times, so after sorting compileMs[1] is the median.
        std::sort(compileMs.begin(), compileMs.end());
        std::vector<NamedList> parsed;
        for (std::size_t i = 0; i < texts.size(); ++i)
            parsed.push_back({FILES[i], ParseList(texts[i])});
        // 3000 requests are generated from the parsed rules with a fixed seed.
        const std::vector<GeneratedRequest> requests = MakeListRequests(parsed, 3000, 20240601);
        const Percentiles times = TimeMatches(*pLists, requests, nRounds);
        std::size_t nRules = pLists->RuleCount();
        std::printf("EasyList+EasyPrivacy+URLhaus: %zu rules, compile %.1f ms (median of 3), private memory %.1f MiB\n",
                    nRules, compileMs[1], static_cast<double>(nMemoryKib) / 1024);
        std::printf("  match over %zu requests: median %.2f us, p99 %.2f us\n", requests.size(), times.fMedianUs,
                    times.f99Us);
    }
    HostsFigures(1000, nRounds);
    HostsFigures(1000000, nRounds);
    PrefixFigures(1000);
    PrefixFigures(100000);
    return 0;
}
