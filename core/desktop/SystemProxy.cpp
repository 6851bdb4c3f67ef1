// Saved first, changed second, put back only where still ours.
//
// gsettings is run as a program (core/base/ChildProgram.h) rather than GIO linked in: the core stays
// free of GLib, and the program reaches whichever backend the session uses (dconf on a desktop, the
// keyfile backend in the tests) exactly as the desktop's own tools do. Its values are GVariant text
// ('manual', 8080, true), which "get" prints and "set" reads back, so a saved value goes back as it
// was. A key that held its schema's default is reset rather than set, so that it keeps following the
// default; the defaults are what gsettings prints over the memory backend, which holds no value.
//
// The state file is read back after a crash and acted on, so it is checked twice: CStateFolder refuses
// one that anyone but the person could have written, and the parser below refuses anything but the
// keys this file changes, with our own values for the saved port, and a KDE file other than the one the
// environment names. A forged state can at most put back values into those few keys.
//
// KDE's file is put back whole when it still holds exactly the bytes we wrote, so that a round trip
// leaves it byte for byte as it was; otherwise key by key, each only while it still holds our value.
#include "core/desktop/SystemProxy.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <unistd.h>

#include "core/base/ChildProgram.h"
#include "core/desktop/KConfigText.h"

namespace {

constexpr const char* LOOPBACK = "127.0.0.1";
constexpr const char* GNOME_SCHEMA = "org.gnome.system.proxy";
constexpr const char* KDE_GROUP = "Proxy Settings";
constexpr const char* STATE_HEADER = "glimmerwhisk-system-proxy 1";
// Two escaped copies of the largest KDE file we take (an escaped byte takes up to three) and the rest.
constexpr size_t MAX_STATE_BYTES = 6 * MAX_KDE_FILE_BYTES + 64 * 1024;

struct GnomeKey
{
    const char* pszSchema;
    const char* pszKey;
};

// In the order they are set: the mode last, so that a program that follows the changes never sees
// manual mode with the hosts from before. They are put back in the opposite order.
constexpr GnomeKey GNOME_KEYS[] = {
    {"org.gnome.system.proxy.http", "host"},      {"org.gnome.system.proxy.http", "port"},
    {"org.gnome.system.proxy.https", "host"},     {"org.gnome.system.proxy.https", "port"},
    {"org.gnome.system.proxy", "use-same-proxy"}, {"org.gnome.system.proxy", "mode"},
};

constexpr const char* KDE_KEYS[] = {"httpProxy", "httpsProxy", "ProxyType"};

std::string OurGnomeValue(const GnomeKey& key, unsigned short nPort)
{
    const std::string_view strKey = key.pszKey;
    if (strKey == "host")
        return std::string("'") + LOOPBACK + "'";
    if (strKey == "port")
        return std::to_string(nPort);
    if (strKey == "use-same-proxy")
        return "true";
    return "'manual'";
}

std::string OurKdeLine(std::string_view key, unsigned short nPort)
{
    if (key == "ProxyType")
        return "ProxyType=1";
    return std::string(key) + "=http://" + LOOPBACK + " " + std::to_string(nPort);
}

std::string GnomeName(std::string_view schema, std::string_view key)
{
    return std::string(schema) + " " + std::string(key);
}

std::string FirstLine(const std::string& strText)
{
    const size_t nStart = strText.find_first_not_of("\n ");
    if (nStart == std::string::npos)
        return "no reason given";
    const size_t nEnd = strText.find('\n', nStart);
    return strText.substr(nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart);
}

// ---- GNOME, through gsettings ----

struct GnomeValues
{
    bool bThere = false;                       // the schema is installed and gsettings answered
    std::map<std::string, std::string> values; // "schema key" -> GVariant text
    std::string strWhyNot;
};

GnomeValues ReadGnome(bool bDefaults)
{
    GnomeValues read;
    ProgramRun run =
        RunProgram({GSETTINGS_PROGRAM, "list-recursively", GNOME_SCHEMA},
                   bDefaults ? std::vector<std::string>{"GSETTINGS_BACKEND=memory"} : std::vector<std::string>{});
    if (run.bMissing) {
        read.strWhyNot = "the gsettings program is not installed";
        return read;
    }
    if (run.nExitCode != 0) {
        read.strWhyNot = "gsettings: " + FirstLine(run.strErr);
        return read;
    }
    size_t nStart = 0;
    while (nStart < run.strOut.size()) {
        size_t nEnd = run.strOut.find('\n', nStart);
        if (nEnd == std::string::npos)
            nEnd = run.strOut.size();
        const std::string strLine = run.strOut.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        const size_t nFirst = strLine.find(' ');
        const size_t nSecond = nFirst == std::string::npos ? nFirst : strLine.find(' ', nFirst + 1);
        if (nSecond != std::string::npos)
            read.values[strLine.substr(0, nSecond)] = strLine.substr(nSecond + 1);
    }
    for (const GnomeKey& key : GNOME_KEYS) {
        if (!read.values.contains(GnomeName(key.pszSchema, key.pszKey))) {
            read.strWhyNot = "gsettings lists no " + GnomeName(key.pszSchema, key.pszKey);
            return read;
        }
    }
    read.bThere = true;
    return read;
}

bool SetGnome(const std::string& strSchema, const std::string& strKey, const std::optional<std::string>& value,
              std::string& strError)
{
    ProgramRun run = value ? RunProgram({GSETTINGS_PROGRAM, "set", strSchema, strKey, *value})
                           : RunProgram({GSETTINGS_PROGRAM, "reset", strSchema, strKey});
    if (run.nExitCode == 0)
        return true;
    strError = "gsettings could not " + std::string(value ? "set " : "reset ") + GnomeName(strSchema, strKey) + ": " +
               (run.bMissing ? "the program is not installed" : FirstLine(run.strErr));
    return false;
}

// ---- the state file ----

struct SavedGnomeKey
{
    std::string strSchema;
    std::string strKey;
    bool bWasDefault = false;
    std::string strOriginal;
    std::string strOurs;
};

struct SavedKdeFile
{
    std::string strPath;
    std::optional<std::string> original; // nullopt: there was no file
    std::string strWritten;
};

struct SavedState
{
    unsigned short nPort = 0;
    std::vector<SavedGnomeKey> lstGnome;
    std::optional<SavedKdeFile> kde;
};

// Every byte that is not printable ASCII, and the space and '%' that separate and escape, as %XX.
std::string Escape(std::string_view text)
{
    std::string strOut;
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7f || c == '%') {
            char szHex[4];
            std::snprintf(szHex, sizeof szHex, "%%%02X", c);
            strOut += szHex;
        } else {
            strOut += static_cast<char>(c);
        }
    }
    return strOut;
}

std::optional<std::string> Unescape(std::string_view text)
{
    std::string strOut;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c >= 0x7f)
            return std::nullopt;
        if (c != '%') {
            strOut += static_cast<char>(c);
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        auto hex = [](char h) -> int {
            if (h >= '0' && h <= '9')
                return h - '0';
            if (h >= 'A' && h <= 'F')
                return h - 'A' + 10;
            return -1;
        };
        const int nHigh = hex(text[i + 1]);
        const int nLow = hex(text[i + 2]);
        if (nHigh < 0 || nLow < 0)
            return std::nullopt;
        strOut += static_cast<char>(nHigh * 16 + nLow);
        i += 2;
    }
    return strOut;
}

// "=value" for a value, "-" for none.
std::string Field(const std::optional<std::string>& value)
{
    return value ? "=" + Escape(*value) : "-";
}

bool ReadField(std::string_view field, std::optional<std::string>& value)
{
    if (field == "-") {
        value.reset();
        return true;
    }
    if (!field.starts_with('='))
        return false;
    value = Unescape(field.substr(1));
    return value.has_value();
}

std::string FormatState(const SavedState& state)
{
    std::string strText = std::string(STATE_HEADER) + "\nport " + std::to_string(state.nPort) + "\n";
    for (const SavedGnomeKey& key : state.lstGnome)
        strText += "gnome " + key.strSchema + " " + key.strKey + (key.bWasDefault ? " reset " : " set ") +
                   Field(key.strOriginal) + " " + Field(key.strOurs) + "\n";
    if (state.kde)
        strText += "kde " + Escape(state.kde->strPath) + " " + Field(state.kde->original) + " " +
                   Field(state.kde->strWritten) + "\n";
    return strText;
}

std::vector<std::string_view> SplitFields(std::string_view line)
{
    std::vector<std::string_view> lstFields;
    size_t nStart = 0;
    for (;;) {
        const size_t nSpace = line.find(' ', nStart);
        lstFields.push_back(line.substr(nStart, nSpace == std::string_view::npos ? nSpace : nSpace - nStart));
        if (nSpace == std::string_view::npos)
            return lstFields;
        nStart = nSpace + 1;
    }
}

// The state as FormatState wrote it for this environment, or nullopt: only the keys this file changes,
// each once, with our values for the saved port, and the KDE file the environment names.
std::optional<SavedState> ParseState(std::string_view text, const DesktopFolders& folders)
{
    SavedState state;
    std::vector<std::string_view> lstLines;
    for (size_t nStart = 0; nStart < text.size();) {
        const size_t nEnd = text.find('\n', nStart);
        if (nEnd == std::string_view::npos)
            return std::nullopt; // cut short
        lstLines.push_back(text.substr(nStart, nEnd - nStart));
        nStart = nEnd + 1;
    }
    if (lstLines.size() < 2 || lstLines[0] != STATE_HEADER || !lstLines[1].starts_with("port "))
        return std::nullopt;
    const std::string strPort(lstLines[1].substr(5));
    char* pEnd = nullptr;
    const unsigned long nPort = std::strtoul(strPort.c_str(), &pEnd, 10);
    if (strPort.empty() || *pEnd != '\0' || nPort == 0 || nPort > 65535 || strPort[0] == '0')
        return std::nullopt;
    state.nPort = static_cast<unsigned short>(nPort);
    for (size_t i = 2; i < lstLines.size(); ++i) {
        const std::vector<std::string_view> lstFields = SplitFields(lstLines[i]);
        if (lstFields[0] == "gnome" && lstFields.size() == 6) {
            const auto* pKey = std::find_if(std::begin(GNOME_KEYS), std::end(GNOME_KEYS), [&](const GnomeKey& k) {
                return lstFields[1] == k.pszSchema && lstFields[2] == k.pszKey;
            });
            std::optional<std::string> original, ours;
            if (pKey == std::end(GNOME_KEYS) || (lstFields[3] != "set" && lstFields[3] != "reset") ||
                !ReadField(lstFields[4], original) || !ReadField(lstFields[5], ours) || !original ||
                ours != OurGnomeValue(*pKey, state.nPort))
                return std::nullopt;
            if (std::any_of(state.lstGnome.begin(), state.lstGnome.end(), [&](const SavedGnomeKey& k) {
                    return k.strSchema == pKey->pszSchema && k.strKey == pKey->pszKey;
                }))
                return std::nullopt;
            state.lstGnome.push_back({pKey->pszSchema, pKey->pszKey, lstFields[3] == "reset", *original, *ours});
        } else if (lstFields[0] == "kde" && lstFields.size() == 4 && !state.kde) {
            SavedKdeFile kde;
            std::optional<std::string> path, written;
            if (!ReadField("=" + std::string(lstFields[1]), path) || *path != folders.KdeProxyFile() ||
                !ReadField(lstFields[2], kde.original) || !ReadField(lstFields[3], written) || !written)
                return std::nullopt;
            kde.strPath = *path;
            kde.strWritten = *written;
            state.kde = std::move(kde);
        } else {
            return std::nullopt;
        }
    }
    return state;
}

// ---- putting back ----

void PutBackGnome(const SavedState& state, DesktopOutcome& outcome)
{
    if (state.lstGnome.empty())
        return;
    GnomeValues now = ReadGnome(false);
    if (!now.bThere) {
        outcome.strError = "cannot read GNOME's proxy settings to put them back: " + now.strWhyNot;
        return;
    }
    bool bAll = true;
    for (auto it = state.lstGnome.rbegin(); it != state.lstGnome.rend(); ++it) {
        const std::string strName = GnomeName(it->strSchema, it->strKey);
        if (now.values[strName] != it->strOurs) {
            outcome.lstNotes.push_back("GNOME's " + strName + " was changed since; left as it is");
            bAll = false;
            continue;
        }
        std::string strError;
        if (!SetGnome(it->strSchema, it->strKey,
                      it->bWasDefault ? std::nullopt : std::optional<std::string>(it->strOriginal), strError)) {
            outcome.strError = strError;
            return;
        }
    }
    if (bAll)
        outcome.lstNotes.push_back("GNOME's proxy settings are back as they were");
}

void PutBackKde(const SavedState& state, DesktopOutcome& outcome)
{
    if (!state.kde)
        return;
    const SavedKdeFile& kde = *state.kde;
    std::string strError;
    std::optional<std::string> current = ReadSettingsFile(kde.strPath, MAX_KDE_FILE_BYTES, strError);
    if (!strError.empty()) {
        outcome.strError = "cannot put KDE's proxy settings back: " + strError;
        return;
    }
    if (!current) {
        outcome.lstNotes.push_back(kde.strPath + " was removed since; left so");
        return;
    }
    if (*current == kde.strWritten) {
        // Nothing changed since we wrote it: the file goes back whole, or goes if there was none.
        const bool bDone = kde.original ? ReplaceFile(kde.strPath, *kde.original, 0600, strError)
                                        : (unlink(kde.strPath.c_str()) == 0 || errno == ENOENT);
        if (!bDone) {
            outcome.strError =
                strError.empty() ? "cannot remove " + kde.strPath + ": " + ErrnoMessage(errno) : strError;
            return;
        }
        outcome.lstNotes.push_back("KDE's proxy settings are back as they were");
        return;
    }
    std::string strText = *current;
    bool bAll = true;
    for (const char* pszKey : KDE_KEYS) {
        const std::optional<std::string> now = FindKConfigLine(strText, KDE_GROUP, pszKey);
        const std::optional<std::string> ours = FindKConfigLine(kde.strWritten, KDE_GROUP, pszKey);
        if (!now || !ours || KConfigLineValue(*now) != KConfigLineValue(*ours)) {
            outcome.lstNotes.push_back(std::string("KDE's ") + pszKey + " was changed since; left as it is");
            bAll = false;
            continue;
        }
        const std::optional<std::string> before =
            kde.original ? FindKConfigLine(*kde.original, KDE_GROUP, pszKey) : std::nullopt;
        strText = SetKConfigLine(strText, KDE_GROUP, pszKey, before);
    }
    if (strText != *current && !ReplaceFile(kde.strPath, strText, 0600, strError)) {
        outcome.strError = strError;
        return;
    }
    if (bAll)
        outcome.lstNotes.push_back("KDE's proxy settings are back as they were; the rest of " + kde.strPath +
                                   " keeps its changes");
}

// Puts back what the state file in the folder (locked by the caller) names, and removes it once done.
DesktopOutcome PutBackState(const DesktopFolders& folders, const CStateFolder& folder)
{
    DesktopOutcome outcome;
    std::string strBytes, strError;
    switch (folder.ReadFile(SYSTEM_PROXY_STATE_FILE, MAX_STATE_BYTES, strBytes, strError)) {
    case CStateFolder::ReadResult::Missing:
        outcome.bOk = true;
        return outcome;
    case CStateFolder::ReadResult::Refused:
        outcome.strError = strError;
        return outcome;
    case CStateFolder::ReadResult::Read:
        break;
    }
    outcome.bFoundState = true;
    const std::string strPath = folder.Path() + "/" + SYSTEM_PROXY_STATE_FILE;
    std::optional<SavedState> state = ParseState(strBytes, folders);
    if (!state) {
        outcome.strError = strPath + " is not a saved state of this program for this desktop; refused (remove it "
                                     "once the desktop's proxy settings are as you want them)";
        return outcome;
    }
    PutBackGnome(*state, outcome);
    if (outcome.strError.empty())
        PutBackKde(*state, outcome);
    if (!outcome.strError.empty())
        return outcome; // the state stays for the next try
    if (!folder.RemoveFile(SYSTEM_PROXY_STATE_FILE, strError)) {
        outcome.strError = strError;
        return outcome;
    }
    outcome.bOk = true;
    return outcome;
}

std::string AnotherInstance(const std::string& strFolder)
{
    return "another Glimmerwhisk points the desktop's proxy settings at itself (it holds " + strFolder + "/" +
           SYSTEM_PROXY_LOCK_FILE + "); they go back when it quits, and this one leaves them alone";
}

std::string FolderUnder(const std::string& strVariable, const std::string& strHome, const char* pszUnderHome,
                        const char* pszName)
{
    if (!strVariable.empty() && strVariable[0] == '/')
        return strVariable + "/" + pszName;
    if (!strHome.empty() && strHome[0] == '/')
        return strHome + "/" + pszUnderHome + "/" + pszName;
    return {};
}

} // namespace

DesktopFolders DesktopFolders::FromEnvironment()
{
    auto read = [](const char* pszName) {
        const char* pszValue = std::getenv(pszName);
        return pszValue != nullptr ? std::string(pszValue) : std::string();
    };
    return {read("HOME"), read("XDG_CONFIG_HOME"), read("XDG_STATE_HOME"), read("XDG_CURRENT_DESKTOP")};
}

std::string DesktopFolders::StateFolder() const
{
    return FolderUnder(strStateHome, strHome, ".local/state", "glimmerwhisk");
}

std::string DesktopFolders::KdeProxyFile() const
{
    return FolderUnder(strConfigHome, strHome, ".config", "kioslaverc");
}

bool DesktopFolders::NamesKde() const
{
    for (size_t nStart = 0; nStart <= strCurrentDesktop.size();) {
        size_t nEnd = strCurrentDesktop.find(':', nStart);
        if (nEnd == std::string::npos)
            nEnd = strCurrentDesktop.size();
        if (strCurrentDesktop.compare(nStart, nEnd - nStart, "KDE") == 0)
            return true;
        nStart = nEnd + 1;
    }
    return false;
}

DesktopOutcome CSystemProxy::Apply(unsigned short nPort)
{
    DesktopOutcome outcome;
    if (m_bApplied) {
        DesktopOutcome restored = Restore();
        if (!restored.bOk)
            return restored;
    }
    std::string strError;
    std::optional<CStateFolder> folder = CStateFolder::Open(m_folders.StateFolder(), true, strError);
    if (!folder) {
        outcome.strError = strError;
        return outcome;
    }
    if (!folder->TryLock(SYSTEM_PROXY_LOCK_FILE, strError)) {
        outcome.strError = strError.empty() ? AnotherInstance(folder->Path()) : strError;
        return outcome;
    }
    // A state left here belongs to an instance that ended without putting the settings back.
    DesktopOutcome left = PutBackState(m_folders, *folder);
    outcome.lstNotes = left.lstNotes;
    if (!left.bOk) {
        outcome.strError = left.strError;
        return outcome;
    }

    SavedState state;
    state.nPort = nPort;
    const GnomeValues now = ReadGnome(false);
    if (now.bThere) {
        GnomeValues defaults = ReadGnome(true);
        for (const GnomeKey& key : GNOME_KEYS) {
            const std::string strName = GnomeName(key.pszSchema, key.pszKey);
            const std::string& strNow = now.values.at(strName);
            const bool bDefault = defaults.bThere && defaults.values[strName] == strNow;
            state.lstGnome.push_back({key.pszSchema, key.pszKey, bDefault, strNow, OurGnomeValue(key, nPort)});
        }
    }
    const std::string strKdeFile = m_folders.KdeProxyFile();
    std::optional<std::string> kdeText =
        strKdeFile.empty() ? std::nullopt : ReadSettingsFile(strKdeFile, MAX_KDE_FILE_BYTES, strError);
    std::string strKdeWhyNot = "not a KDE desktop, and no kioslaverc";
    if (!strError.empty()) {
        strKdeWhyNot = strError;
        outcome.lstNotes.push_back("KDE's proxy settings left alone: " + strError);
    } else if (!strKdeFile.empty() && (kdeText || m_folders.NamesKde())) {
        const std::vector<std::string> lstKeys(std::begin(KDE_KEYS), std::end(KDE_KEYS));
        if (kdeText && KConfigIsLocked(*kdeText, KDE_GROUP, lstKeys)) {
            strKdeWhyNot = "KDE's proxy settings are locked ([$i] in " + strKdeFile + ")";
            outcome.lstNotes.push_back(strKdeWhyNot + "; left as they are");
        } else {
            SavedKdeFile kde{strKdeFile, kdeText, kdeText.value_or(std::string())};
            for (const char* pszKey : KDE_KEYS)
                kde.strWritten = SetKConfigLine(kde.strWritten, KDE_GROUP, pszKey, OurKdeLine(pszKey, nPort));
            state.kde = std::move(kde);
        }
    }
    if (state.lstGnome.empty() && !state.kde) {
        outcome.strError = "found no desktop proxy settings to change: not GNOME's (" + now.strWhyNot +
                           "), not KDE's (" + strKdeWhyNot + ")";
        return outcome;
    }
    if (!folder->WriteFile(SYSTEM_PROXY_STATE_FILE, FormatState(state), strError)) {
        outcome.strError = strError;
        return outcome;
    }

    // From here on a failure puts back whatever has already been changed.
    auto fail = [&](const std::string& strWhy) {
        PutBackState(m_folders, *folder);
        outcome.strError = strWhy;
        return outcome;
    };
    for (const SavedGnomeKey& key : state.lstGnome) {
        if (!SetGnome(key.strSchema, key.strKey, key.strOurs, strError))
            return fail(strError);
    }
    if (!state.lstGnome.empty()) {
        // gsettings may report success for a write its backend never took (dconf without a session bus).
        GnomeValues after = ReadGnome(false);
        for (const SavedGnomeKey& key : state.lstGnome) {
            if (after.values[GnomeName(key.strSchema, key.strKey)] != key.strOurs)
                return fail("GNOME's proxy settings did not take the change (" + GnomeName(key.strSchema, key.strKey) +
                            " reads " + after.values[GnomeName(key.strSchema, key.strKey)] + ")");
        }
        outcome.lstNotes.push_back("GNOME's proxy settings point at " + std::string(LOOPBACK) + ":" +
                                   std::to_string(nPort));
    }
    if (state.kde) {
        if (!ReplaceFile(state.kde->strPath, state.kde->strWritten, 0600, strError))
            return fail(strError);
        outcome.lstNotes.push_back("KDE's proxy settings (" + state.kde->strPath + ") point at " + LOOPBACK + ":" +
                                   std::to_string(nPort));
    }
    m_folder = std::move(folder);
    m_bApplied = true;
    outcome.bOk = true;
    return outcome;
}

DesktopOutcome CSystemProxy::Restore()
{
    if (!m_bApplied) {
        DesktopOutcome nothing;
        nothing.bOk = true;
        return nothing;
    }
    DesktopOutcome outcome = PutBackState(m_folders, *m_folder);
    if (outcome.bOk) {
        m_folder.reset();
        m_bApplied = false;
    }
    return outcome;
}

DesktopOutcome RestoreLeftSystemProxy(const DesktopFolders& folders)
{
    DesktopOutcome outcome;
    std::string strError;
    std::optional<CStateFolder> folder = CStateFolder::Open(folders.StateFolder(), false, strError);
    if (!folder) {
        // No folder: nothing was ever saved. A folder that is refused may hold a state all the same.
        outcome.bOk = strError.empty();
        outcome.strError = strError;
        return outcome;
    }
    std::string strBytes;
    if (folder->ReadFile(SYSTEM_PROXY_STATE_FILE, MAX_STATE_BYTES, strBytes, strError) ==
        CStateFolder::ReadResult::Missing) {
        outcome.bOk = true;
        return outcome;
    }
    if (!folder->TryLock(SYSTEM_PROXY_LOCK_FILE, strError)) {
        outcome.bFoundState = true;
        outcome.strError = strError.empty() ? AnotherInstance(folder->Path()) : strError;
        return outcome;
    }
    return PutBackState(folders, *folder);
}
