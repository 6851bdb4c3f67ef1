// The record of the file to load at every start: it round-trips, is forgotten, is written whole or not at
// all, and a record that is not exactly one absolute path, or is a symbolic link, is not acted on.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "config/StartFile.h"

namespace fs = std::filesystem;

namespace {

class StartFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string strTemplate = (fs::temp_directory_path() / "gwk-start-XXXXXX").string();
        ASSERT_NE(::mkdtemp(strTemplate.data()), nullptr);
        m_dir = strTemplate;
        m_strFolder = (m_dir / "config" / "glimmerwhisk").string();
    }
    void TearDown() override { fs::remove_all(m_dir); }

    void WriteRecord(const std::string& strBytes)
    {
        fs::create_directories(m_strFolder);
        std::ofstream(m_strFolder + "/load-at-start", std::ios::binary) << strBytes;
    }

    fs::path m_dir;
    std::string m_strFolder;
};

TEST_F(StartFileTest, RemembersAndForgets)
{
    EXPECT_EQ(ReadStartFile(m_strFolder), std::nullopt);
    ASSERT_TRUE(WriteStartFile(m_strFolder, "/home/ann/rules b.gwk"));
    EXPECT_EQ(ReadStartFile(m_strFolder), "/home/ann/rules b.gwk");
    // Made for the person alone, with nothing left beside it.
    struct stat st
    {};
    ASSERT_EQ(::stat(m_strFolder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((m_strFolder + "/load-at-start").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_strFolder), fs::directory_iterator()), 1);

    ASSERT_TRUE(WriteStartFile(m_strFolder, "/other.gwk"));
    EXPECT_EQ(ReadStartFile(m_strFolder), "/other.gwk");
    ASSERT_TRUE(WriteStartFile(m_strFolder, ""));
    EXPECT_EQ(ReadStartFile(m_strFolder), std::nullopt);
    EXPECT_TRUE(WriteStartFile(m_strFolder, "")); // forgetting twice is no failure
}

TEST_F(StartFileTest, RefusesWhatIsNotOneAbsolutePath)
{
    for (const char* pszPath : {"rules.gwk", "/a\nb.gwk"}) {
        SCOPED_TRACE(pszPath);
        EXPECT_FALSE(WriteStartFile(m_strFolder, pszPath));
        EXPECT_EQ(ReadStartFile(m_strFolder), std::nullopt);
    }
    const std::string RECORDS[] = {"/cut-short.gwk",
                                   "relative.gwk\n",
                                   "/two\n/lines\n",
                                   std::string("/nul\0.gwk\n", 10),
                                   "\n",
                                   "/" + std::string(5000, 'a') + "\n"};
    for (const std::string& strRecord : RECORDS) {
        SCOPED_TRACE(strRecord.substr(0, 40));
        WriteRecord(strRecord);
        EXPECT_EQ(ReadStartFile(m_strFolder), std::nullopt);
    }
    // A link in the person's folder could have been put there to steer the start to another file.
    WriteRecord("");
    fs::remove(m_strFolder + "/load-at-start");
    std::ofstream(m_dir / "elsewhere") << "/etc/elsewhere.gwk\n";
    fs::create_symlink(m_dir / "elsewhere", m_strFolder + "/load-at-start");
    EXPECT_EQ(ReadStartFile(m_strFolder), std::nullopt);
}

TEST_F(StartFileTest, AFolderThatCannotBeMadeChangesNothing)
{
    std::ofstream(m_dir / "config") << "a file where the folder should be";
    EXPECT_FALSE(WriteStartFile(m_strFolder, "/rules.gwk"));
    EXPECT_EQ(ReadStartFile(m_strFolder), std::nullopt);
}

} // namespace
