#pragma once

#include <string>

#include "core/Types.h"

// The only way the proxy core reaches the main window. The Qt main window implements it on its event
// queue; tests use a fake that records what was posted.
class CWindowLink
{
public:
    virtual ~CWindowLink() = default;

    // Queues a notification for the window's thread and returns at once. Notifications are handled in
    // the order they were posted. Returns false when the window no longer takes notifications; the
    // poster then still owns any payload and must free it.
    virtual bool PostNotification(UINT nMessage, WPARAM wParam, LPARAM lParam) = 0;

    // Shows a modal message box with an OK button on the window's thread and blocks the calling
    // (network) thread until the user has closed it.
    virtual void ShowMessageAndWait(const std::string& strText) = 0;
};

// A window "handle" is just the link; null means no window.
using HWND = CWindowLink*;

inline bool PostMessage(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam)
{
    return hWnd != nullptr && hWnd->PostNotification(nMessage, wParam, lParam);
}
