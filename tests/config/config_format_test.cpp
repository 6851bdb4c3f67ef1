// The configuration layout in memory: exact bytes written, what every kind of short, odd or broken file
// reads as, failures of the stream on both sides, and the round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "config/ConfigFormat.h"

using namespace std::string_literals;

namespace {

// The 17 bytes every valid file starts with, LF included; the failing-stream test uses this size
// as the point where OpenFailed turns into ReadFailed.
const std::string HEADER = "Glimmerwhisk 1.0\n";

// Four bytes, lowest first. The cast to unsigned is defined modulo 2^32, so negative values get
// their two's-complement bytes: -5 becomes 0xFFFFFFFB, which is written as FB FF FF FF.
std::string Int32(std::int32_t nValue)
{
    const auto n = static_cast<std::uint32_t>(nValue);
    return {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF), static_cast<char>((n >> 16) & 0xFF),
            static_cast<char>((n >> 24) & 0xFF)};
}

// A failed WriteConfig is reported through EXPECT_TRUE, but the bytes are still returned, so the
// calling test goes on and its own checks show what went wrong.
std::string Written(const ConfigData& data)
{
    CMemoryOutput output;
    EXPECT_TRUE(WriteConfig(output, data));
    return output.m_strBytes;
}

// Hands the bytes out nChunk at a time, so that every byte can fall on a buffer refill.
class CChunkedInput : public CConfigInput
{
public:
    CChunkedInput(std::string strBytes, std::size_t nChunk) : m_strBytes(std::move(strBytes)), m_nChunk(nChunk) {}
    // Returns at most m_nChunk bytes per call and 0 once everything has been handed out. With a
    // chunk of size+1, one call delivers the whole rest.
    std::ptrdiff_t Read(char* pBuf, std::size_t nLen) override
    {
        const std::size_t nCopy = std::min({nLen, m_nChunk, m_strBytes.size() - m_nPos});
        m_strBytes.copy(pBuf, nCopy, m_nPos);
        m_nPos += nCopy;
        return static_cast<std::ptrdiff_t>(nCopy);
    }

private:
    std::string m_strBytes;
    std::size_t m_nChunk;
    std::size_t m_nPos = 0;
};

// Delivers nGood bytes, then fails every read.
class CFailingInput : public CConfigInput
{
public:
    // Whether the stream ends or fails depends on whether nGood covers the whole string.
    CFailingInput(std::string strBytes, std::size_t nGood) : m_strBytes(std::move(strBytes)), m_nGood(nGood) {}
    std::ptrdiff_t Read(char* pBuf, std::size_t nLen) override
    {
        // Once m_nPos reaches nGood, nCopy is 0. The read then fails with -1 if bytes remain, or
        // returns 0 (end) if nGood covered the whole string. For example, with 10 bytes and nGood
        // 4, reads give up to 4 bytes and then -1.
        const std::size_t nCopy = std::min(nLen, std::min(m_nGood, m_strBytes.size()) - m_nPos);
        if (nCopy == 0)
            return m_nPos < m_strBytes.size() ? -1 : 0;
        m_strBytes.copy(pBuf, nCopy, m_nPos);
        m_nPos += nCopy;
        return static_cast<std::ptrdiff_t>(nCopy);
    }

private:
    std::string m_strBytes;
    std::size_t m_nGood;
    std::size_t m_nPos = 0;
};

// Takes nCapacity bytes, then fails.
class CFailingOutput : public CConfigOutput
{
public:
    explicit CFailingOutput(std::size_t nCapacity) : m_nCapacity(nCapacity) {}
    bool Write(const char* pData, std::size_t nLen) override
    {
        // Keeps as much of the write as still fits and reports failure when any of it was cut.
        // m_strBytes therefore ends as exactly the first nCapacity bytes, provided the writer
        // writes in order and stops at the first failure.
        const std::size_t nTake = std::min(nLen, m_nCapacity - m_strBytes.size());
        m_strBytes.append(pData, nTake);
        return nTake == nLen;
    }
    // Public so that tests can compare what was taken against a prefix of the full output.
    std::string m_strBytes;

private:
    std::size_t m_nCapacity;
};

} // namespace

TEST(ConfigWriter, EmptySettingsAreTheHeaderAndTwelveZeroBytes)
{
    const std::string strBytes = Written(ConfigData{});
    // 17 header bytes plus three zero 32-bit values: the switch, the tag count and the host count.
    EXPECT_EQ(strBytes.size(), 29u);
    EXPECT_EQ(strBytes, HEADER + std::string(12, '\0'));
}

TEST(ConfigWriter, WorkedExampleIsFortyFiveBytes)
{
    // 17 header bytes + 4 (switch) + 4 (tag count) + 7 ("A HREF" and LF) + 4 (host count) + 9
    // ("adserver" and LF) = 45. The s suffix applies to the whole concatenated literal, so the
    // embedded zero bytes stay in the string.
    const std::string strBytes = Written({1, {"A HREF"}, {"adserver"}});
    EXPECT_EQ(strBytes, "Glimmerwhisk 1.0\n"
                        "\x01\0\0\0"
                        "\x01\0\0\0"
                        "A HREF\n"
                        "\x01\0\0\0"
                        "adserver\n"s);
    EXPECT_EQ(strBytes.size(), 45u);
}

TEST(ConfigWriter, EntriesGoOutInListOrderAndUnchanged)
{
    // The writer does not sort: the order is the dialog's, which keeps its lists sorted.
    const std::string strBytes = Written({0, {"b", "A", "a"}, {"x y\tz", ""}});
    // Entries are written byte for byte, blanks and tabs included; an empty entry becomes a lone
    // LF.
    EXPECT_EQ(strBytes, HEADER + Int32(0) + Int32(3) + "b\nA\na\n" + Int32(2) + "x y\tz\n\n");
}

TEST(ConfigWriter, FailingOutputStopsAtEveryByte)
{
    // Long enough that the 512-byte buffer is flushed several times.
    const ConfigData data{1, {std::string(700, 'T'), "IMG SRC"}, {std::string(400, 'h'), "ads"}};
    const std::string strFull = Written(data);
    // Every capacity short of the full size must make WriteConfig fail, and what was taken must be
    // a prefix of the full output. The exact size, checked after the loop, is the boundary where
    // the last write just fits and must succeed.
    for (std::size_t nCapacity = 0; nCapacity < strFull.size(); ++nCapacity) {
        CFailingOutput output(nCapacity);
        EXPECT_FALSE(WriteConfig(output, data)) << "capacity " << nCapacity;
        EXPECT_EQ(output.m_strBytes, strFull.substr(0, nCapacity));
    }
    CFailingOutput exact(strFull.size());
    EXPECT_TRUE(WriteConfig(exact, data));
    EXPECT_EQ(exact.m_strBytes, strFull);
}

struct ReadCase
{
    const char* pszName;
    std::string strBytes;
    ConfigReadStatus status;
    // Empty when the file ended before the switch's four bytes were complete.
    std::optional<std::int32_t> nTextOnly;
    ConfigEntries lstTags;
    ConfigEntries lstHosts;
};

TEST(ConfigReader, Cases)
{
    const std::string strLong(300, 'Q');
    const std::string strZeroCounts = HEADER + Int32(0) + Int32(0) + Int32(0);
    // Together these cases fix the reading rules. The header must match exactly; it may end in CR
    // LF or lack its LF. A file cut short is still Ok and keeps what was read. A negative count
    // reads nothing. A count larger than the entries present stops at the end of the file. A CR is
    // stripped only right before an LF or as the last byte. NUL and 8-bit bytes stay in entries.
    const ReadCase cases[] = {
        {"worked example", Written({1, {"A HREF"}, {"adserver"}}), ConfigReadStatus::Ok, 1, {"A HREF"}, {"adserver"}},
        {"empty settings", strZeroCounts, ConfigReadStatus::Ok, 0, {}, {}},
        {"empty file", "", ConfigReadStatus::BadHeader, {}, {}, {}},
        {"header in other case",
         "GLIMMERWHISK 1.0\n" + Int32(1) + Int32(0) + Int32(0),
         ConfigReadStatus::BadHeader,
         {},
         {},
         {}},
        {"header with trailing blank",
         "Glimmerwhisk 1.0 \n" + Int32(1) + Int32(0) + Int32(0),
         ConfigReadStatus::BadHeader,
         {},
         {},
         {}},
        {"other version",
         "Glimmerwhisk 1.1\n" + Int32(0) + Int32(0) + Int32(0),
         ConfigReadStatus::BadHeader,
         {},
         {},
         {}},
        {"ordinary text", "IMG SRC\nadserver\n", ConfigReadStatus::BadHeader, {}, {}, {}},
        {"header without line feed", "Glimmerwhisk 1.0", ConfigReadStatus::Ok, {}, {}, {}},
        {"header ending in CR LF",
         "Glimmerwhisk 1.0\r\n" + Int32(1) + Int32(1) + "IMG\n" + Int32(0),
         ConfigReadStatus::Ok,
         1,
         {"IMG"},
         {}},
        {"entries ending in CR LF",
         HEADER + Int32(0) + Int32(2) + "A HREF\r\nB\r\n" + Int32(1) + "ads\r\n",
         ConfigReadStatus::Ok,
         0,
         {"A HREF", "B"},
         {"ads"}},
        {"header only", HEADER, ConfigReadStatus::Ok, {}, {}, {}},
        {"switch cut short", HEADER + "\x01\0"s, ConfigReadStatus::Ok, {}, {}, {}},
        {"no tag count", HEADER + Int32(1), ConfigReadStatus::Ok, 1, {}, {}},
        {"switch value 2 kept as read", HEADER + Int32(2) + Int32(0) + Int32(0), ConfigReadStatus::Ok, 2, {}, {}},
        {"rule of 300 bytes",
         HEADER + Int32(0) + Int32(1) + strLong + "\n" + Int32(0),
         ConfigReadStatus::Ok,
         0,
         {strLong},
         {}},
        {"file order kept, duplicates kept",
         HEADER + Int32(0) + Int32(3) + "c\na\nc\n" + Int32(0),
         ConfigReadStatus::Ok,
         0,
         {"c", "a", "c"},
         {}},
        {"tag count 0: host count follows at once",
         HEADER + Int32(0) + Int32(0) + Int32(1) + "ads\n",
         ConfigReadStatus::Ok,
         0,
         {},
         {"ads"}},
        {"negative tag count reads nothing",
         HEADER + Int32(0) + Int32(-5) + Int32(1) + "ads\n",
         ConfigReadStatus::Ok,
         0,
         {},
         {"ads"}},
        {"negative host count reads nothing",
         HEADER + Int32(0) + Int32(0) + Int32(INT32_MIN) + "ads\n",
         ConfigReadStatus::Ok,
         0,
         {},
         {}},
        {"cut after the rules", HEADER + Int32(1) + Int32(2) + "A\nB\n", ConfigReadStatus::Ok, 1, {"A", "B"}, {}},
        {"cut inside the host count",
         HEADER + Int32(1) + Int32(1) + "A\n" + "\x01\0"s,
         ConfigReadStatus::Ok,
         1,
         {"A"},
         {}},
        {"cut inside a rule", HEADER + Int32(0) + Int32(3) + "A\nB", ConfigReadStatus::Ok, 0, {"A", "B"}, {}},
        {"last host without line feed",
         HEADER + Int32(0) + Int32(0) + Int32(2) + "ads\ntracker",
         ConfigReadStatus::Ok,
         0,
         {},
         {"ads", "tracker"}},
        {"two billion announced, two present",
         HEADER + Int32(0) + Int32(2000000000) + "A\nB\n",
         ConfigReadStatus::Ok,
         0,
         {"A", "B"},
         {}},
        {"empty line is an empty entry",
         HEADER + Int32(0) + Int32(0) + Int32(2) + "\nads\n",
         ConfigReadStatus::Ok,
         0,
         {},
         {"", "ads"}},
        {"bytes after the last host ignored",
         HEADER + Int32(0) + Int32(1) + "A\n" + Int32(1) + "h\njunk\n\x01",
         ConfigReadStatus::Ok,
         0,
         {"A"},
         {"h"}},
        {"lone CR is part of the entry",
         HEADER + Int32(0) + Int32(1) + "a\rb\n" + Int32(0),
         ConfigReadStatus::Ok,
         0,
         {"a\rb"},
         {}},
        {"CR before CR LF", HEADER + Int32(0) + Int32(1) + "a\r\r\n" + Int32(0), ConfigReadStatus::Ok, 0, {"a\r"}, {}},
        {"CR as the last byte ends the line",
         HEADER + Int32(0) + Int32(0) + Int32(1) + "ads\r",
         ConfigReadStatus::Ok,
         0,
         {},
         {"ads"}},
        {"NUL inside an entry kept",
         HEADER + Int32(0) + Int32(1) + "a\0b\n"s + Int32(0),
         ConfigReadStatus::Ok,
         0,
         {"a\0b"s},
         {}},
        {"8-bit bytes kept",
         HEADER + Int32(0) + Int32(1) + "caf\xE9\n" + Int32(0),
         ConfigReadStatus::Ok,
         0,
         {"caf\xE9"},
         {}},
    };
    for (const ReadCase& row : cases) {
        SCOPED_TRACE(row.pszName);
        // Whole, and one byte per read so that every line end and integer straddles a refill.
        for (std::size_t nChunk : {row.strBytes.size() + 1, std::size_t{1}}) {
            // Each row is read twice with the same expectations, so the result must not depend on
            // where the reads split the bytes.
            CChunkedInput input(row.strBytes, nChunk);
            const ConfigReadResult result = ReadConfig(input);
            EXPECT_EQ(result.m_status, row.status);
            EXPECT_EQ(result.m_nTextOnly, row.nTextOnly);
            EXPECT_EQ(result.m_lstTags, row.lstTags);
            EXPECT_EQ(result.m_lstHosts, row.lstHosts);
        }
    }
}

TEST(ConfigReader, FailingStreamKeepsWhatWasReadBefore)
{
    const ConfigData data{1, {"A HREF", std::string(600, 'r'), "IMG SRC"}, {"ads", "tracker"}};
    const std::string strFull = Written(data);
    for (std::size_t nGood = 0; nGood < strFull.size(); ++nGood) {
        SCOPED_TRACE("fails after " + std::to_string(nGood) + " bytes");
        CFailingInput input(strFull, nGood);
        const ConfigReadResult result = ReadConfig(input);
        // A failure inside the 17 header bytes counts as OpenFailed; any later failure counts as
        // ReadFailed.
        if (nGood < HEADER.size()) {
            EXPECT_EQ(result.m_status, ConfigReadStatus::OpenFailed);
        } else {
            EXPECT_EQ(result.m_status, ConfigReadStatus::ReadFailed);
        }
        // Only whole entries, always a prefix of what was written.
        ASSERT_LE(result.m_lstTags.size(), data.m_lstTags.size());
        EXPECT_TRUE(std::equal(result.m_lstTags.begin(), result.m_lstTags.end(), data.m_lstTags.begin()));
        ASSERT_LE(result.m_lstHosts.size(), data.m_lstHosts.size());
        EXPECT_TRUE(std::equal(result.m_lstHosts.begin(), result.m_lstHosts.end(), data.m_lstHosts.begin()));
        // The last byte of strFull is the LF after "tracker", and every nGood here stops before
        // it. An entry cut off by a failed read, unlike one cut off by the end of the file, is not
        // kept, so the host list is always short.
        EXPECT_LT(result.m_lstHosts.size(), data.m_lstHosts.size());
    }
}

TEST(ConfigRoundTrip, AnyListsLoadBackTheSame)
{
    std::mt19937 rng(20240611);
    // Holds no LF or CR, which would split an entry or be stripped from it. Tab, 0x7F and high
    // bytes are included so that they pass through unchanged.
    const std::string strAlphabet = "abcXYZ019 ./:-_\t\x7F\xA0\xFF";
    auto makeList = [&](std::size_t nMax) {
        // Between 0 and nMax entries.
        ConfigEntries lst(rng() % (nMax + 1));
        for (std::string& str : lst) {
            // Mostly short, sometimes longer than the stream buffer.
            const std::size_t nLen = rng() % 8 == 0 ? 300 + rng() % 900 : rng() % 20;
            for (std::size_t i = 0; i < nLen; ++i)
                str.push_back(strAlphabet[rng() % strAlphabet.size()]);
        }
        return lst;
    };
    for (int nRound = 0; nRound < 200; ++nRound) {
        // The switch is 0 or 1, and each list holds up to 30 entries.
        const ConfigData data{static_cast<std::int32_t>(rng() % 2), makeList(30), makeList(30)};
        const std::string strBytes = Written(data);
        CMemoryInput again(strBytes);
        const ConfigReadResult result = ReadConfig(again);
        ASSERT_EQ(result.m_status, ConfigReadStatus::Ok);
        EXPECT_EQ(result.m_nTextOnly, data.m_nTextOnly);
        EXPECT_EQ(result.m_lstTags, data.m_lstTags);
        EXPECT_EQ(result.m_lstHosts, data.m_lstHosts);
    }
}
