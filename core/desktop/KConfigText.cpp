// One pass over the lines finds, for a group and key, the last line that gives the key and the last
// entry of the group's last section; every edit touches those lines alone, and the file is joined again
// exactly as it was split, a missing final line end included.
#include "core/desktop/KConfigText.h"

namespace {

constexpr std::string_view BLANKS = " \t";

std::string_view Trim(std::string_view text)
{
    const size_t nStart = text.find_first_not_of(BLANKS);
    if (nStart == std::string_view::npos)
        return {};
    return text.substr(nStart, text.find_last_not_of(BLANKS) - nStart + 1);
}

struct Lines
{
    std::vector<std::string> lstLines;
    bool bFinalLineEnd = true; // the text ended with a line end (an empty text counts as one)
};

Lines Split(std::string_view text)
{
    Lines lines;
    size_t nStart = 0;
    while (nStart < text.size()) {
        const size_t nEnd = text.find('\n', nStart);
        if (nEnd == std::string_view::npos) {
            lines.lstLines.emplace_back(text.substr(nStart));
            lines.bFinalLineEnd = false;
            break;
        }
        lines.lstLines.emplace_back(text.substr(nStart, nEnd - nStart));
        nStart = nEnd + 1;
    }
    return lines;
}

std::string Join(const Lines& lines)
{
    std::string text;
    for (size_t i = 0; i < lines.lstLines.size(); ++i) {
        text += lines.lstLines[i];
        if (i + 1 < lines.lstLines.size() || lines.bFinalLineEnd)
            text += '\n';
    }
    return text;
}

// A group header: its name (nested groups' parts joined as KConfig joins them) and whether [$i] follows.
struct Header
{
    std::string strName;
    bool bLocked = false;
};

std::optional<Header> ReadHeader(std::string_view line)
{
    line = Trim(line);
    if (!line.starts_with('['))
        return std::nullopt;
    Header header;
    std::vector<std::string_view> lstParts;
    while (line.starts_with('[')) {
        const size_t nClose = line.find(']');
        if (nClose == std::string_view::npos)
            return std::nullopt;
        lstParts.push_back(line.substr(1, nClose - 1));
        line = line.substr(nClose + 1);
    }
    if (!Trim(line).empty())
        return std::nullopt;
    if (!lstParts.empty() && lstParts.back() == "$i") {
        header.bLocked = true;
        lstParts.pop_back();
    }
    for (size_t i = 0; i < lstParts.size(); ++i) {
        if (i > 0)
            header.strName += '\x1d';
        header.strName += lstParts[i];
    }
    return header;
}

// An entry line's key and flags; nullopt for a comment, a blank line or a line without "=".
struct Entry
{
    std::string_view strKey;
    bool bLocalised = false; // key[de]=: another key
    bool bLocked = false;    // [$i] among its flags
};

std::optional<Entry> ReadEntry(std::string_view line)
{
    const std::string_view strTrimmed = Trim(line);
    if (strTrimmed.empty() || strTrimmed.starts_with('#') || strTrimmed.starts_with('['))
        return std::nullopt;
    const size_t nEquals = line.find('=');
    if (nEquals == std::string_view::npos)
        return std::nullopt;
    std::string_view strKeyPart = Trim(line.substr(0, nEquals));
    Entry entry;
    const size_t nBracket = strKeyPart.find('[');
    entry.strKey = Trim(strKeyPart.substr(0, nBracket));
    for (size_t nOpen = nBracket; nOpen != std::string_view::npos; nOpen = strKeyPart.find('[', nOpen + 1)) {
        const size_t nClose = strKeyPart.find(']', nOpen);
        const std::string_view strOption = strKeyPart.substr(
            nOpen + 1, nClose == std::string_view::npos ? std::string_view::npos : nClose - nOpen - 1);
        if (strOption.starts_with('$'))
            entry.bLocked = entry.bLocked || strOption.find('i') != std::string_view::npos;
        else
            entry.bLocalised = true;
    }
    return entry;
}

// Where a key of a group stands in the lines.
struct Place
{
    std::optional<size_t> nKeyLine;       // the last line giving the key
    std::optional<size_t> nLastEntryLine; // the last entry (or the header) of the group's last section
    bool bLocked = false;                 // [$i] on the file, a section of the group, or the key's line
};

Place Locate(const Lines& lines, std::string_view group, std::string_view key)
{
    Place place;
    bool bInGroup = group.empty();
    bool bBeforeGroups = true;
    for (size_t i = 0; i < lines.lstLines.size(); ++i) {
        const std::string& line = lines.lstLines[i];
        if (std::optional<Header> header = ReadHeader(line)) {
            if (bBeforeGroups && header->strName.empty() && header->bLocked) {
                place.bLocked = true; // [$i] before every group: the whole file
                continue;
            }
            bBeforeGroups = false;
            bInGroup = header->strName == group;
            if (bInGroup) {
                place.bLocked = place.bLocked || header->bLocked;
                place.nLastEntryLine = i;
            }
            continue;
        }
        if (!bInGroup)
            continue;
        std::optional<Entry> entry = ReadEntry(line);
        if (!entry)
            continue;
        place.nLastEntryLine = i;
        if (entry->strKey == key && !entry->bLocalised) {
            place.nKeyLine = i;
            place.bLocked = place.bLocked || entry->bLocked;
        }
    }
    return place;
}

} // namespace

std::optional<std::string> FindKConfigLine(std::string_view text, std::string_view group, std::string_view key)
{
    const Lines lines = Split(text);
    const Place place = Locate(lines, group, key);
    if (!place.nKeyLine)
        return std::nullopt;
    return lines.lstLines[*place.nKeyLine];
}

std::string KConfigLineValue(std::string_view line)
{
    const size_t nEquals = line.find('=');
    return nEquals == std::string_view::npos ? std::string() : std::string(Trim(line.substr(nEquals + 1)));
}

bool KConfigIsLocked(std::string_view text, std::string_view group, const std::vector<std::string>& lstKeys)
{
    const Lines lines = Split(text);
    for (const std::string& strKey : lstKeys) {
        if (Locate(lines, group, strKey).bLocked)
            return true;
    }
    return false;
}

std::string SetKConfigLine(std::string_view text, std::string_view group, std::string_view key,
                           const std::optional<std::string>& line)
{
    Lines lines = Split(text);
    const Place place = Locate(lines, group, key);
    if (place.nKeyLine) {
        if (line)
            lines.lstLines[*place.nKeyLine] = *line;
        else
            lines.lstLines.erase(lines.lstLines.begin() + static_cast<std::ptrdiff_t>(*place.nKeyLine));
        return Join(lines);
    }
    if (!line)
        return std::string(text);
    if (place.nLastEntryLine) {
        lines.lstLines.insert(lines.lstLines.begin() + static_cast<std::ptrdiff_t>(*place.nLastEntryLine + 1), *line);
        if (*place.nLastEntryLine + 2 == lines.lstLines.size())
            lines.bFinalLineEnd = true; // the line that ended the file without a line end now has one
        return Join(lines);
    }
    // A new group at the end, set off by a blank line as KConfig writes its groups.
    if (!lines.lstLines.empty() && !Trim(lines.lstLines.back()).empty())
        lines.lstLines.emplace_back();
    lines.lstLines.push_back("[" + std::string(group) + "]");
    lines.lstLines.push_back(*line);
    lines.bFinalLineEnd = true;
    return Join(lines);
}
