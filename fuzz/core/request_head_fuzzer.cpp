// Arbitrary bytes as a request head arriving from a browser in pieces. The parsers must not read past
// the bytes (ASan), and for every input:
//   - the head's end does not depend on how the bytes were cut into receives, is seen as soon as its
//     last byte arrives, and is the first empty line (checked against a plain walk from the start);
//   - the resume position never passes the bytes received;
//   - the request line's parts view the line, in order, and put back together give the line;
//   - the Content-Length fields read the same when every line of the block is given twice;
//   - the header block's fault is found exactly when a plain walk of its lines finds a line that is
//     no "token: value" line, or a NUL or CR in a line's text;
//   - the forwarded header block has no Connection field but the added one, which (with the empty
//     line) ends it exactly when the block has an empty line, and says the same Content-Length.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/AsciiText.h"
#include "core/http/RequestHead.h"

namespace {

constexpr std::size_t MAX_INPUT_BYTES = 8 * 1024;
constexpr std::size_t MAX_CUTS = 16;

void Check(bool bHolds)
{
    if (!bHolds)
        std::abort();
}

// The first LF followed by LF or by CRLF, found without resuming.
std::optional<std::size_t> PlainHeadEnd(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n')
            continue;
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
            return i + 2;
        if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n')
            return i + 3;
    }
    return std::nullopt;
}

// Feeds the bytes as growing prefixes ending at each cut (ascending, the last one the whole size)
// and returns the end with the prefix length at which it was first found.
std::optional<std::size_t> FeedInPieces(std::string_view bytes, const std::vector<std::size_t>& lstCuts,
                                        std::size_t& nFoundAt)
{
    std::size_t nScanFrom = 0;
    for (std::size_t nCut : lstCuts) {
        std::optional<std::size_t> end = FindHeadEnd(bytes.substr(0, nCut), nScanFrom);
        Check(nScanFrom <= nCut);
        if (end) {
            Check(*end <= nCut);
            nFoundAt = nCut;
            return end;
        }
    }
    return std::nullopt;
}

void CheckHeadEnd(std::string_view bytes, std::vector<std::size_t> lstCuts)
{
    std::size_t nScanFrom = 0;
    const std::optional<std::size_t> whole = FindHeadEnd(bytes, nScanFrom);
    Check(whole == PlainHeadEnd(bytes));

    lstCuts.push_back(bytes.size());
    std::sort(lstCuts.begin(), lstCuts.end());
    std::size_t nFoundAt = 0;
    Check(FeedInPieces(bytes, lstCuts, nFoundAt) == whole);
    // Found at the first cut that holds the end's last byte, not at a later one.
    if (whole)
        Check(nFoundAt == *std::lower_bound(lstCuts.begin(), lstCuts.end(), *whole));
}

bool IsInside(std::string_view text, std::string_view piece)
{
    return piece.data() >= text.data() && piece.data() + piece.size() <= text.data() + text.size();
}

void CheckRequestLine(std::string_view line)
{
    const RequestLineView parts = SplitRequestLine(line);
    if (parts.method.empty()) {
        Check(parts.url.empty() && parts.version.empty());
        Check(line.find_first_not_of(' ') == std::string_view::npos);
        return;
    }
    Check(IsInside(line, parts.method) && parts.method.find(' ') == std::string_view::npos);
    const std::size_t nMethodAt = static_cast<std::size_t>(parts.method.data() - line.data());
    Check(line.substr(0, nMethodAt).find_first_not_of(' ') == std::string_view::npos);
    std::string_view rest = line.substr(nMethodAt + parts.method.size());
    if (rest.empty()) {
        Check(parts.url.empty() && parts.version.empty());
        return;
    }
    Check(rest.front() == ' ');
    rest.remove_prefix(1);
    Check(IsInside(line, parts.url) && parts.url.data() == rest.data());
    if (parts.version.empty() && parts.url.size() == rest.size()) {
        Check(rest.find(' ') == std::string_view::npos);
        return;
    }
    // The version follows the URL's last blank and holds no blank itself.
    Check(IsInside(line, parts.version) && parts.version.find(' ') == std::string_view::npos);
    Check(std::string(parts.url) + ' ' + std::string(parts.version) == rest);
}

void CheckContentLength(std::string_view block)
{
    const BodyLength once = ParseContentLength(block);
    Check(once.kind == BodyLength::Kind::Given || once.nLength == 0);
    const std::string strTwice = std::string(block) + '\n' + std::string(block);
    const BodyLength twice = ParseContentLength(strTwice);
    Check(twice.kind == once.kind && twice.nLength == once.nLength);
}

// Each line up to the empty line: LF ends it, a CR right before that LF is its line end, and a last line
// without LF is taken as it stands.
bool PlainWellFormed(std::string_view block)
{
    auto isToken = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    };
    for (std::size_t nAt = 0; nAt < block.size();) {
        const std::size_t nLf = block.find('\n', nAt);
        std::string_view text = block.substr(nAt, nLf == std::string_view::npos ? std::string_view::npos : nLf - nAt);
        if (nLf != std::string_view::npos && text.ends_with('\r'))
            text.remove_suffix(1);
        if (nLf != std::string_view::npos && text.empty())
            return true;
        if (text.find('\0') != std::string_view::npos || text.find('\r') != std::string_view::npos)
            return false;
        const std::size_t nColon = text.find(':');
        if (nColon == 0 || nColon == std::string_view::npos ||
            !std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nColon), isToken))
            return false;
        nAt = nLf == std::string_view::npos ? block.size() : nLf + 1;
    }
    return true;
}

void CheckFault(std::string_view block)
{
    Check((SummarizeRequestHead(block).fault == HeadFault::None) == PlainWellFormed(block));
}

void CheckForwardedHeaders(std::string_view block)
{
    std::string strOut;
    AppendForwardedHeaders(strOut, block);
    const bool bEnded = block.ends_with("\n\n") || block.ends_with("\n\r\n") || block == "\n" || block == "\r\n";
    const std::string_view out(strOut);
    Check(bEnded == (out.ends_with("Connection: close\n\n") || out.ends_with("Connection: close\r\n\r\n")));
    const BodyLength before = ParseContentLength(block);
    const BodyLength after = ParseContentLength(out);
    Check(after.kind == before.kind && after.nLength == before.nLength);
    // No field named Connection is left, bar the one added at the end.
    std::size_t nConnections = 0;
    for (std::size_t nAt = 0; nAt < out.size();) {
        const std::size_t nEol = std::min(out.find('\n', nAt), out.size());
        const std::string_view line = out.substr(nAt, nEol - nAt);
        const std::size_t nColon = line.find(':');
        if (nColon != std::string_view::npos && EqualsNoCase(line.substr(0, nColon), "connection"))
            ++nConnections;
        nAt = nEol + 1;
    }
    Check(nConnections == (bEnded ? 1u : 0u));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    if (nSize > MAX_INPUT_BYTES)
        return 0;
    FuzzedDataProvider data(pData, nSize);
    std::vector<std::size_t> lstCuts(data.ConsumeIntegralInRange<std::size_t>(0, MAX_CUTS));
    for (std::size_t& nCut : lstCuts)
        nCut = data.ConsumeIntegral<std::uint16_t>();
    const std::string strBytes = data.ConsumeRemainingBytesAsString();
    // A copy of exactly the input's length, so that ASan sees a read past its end.
    const std::vector<char> vecBytes(strBytes.begin(), strBytes.end());
    const std::string_view bytes(vecBytes.data(), vecBytes.size());
    for (std::size_t& nCut : lstCuts)
        nCut %= bytes.size() + 1;

    CheckHeadEnd(bytes, lstCuts);

    const std::size_t nLineEnd = bytes.find('\n');
    CheckRequestLine(bytes.substr(0, nLineEnd));
    if (nLineEnd != std::string_view::npos) {
        std::size_t nScanFrom = 0;
        const std::size_t nHeadEnd = FindHeadEnd(bytes, nScanFrom).value_or(bytes.size());
        CheckContentLength(bytes.substr(nLineEnd + 1, nHeadEnd - (nLineEnd + 1)));
        CheckForwardedHeaders(bytes.substr(nLineEnd + 1, nHeadEnd - (nLineEnd + 1)));
        CheckFault(bytes.substr(nLineEnd + 1, nHeadEnd - (nLineEnd + 1)));
    }
    return 0;
}
