#pragma once

#include "core/Types.h"

// Notifications from the network threads to the main window. They are queued, never sent: a network
// thread does not wait for the user interface.
constexpr UINT WM_USER = 1024;

// wParam 1: one more active connection; 0: one fewer. lParam 0.
constexpr UINT WM_CONNECTION_COUNT = WM_USER + 230;
// lParam: a zero-terminated "http://server/object" text allocated with new char[]; the receiver deletes it.
constexpr UINT WM_REQUEST_LOGGED = WM_USER + 231;
// The listener has stopped for good. Both parameters 0.
constexpr UINT WM_LISTEN_FAILED = WM_USER + 232;
// lParam: a SOCKET* allocated with new; ownership passes to the client thread started for it.
constexpr UINT WM_CLIENT_ACCEPTED = WM_USER + 233;
// The listener asked for port 0 listens now; wParam: the port the system chose. lParam 0. Posted once,
// and only for port 0: any other port is the one the user typed.
constexpr UINT WM_LISTENING = WM_USER + 234;

// Frees what a notification's lParam owns when the notification will not be handled: the logged text
// is deleted, an accepted socket is closed and its cell deleted. Nothing for the other notifications.
// Every receiver that drops a notification (a closed window, a queue that is cleared) calls this.
void FreeNotificationPayload(UINT nMessage, LPARAM lParam);
