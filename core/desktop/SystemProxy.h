#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/desktop/StateFolder.h"

// The desktop's proxy settings pointed at the proxy (127.0.0.1:PORT), and put back.
//
// GNOME's (org.gnome.system.proxy, wherever that schema is installed) through the gsettings program:
// mode manual, the http and https hosts and ports, use-same-proxy on; the list of hosts that go direct
// is left as the person keeps it. KDE's (where XDG_CURRENT_DESKTOP names KDE or a kioslaverc exists)
// in ${XDG_CONFIG_HOME:-~/.config}/kioslaverc: [Proxy Settings] ProxyType=1 (manual), httpProxy and
// httpsProxy as "http://127.0.0.1 PORT", KDE's own form; every other line of the file stays as it is.
//
// Before anything is changed, every key to be touched is saved with its value then and ours, in
// ${XDG_STATE_HOME:-~/.local/state}/glimmerwhisk/system-proxy (CStateFolder). Putting back changes only
// what still holds our value, so that a setting the person changed meanwhile stays theirs. An instance
// that ends without putting back (a crash, a kill) leaves that file, and the next start puts the
// settings back before anything else (RestoreLeftSystemProxy). Two instances are kept apart by a flock
// on system-proxy.lock in the same folder, held while the settings point at one of them: the other
// changes nothing and says why.

// The folders and the desktop as the environment names them; the tests fill it in themselves.
struct DesktopFolders
{
    std::string strHome;
    std::string strConfigHome;     // XDG_CONFIG_HOME as set, maybe empty
    std::string strStateHome;      // XDG_STATE_HOME as set, maybe empty
    std::string strCurrentDesktop; // XDG_CURRENT_DESKTOP, a colon-separated list

    static DesktopFolders FromEnvironment();

    // ${XDG_STATE_HOME:-$HOME/.local/state}/glimmerwhisk, a variable only when it holds an absolute path;
    // empty when neither can name it.
    std::string StateFolder() const;
    // ${XDG_CONFIG_HOME:-$HOME/.config}/kioslaverc, on the same terms.
    std::string KdeProxyFile() const;
    // XDG_CURRENT_DESKTOP names KDE.
    bool NamesKde() const;
};

constexpr const char* SYSTEM_PROXY_STATE_FILE = "system-proxy";
constexpr const char* SYSTEM_PROXY_LOCK_FILE = "system-proxy.lock";
constexpr const char* GSETTINGS_PROGRAM = "gsettings";
// Larger settings files are none a desktop writes; refused rather than held in memory and in the state.
constexpr size_t MAX_KDE_FILE_BYTES = 256 * 1024;

// What a change of the desktop's settings did: a line for each part (for the terminal or a message
// box), and when it failed or was refused, why.
struct DesktopOutcome
{
    bool bOk = false;
    bool bFoundState = false; // a saved state was there to put back (RestoreLeftSystemProxy)
    std::vector<std::string> lstNotes;
    std::string strError;
};

class CSystemProxy
{
public:
    explicit CSystemProxy(DesktopFolders folders) : m_folders(std::move(folders)) {}
    CSystemProxy(const CSystemProxy&) = delete;
    CSystemProxy& operator=(const CSystemProxy&) = delete;

    // Points GNOME's and KDE's settings at 127.0.0.1:nPort. Takes the lock first (refused while another
    // instance holds it), puts back a state a crashed instance left, saves what it will change, then
    // changes it and reads GNOME's back. Fails when neither desktop's settings are there, and changes
    // nothing then.
    DesktopOutcome Apply(unsigned short nPort);
    // Puts back what Apply changed and still holds our values, removes the saved state and lets the
    // lock go. Nothing to do (bOk) when nothing is applied.
    DesktopOutcome Restore();
    bool IsApplied() const { return m_bApplied; }

private:
    DesktopFolders m_folders;
    std::optional<CStateFolder> m_folder; // open and locked while applied
    bool m_bApplied = false;
};

// Puts back the settings a state file left behind names, when no running instance holds the lock: for
// the start of the program and for --restore-system-proxy. bFoundState false, bOk true when there is
// no state; bOk false with the reason when another instance holds the lock or the state is refused
// (a link, another user's, a folder others may write to, or not the program's own format).
DesktopOutcome RestoreLeftSystemProxy(const DesktopFolders& folders);
