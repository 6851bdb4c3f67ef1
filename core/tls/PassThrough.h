#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/net/HostName.h"

// The hosts whose tunnels are never opened (--pass-through, pass-through.txt): banks and programs that
// pin their certificates. An entry "example.org" matches that host only; "*.example.org" matches every
// name below it, not example.org itself. Hosts and entries compare without letter case and without a
// trailing dot.
class CPassThroughList
{
public:
    // One host or "*.domain" as the command line gives it. False (nothing added) for an entry that is
    // no host name: empty, blanks, a wildcard anywhere but a leading "*.", bytes outside a name's
    // (IsHostNameChar), or an IPv6 address (written without brackets) that a CONNECT could not name.
    bool Add(std::string_view entry);
    // The file's lines: one entry a line, '#' to the line's end a comment, blank lines skipped. Lines
    // that hold no valid entry are counted in the result and otherwise ignored.
    int AddFileText(std::string_view text);
    // host as the CONNECT named it.
    bool Matches(const CHostName& host) const;
    bool IsEmpty() const { return m_lstExact.empty() && m_lstBelow.empty(); }
    // Every entry added, as it would be written again: "host" or "*.domain", in the order added.
    const std::vector<std::string>& Entries() const { return m_lstEntries; }

private:
    std::vector<std::string> m_lstExact; // keys (CHostKey): lower case, no trailing dot
    std::vector<std::string> m_lstBelow; // ".example.org" for "*.example.org"
    std::vector<std::string> m_lstEntries;
};

// Writes lstEntries into the pass-through file strFile: the lines that hold an entry still wanted, every
// comment and blank line keep their place, the other entries' lines go, and new entries are added at the
// end, one a line. Written beside the file and renamed over it (its folder made, 0700, when missing), so
// a failure leaves the old file whole. False with the reason when it cannot be written.
bool SavePassThroughFile(const std::string& strFile, const std::vector<std::string>& lstEntries, std::string& strError);

// ${XDG_CONFIG_HOME:-$HOME/.config}/glimmerwhisk/pass-through.txt; XDG_CONFIG_HOME only when absolute.
// Empty when neither variable can name it.
std::string DefaultPassThroughFile(const char* pszHome, const char* pszConfigHome);
