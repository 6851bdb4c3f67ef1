// The header-line walker under every whole-head reader: the request checks, the forwarded heads of both
// modes, and the response rewrite for current browsers. (The relay's streaming verdict, CResponseHead,
// reads a head that arrives in pieces and keeps a fixed state of its own.)
//
// Request and response heads used to be walked by two walkers that differed in one place: a block cut
// short right after a lone CR. The response walker took that CR for the empty line, the request walker
// for a line; since neither line names a field, both copied the same bytes, and this walker keeps the
// request walker's reading. A line that begins with a blank or a tab continues the field before it
// (obsolete line folding, which servers still send), so it goes wherever that field goes.
#include "core/http/HeadFields.h"

namespace {

bool IsContinuation(std::string_view line)
{
    return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

} // namespace

bool CHeadFields::Next(HeadField& field)
{
    if (m_rest.empty() || m_nEmptyLine > 0)
        return false;
    size_t nLf = m_rest.find('\n');
    size_t nLength = nLf == std::string_view::npos ? m_rest.size() : nLf + 1;
    std::string_view line = m_rest.substr(0, nLength);
    if (line == "\n" || line == "\r\n") {
        m_nEmptyLine = nLength;
        return false;
    }
    size_t nEnd = line.ends_with("\r\n") ? 2 : line.ends_with('\n') ? 1 : 0;
    std::string_view text = line.substr(0, nLength - nEnd);
    field.line = line;
    field.lineEnd = line.substr(nLength - nEnd);
    field.bContinuation = IsContinuation(text);
    if (field.bContinuation) {
        field.value = text;
    } else {
        size_t nColon = text.find(':');
        m_name = nColon == std::string_view::npos ? std::string_view() : text.substr(0, nColon);
        field.value = nColon == std::string_view::npos ? text : text.substr(nColon + 1);
    }
    field.name = m_name;
    m_rest.remove_prefix(nLength);
    return true;
}
