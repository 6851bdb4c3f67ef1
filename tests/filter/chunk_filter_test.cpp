/*
 * Hand-traced cases pin down what the library's chunk filter sends. Chunks sit in GuardedBuffer
 * storage, so a read past a chunk's end is caught. The first test feeds whole responses chunk by
 * chunk and compares everything sent. The second makes one first call on a chunk with preset held
 * bytes and checks where each byte ends up: carry, the chunk's middle or FilterCarry. The third
 * checks that a later rule moves nothing, and the last fills both buffers to their limits.
 */
#include <gtest/gtest.h>

#include "filter/ChunkFilter.h"
#include "tests/filter/ContentStageRun.h"
#include "tests/filter/GuardedBuffer.h"

#include <string>
#include <string_view>
#include <vector>

namespace {

const RelayRule IMG_SRC{"IMG", "SRC", std::nullopt};
const RelayRule A_HREF{"A", "HREF", std::nullopt};
const RelayRule Q_ANY{"Q", std::nullopt, std::nullopt}; // found nowhere below: puts the next rule second

// One relay run: the rules, applied in order to each chunk, and the chunks in arrival order.
struct RelayCase
{
    const char* name;
    std::vector<RelayRule> rules;
    std::vector<std::string_view> chunks;
    std::string_view expected; // everything the browser receives, the final pass included
};

// Take "tag across three chunks". The first chunk keeps "<" and holds IMG SRC="a.g. The second has
// no bracket, so all of it joins the held bytes in carry, where the rule blanks a.gif and ALT="x
// goes out with it unfiltered. The third is sent as it is. In "lone quote hides tags only within
// its own range", the held 5" goes to carry, apart from the middle <IMG SRC="a">, so its quote
// cannot open a string over that tag.
const RelayCase RELAY_CASES[] = {
    {"tag cut inside the attribute name",
     {IMG_SRC},
     {"<P>Hello <IMG SR", "C=\"a.gif\"><B>"},
     "<P>Hello <IMG SRC=\"     \"><B>"},
    {"tag cut right after the opening quote", {IMG_SRC}, {"<IMG SRC=\"", "pics/a.gif\">"}, "<IMG SRC=\"          \">"},
    {"text across the cut keeps its order", {IMG_SRC}, {"<B>Hello world", " again<I>"}, "<B>Hello world again<I>"},
    {"chunk without a bracket joins the carry",
     {IMG_SRC},
     {"<P>abc", "def", "gh<IMG SRC=\"x\">"},
     "<P>abcdefgh<IMG SRC=\" \">"},
    {"held-back text comes with the final pass", {IMG_SRC}, {"<IMG SRC=\"x\">", "abc"}, "<IMG SRC=\" \">abc"},
    {"response ends inside a tag", {IMG_SRC}, {"<P>x<IMG SRC=\"abc"}, "<P>x<IMG SRC=\"   "},
    {"tag across three chunks", {IMG_SRC}, {"<IMG SRC=\"a.g", "if\" ALT=\"x", "\">"}, "<IMG SRC=\"     \" ALT=\"x\">"},
    {"bracket at a chunk start counts despite a backslash before",
     {A_HREF},
     {"<A HREF=\"x\\", ">y\">"},
     "<A HREF=\"  >y\">"},
    {"carry's first byte is tried as a tag name",
     {IMG_SRC},
     {"<B>IMG", " SRC=\"x\" is text<I>"},
     "<B>IMG SRC=\" \" is text<I>"},
    {"two rules: only the first call cuts",
     {IMG_SRC, A_HREF},
     {"<A HREF=\"x\"><IMG SR", "C=\"y\">"},
     "<A HREF=\" \"><IMG SRC=\" \">"},
    {"lone quote hides tags only within its own range",
     {IMG_SRC},
     {"<P>5\"", " <IMG SRC=\"a\">"},
     "<P>5\" <IMG SRC=\" \">"},
    {"escaped bracket inside a chunk is part of the head",
     {IMG_SRC},
     {"<IMG SRC=\"a", "b\\>c\"><I>"},
     "<IMG SRC=\"     \"><I>"},
    // A rule after the first is skipped when its name begins at no place its scan would try; these are
    // the places that are easy to miss, each more than sixteen bytes before the end of its range.
    {"second rule: name after a string that stands where a name would",
     {Q_ANY, IMG_SRC},
     {"<\"x\"IMG SRC=\"a\"> and some text to follow<B>"},
     "<\"x\"IMG SRC=\" \"> and some text to follow<B>"},
    {"second rule: blanks between the bracket and the name",
     {Q_ANY, IMG_SRC},
     {"<   IMG SRC=\"a\"> and some text to follow<B>"},
     "<   IMG SRC=\" \"> and some text to follow<B>"},
    {"second rule: a name in small letters",
     {Q_ANY, IMG_SRC},
     {"<img src=\"a\"> and some text to follow<B>"},
     "<img src=\" \"> and some text to follow<B>"},
    {"second rule: a name in capitals",
     {Q_ANY, IMG_SRC},
     {"<IMG SRC=\"a\"> and some text to follow<B>"},
     "<IMG SRC=\" \"> and some text to follow<B>"},
    {"later rules: names beginning with the first and the last letter",
     {Q_ANY, A_HREF, {"Z", std::nullopt, std::nullopt}},
     {"<a href=\"x\"> <z title=\"y\"> and some text to follow<B>"},
     "<a href=\" \"> <z title=\" \"> and some text to follow<B>"},
    {"second rule: a name that does not begin with a letter",
     {Q_ANY, {"/A", std::nullopt, std::nullopt}},
     {"</A TITLE=\"x\"> and some text to follow<B>"},
     "</A TITLE=\" \"> and some text to follow<B>"},
    {"second rule: carry's first byte is tried as a tag name",
     {Q_ANY, IMG_SRC},
     {"<B>IMG", " SRC=\"x\" is text<I>"},
     "<B>IMG SRC=\" \" is text<I>"},
};

TEST(ChunkFilterTest, WhatTheBrowserReceives)
{
    for (const RelayCase& c : RELAY_CASES) {
        SCOPED_TRACE(c.name);
        // FilterChunkRules here is the library's, not the one in namespace reference.
        RelayResult result = RunContentStage<GuardedBuffer>(FilterChunkRules, c.chunks, c.rules);
        EXPECT_EQ(result.strSent, c.expected);
    }
}

// One first call, with what FilterCarry held before it: where the chunk's bytes go.
TEST(ChunkFilterTest, FirstCallCutsTheChunk)
{
    struct
    {
        const char* name;
        std::string_view heldBefore;
        std::string_view chunk;
        std::string_view carry; // after the rule IMG SRC
        // Index where the middle begins, which equals the number of chunk bytes moved into carry.
        int offset;
        std::string_view middle; // after the rule IMG SRC
        std::string_view heldAfter;
    } const cases[] = {
        {"nothing held: head stays, tail held back", "", "<P>Hello <IMG SR", "", 0, "<P>Hello <", "IMG SR"},
        {"held bytes joined with the head", "IMG SR", "C=\"a.gif\"><B>", "IMG SRC=\"     \"", 9, "><B>", ""},
        {"final pass carries the held text", "text", "", "text", 0, "", ""},
        {"chunk ending with a bracket holds nothing back", "", "<B>", "", 0, "<B>", ""},
        {"chunk without bracket, nothing held: all held back", "", "abc", "", 0, "", "abc"},
        {"chunk without bracket after held bytes: all to carry", "abc", "def", "abcdef", 3, "", ""},
        {"escaped bracket stays in the head", "x", "\\<B>", "x\\<B", 3, ">", ""},
        {"escaped bracket stays in the tail", "", "<B>a\\>", "", 0, "<B>", "a\\>"},
        {"bracket at index 0 ends the head at once", "x", "<B>y", "x", 0, "<B>", "y"},
    };
    // Take "escaped bracket stays in the head": the '<' follows a backslash, so it is no bracket.
    // The head runs to '>' at index 3, giving carry x\<B and middle ">".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FilterCarry held;
        // FilterCarry is filled by hand with what the previous chunk held back.
        held.m_nLength = static_cast<int>(c.heldBefore.size());
        c.heldBefore.copy(held.m_bytes, c.heldBefore.size());
        GuardedBuffer chunk(c.chunk);
        char carry[CARRY_BYTES];
        // Starting nOffset and nCarryLength at -1 shows that the first call sets both itself.
        int nOffset = -1;
        int nLength = chunk.Size();
        int nCarryLength = -1;
        bool bFirstCall = true;
        FilterChunk(chunk.Data(), nOffset, nLength, carry, nCarryLength, bFirstCall, "IMG", "SRC", std::nullopt, held);
        // The first call clears the flag, and that is what keeps later rules from cutting again.
        EXPECT_FALSE(bFirstCall);
        EXPECT_EQ(std::string_view(carry, static_cast<size_t>(nCarryLength)), c.carry);
        EXPECT_EQ(nOffset, c.offset);
        EXPECT_EQ(std::string_view(chunk.Data() + nOffset, static_cast<size_t>(nLength)), c.middle);
        EXPECT_EQ(std::string_view(held.m_bytes, static_cast<size_t>(held.m_nLength)), c.heldAfter);
    }
}

// Later calls for the same chunk apply their rule to the same two ranges and move nothing.
TEST(ChunkFilterTest, LaterCallsOnlyApplyTheirRule)
{
    // The first call moves HREF="u" (up to '>' at index 8) into carry after "A ", holds back the
    // final "I", and lets the IMG rule blank v in the middle.
    FilterCarry held;
    held.m_nLength = 2;
    std::string_view("A ").copy(held.m_bytes, 2);
    GuardedBuffer chunk("HREF=\"u\"><IMG SRC=\"v\"><I");
    char carry[CARRY_BYTES];
    int nOffset = 0;
    int nLength = chunk.Size();
    int nCarryLength = 0;
    bool bFirstCall = true;
    FilterChunk(chunk.Data(), nOffset, nLength, carry, nCarryLength, bFirstCall, "IMG", "SRC", std::nullopt, held);
    const int nOffsetAfterCut = nOffset;
    const int nLengthAfterCut = nLength;
    // The A HREF rule matches A at carry's first byte and blanks u. In the middle the only names
    // are IMG and a '<' with nothing after it, so nothing there changes.
    FilterChunk(chunk.Data(), nOffset, nLength, carry, nCarryLength, bFirstCall, "A", "HREF", std::nullopt, held);
    EXPECT_EQ(nOffset, nOffsetAfterCut);
    EXPECT_EQ(nLength, nLengthAfterCut);
    EXPECT_EQ(std::string_view(carry, static_cast<size_t>(nCarryLength)), "A HREF=\" \"");
    EXPECT_EQ(std::string_view(chunk.Data() + nOffset, static_cast<size_t>(nLength)), "><IMG SRC=\" \"><");
    EXPECT_EQ(std::string_view(held.m_bytes, static_cast<size_t>(held.m_nLength)), "I");
}

// Full chunks: FilterCarry and carry reach their limits and no further.
TEST(ChunkFilterTest, CarriesStayWithinTheirBuffers)
{
    const std::string strNoBracket(CHUNK_BYTES, 'x');
    const std::string strOneBracket = "<" + std::string(CHUNK_BYTES - 1, 'y');
    // After the first bracket, which starts the filtering: held whole, then joined whole with a held
    // chunk, then a tail of all but the bracket.
    const std::vector<std::string_view> chunks = {"<B>", strNoBracket, strNoBracket, strOneBracket, strNoBracket};
    const RelayRule rules[] = {IMG_SRC};
    // Held reaches CHUNK_BYTES when the first run of x is held whole. Carry then gets those bytes
    // plus the next chunk, 2 × CHUNK_BYTES, which the test expects to equal CARRY_BYTES. The later
    // tail holds CHUNK_BYTES - 1, and joining the last chunk leaves carry one byte short of that.
    RelayResult result = RunContentStage<GuardedBuffer>(FilterChunkRules, chunks, rules);
    // No IMG appears anywhere, so every byte is sent unchanged and in order.
    EXPECT_EQ(result.strSent, "<B>" + strNoBracket + strNoBracket + strOneBracket + strNoBracket);
    EXPECT_EQ(result.nMaxHeld, CHUNK_BYTES);
    EXPECT_EQ(result.nMaxCarry, CARRY_BYTES);
}

} // namespace
