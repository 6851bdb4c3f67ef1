#pragma once

#include <chrono>
#include <string_view>

// How long a CONNECT tunnel may stay without a byte moving before it is ended. A tunnel has no end of
// its own: TLS may idle for as long as both peers keep their sockets open, so a browser that went
// without a word leaves it to the server, which may never close, and each tunnel holds a thread and
// two descriptors. Fixed by the command line (--tunnel-idle, --tunnel-linger) for the process's life.
struct TunnelLimits
{
    // No byte either way for this long, both sides still sending: a browser keeps an idle connection
    // for minutes at most, so ten leave it every chance.
    std::chrono::milliseconds idle = std::chrono::minutes(10);
    // The same once either side has ended its sending: a TLS peer that has said goodbye has at most a
    // last alert to send, so the rest of a tunnel is usually the server failing to notice a gone browser.
    std::chrono::milliseconds linger = std::chrono::seconds(30);
};

// The longest limit the command line takes: a day, far past any use, and far from any overflow.
constexpr long MAX_TUNNEL_LIMIT_SECONDS = 24L * 3600;

// A command-line limit: 1 to MAX_TUNNEL_LIMIT_SECONDS decimal digits' worth of seconds, nothing else.
// False (limit unchanged) otherwise.
bool ParseTunnelLimitSeconds(std::string_view strText, std::chrono::milliseconds& limit);
