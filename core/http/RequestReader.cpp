// Request intake. A request is read up to the empty line that ends its header block, however many
// receives that takes, so that long cookie headers and request lines split across packets arrive whole.
// The head is capped at MAX_REQUEST_HEAD_BYTES: a proxy for one desktop never sees longer heads from a
// real browser, and the cap bounds what one connection can make the proxy hold.
//
// Only the receiving is here; where the head ends is found by the parsers of RequestHead.h, which
// resume where the previous receive left them.
// A browser that closes its side before the empty line has sent all it will send; the head is then
// what arrived.
//
// The time-out is a deadline for the whole head, not a limit per receive: a browser that sends a byte
// now and then would otherwise hold its thread for as long as it likes.
#include "core/http/RequestReader.h"

#include <algorithm>

#include "core/http/RequestHead.h"

namespace {

constexpr size_t RECEIVE_STEP_BYTES = 16 * 1024;

} // namespace

CRequestReader::CRequestReader(CByteStream& browser, int nTimeoutMs, std::string_view prefix)
    : m_browser(browser), m_strBytes(prefix)
{
    if (nTimeoutMs > 0)
        m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
}

int CRequestReader::ReceiveMore()
{
    if (m_deadline) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*m_deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_browser.SetReceiveTimeout(static_cast<int>(left.count())) != 0)
            return -1;
    }
    // The receive lands on the stack and only what arrived is appended: growing the string by the
    // whole step first would zero (and so make resident) 16 KiB of heap for every connection under
    // way, where a head is a few hundred bytes; the stack buffer is resident only as far as it is
    // written.
    char szStep[RECEIVE_STEP_BYTES];
    size_t nRoom = std::min(RECEIVE_STEP_BYTES, MAX_REQUEST_HEAD_BYTES - m_strBytes.size());
    int nGot = m_browser.RecvSome(szStep, static_cast<int>(nRoom));
    if (nGot > 0)
        m_strBytes.append(szStep, static_cast<size_t>(nGot));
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
        return m_nLineEnd != std::string::npos;
    });
}

CRequestReader::Result CRequestReader::ReadHeaderBlock()
{
    if (m_nLineEnd == std::string::npos)
        return Result::Closed;
    return ReceiveUntil([this] {
        m_nHeadEnd = FindHeadEnd(m_strBytes, m_nScanFrom).value_or(std::string::npos);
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
