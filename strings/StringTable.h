#pragma once

#include <string_view>

// The program's string table: the error pages sent to browsers and the texts of the user interface.
// Plain data, so that the proxy core can send the pages without knowing the user interface.
// Returns an empty view for an id that the table does not hold.
std::string_view LoadStringResource(int nId);
