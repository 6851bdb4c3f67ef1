// Configuration files on disk: loading, and a save that never destroys the file it replaces. Every test
// works in its own temporary folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "config/ConfigFile.h"

namespace fs = std::filesystem;

namespace {

class ConfigFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string strTemplate = (fs::temp_directory_path() / "gwk-config-XXXXXX").string();
        ASSERT_NE(::mkdtemp(strTemplate.data()), nullptr);
        m_dir = strTemplate;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string PathOf(const char* pszName) const { return (m_dir / pszName).string(); }

    static std::string Contents(const std::string& strPath)
    {
        std::ifstream file(strPath, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    static void Put(const std::string& strPath, const std::string& strBytes)
    {
        std::ofstream(strPath, std::ios::binary) << strBytes;
    }

    std::size_t FilesInFolder() const
    {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()));
    }

    static bool Save(const std::string& strPath, const ConfigData& data, FileWriteFn fnWrite = {})
    {
        CConfigFileWriter writer(strPath, std::move(fnWrite));
        return writer.Create() && writer.Commit(data);
    }

    // Runs fnCheck in a child process for which m_dir refuses new files while files in it that everyone
    // may write stay writable. Permission bits alone do not stop root, so a root test run drops the child
    // to the unprivileged user "nobody" (and leaves the folder root's, mode 0755); any other user gets a
    // folder of mode 0555. True when fnCheck returned true.
    bool InFolderRefusingNewFiles(const std::function<bool()>& fnCheck) const
    {
        const bool bRoot = ::geteuid() == 0;
        if (::chmod(m_dir.c_str(), bRoot ? 0755 : 0555) != 0)
            return false;
        const pid_t nChild = ::fork();
        if (nChild == 0) {
            constexpr uid_t NOBODY = 65534;
            if (bRoot && (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0))
                ::_exit(2);
            ::_exit(fnCheck() ? 0 : 1);
        }
        int nStatus = 0;
        const bool bWaited = nChild > 0 && ::waitpid(nChild, &nStatus, 0) == nChild;
        (void)::chmod(m_dir.c_str(), 0700);
        return bWaited && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    }

    fs::path m_dir;
};

const ConfigData SAVED{1, {"A HREF", "IMG SRC http://"}, {"adserver", "tracker.example"}};

} // namespace

TEST_F(ConfigFileTest, SaveThenLoad)
{
    const std::string strPath = PathOf("settings.gwk");
    ASSERT_TRUE(Save(strPath, SAVED));
    EXPECT_EQ(Contents(strPath).size(), 17u + 4 + 4 + 7 + 16 + 4 + 9 + 16);
    EXPECT_EQ(FilesInFolder(), 1u); // nothing left beside it

    const ConfigReadResult result = ReadConfigFile(strPath);
    EXPECT_EQ(result.m_status, ConfigReadStatus::Ok);
    EXPECT_EQ(result.m_nTextOnly, 1);
    EXPECT_EQ(result.m_lstTags, SAVED.m_lstTags);
    EXPECT_EQ(result.m_lstHosts, SAVED.m_lstHosts);
}

TEST_F(ConfigFileTest, LoadOfMissingFileOrFolderCannotOpen)
{
    EXPECT_EQ(ReadConfigFile(PathOf("absent.gwk")).m_status, ConfigReadStatus::OpenFailed);
    EXPECT_EQ(ReadConfigFile(m_dir.string()).m_status, ConfigReadStatus::OpenFailed);
}

TEST_F(ConfigFileTest, CreateFailsWhereNoFileCanBeMade)
{
    CConfigFileWriter inMissingFolder(PathOf("no-such-folder/config.gwk"));
    EXPECT_FALSE(inMissingFolder.Create());
    CConfigFileWriter onFolder(m_dir.string());
    EXPECT_FALSE(onFolder.Create());
    EXPECT_EQ(FilesInFolder(), 0u);
}

TEST_F(ConfigFileTest, FailedWriteAtAnyByteLeavesTheOldFileAsItWas)
{
    const std::string strPath = PathOf("config.gwk");
    const std::string strOld = "Glimmerwhisk 1.0\n" + std::string(12, '\0');
    Put(strPath, strOld);
    ConfigData bigger = SAVED;
    bigger.m_lstTags.push_back(std::string(1000, 'x')); // several buffer flushes
    CMemoryOutput expected;
    ASSERT_TRUE(WriteConfig(expected, bigger));

    for (std::size_t nCapacity = 0; nCapacity < expected.m_strBytes.size(); ++nCapacity) {
        SCOPED_TRACE("disk full after " + std::to_string(nCapacity) + " bytes");
        std::size_t nWritten = 0;
        const FileWriteFn fnDiskFull = [&](int nFd, const char* pData, std::size_t nLen) {
            const std::size_t nTake = std::min(nLen, nCapacity - nWritten);
            if (nTake > 0 && ::write(nFd, pData, nTake) != static_cast<ssize_t>(nTake))
                return false;
            nWritten += nTake;
            return nTake == nLen;
        };
        EXPECT_FALSE(Save(strPath, bigger, fnDiskFull));
        EXPECT_EQ(Contents(strPath), strOld);
        EXPECT_EQ(FilesInFolder(), 1u);
    }
    ASSERT_TRUE(Save(strPath, bigger));
    EXPECT_EQ(Contents(strPath), expected.m_strBytes);
}

TEST_F(ConfigFileTest, WriterDroppedBeforeCommitRemovesItsNewFile)
{
    const std::string strPath = PathOf("config.gwk");
    Put(strPath, "old");
    {
        CConfigFileWriter writer(strPath);
        ASSERT_TRUE(writer.Create());
        EXPECT_EQ(FilesInFolder(), 2u);
    }
    EXPECT_EQ(FilesInFolder(), 1u);
    EXPECT_EQ(Contents(strPath), "old");
}

TEST_F(ConfigFileTest, ReplacedFileKeepsItsModeAndLinksStay)
{
    const std::string strReal = PathOf("real.gwk");
    Put(strReal, "old");
    ASSERT_EQ(::chmod(strReal.c_str(), 0640), 0);
    const std::string strLink = PathOf("link.gwk");
    fs::create_symlink(strReal, strLink);

    ASSERT_TRUE(Save(strLink, SAVED));
    EXPECT_TRUE(fs::is_symlink(strLink));
    EXPECT_EQ(ReadConfigFile(strReal).m_lstHosts, SAVED.m_lstHosts);
    struct stat st
    {};
    ASSERT_EQ(::stat(strReal.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A folder that takes no new file: a writable file in it is rewritten in place, whole, with every byte
// made before the file is touched (one write, where the ordinary save writes buffer by buffer); a file
// that may not be written, or one that does not exist yet, is left alone and the save fails.
TEST_F(ConfigFileTest, FolderRefusingNewFilesRewritesAWritableFileInPlace)
{
    const std::string strWritable = PathOf("writable.gwk");
    const std::string strLocked = PathOf("locked.gwk");
    const std::string strAbsent = PathOf("absent.gwk");
    const std::string strOld = "Glimmerwhisk 1.0\n" + std::string(200, '\0'); // longer than the new one
    Put(strWritable, strOld);
    Put(strLocked, strOld);
    ASSERT_EQ(::chmod(strWritable.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(strLocked.c_str(), 0444), 0);
    ConfigData bigger = SAVED;
    bigger.m_lstTags.push_back(std::string(1000, 'x')); // several buffer flushes
    CMemoryOutput expected;
    ASSERT_TRUE(WriteConfig(expected, bigger));

    EXPECT_TRUE(InFolderRefusingNewFiles([&] {
        // The refusal itself must hold, or the test would only repeat the ordinary save.
        const std::string strProbe = PathOf("probe");
        if (::open(strProbe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600) >= 0 || errno != EACCES)
            return false;
        std::size_t nWrites = 0;
        const FileWriteFn fnCounting = [&](int nFd, const char* pData, std::size_t nLen) {
            ++nWrites;
            return ::write(nFd, pData, nLen) == static_cast<ssize_t>(nLen);
        };
        return Save(strWritable, bigger, fnCounting) && nWrites == 1 && !Save(strLocked, SAVED) &&
               !Save(strAbsent, SAVED);
    }));
    EXPECT_EQ(Contents(strWritable), expected.m_strBytes);
    EXPECT_EQ(Contents(strLocked), strOld);
    EXPECT_EQ(FilesInFolder(), 2u);
    struct stat st
    {};
    ASSERT_EQ(::stat(strWritable.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
}
