// The response relay. A response is HTML when the request's object says so (no dot, or ".htm" at its
// first dot) or when its first chunk holds "text/html"; only the first chunk is tested. HTML is sent
// unchanged up to its first "<" and filtered from there, one FilterChunk call per rule per chunk, the
// rules read anew for every chunk so that an Apply takes effect within a response.
//
// The response's own header block overrides the object: a declared Content-Type other than text/html,
// or a Content-Encoding other than identity, makes the response pass unchanged, so an image at
// "/avatar/42" or a compressed page keeps its bytes. While the header block of an HTML response is
// still arriving its bytes go on unchanged, and the search for the first "<" starts after it.
//
// A chunk is a slice of at most CHUNK_BYTES of one receive, so it is cut exactly where separate receives
// of that size would have cut it. Each receive is sent on as soon as its slices are filtered; nothing is
// kept beyond one receive and the bytes the filter holds back after the last chunk's last bracket, which
// go out with the next receive or at the end.
#include "core/ResponseRelay.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/TagRule.h"

namespace {

constexpr std::string_view HTML_TYPE = "text/html";

// The received bytes up to a zero byte: the chunk tests look no further.
int TextLength(const char* pBytes, int nLength)
{
    const void* pZero = std::memchr(pBytes, '\0', static_cast<size_t>(nLength));
    return pZero == nullptr ? nLength : static_cast<int>(static_cast<const char*>(pZero) - pBytes);
}

bool ContainsHtmlType(const char* pBytes, int nLength)
{
    std::string_view text(pBytes, static_cast<size_t>(TextLength(pBytes, nLength)));
    return text.find(HTML_TYPE) != std::string_view::npos;
}

// Index of the first "<" in pBytes[0 .. nLength-1] before any zero byte, or -1.
int FindFirstBracket(const char* pBytes, int nLength)
{
    const void* pFound = std::memchr(pBytes, '<', static_cast<size_t>(TextLength(pBytes, nLength)));
    return pFound == nullptr ? -1 : static_cast<int>(static_cast<const char*>(pFound) - pBytes);
}

} // namespace

void CResponseRelay::Run()
{
    for (;;) {
        int nReceived = RecvSome(m_sServer, m_szReceive, RELAY_RECEIVE_BYTES);
        // The server closed, or its connection failed: either way the response is over.
        if (nReceived <= 0)
            break;
        for (int nDone = 0; nDone < nReceived;) {
            // Once a response is known not to be HTML, the rest passes without slicing.
            if (!m_bFirstChunk && !m_bHtml) {
                if (!Send(m_szReceive + nDone, nReceived - nDone))
                    return;
                break;
            }
            int nSlice = std::min(CHUNK_BYTES, nReceived - nDone);
            std::memcpy(m_szChunk, m_szReceive + nDone, static_cast<size_t>(nSlice));
            if (!RelayChunk(nSlice))
                return;
            nDone += nSlice;
        }
        if (!Flush())
            return;
    }
    if (m_filterCarry.m_nLength > 0 && FilterAndSend(0))
        Flush();
}

bool CResponseRelay::Send(const char* pBytes, int nLength)
{
    if (nLength <= 0)
        return true;
    if (m_nOut + nLength > static_cast<int>(sizeof m_szOut) && !Flush())
        return false;
    if (nLength > static_cast<int>(sizeof m_szOut))
        return SendAll(m_sBrowser, pBytes, nLength) == 0;
    std::memcpy(m_szOut + m_nOut, pBytes, static_cast<size_t>(nLength));
    m_nOut += nLength;
    return true;
}

bool CResponseRelay::Flush()
{
    int nOut = m_nOut;
    m_nOut = 0;
    return nOut == 0 || SendAll(m_sBrowser, m_szOut, nOut) == 0;
}

bool CResponseRelay::RelayChunk(int nReceived)
{
    if (m_bFirstChunk) {
        m_bFirstChunk = false;
        if (!m_bHtml && ContainsHtmlType(m_szChunk, nReceived))
            m_bHtml = true;
    }
    if (!m_bHtml)
        return Send(m_szChunk, nReceived);

    int nContentStart = 0;
    if (m_head.GetVerdict() == CResponseHead::Verdict::Undecided) {
        nContentStart = m_head.Feed(m_szChunk, nReceived);
        switch (m_head.GetVerdict()) {
        case CResponseHead::Verdict::KeepAsIs:
            m_bHtml = false;
            return Send(m_szChunk, nReceived);
        case CResponseHead::Verdict::Undecided:
            return Send(m_szChunk, nReceived);
        default:
            break;
        }
    }

    int nLength = nReceived;
    if (m_bBeforeBracket) {
        int nBracket = FindFirstBracket(m_szChunk + nContentStart, nReceived - nContentStart);
        // No markup yet (headers, or text before the first tag): nothing for the rules to act on.
        if (nBracket < 0)
            return Send(m_szChunk, nReceived);
        int nLead = nContentStart + nBracket;
        if (!Send(m_szChunk, nLead))
            return false;
        // The filter expects the chunk to begin at index 0, where a bracket always counts.
        std::memmove(m_szChunk, m_szChunk + nLead, static_cast<size_t>(nReceived - nLead));
        nLength = nReceived - nLead;
        m_bBeforeBracket = false;
    }
    return FilterAndSend(nLength);
}

bool CResponseRelay::FilterAndSend(int nLength)
{
    int nOffset = 0;
    int nCarryLength = 0;
    bool bFirstCall = true;
    bool bAnyRule = false;
    std::shared_ptr<const FilterRules> spRules = m_pMainDlg->Filter();
    if (spRules->m_bTextOnly) {
        FilterChunk(m_szChunk, nOffset, nLength, m_szCarry, nCarryLength, bFirstCall, "IMG", "SRC", std::nullopt,
                    m_filterCarry);
        bAnyRule = true;
    }
    for (const std::string& strRule : spRules->m_lstTags) {
        TagRule rule(strRule);
        FilterChunk(m_szChunk, nOffset, nLength, m_szCarry, nCarryLength, bFirstCall, rule.m_tag, rule.m_param,
                    rule.m_prefix, m_filterCarry);
        bAnyRule = true;
    }
    if (!bAnyRule) {
        // Every rule was removed while the response was under way. What an earlier chunk held back
        // still goes first, unfiltered, so that the browser gets the bytes in the server's order.
        int nHeld = m_filterCarry.m_nLength;
        m_filterCarry.m_nLength = 0;
        return Send(m_filterCarry.m_bytes, nHeld) && Send(m_szChunk, nLength);
    }
    return Send(m_szCarry, nCarryLength) && Send(m_szChunk + nOffset, nLength);
}
