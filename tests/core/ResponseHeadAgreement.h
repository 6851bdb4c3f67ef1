#pragma once

// What the one walk over a response head (ReadResponseHead) must agree with: CResponseHead's verdict on
// the copies the relay used to make of the head before it judged it (without Transfer-Encoding, without
// Content-Encoding and Content-Length, through the hop-by-hop rewrite), and the first chunk's look for
// "text/html" over the whole head. Shared by response_head_read_test and response_head_fuzzer.
#include <string>
#include <string_view>

#include "core/http/ResponseHead.h"
#include "core/http/ResponseHeadRead.h"
#include "core/http/ResponseHeadWrite.h"

// CResponseHead's verdict on the head without the fields named, made the way the relay made it: copies.
// True for MayFilter, false for KeepAsIs; the head must start with "HTTP/" and end with its empty line.
inline bool CopiedHeadMayFilter(std::string_view head, ResponseHeadFacts::Without without)
{
    std::string strHead(head);
    if (without.bTransferCoding)
        strHead.resize(CopyHeadWithoutFields(strHead, {"transfer-encoding"}, strHead.data()));
    if (without.bContentCoding)
        strHead.resize(CopyHeadWithoutBodyLength(strHead, strHead.data()));
    if (without.bHopByHop)
        strHead = WriteResponseHead(strHead, false);
    CResponseHead verdict;
    verdict.Feed(strHead.data(), static_cast<int>(strHead.size()));
    return verdict.GetVerdict() == CResponseHead::Verdict::MayFilter;
}

// The first chunk's test as the head stage made it over the whole head: "text/html" before any NUL.
inline bool WholeHeadHasHtmlType(std::string_view head)
{
    return head.substr(0, head.find('\0')).find("text/html") != std::string_view::npos;
}

// Empty when the facts agree for every combination of fields left out; otherwise what disagreed.
inline std::string FactsDisagreement(std::string_view head)
{
    const ResponseHeadFacts facts = ReadResponseHead(head);
    if (facts.bHtmlText != WholeHeadHasHtmlType(head))
        return "the HTML type";
    for (int nMask = 0; nMask < 8; ++nMask) {
        const ResponseHeadFacts::Without without{(nMask & 1) != 0, (nMask & 2) != 0, (nMask & 4) != 0};
        if (facts.MayFilter(without) != CopiedHeadMayFilter(head, without))
            return "the verdict without fields " + std::to_string(nMask);
    }
    return {};
}
