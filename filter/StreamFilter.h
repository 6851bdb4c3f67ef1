#pragma once

#include <cstddef>
#include <span>

#include "filter/TagFilter.h"

// The rules over a response that arrives in pieces, with exactly the bytes ApplyTagRules gives over the
// whole response in one buffer, however it was cut. Each rule's walk keeps its place across the pieces
// (TagWalkState), and a byte goes on as soon as no rule can write it any more; what is held back is only
// what a decision still needs to see (a tag name, an attribute, a prefix, a comment's opening), never a
// tag or a value whole. The caller owns every byte of state: one TagWalkState per rule and a hold of at
// least StreamHoldBytes(rules) bytes.

// Where one rule's walk stands; meaningful only to the functions below.
struct TagWalkState
{
    long long m_nFirst = 0;    // the range's first position: its quote and bracket count whatever stands before
    long long m_nPos = 0;      // the walk's cursor, as the phase reads it
    long long m_nScan = 0;     // the scan start of the search under way (NextTagStart's, or a value's)
    long long m_nTag = 0;      // the tag found: the position its name begins at
    long long m_nTagEnd = 0;   // the tag-end search: the next position it looks at, or the bracket found
    unsigned char m_phase = 0; // what the walk is doing (StreamFilter.cpp)
    char m_chTagEndPrev = 0;   // the byte before m_nTagEnd as it was before this tag's writes
    bool m_bInString = false;  // NextTagStart: inside a quoted string
    bool m_bTagEndInString = false;
    bool m_bTagEndFound = false; // m_nTagEnd is the tag's closing bracket
    bool m_bTagEndPast = false;  // the range ended before the tag did
    bool m_bBlank = false;       // the value under way is blanked (not passed over)
    bool m_bBlankNext = false;   // a blanked backslash takes the byte after it along
};

// The rules' walks over one response, and the bytes not yet sent.
struct TagStream
{
    std::span<TagWalkState> walks; // one per rule, in rule order
    std::span<char> hold;          // at least StreamHoldBytes(rules)
    int nHeld = 0;                 // bytes in hold: positions [nHoldBase, nHoldBase + nHeld)
    long long nHoldBase = 0;
    long long nSent = 0; // positions before it have gone out
};

// The hold the rules need: for each rule, its longest field and a few bytes; one byte more for the one
// looked back at.
size_t StreamHoldBytes(std::span<const TagRuleView> rules);

// Begins the rules' walks as at the start of a range whose first byte is the next one fed; nothing is held.
void StartTagStream(TagStream& stream, std::span<const TagRuleView> rules);

// What one feed sends, in order: the first nHeldOut bytes of the caller's out buffer, then
// range[0 .. nRangeOut-1], filtered in place.
struct StreamOutput
{
    int nHeldOut = 0;
    int nRangeOut = 0;
};

// The next bytes of the response, filtered in place. Bytes of the range that are not yet decided are
// copied into the hold. pOut needs room for as many bytes as stream.nHeld before the call.
StreamOutput FeedTagStream(TagStream& stream, std::span<const TagRuleView> rules, char* pRange, int nLength,
                           char* pOut);

// The response is over (or its rules are being replaced): every held byte, filtered as at the range's end,
// goes to pOut (room for stream.nHeld); returns how many. Start again before feeding more.
int EndTagStream(TagStream& stream, std::span<const TagRuleView> rules, char* pOut);
