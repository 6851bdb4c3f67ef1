#pragma once

#include <string>

// Reads the header block at the start of a response, chunk by chunk, far enough to tell whether the
// response declares itself as something other than plain HTML.
class CResponseHead
{
public:
    enum class Verdict
    {
        Undecided, // still inside the header block (or before the fifth byte)
        NoHead,    // the response does not begin with "HTTP/": it has no header block
        MayFilter, // the header block ended without declaring a non-HTML type or an encoding
        KeepAsIs,  // a Content-Type other than text/html, or a Content-Encoding other than identity
    };

    // Takes the next nLength response bytes while the verdict is Undecided. Returns how many of them
    // belong to the header block (all of them while it goes on; up to and including its empty line
    // when MayFilter is reached; 0 for NoHead, whose bytes are all content).
    int Feed(const char* pBytes, int nLength);

    Verdict GetVerdict() const { return m_verdict; }

private:
    void ExamineLine();

    Verdict m_verdict = Verdict::Undecided;
    int m_nPrefixMatched = 0; // bytes of "HTTP/" matched so far
    std::string m_strLine;    // the header line being read, cut at MAX_HEADER_LINE_KEPT_BYTES
    bool m_bKeepAsIs = false; // a declaration seen so far asks for the response to pass unchanged
};
