#pragma once

#include <string>
#include <vector>

// Where a user's browsers keep the certificates they trust, and the commands that put the local
// certificate authority there (--trust-ca) and take it out again (--untrust-ca).

// The user's folders as the environment names them; FromEnvironment reads HOME, XDG_DATA_HOME and
// XDG_CONFIG_HOME, the tests fill it in themselves.
struct UserFolders
{
    std::string strHome;
    std::string strDataHome;   // XDG_DATA_HOME as set, maybe empty
    std::string strConfigHome; // XDG_CONFIG_HOME as set, maybe empty

    static UserFolders FromEnvironment();
    // ${XDG_CONFIG_HOME:-$HOME/.config} (a relative XDG_CONFIG_HOME is ignored); empty without a home.
    std::string ConfigHome() const;
};

// An NSS certificate database: Chromium's, or one Firefox profile's.
struct NssStore
{
    std::string strDir;   // the folder holding cert9.db
    bool bShared = false; // $HOME/.pki/nssdb, which --trust-ca creates when it is missing
};

// The profile folders listed in a Firefox profiles.ini: each [Profile...] section's Path, taken
// relative to the file's folder when IsRelative=1. Folders that do not exist are left out.
std::vector<std::string> ReadFirefoxProfiles(const std::string& strIniPath);

// $HOME/.pki/nssdb, then the profiles of $HOME/.mozilla/firefox/profiles.ini and of
// ${XDG_CONFIG_HOME:-$HOME/.config}/mozilla/firefox/profiles.ini, each folder once.
std::vector<NssStore> FindNssStores(const UserFolders& folders);

// What a trust command did: the lines for standard output, and on failure the lines for standard
// error, one per thing that failed.
struct TrustOutcome
{
    bool bOk = false;
    std::string strReport;
    std::string strError;
};

// Makes the local authority if it is missing and imports it, trusted to identify web sites (C,,),
// into every store; creates $HOME/.pki/nssdb and a profile's database when missing.
TrustOutcome TrustLocalCa(const UserFolders& folders);

// Removes every certificate with the authority's fingerprint from the stores that exist, then deletes
// ca.key and ca.crt. When a store refuses, ca.crt stays (a second run needs its fingerprint) but the
// key goes all the same, so no working authority is left behind.
TrustOutcome UntrustLocalCa(const UserFolders& folders);

// Whether a store FindNssStores lists holds the certificate with this fingerprint (CertificateFingerprint)
// trusted to identify web sites, which is what a browser needs to take the authority's leaves without a
// warning. False when certutil is missing or no store can be read: nothing then says a browser trusts it.
bool AnyStoreTrusts(const UserFolders& folders, const std::string& strFingerprint);
