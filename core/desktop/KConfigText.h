#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// KDE's settings files (kioslaverc among them) as text, edited one line at a time so that every other
// line, comment, group and escape stays byte for byte as the person or KDE wrote it. KConfig's reading
// rules that matter here: "[Group]" lines open a group, and a group may open several times (a later
// entry wins over an earlier one); "key=value" lines, blanks around both trimmed; "key[de]=" is another
// (localised) key, "key[$e]=" the same key with flags; "[$i]" locks the file when it stands before every
// group, a group when it follows its header, an entry among its flags, and KDE then changes none of it.

// The line that gives group's key its value, the last one as KConfig reads it; nullopt when none does.
std::optional<std::string> FindKConfigLine(std::string_view text, std::string_view group, std::string_view key);

// The value a "key=value" line gives, blanks around it trimmed; escapes are left as written.
std::string KConfigLineValue(std::string_view line);

// True when KDE would not change any of these keys of the group: [$i] on the file, on a section of the
// group, or on one of the keys' lines.
bool KConfigIsLocked(std::string_view text, std::string_view group, const std::vector<std::string>& lstKeys);

// text with group's key given by line: the line that gives it now replaced; else line added after the
// last entry of the group's last section; else a new group at the end. nullopt for line removes the
// line that gives it now (and leaves the rest as it is).
std::string SetKConfigLine(std::string_view text, std::string_view group, std::string_view key,
                           const std::optional<std::string>& line);
