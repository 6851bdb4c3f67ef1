// Request intake. A request is read up to the empty line that ends its header block, however many
// receives that takes, so that long cookie headers and request lines split across packets arrive whole.
// The head is capped at MAX_REQUEST_HEAD_BYTES: a proxy for one desktop never sees longer heads from a
// real browser, and the cap bounds what one connection can make the proxy hold.
//
// An empty line ends the block whether its line end is CRLF or a bare LF, as HTTP servers accept both.
// A browser that closes its side before the empty line has sent all it will send; the head is then
// what arrived.
#include "core/RequestReader.h"

#include <algorithm>
#include <charconv>

#include "core/AsciiText.h"

namespace {

constexpr size_t RECEIVE_STEP_BYTES = 16 * 1024;

} // namespace

int CRequestReader::ReceiveMore()
{
    size_t nOld = m_strBytes.size();
    size_t nRoom = std::min(RECEIVE_STEP_BYTES, MAX_REQUEST_HEAD_BYTES - nOld);
    m_strBytes.resize(nOld + nRoom);
    int nGot = RecvSome(m_sBrowser, m_strBytes.data() + nOld, static_cast<int>(nRoom));
    m_strBytes.resize(nOld + static_cast<size_t>(std::max(nGot, 0)));
    return nGot > 0 ? 1 : nGot;
}

template <class Found>
CRequestReader::Result CRequestReader::ReceiveUntil(Found found)
{
    for (;;) {
        if (found())
            return Result::Complete;
        if (m_strBytes.size() >= MAX_REQUEST_HEAD_BYTES)
            return Result::TooLong;
        int nResult = ReceiveMore();
        if (nResult == 0)
            return Result::Closed;
        if (nResult < 0)
            return Result::Failed;
    }
}

CRequestReader::Result CRequestReader::ReadRequestLine()
{
    return ReceiveUntil([this] {
        m_nLineEnd = m_strBytes.find('\n');
        if (m_nLineEnd == std::string::npos)
            return false;
        m_nScanFrom = m_nLineEnd;
        return true;
    });
}

size_t CRequestReader::FindHeadEnd()
{
    for (size_t i = m_strBytes.find('\n', m_nScanFrom); i != std::string::npos; i = m_strBytes.find('\n', i + 1)) {
        if (i + 1 < m_strBytes.size() && m_strBytes[i + 1] == '\n')
            return i + 2;
        if (i + 2 < m_strBytes.size() && m_strBytes[i + 1] == '\r' && m_strBytes[i + 2] == '\n')
            return i + 3;
        if (i + 2 >= m_strBytes.size()) {
            // The line after this LF may still turn out empty: look at this LF again next time.
            m_nScanFrom = i;
            return std::string::npos;
        }
    }
    m_nScanFrom = m_strBytes.empty() ? 0 : m_strBytes.size() - 1;
    return std::string::npos;
}

CRequestReader::Result CRequestReader::ReadHeaderBlock()
{
    if (m_nLineEnd == std::string::npos)
        return Result::Closed;
    return ReceiveUntil([this] {
        m_nHeadEnd = FindHeadEnd();
        return m_nHeadEnd != std::string::npos;
    });
}

std::string_view CRequestReader::RequestLine() const
{
    std::string_view bytes(m_strBytes);
    return m_nLineEnd == std::string::npos ? bytes : bytes.substr(0, m_nLineEnd);
}

std::string_view CRequestReader::HeaderRest() const
{
    if (m_nLineEnd == std::string::npos)
        return {};
    return std::string_view(m_strBytes).substr(m_nLineEnd + 1, HeadLength() - (m_nLineEnd + 1));
}

int CRequestReader::ContentLength(unsigned long long& nLength) const
{
    int nResult = 1;
    std::string_view rest = HeaderRest();
    while (!rest.empty()) {
        size_t nEol = rest.find('\n');
        std::string_view line = rest.substr(0, nEol);
        rest.remove_prefix(nEol == std::string_view::npos ? rest.size() : nEol + 1);

        size_t nColon = line.find(':');
        if (nColon == std::string_view::npos || !EqualsNoCase(line.substr(0, nColon), "content-length"))
            continue;
        std::string_view value = TrimHeaderValue(line.substr(nColon + 1));
        unsigned long long nValue = 0;
        auto [pEnd, err] = std::from_chars(value.data(), value.data() + value.size(), nValue);
        if (value.empty() || err != std::errc() || pEnd != value.data() + value.size())
            return -1;
        // Two different lengths would let the proxy and the server disagree on where the body ends.
        if (nResult == 0 && nValue != nLength)
            return -1;
        nLength = nValue;
        nResult = 0;
    }
    return nResult;
}
