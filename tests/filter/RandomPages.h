#pragma once

// Random pages and rule sets for the filter's property tests, the relay's and the fuzz targets' seeds:
// markup-heavy pieces, so that brackets, quotes, escapes and comments meet in every combination.

#include "tests/filter/ContentStageRun.h"

#include <random>
#include <string>
#include <string_view>

namespace random_pages {

inline constexpr int MAX_TOKENS = 160;

// Markup-heavy pieces, so that brackets, quotes, escapes and comments meet in every combination, and
// long runs so that the word-wide searches cross their eight-byte steps.
inline const std::string_view TOKENS[] = {
    "<",
    ">",
    "\"",
    "\\",
    " ",
    "=",
    "<!--",
    "-->",
    "-",
    "!",
    "IMG",
    "img",
    "SRC",
    "src",
    "A",
    "HREF",
    "ads",
    "x",
    "'",
    "\xC9",
    "<IMG SRC=\"",
    "\">",
    "<A HREF=\"ads/",
    "\\\"",
    "\\\\",
    "plain text run of some length ",
    "0123456789abcdefghijklmnopqrstuvwxyz",
};

inline const RelayRule RULES[] = {
    {"IMG", "SRC", std::nullopt},
    {"IMG", std::nullopt, std::nullopt},
    {"A", "HREF", "ads"},
    {"", "SRC", std::nullopt},
    {"", std::nullopt, std::nullopt},
    {"img", "src", "X"},
    {"A", "\"", std::nullopt},
    {"!", "-", "-"},
};

// Names and parameters for rule sets of many rules: shared first letters and prefixes of one another,
// blanks, brackets, quotes and a comment's bytes in a name, so that rules meet at the same tags and
// walk apart after them.
inline const RelayRule MANY_RULES[] = {
    {"IMG", "SRC", std::nullopt},
    {"IMG", std::nullopt, std::nullopt},
    {"I", "SRC", "x"},
    {"A", "HREF", "ads"},
    {"A", std::nullopt, std::nullopt},
    {"AD", "S", std::nullopt},
    {"img", "src", "X"},
    {"A", "\"", std::nullopt},
    {"!", "-", "-"},
    {"<", std::nullopt, std::nullopt},
    {"IMG SRC", "=", std::nullopt},
    {"X\"", std::nullopt, std::nullopt},
    {"HREF", "ADS", std::nullopt},
    {"S", "R", "C"},
    {"-", std::nullopt, std::nullopt},
};

inline std::string MakeText(std::mt19937& rng, bool bBackslashes = true)
{
    std::uniform_int_distribution<int> count(0, MAX_TOKENS);
    std::uniform_int_distribution<size_t> pick(0, std::size(TOKENS) - 1);
    std::string str;
    for (int i = count(rng); i > 0; --i) {
        const std::string_view token = TOKENS[pick(rng)];
        if (bBackslashes || token.find('\\') == std::string_view::npos)
            str += token;
    }
    return str;
}

inline int Uniform(std::mt19937& rng, int nLow, int nHigh)
{
    return std::uniform_int_distribution<int>(nLow, nHigh)(rng);
}

} // namespace random_pages
