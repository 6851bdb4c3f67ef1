// The relay filters a response by what its URL looks like, which is wrong for an image or a download
// at a URL without a dot; the response's own header block knows better. This reader looks only at the
// headers that matter: Content-Type (its media type, parameters ignored), Content-Encoding (a
// compressed page is not markup the filter can read, and blanking bytes in it would corrupt it) and
// Transfer-Encoding (a chunked body has chunk-size lines between its pieces of markup, and a quoted value
// that spans two pieces would blank the line between them).
//
// Header lines are read as they come, across chunk boundaries, keeping at most the first
// MAX_HEADER_LINE_KEPT_BYTES of a line: a header name and the start of its value are all it needs, so
// a long header costs nothing. A header block that never ends leaves the verdict undecided, and the
// relay then passes the response unchanged.
#include "core/http/ResponseHead.h"

#include <string_view>

#include "core/base/AsciiText.h"

namespace {

constexpr std::string_view STATUS_PREFIX = "HTTP/";

} // namespace

bool LineKeepsAsIs(std::string_view line)
{
    size_t nColon = line.find(':');
    if (nColon == std::string_view::npos)
        return false;
    std::string_view name = line.substr(0, nColon);
    std::string_view value = TrimHeaderValue(line.substr(nColon + 1));
    if (EqualsNoCase(name, "content-type")) {
        std::string_view mediaType = TrimHeaderValue(value.substr(0, value.find(';')));
        // An empty type declares nothing.
        return !mediaType.empty() && !EqualsNoCase(mediaType, "text/html");
    }
    if (EqualsNoCase(name, "content-encoding") || EqualsNoCase(name, "transfer-encoding"))
        return !value.empty() && !EqualsNoCase(value, "identity");
    return false;
}

int CResponseHead::Feed(const char* pBytes, int nLength)
{
    if (m_verdict != Verdict::Undecided)
        return 0;
    for (int i = 0; i < nLength; ++i) {
        char c = pBytes[i];
        if (m_nPrefixMatched < static_cast<int>(STATUS_PREFIX.size())) {
            if (c != STATUS_PREFIX[static_cast<size_t>(m_nPrefixMatched)]) {
                m_verdict = Verdict::NoHead;
                return 0;
            }
            ++m_nPrefixMatched;
            continue;
        }
        if (c != '\n') {
            if (m_nLine < MAX_HEADER_LINE_KEPT_BYTES)
                m_szLine[m_nLine++] = c;
            continue;
        }
        if (m_nLine == 0 || (m_nLine == 1 && m_szLine[0] == '\r')) {
            m_verdict = m_bKeepAsIs ? Verdict::KeepAsIs : Verdict::MayFilter;
            m_nHeadLength += i + 1;
            return i + 1;
        }
        m_bKeepAsIs = m_bKeepAsIs || LineKeepsAsIs(std::string_view(m_szLine, m_nLine));
        m_nLine = 0;
        if (m_bKeepAsIs) {
            // Nothing later in the block can make the response filterable again.
            m_verdict = Verdict::KeepAsIs;
            m_nHeadLength += i + 1;
            return i + 1;
        }
    }
    m_nHeadLength += nLength;
    return nLength;
}

bool IsHtmlObject(std::string_view object)
{
    size_t nDot = object.find('.');
    return nDot == std::string_view::npos || StartsWithNoCase(object.substr(nDot), ".htm");
}
