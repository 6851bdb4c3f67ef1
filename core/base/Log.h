#pragma once

#include <functional>
#include <string_view>

// The core's diagnostics: why a lookup, a connect, a send or a decode failed, why a request was
// refused, how a tunnel ended. Off unless the program is started with --verbose, which sends it to
// standard error (where the desktop's journal keeps it); the browser's page never says more than before.
//
// What may be written: host names, ports, methods, status codes, errno texts, byte counts. Never a
// body, a header value, a cookie or a URL's query, so that a log handed to someone else gives away no
// credentials: the call sites pass only those kinds of values, and LogWrite has no way to format a head.
enum class LogLevel
{
    Error = 0, // the proxy could not do what it should: a thread that cannot start
    Warn = 1,  // a request or connection that failed: lookup, connect, send, time-out, decode
    Info = 2,  // a refused request, a tunnel's end
    Debug = 3, // the normal course of a connection
};

using LogSink = std::function<void(LogLevel level, std::string_view line)>;

// Lines at `threshold` or more severe go to the sink (called on the thread that writes, one whole line
// at a time, without the line end); an empty sink turns the log off. Set before any thread writes.
void SetLogSink(LogLevel threshold, LogSink sink);
// The sink --verbose uses: each line written to standard error whole, with one write.
LogSink StandardErrorSink();
bool IsLogOn(LogLevel level);

// printf-style; a no-op (and the arguments unformatted) while the log is off.
void LogWrite(LogLevel level, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
