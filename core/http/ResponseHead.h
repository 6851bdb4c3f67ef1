#pragma once

#include <cstddef>
#include <string_view>

// True when the request's object marks the response as HTML before any of it has arrived: the object
// has no "." at all, or ".htm" (any letter case) at its first ".".
bool IsHtmlObject(std::string_view object);

// One header line as CResponseHead reads it (its first MAX_HEADER_LINE_KEPT_BYTES bytes, the LF left out,
// the status line without "HTTP/"): true when it declares a Content-Type other than text/html, or a
// Content- or Transfer-Encoding other than identity, which makes the response pass unchanged. Shared
// with the one walk over a whole head (ReadResponseHead), so that both read a line alike.
bool LineKeepsAsIs(std::string_view line);

// Reads the header block at the start of a response, chunk by chunk, far enough to tell whether the
// response declares itself as something other than plain HTML. A pure parser: it sees only the bytes
// it is given, keeps a fixed amount of state and never allocates, so feeding a response whole or in
// pieces cut anywhere gives the same verdict and the same head length.
class CResponseHead
{
public:
    enum class Verdict
    {
        Undecided, // still inside the header block (or before the fifth byte)
        NoHead,    // the response does not begin with "HTTP/": it has no header block
        MayFilter, // the header block ended without declaring a non-HTML type or an encoding
        KeepAsIs,  // a Content-Type other than text/html, or a Content- or Transfer-Encoding other than identity
    };

    // Takes the next nLength response bytes. Returns how many of them belong to the header block: all
    // of them while the verdict stays Undecided; up to and including the line end that decides it for
    // MayFilter (the empty line) and KeepAsIs (the declaring line); 0 for NoHead, whose bytes are all
    // content. Once the verdict is decided it takes nothing more and returns 0.
    int Feed(const char* pBytes, int nLength);

    Verdict GetVerdict() const { return m_verdict; }

    // Bytes of the header block taken so far over all calls: the total of what Feed returned, except
    // 0 for NoHead, which has no header block however many bytes of "HTTP/" matched before it.
    long long GetHeadLength() const { return m_verdict == Verdict::NoHead ? 0 : m_nHeadLength; }

    // The first bytes of a header line that are read; the rest of a longer line is skipped.
    static constexpr size_t MAX_HEADER_LINE_KEPT_BYTES = 256;

private:
    Verdict m_verdict = Verdict::Undecided;
    int m_nPrefixMatched = 0;                  // bytes of "HTTP/" matched so far
    long long m_nHeadLength = 0;               // bytes taken as header block so far
    char m_szLine[MAX_HEADER_LINE_KEPT_BYTES]; // the header line being read, cut at its kept length
    size_t m_nLine = 0;                        // bytes held in m_szLine
    bool m_bKeepAsIs = false;                  // a declaration seen so far asks for the response to pass unchanged
};
