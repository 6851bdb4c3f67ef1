#pragma once

// HTTP/1.1 chunked bodies as a test writes and reads them. Header-only.

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// strData as one chunk, strExtensions (";name=value"...) after its size.
inline std::string Chunk(std::string_view strData, std::string_view strExtensions = "")
{
    char szSize[20];
    std::snprintf(szSize, sizeof szSize, "%zx", strData.size());
    return std::string(szSize).append(strExtensions).append("\r\n").append(strData).append("\r\n");
}

// The data of the chunked body at the start of body once it is whole: every chunk as long as its size
// line says (extensions allowed), then the last chunk and the trailer up to its empty line; nLength gets
// the bytes it took. nullopt while it is incomplete, and when its framing is broken.
inline std::optional<std::string> Dechunked(std::string_view body, size_t& nLength)
{
    std::string strData;
    size_t nAt = 0;
    for (size_t nSize = 1; nSize > 0;) {
        const size_t nLineEnd = body.find("\r\n", nAt);
        if (nLineEnd == std::string_view::npos)
            return std::nullopt;
        const auto [pEnd, error] = std::from_chars(body.data() + nAt, body.data() + nLineEnd, nSize, 16);
        if (error != std::errc() || (pEnd != body.data() + nLineEnd && *pEnd != ';'))
            return std::nullopt;
        nAt = nLineEnd + 2;
        if (nSize == 0)
            break;
        if (body.size() < nAt + nSize + 2 || body.substr(nAt + nSize, 2) != "\r\n")
            return std::nullopt;
        strData.append(body.substr(nAt, nSize));
        nAt += nSize + 2;
    }
    for (size_t nLineEnd = body.find("\r\n", nAt); nLineEnd != nAt; nLineEnd = body.find("\r\n", nAt)) {
        if (nLineEnd == std::string_view::npos)
            return std::nullopt;
        nAt = nLineEnd + 2;
    }
    nLength = nAt + 2;
    return strData;
}

// The data of body when it is one whole chunked body and nothing more; nullopt otherwise.
inline std::optional<std::string> Dechunked(std::string_view body)
{
    size_t nLength = 0;
    std::optional<std::string> data = Dechunked(body, nLength);
    return data && nLength == body.size() ? data : std::nullopt;
}
