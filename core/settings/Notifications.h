#pragma once

#include <string>
#include <variant>

#include "core/base/Types.h"
#include "core/net/Socket.h"

// Notifications from the network threads to the main window. They are queued, never sent: a network
// thread does not wait for the user interface.
constexpr UINT WM_USER = 1024;

// wParam 1: one more active connection; 0: one fewer. No payload.
constexpr UINT WM_CONNECTION_COUNT = WM_USER + 230;
// Payload LoggedText: "http://server/object" (or a tunnel's "https://host").
constexpr UINT WM_REQUEST_LOGGED = WM_USER + 231;
// The listener has stopped for good. No payload.
constexpr UINT WM_LISTEN_FAILED = WM_USER + 232;
// Payload AcceptedSocket: the browser's connection, for the client thread started for it.
constexpr UINT WM_CLIENT_ACCEPTED = WM_USER + 233;
// The listener asked for port 0 listens now; wParam: the port the system chose. No payload. Posted
// once, and only for port 0: any other port is the one the user typed.
constexpr UINT WM_LISTENING = WM_USER + 234;

// What a notification carries. Each payload owns its contents, so a notification that is dropped
// anywhere (a closed window, a queue that is cleared) frees its text and closes its socket by itself.
struct NoPayload
{};
struct LoggedText
{
    std::string strText;
};
struct AcceptedSocket
{
    COwnedSocket socket;
};
using NotificationPayload = std::variant<NoPayload, LoggedText, AcceptedSocket>;
