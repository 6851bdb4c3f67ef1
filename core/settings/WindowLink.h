#pragma once

#include <string>
#include <utility>

#include "core/base/Types.h"
#include "core/settings/Notifications.h"

// The only way the proxy core reaches the main window. The Qt main window implements it on its event
// queue; tests use a fake that records what was posted.
class CWindowLink
{
public:
    virtual ~CWindowLink() = default;

    // Queues a notification for the window's thread and returns at once. Notifications are handled in
    // the order they were posted. Returns false when the window no longer takes notifications; the
    // payload is then dropped, which frees what it owns.
    virtual bool PostNotification(UINT nMessage, WPARAM wParam, NotificationPayload payload) = 0;

    // Shows a modal message box with an OK button on the window's thread and blocks the calling
    // (network) thread until the user has closed it.
    virtual void ShowMessageAndWait(const std::string& strText) = 0;
};

// A window "handle" is just the link; null means no window.
using HWND = CWindowLink*;

// Posts to the window when there is one; false (and the payload dropped) when there is none or it
// takes no more notifications.
bool PostMessage(HWND hWnd, UINT nMessage, WPARAM wParam, NotificationPayload payload);
bool PostMessage(HWND hWnd, UINT nMessage, WPARAM wParam);
