// The Debian package: cpack makes it from this build tree, and unpacked into a scratch root it puts the
// program, the menu entry and the icons where desktops look for them, and asks for the Qt 6 libraries.
// A package whose dependencies could not be read off the program is not handed out at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct CommandResult
{
    int nStatus = -1;
    std::string strOutput; // standard output and standard error together
};

CommandResult RunCommand(const std::string& strCommand)
{
    CommandResult result;
    FILE* pPipe = ::popen((strCommand + " 2>&1").c_str(), "r");
    if (pPipe == nullptr)
        return result;
    char szBuf[4096];
    for (std::size_t nGot; (nGot = std::fread(szBuf, 1, sizeof szBuf, pPipe)) > 0;)
        result.strOutput.append(szBuf, nGot);
    result.nStatus = ::pclose(pPipe);
    return result;
}

std::string Quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

class PackageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string strTemplate = (fs::temp_directory_path() / "gwk-package-XXXXXX").string();
        ASSERT_NE(::mkdtemp(strTemplate.data()), nullptr);
        m_dir = strTemplate;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path m_dir;
};

} // namespace

TEST_F(PackageTest, InstallsTheProgramWhereTheDesktopLooks)
{
    // The package and cpack's own scratch files go into the test's folder, not the build tree.
    const CommandResult packed =
        RunCommand(std::string(PROXY_CPACK) + " -G DEB --config '" PROXY_CPACK_CONFIG "' -B " + Quoted(m_dir));
    ASSERT_EQ(packed.nStatus, 0) << packed.strOutput;
    std::vector<fs::path> debs;
    for (const fs::directory_entry& entry : fs::directory_iterator(m_dir))
        if (entry.path().extension() == ".deb")
            debs.push_back(entry.path());
    ASSERT_EQ(debs.size(), 1u) << packed.strOutput;
    EXPECT_EQ(debs[0].filename().string().rfind("glimmerwhisk_", 0), 0u) << debs[0];

    const fs::path root = m_dir / "root";
    const CommandResult unpacked = RunCommand("dpkg -x " + Quoted(debs[0]) + " " + Quoted(root));
    ASSERT_EQ(unpacked.nStatus, 0) << unpacked.strOutput;
    const fs::path program = root / "usr/bin/glimmerwhisk";
    EXPECT_TRUE(fs::is_regular_file(program));
    EXPECT_NE(fs::status(program).permissions() & fs::perms::others_exec, fs::perms::none);
    EXPECT_TRUE(fs::is_regular_file(root / "usr/share/applications/glimmerwhisk.desktop"));
    for (const char* pszSize : {"16x16", "32x32"})
        EXPECT_TRUE(fs::is_regular_file(root / "usr/share/icons/hicolor" / pszSize / "apps/glimmerwhisk.png"))
            << pszSize;

    const CommandResult fields = RunCommand("dpkg-deb -f " + Quoted(debs[0]) + " Package Depends");
    ASSERT_EQ(fields.nStatus, 0) << fields.strOutput;
    EXPECT_NE(fields.strOutput.find("Package: glimmerwhisk\n"), std::string::npos) << fields.strOutput;
    for (const char* pszLibrary :
         {"libqt6core6", "libqt6gui6", "libqt6widgets6", "libc6", "libstdc++6", "zlib1g", "libbrotli1", "libzstd1"})
        EXPECT_NE(fields.strOutput.find(pszLibrary), std::string::npos) << pszLibrary << " in\n" << fields.strOutput;
}

// The check cpack runs on each finished package (cmake/DebDepends.cmake): one without a Depends line, as
// CPack writes when dpkg-shlibdeps is missing, is removed and the step fails; one with it is kept.
TEST_F(PackageTest, PackageWithoutDependenciesIsRefused)
{
    struct Row
    {
        const char* pszName;
        const char* pszDependsLine; // the control file's Depends line, "" for none
        bool bKept;
    };
    const Row ROWS[] = {
        {"without", "", false},
        {"with", "Depends: libc6 (>= 2.34)\n", true},
    };
    for (const Row& row : ROWS) {
        SCOPED_TRACE(row.pszName);
        const fs::path tree = m_dir / row.pszName;
        fs::create_directories(tree / "DEBIAN");
        FILE* pControl = std::fopen((tree / "DEBIAN/control").c_str(), "w");
        ASSERT_NE(pControl, nullptr);
        std::fprintf(pControl,
                     "Package: glimmerwhisk\nVersion: 1.0\nArchitecture: all\nMaintainer: Test <test@localhost>\n"
                     "%sDescription: package check\n",
                     row.pszDependsLine);
        std::fclose(pControl);
        const fs::path deb = m_dir / (std::string(row.pszName) + ".deb");
        const CommandResult built =
            RunCommand("dpkg-deb --root-owner-group --build " + Quoted(tree) + " " + Quoted(deb));
        ASSERT_EQ(built.nStatus, 0) << built.strOutput;

        const CommandResult checked = RunCommand(std::string(PROXY_CMAKE) + " -DCPACK_PACKAGE_FILES=" + Quoted(deb) +
                                                 " -P '" PROXY_DEB_DEPENDS_CHECK "'");
        EXPECT_EQ(checked.nStatus == 0, row.bKept) << checked.strOutput;
        EXPECT_EQ(fs::exists(deb), row.bKept);
        if (!row.bKept) {
            EXPECT_NE(checked.strOutput.find("no Depends line"), std::string::npos) << checked.strOutput;
        }
    }
}
