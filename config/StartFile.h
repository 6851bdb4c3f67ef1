#pragma once

#include <optional>
#include <string>

// The configuration file the person asked to have loaded at every start ("Load this file at every
// start"), remembered as its path alone on one line of strFolder/load-at-start. The rules themselves stay
// in that file, which Save keeps current; only where it is lies here.

// The remembered path; nullopt when none is remembered or the record cannot be read whole.
std::optional<std::string> ReadStartFile(const std::string& strFolder);

// Remembers strConfigPath (an absolute path), or forgets any with an empty one. The record is written
// beside its old self, synced and renamed over it, so a crash leaves the old path or the new, never half
// of one; strFolder is made (0700) when missing. False when that fails; nothing has changed then.
bool WriteStartFile(const std::string& strFolder, const std::string& strConfigPath);
