// The desktop's proxy settings pointed at the proxy and put back, with the real gsettings program on
// its keyfile backend and kioslaverc files in a temporary XDG_CONFIG_HOME, so that no session bus and
// none of the machine's own settings are involved.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/ChildProgram.h"
#include "core/desktop/KConfigText.h"
#include "core/desktop/SystemProxy.h"
#include "tests/support/ServerHarness.h"

namespace {

constexpr unsigned short PORT = 18080;
constexpr const char* GNOME = "org.gnome.system.proxy";

// A KDE file as KDE and a person leave it: other groups, comments, escapes, a localised key, and no
// line end after the last line.
const std::string KDE_WITH_PROXY_GROUP = "[$Version]\n"
                                         "update_info=kio_legacy_kcm.upd:kde4_kioslaverc\n"
                                         "\n"
                                         "[Proxy Settings]\n"
                                         "AuthMode=0\n"
                                         "NoProxyFor=localhost,127.0.0.1,.internal\n"
                                         "ProxyType = 0\n"
                                         "httpProxy[de]=http://lokal.example 1\n"
                                         "httpProxy[$e]=http://old.example 3128\n"
                                         "ReversedException=false\n"
                                         "\n"
                                         "[Cache Settings]\n"
                                         "# kept as written\n"
                                         "UserAgent=a\\sb\\tc\\x5d\n"
                                         "CacheSize=512000";
const std::string KDE_WITHOUT_PROXY_GROUP = "[Cache Settings]\nCacheSize=1\n";

std::string Gsettings(const std::vector<std::string>& lstArgs)
{
    std::vector<std::string> lstAll = {"gsettings"};
    lstAll.insert(lstAll.end(), lstArgs.begin(), lstArgs.end());
    ProgramRun run = RunProgram(lstAll);
    EXPECT_EQ(run.nExitCode, 0) << run.strErr;
    return run.strOut;
}

std::string GnomeValue(const std::string& strSchema, const std::string& strKey)
{
    std::string strValue = Gsettings({"get", strSchema, strKey});
    if (!strValue.empty() && strValue.back() == '\n')
        strValue.pop_back();
    return strValue;
}

// Every key of the schema and its children with its value, one line each.
std::string GnomeListing()
{
    return Gsettings({"list-recursively", GNOME});
}

// Writes the file in place (its owner and mode stay), making it when missing.
bool WriteFileAtPath(const std::string& strPath, const std::string& strBytes)
{
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
    return static_cast<bool>(out);
}

bool Exists(const std::string& strPath)
{
    struct stat info;
    return lstat(strPath.c_str(), &info) == 0;
}

// One environment per test: XDG_CONFIG_HOME (where the keyfile backend and kioslaverc live) and
// XDG_STATE_HOME in a folder of its own, which the gsettings children inherit.
class SystemProxyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folders.strHome = m_root.Path() + "/home";
        m_folders.strConfigHome = m_root.Path() + "/config";
        m_folders.strStateHome = m_root.Path() + "/state";
        ASSERT_EQ(mkdir(m_folders.strConfigHome.c_str(), 0700), 0);
        setenv("XDG_CONFIG_HOME", m_folders.strConfigHome.c_str(), 1);
        setenv("GSETTINGS_BACKEND", "keyfile", 1);
    }
    void TearDown() override
    {
        if (m_strDataDirs)
            setenv("XDG_DATA_DIRS", m_strDataDirs->c_str(), 1);
        else if (m_bHidGnome)
            unsetenv("XDG_DATA_DIRS");
    }

    // The person's own GNOME settings before the proxy starts: some keys set, the rest at their defaults.
    void SetPersonsGnome()
    {
        Gsettings({"set", GNOME, "mode", "auto"});
        Gsettings({"set", GNOME + std::string(".http"), "host", "proxy.example"});
        Gsettings({"set", GNOME + std::string(".http"), "port", "3128"});
        Gsettings({"set", GNOME, "ignore-hosts", "['localhost', '*.internal']"});
    }
    // gsettings finds no schema: the schemas' folders are named by XDG_DATA_DIRS alone.
    void HideGnome()
    {
        if (const char* pszDirs = std::getenv("XDG_DATA_DIRS"))
            m_strDataDirs = pszDirs;
        m_bHidGnome = true;
        setenv("XDG_DATA_DIRS", (m_root.Path() + "/no-schemas").c_str(), 1);
    }
    std::string KdeFile() const { return m_folders.KdeProxyFile(); }
    std::string StateFile() const { return m_folders.StateFolder() + "/" + SYSTEM_PROXY_STATE_FILE; }

    void ExpectGnomePointsAt(unsigned short nPort)
    {
        EXPECT_EQ(GnomeValue(GNOME, "mode"), "'manual'");
        EXPECT_EQ(GnomeValue(GNOME, "use-same-proxy"), "true");
        for (const char* pszChild : {".http", ".https"}) {
            EXPECT_EQ(GnomeValue(GNOME + std::string(pszChild), "host"), "'127.0.0.1'") << pszChild;
            EXPECT_EQ(GnomeValue(GNOME + std::string(pszChild), "port"), std::to_string(nPort)) << pszChild;
        }
    }
    void ExpectKdePointsAt(unsigned short nPort)
    {
        const std::string strText = ReadWholeFile(KdeFile());
        EXPECT_EQ(FindKConfigLine(strText, "Proxy Settings", "ProxyType"), "ProxyType=1") << strText;
        for (const char* pszKey : {"httpProxy", "httpsProxy"})
            EXPECT_EQ(FindKConfigLine(strText, "Proxy Settings", pszKey),
                      std::string(pszKey) + "=http://127.0.0.1 " + std::to_string(nPort))
                << strText;
    }

    CTempFolder m_root{"glimmerwhisk-desktop"};
    DesktopFolders m_folders;
    std::optional<std::string> m_strDataDirs;
    bool m_bHidGnome = false;
};

TEST_F(SystemProxyTest, ApplyThenRestoreLeavesTheSettingsAsTheyWere)
{
    struct Case
    {
        const char* pszName;
        bool bGnome;                        // the schema is installed
        bool bPersonsGnome;                 // the person has set GNOME keys of their own
        std::optional<std::string> kdeFile; // kioslaverc before the start
        const char* pszDesktop;
        bool bKde; // KDE's settings are expected to be changed
    };
    const Case CASES[] = {
        {"GNOME at its defaults", true, false, std::nullopt, "GNOME", false},
        {"GNOME with the person's values", true, true, std::nullopt, "ubuntu:GNOME", false},
        {"KDE with a proxy group among others", false, false, KDE_WITH_PROXY_GROUP, "", true},
        {"KDE desktop without a kioslaverc", false, false, std::nullopt, "KDE", true},
        {"both, KDE without a proxy group", true, true, KDE_WITHOUT_PROXY_GROUP, "KDE", true},
    };
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.pszName);
        const CTempFolder config("glimmerwhisk-config");
        setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
        m_folders.strConfigHome = config.Path();
        m_folders.strCurrentDesktop = row.pszDesktop;
        if (!row.bGnome)
            HideGnome();
        if (row.bPersonsGnome)
            SetPersonsGnome();
        if (row.kdeFile)
            config.WriteFile("kioslaverc", *row.kdeFile);
        const std::string strGnomeBefore = row.bGnome ? GnomeListing() : std::string();

        CSystemProxy proxy(m_folders);
        DesktopOutcome applied = proxy.Apply(PORT);
        ASSERT_TRUE(applied.bOk) << applied.strError;
        EXPECT_TRUE(Exists(StateFile()));
        if (row.bGnome)
            ExpectGnomePointsAt(PORT);
        if (row.bGnome && row.bPersonsGnome) {
            EXPECT_EQ(GnomeValue(GNOME, "ignore-hosts"), "['localhost', '*.internal']");
        }
        EXPECT_EQ(Exists(KdeFile()), row.bKde);
        if (row.bKde)
            ExpectKdePointsAt(PORT);

        DesktopOutcome restored = proxy.Restore();
        ASSERT_TRUE(restored.bOk) << restored.strError;
        EXPECT_FALSE(proxy.IsApplied());
        EXPECT_FALSE(Exists(StateFile()));
        if (row.bGnome) {
            EXPECT_EQ(GnomeListing(), strGnomeBefore);
        }
        EXPECT_EQ(Exists(KdeFile()), row.kdeFile.has_value());
        if (row.kdeFile) {
            EXPECT_EQ(ReadWholeFile(KdeFile()), *row.kdeFile);
        }
        TearDown();
        m_bHidGnome = false;
        m_strDataDirs.reset();
    }
}

TEST_F(SystemProxyTest, NeitherDesktopChangesNothing)
{
    HideGnome();
    CSystemProxy proxy(m_folders);
    DesktopOutcome applied = proxy.Apply(PORT);
    EXPECT_FALSE(applied.bOk);
    EXPECT_NE(applied.strError.find("found no desktop proxy settings"), std::string::npos) << applied.strError;
    EXPECT_FALSE(proxy.IsApplied());
    EXPECT_FALSE(Exists(StateFile()));
    EXPECT_FALSE(Exists(KdeFile()));
}

TEST_F(SystemProxyTest, KdeSettingsLockedByTheDesktopAreLeftAlone)
{
    HideGnome();
    m_folders.strCurrentDesktop = "KDE";
    const std::string strLocked = "[Proxy Settings][$i]\nProxyType=0\n";
    WriteFileAtPath(KdeFile(), strLocked);
    CSystemProxy proxy(m_folders);
    DesktopOutcome applied = proxy.Apply(PORT);
    EXPECT_FALSE(applied.bOk);
    EXPECT_NE(applied.strError.find("locked"), std::string::npos) << applied.strError;
    EXPECT_EQ(ReadWholeFile(KdeFile()), strLocked);
}

// Only what still holds our values goes back: the person's change of a GNOME port and of KDE's http
// proxy, made while the proxy ran, stay theirs, and so does a line they added to KDE's file.
TEST_F(SystemProxyTest, RestoreKeepsWhatThePersonChangedMeanwhile)
{
    m_folders.strCurrentDesktop = "KDE";
    SetPersonsGnome();
    WriteFileAtPath(KdeFile(), KDE_WITH_PROXY_GROUP);
    CSystemProxy proxy(m_folders);
    ASSERT_TRUE(proxy.Apply(PORT).bOk);

    Gsettings({"set", GNOME + std::string(".http"), "port", "9999"});
    std::string strKde = ReadWholeFile(KdeFile());
    strKde = SetKConfigLine(strKde, "Proxy Settings", "httpProxy", "httpProxy=http://theirs.example 8888");
    strKde = SetKConfigLine(strKde, "Cache Settings", "AddedMeanwhile", "AddedMeanwhile=yes");
    WriteFileAtPath(KdeFile(), strKde);

    DesktopOutcome restored = proxy.Restore();
    ASSERT_TRUE(restored.bOk) << restored.strError;
    EXPECT_EQ(GnomeValue(GNOME + std::string(".http"), "port"), "9999");
    EXPECT_EQ(GnomeValue(GNOME + std::string(".http"), "host"), "'proxy.example'");
    EXPECT_EQ(GnomeValue(GNOME + std::string(".https"), "port"), "0");
    EXPECT_EQ(GnomeValue(GNOME, "mode"), "'auto'");
    const std::string strAfter = ReadWholeFile(KdeFile());
    EXPECT_EQ(FindKConfigLine(strAfter, "Proxy Settings", "httpProxy"), "httpProxy=http://theirs.example 8888");
    EXPECT_EQ(FindKConfigLine(strAfter, "Proxy Settings", "ProxyType"), "ProxyType = 0");
    EXPECT_EQ(FindKConfigLine(strAfter, "Proxy Settings", "httpsProxy"), std::nullopt);
    EXPECT_EQ(FindKConfigLine(strAfter, "Cache Settings", "AddedMeanwhile"), "AddedMeanwhile=yes");
    EXPECT_FALSE(Exists(StateFile()));
    bool bNamed = false;
    for (const std::string& strNote : restored.lstNotes)
        bNamed = bNamed || strNote.find("org.gnome.system.proxy.http port was changed") != std::string::npos;
    EXPECT_TRUE(bNamed) << testing::PrintToString(restored.lstNotes);
}

// An instance that ends without putting back (destroyed here without Restore, as a crash leaves it)
// leaves its state, and the next start puts the settings back. A new instance that applies first puts
// back the crashed one's, so that what it saves, and later puts back, is the person's own.
TEST_F(SystemProxyTest, StateLeftByACrashIsPutBackAtTheNextStart)
{
    m_folders.strCurrentDesktop = "KDE";
    SetPersonsGnome();
    WriteFileAtPath(KdeFile(), KDE_WITH_PROXY_GROUP);
    const std::string strGnomeBefore = GnomeListing();
    for (bool bNextApplies : {false, true}) {
        SCOPED_TRACE(bNextApplies ? "the next instance applies" : "the next start");
        auto spCrashed = std::make_unique<CSystemProxy>(m_folders);
        ASSERT_TRUE(spCrashed->Apply(PORT).bOk);
        spCrashed.reset();
        ASSERT_TRUE(Exists(StateFile()));
        ExpectGnomePointsAt(PORT);

        if (bNextApplies) {
            CSystemProxy next(m_folders);
            ASSERT_TRUE(next.Apply(PORT + 1).bOk);
            ExpectGnomePointsAt(PORT + 1);
            ASSERT_TRUE(next.Restore().bOk);
        } else {
            DesktopOutcome left = RestoreLeftSystemProxy(m_folders);
            ASSERT_TRUE(left.bOk) << left.strError;
            EXPECT_TRUE(left.bFoundState);
        }
        EXPECT_EQ(GnomeListing(), strGnomeBefore);
        EXPECT_EQ(ReadWholeFile(KdeFile()), KDE_WITH_PROXY_GROUP);
        EXPECT_FALSE(Exists(StateFile()));
    }
    DesktopOutcome none = RestoreLeftSystemProxy(m_folders);
    EXPECT_TRUE(none.bOk);
    EXPECT_FALSE(none.bFoundState);
}

TEST_F(SystemProxyTest, SecondInstanceIsRefusedByTheLock)
{
    CSystemProxy first(m_folders);
    ASSERT_TRUE(first.Apply(PORT).bOk);
    CSystemProxy second(m_folders);
    DesktopOutcome refused = second.Apply(PORT + 1);
    EXPECT_FALSE(refused.bOk);
    EXPECT_NE(refused.strError.find("another Glimmerwhisk"), std::string::npos) << refused.strError;
    EXPECT_FALSE(second.IsApplied());
    // Nor does a start put back the running instance's state.
    DesktopOutcome left = RestoreLeftSystemProxy(m_folders);
    EXPECT_FALSE(left.bOk);
    EXPECT_NE(left.strError.find("another Glimmerwhisk"), std::string::npos) << left.strError;
    ExpectGnomePointsAt(PORT);
    EXPECT_TRUE(Exists(StateFile()));
    ASSERT_TRUE(first.Restore().bOk);
    // Once the first has let go, the second may.
    EXPECT_TRUE(second.Apply(PORT + 1).bOk);
    EXPECT_TRUE(second.Restore().bOk);
}

// A state that someone else could have written is never acted on: the settings stay as the crash left
// them and the reason is given.
TEST_F(SystemProxyTest, UnsafeStateIsRefused)
{
    struct Case
    {
        const char* pszName;
        void (*pfnSpoil)(const std::string& strStateFile, const std::string& strFolder, const std::string& strRoot);
        const char* pszWhy;
    };
    const Case CASES[] = {
        {"a symbolic link",
         [](const std::string& strFile, const std::string&, const std::string& strRoot) {
             ASSERT_EQ(rename(strFile.c_str(), (strRoot + "/elsewhere").c_str()), 0);
             ASSERT_EQ(symlink((strRoot + "/elsewhere").c_str(), strFile.c_str()), 0);
         },
         "symbolic link"},
        {"another user's file",
         [](const std::string& strFile, const std::string&, const std::string&) {
             ASSERT_EQ(chown(strFile.c_str(), 65534, 65534), 0);
         },
         "belongs to another user"},
        {"a file others may write",
         [](const std::string& strFile, const std::string&, const std::string&) {
             ASSERT_EQ(chmod(strFile.c_str(), 0622), 0);
         },
         "written by other users"},
        {"a folder anyone may write",
         [](const std::string&, const std::string& strFolder, const std::string&) {
             ASSERT_EQ(chmod(strFolder.c_str(), 0777), 0);
         },
         "written by other users"},
        {"another user's folder",
         [](const std::string&, const std::string& strFolder, const std::string&) {
             ASSERT_EQ(chown(strFolder.c_str(), 65534, 65534), 0);
         },
         "belongs to another user"},
        {"a key this program never changes",
         [](const std::string& strFile, const std::string&, const std::string&) {
             std::string strText = ReadWholeFile(strFile);
             strText += "gnome org.gnome.desktop.background picture-uri set ='file:///x' ='file:///y'\n";
             ASSERT_TRUE(WriteFileAtPath(strFile, strText));
         },
         "not a saved state"},
        {"another KDE file",
         [](const std::string& strFile, const std::string&, const std::string&) {
             std::string strText = ReadWholeFile(strFile);
             strText += "kde /etc/motd - =x\n";
             ASSERT_TRUE(WriteFileAtPath(strFile, strText));
         },
         "not a saved state"},
    };
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.pszName);
        const CTempFolder stateHome("glimmerwhisk-state");
        m_folders.strStateHome = stateHome.Path();
        auto spCrashed = std::make_unique<CSystemProxy>(m_folders);
        ASSERT_TRUE(spCrashed->Apply(PORT).bOk);
        spCrashed.reset();
        ASSERT_NO_FATAL_FAILURE(row.pfnSpoil(StateFile(), m_folders.StateFolder(), m_root.Path()));

        DesktopOutcome left = RestoreLeftSystemProxy(m_folders);
        EXPECT_FALSE(left.bOk);
        EXPECT_NE(left.strError.find(row.pszWhy), std::string::npos) << left.strError;
        ExpectGnomePointsAt(PORT);
        // Nor does an instance apply over it.
        CSystemProxy next(m_folders);
        EXPECT_FALSE(next.Apply(PORT + 1).bOk);
        ExpectGnomePointsAt(PORT);
        Gsettings({"reset-recursively", GNOME});
        for (const char* pszChild : {".http", ".https"})
            Gsettings({"reset-recursively", GNOME + std::string(pszChild)});
        unlink((m_root.Path() + "/elsewhere").c_str());
    }
}

// KConfig's reading rules as the edits rely on them.
TEST(KConfigTextTest, FindsSetsAndLocksAsKdeReads)
{
    struct Case
    {
        const char* pszName;
        std::string strText;
        std::optional<std::string> found; // the line giving [Proxy Settings] httpProxy
        bool bLocked;
        std::string strAfterSet; // with httpProxy=NEW
    };
    const Case CASES[] = {
        {"no file", "", std::nullopt, false, "[Proxy Settings]\nhttpProxy=NEW\n"},
        {"another group only", "[A]\nx=1", std::nullopt, false, "[A]\nx=1\n\n[Proxy Settings]\nhttpProxy=NEW\n"},
        {"localised key is another key", "[Proxy Settings]\nhttpProxy[de]=a\n", std::nullopt, false,
         "[Proxy Settings]\nhttpProxy[de]=a\nhttpProxy=NEW\n"},
        {"the last of two sections wins", "[Proxy Settings]\nhttpProxy=a\n\n[B]\n[Proxy Settings]\nhttpProxy = b\n\n",
         "httpProxy = b", false, "[Proxy Settings]\nhttpProxy=a\n\n[B]\n[Proxy Settings]\nhttpProxy=NEW\n\n"},
        {"an entry goes after the group's last entry", "[Proxy Settings]\nProxyType=0\n\n[B]\ny=2\n", std::nullopt,
         false, "[Proxy Settings]\nProxyType=0\nhttpProxy=NEW\n\n[B]\ny=2\n"},
        {"a nested group is another group", "[Proxy Settings][Sub]\nhttpProxy=a\n", std::nullopt, false,
         "[Proxy Settings][Sub]\nhttpProxy=a\n\n[Proxy Settings]\nhttpProxy=NEW\n"},
        {"the group locked", "[Proxy Settings][$i]\nhttpProxy=a\n", "httpProxy=a", true,
         "[Proxy Settings][$i]\nhttpProxy=NEW\n"},
        {"the entry locked", "[Proxy Settings]\nhttpProxy[$i]=a\n", "httpProxy[$i]=a", true,
         "[Proxy Settings]\nhttpProxy=NEW\n"},
        {"the file locked", "[$i]\n[Proxy Settings]\nhttpProxy=a\n", "httpProxy=a", true,
         "[$i]\n[Proxy Settings]\nhttpProxy=NEW\n"},
        // A new entry goes after the last entry: a comment below it may be the next group's.
        {"a comment is no entry", "[Proxy Settings]\n#httpProxy=a\n", std::nullopt, false,
         "[Proxy Settings]\nhttpProxy=NEW\n#httpProxy=a\n"},
    };
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.pszName);
        EXPECT_EQ(FindKConfigLine(row.strText, "Proxy Settings", "httpProxy"), row.found);
        EXPECT_EQ(KConfigIsLocked(row.strText, "Proxy Settings", {"ProxyType", "httpProxy"}), row.bLocked);
        EXPECT_EQ(SetKConfigLine(row.strText, "Proxy Settings", "httpProxy", "httpProxy=NEW"), row.strAfterSet);
        // Removing what was set gives back the text but for the blank lines a new group brought.
        if (!row.found && row.strText.find("Proxy Settings]\n") != std::string::npos) {
            EXPECT_EQ(SetKConfigLine(row.strAfterSet, "Proxy Settings", "httpProxy", std::nullopt), row.strText);
        }
    }
    EXPECT_EQ(KConfigLineValue("httpProxy[$e] =  http://a 1 "), "http://a 1");
}

} // namespace
