// The Debian package: cpack makes it from this build tree, and unpacked into a scratch root it puts the
// program, the menu entry with its two actions (the other modes) and the icons in every size where desktops
// look for them, asks for the libraries the program links and recommends certutil's package. A package
// whose dependencies could not be read off the program is not handed out at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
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

// A desktop entry's groups and their keys, as desktops read it: "[Group]" lines open a group, "Key=Value"
// lines fill it; blank lines and comments are passed over.
using DesktopEntry = std::map<std::string, std::map<std::string, std::string>>;

DesktopEntry ReadDesktopEntry(const fs::path& path)
{
    DesktopEntry entry;
    std::ifstream file(path);
    std::string strGroup;
    for (std::string strLine; std::getline(file, strLine);) {
        if (strLine.empty() || strLine[0] == '#')
            continue;
        if (strLine.front() == '[' && strLine.back() == ']') {
            strGroup = strLine.substr(1, strLine.size() - 2);
            continue;
        }
        const size_t nEquals = strLine.find('=');
        if (nEquals != std::string::npos)
            entry[strGroup][strLine.substr(0, nEquals)] = strLine.substr(nEquals + 1);
    }
    return entry;
}

// The width and height a PNG's header gives, or 0 and 0 when the file is no PNG.
std::pair<unsigned, unsigned> PngSize(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    unsigned char abyHead[24] = {};
    file.read(reinterpret_cast<char*>(abyHead), sizeof abyHead);
    static const unsigned char SIGNATURE_AND_IHDR[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                                                       0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    if (!file || !std::equal(std::begin(SIGNATURE_AND_IHDR), std::end(SIGNATURE_AND_IHDR), abyHead))
        return {0, 0};
    auto readBigEndian = [&](int nAt) {
        return static_cast<unsigned>(abyHead[nAt]) << 24 | static_cast<unsigned>(abyHead[nAt + 1]) << 16 |
               static_cast<unsigned>(abyHead[nAt + 2]) << 8 | static_cast<unsigned>(abyHead[nAt + 3]);
    };
    return {readBigEndian(16), readBigEndian(20)};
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
    const fs::path desktopFile = root / "usr/share/applications/glimmerwhisk.desktop";
    ASSERT_TRUE(fs::is_regular_file(desktopFile));
    const CommandResult validated = RunCommand("desktop-file-validate " + Quoted(desktopFile));
    EXPECT_EQ(validated.nStatus, 0) << "desktop-file-validate (desktop-file-utils, which scripts/deps.sh test "
                                       "installs):\n"
                                    << validated.strOutput;
    EXPECT_EQ(validated.strOutput, "");

    // The launcher's menu offers the two modes; each action's command line is one the packaged program
    // takes, which --help after it shows: an option it did not know would be refused before it.
    const DesktopEntry entry = ReadDesktopEntry(desktopFile);
    ASSERT_EQ(entry.count("Desktop Entry"), 1u);
    // The main entry starts the mode today's browsers can use; the HTTP/1.0 mode, which Chromium refuses,
    // is an action of its own.
    EXPECT_EQ(entry.at("Desktop Entry").at("Exec"), "glimmerwhisk --current-browsers");
    EXPECT_EQ(entry.at("Desktop Entry").at("Icon"), "glimmerwhisk");
    EXPECT_EQ(entry.at("Desktop Entry").at("Actions"), "filter-https;http10;");
    struct Action
    {
        const char* pszId;
        const char* pszName;
        const char* pszOption;
    };
    const Action ACTIONS[] = {
        {"filter-https", "Filter https pages", "--filter-https"},
        {"http10", "HTTP/1.0 mode", ""},
    };
    for (const Action& action : ACTIONS) {
        SCOPED_TRACE(action.pszId);
        const std::string strGroup = std::string("Desktop Action ") + action.pszId;
        ASSERT_EQ(entry.count(strGroup), 1u);
        EXPECT_EQ(entry.at(strGroup).at("Name"), action.pszName);
        const std::string strExec = std::string("glimmerwhisk ") + action.pszOption;
        EXPECT_EQ(entry.at(strGroup).at("Exec"), strExec.substr(0, strExec.find_last_not_of(' ') + 1));
        const CommandResult help = RunCommand(Quoted(program) + " " + action.pszOption + " --help");
        EXPECT_EQ(help.nStatus, 0) << help.strOutput;
        EXPECT_EQ(help.strOutput.rfind("usage: glimmerwhisk", 0), 0u) << help.strOutput;
    }
    EXPECT_EQ(entry.size(), 1 + std::size(ACTIONS));

    // Each size drawn for itself, in the folder of its size, and the SVG for every other.
    const fs::path icons = root / "usr/share/icons/hicolor";
    for (unsigned nSize : {16u, 32u, 48u, 64u, 128u, 256u}) {
        const std::string strFolder = std::to_string(nSize) + "x" + std::to_string(nSize);
        EXPECT_EQ(PngSize(icons / strFolder / "apps/glimmerwhisk.png"), std::make_pair(nSize, nSize)) << strFolder;
    }
    std::ifstream svg(icons / "scalable/apps/glimmerwhisk.svg");
    std::stringstream svgText;
    svgText << svg.rdbuf();
    EXPECT_EQ(svgText.str().rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u) << svgText.str();
    EXPECT_NE(svgText.str().find("</svg>"), std::string::npos);

    const CommandResult fields = RunCommand("dpkg-deb -f " + Quoted(debs[0]) + " Package Depends Recommends");
    ASSERT_EQ(fields.nStatus, 0) << fields.strOutput;
    EXPECT_NE(fields.strOutput.find("Package: glimmerwhisk\n"), std::string::npos) << fields.strOutput;
    for (const char* pszLibrary :
         {"libqt6core6", "libqt6gui6", "libqt6widgets6", "libc6", "libstdc++6", "zlib1g", "libbrotli1", "libzstd1"})
        EXPECT_NE(fields.strOutput.find(pszLibrary), std::string::npos) << pszLibrary << " in\n" << fields.strOutput;
    EXPECT_NE(fields.strOutput.find("Recommends: libnss3-tools\n"), std::string::npos) << fields.strOutput;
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
