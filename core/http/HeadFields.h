#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "core/base/AsciiText.h"

// The one reader of header lines, for request and response heads alike. It views the bytes it is given,
// never writes and never allocates.

// One line of a header block as CHeadFields hands it out; every part views the block.
struct HeadField
{
    std::string_view name;      // the bytes before the line's first colon (letter case as sent); empty when there
                                // is none; a continuation line carries the name of the field it continues, which
                                // views that field's first line (a caller that writes over the lines it has
                                // seen decides on the first line)
    std::string_view value;     // after that colon (the whole text of a line without one, or of a continuation
                                // line), up to the line end; neither trimmed nor unfolded
    std::string_view line;      // the whole line, its line end included
    std::string_view lineEnd;   // "\r\n", "\n", or empty for a last line cut short
    bool bContinuation = false; // the line begins with a blank or a tab: it belongs to the field before it
};

// Walks a header block (the bytes after a head's first line) line by line, up to its empty line. A line
// ends at LF, with or without a CR before it; the empty line is "\n" or "\r\n" with its LF there, so a
// block cut short after a lone CR has no end. A field's name is the bytes right before the colon: a
// blank between them makes another name.
class CHeadFields
{
public:
    explicit CHeadFields(std::string_view block) : m_rest(block) {}

    // The next line before the empty line: true with field set; false at the empty line or at the end of
    // the block, and every call after that.
    bool Next(HeadField& field);

    // Once Next has returned false: the empty line with its line end ("\n" or "\r\n"), or empty when the
    // block ended without one.
    std::string_view EmptyLine() const { return m_rest.substr(0, m_nEmptyLine); }
    // Once Next has returned false: the empty line and whatever follows it; empty without an empty line.
    std::string_view Rest() const { return m_rest; }

private:
    std::string_view m_rest; // the bytes not yet handed out
    std::string_view m_name; // the name of the last field begun, for its continuation lines
    size_t m_nEmptyLine = 0; // length of the empty line found, 0 until then
};

// The bytes after a head's first line (a request or status line, never a field), empty when it has no LF.
inline std::string_view AfterFirstLine(std::string_view head)
{
    size_t nLf = head.find('\n');
    return nLf == std::string_view::npos ? std::string_view() : head.substr(nLf + 1);
}

// The field's name is one of lstNames, letter case ignored; an empty name (a continuation) is none.
inline bool IsFieldNamed(std::string_view name, std::initializer_list<std::string_view> lstNames)
{
    for (std::string_view candidate : lstNames) {
        if (!name.empty() && EqualsNoCase(name, candidate))
            return true;
    }
    return false;
}

// Visits each item of a comma-separated field value, without the blanks, tabs and CR around it; empty
// items are skipped.
template <class Visit>
void ForEachListItem(std::string_view value, Visit visit)
{
    while (!value.empty()) {
        size_t nComma = value.find(',');
        std::string_view item = TrimHeaderValue(value.substr(0, nComma));
        if (!item.empty())
            visit(item);
        value.remove_prefix(nComma == std::string_view::npos ? value.size() : nComma + 1);
    }
}
