// Client threads read the filter rules once per chunk while the settings dialog applies new ones. Run
// under ThreadSanitizer this shows that readers never see a list being rebuilt or freed, and that the
// switch and the tags they get always come from the same Apply.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/settings/ProxySettings.h"

namespace {

constexpr int APPLY_ROUNDS = 2000;        // at least this many Applies
constexpr int MAX_APPLY_ROUNDS = 2000000; // at most this many, waiting for the readers to get going
constexpr long MIN_READS = 1000;          // reads that must overlap the Applies
constexpr int READER_THREADS = 4;

// Apply number n writes n tags, each naming n, and the switch n % 2, so a reader can tell a mixed
// snapshot from a whole one.
void ApplyRound(ProxySettings& settings, int n)
{
    CStringList lstTags(static_cast<size_t>(n % 17), "TAG" + std::to_string(n));
    CStringList lstHosts(static_cast<size_t>(n % 5), "host" + std::to_string(n));
    settings.Apply(n % 2, std::move(lstTags), std::move(lstHosts));
}

TEST(SettingsSnapshotTest, ReadersSeeWholeAppliesWhileTheyAreReplaced)
{
    ProxySettings settings;
    std::atomic<bool> bDone{false};
    std::atomic<int> nBadReads{0};
    std::atomic<long> nReads{0};

    std::vector<std::thread> readers;
    for (int i = 0; i < READER_THREADS; ++i) {
        readers.emplace_back([&] {
            while (!bDone.load()) {
                auto spFilter = settings.Filter();
                auto spHosts = settings.Hosts();
                const CStringList& tags = spFilter->m_lstTags;
                for (const std::string& strTag : tags) {
                    if (strTag != tags.front())
                        ++nBadReads;
                }
                if (!tags.empty()) {
                    int n = std::stoi(tags.front().substr(3));
                    if (static_cast<int>(tags.size()) != n % 17 || spFilter->m_bTextOnly != n % 2)
                        ++nBadReads;
                }
                for (const std::string& strHost : *spHosts) {
                    if (strHost != spHosts->front())
                        ++nBadReads;
                }
                ++nReads;
            }
        });
    }
    int nLast = 0;
    for (int n = 1; n <= MAX_APPLY_ROUNDS && (n <= APPLY_ROUNDS || nReads.load() < MIN_READS); ++n) {
        ApplyRound(settings, n);
        nLast = n;
    }
    bDone = true;
    for (std::thread& t : readers)
        t.join();

    EXPECT_EQ(nBadReads.load(), 0);
    EXPECT_GE(nReads.load(), MIN_READS);
    auto spFilter = settings.Filter();
    EXPECT_EQ(spFilter->m_lstTags.size(), static_cast<size_t>(nLast % 17));
}

TEST(SettingsSnapshotTest, HeldSnapshotOutlivesLaterApplies)
{
    ProxySettings settings;
    settings.Apply(TRUE, {"IMG SRC"}, {"ads."});
    auto spFilter = settings.Filter();
    auto spHosts = settings.Hosts();
    settings.Apply(FALSE, {}, {});
    settings.Reset();
    EXPECT_EQ(spFilter->m_bTextOnly, TRUE);
    ASSERT_EQ(spFilter->m_lstTags.size(), 1u);
    EXPECT_EQ(spFilter->m_lstTags[0], "IMG SRC");
    ASSERT_EQ(spHosts->size(), 1u);
    EXPECT_EQ((*spHosts)[0], "ads.");
    EXPECT_TRUE(settings.Filter()->m_lstTags.empty());
    EXPECT_EQ(settings.Filter()->m_bTextOnly, FALSE);
}

// A replaced value lives exactly as long as its holders: a reader's copy keeps it, and the snapshot
// keeps no copy of its own once it is replaced, so a cleared rule set does not stay in memory.
TEST(SettingsSnapshotTest, ReplacedValueGoesWithItsLastHolder)
{
    CSnapshot<CStringList> snapshot;
    snapshot.Replace(std::make_shared<const CStringList>(CStringList{"first"}));
    std::shared_ptr<const CStringList> spHeld = snapshot.Get();
    const std::weak_ptr<const CStringList> first = spHeld;
    for (const char* pszNext : {"second", "third"}) {
        snapshot.Replace(std::make_shared<const CStringList>(CStringList{pszNext}));
        EXPECT_EQ(snapshot.Get()->front(), pszNext);
    }
    EXPECT_EQ(spHeld->front(), "first");
    spHeld.reset();
    EXPECT_TRUE(first.expired());
    const std::weak_ptr<const CStringList> third = snapshot.Get();
    snapshot.Replace(std::make_shared<const CStringList>());
    EXPECT_TRUE(third.expired());
}

} // namespace
