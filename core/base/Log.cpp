#include "core/base/Log.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* LEVEL_NAMES[] = {"error", "warn", "info", "debug"};
// A line longer than this is cut: the values written are names and numbers, never bodies.
constexpr int MAX_LINE_CHARS = 1024;

// Written before any network thread starts and never after, so readers need no lock; the level is
// atomic only so that a test can turn the log off again while its proxy's threads still run.
LogSink g_sink;
std::atomic<int> g_nThreshold{-1};

} // namespace

void SetLogSink(LogLevel threshold, LogSink sink)
{
    g_nThreshold.store(-1);
    g_sink = std::move(sink);
    if (g_sink)
        g_nThreshold.store(static_cast<int>(threshold));
}

LogSink StandardErrorSink()
{
    return [](LogLevel, std::string_view line) {
        std::string strLine = "glimmerwhisk: ";
        strLine.append(line).push_back('\n');
        // One write per line, so that lines of different threads never interleave.
        ssize_t nIgnored = ::write(STDERR_FILENO, strLine.data(), strLine.size());
        (void)nIgnored;
    };
}

bool IsLogOn(LogLevel level)
{
    return static_cast<int>(level) <= g_nThreshold.load(std::memory_order_relaxed);
}

void LogWrite(LogLevel level, const char* pszFormat, ...)
{
    if (!IsLogOn(level))
        return;
    char szLine[MAX_LINE_CHARS];
    int nPrefix = std::snprintf(szLine, sizeof szLine, "%s: ", LEVEL_NAMES[static_cast<int>(level)]);
    va_list args;
    va_start(args, pszFormat);
    int nText = std::vsnprintf(szLine + nPrefix, sizeof szLine - static_cast<size_t>(nPrefix), pszFormat, args);
    va_end(args);
    if (nText < 0)
        return;
    size_t nLength = std::min(sizeof szLine - 1, static_cast<size_t>(nPrefix + nText));
    // Host names come from browsers: a line end or an escape sequence in one must not forge a line.
    for (size_t i = 0; i < nLength; ++i) {
        auto c = static_cast<unsigned char>(szLine[i]);
        if (c < 0x20 || c == 0x7f)
            szLine[i] = '?';
    }
    g_sink(level, std::string_view(szLine, nLength));
}
