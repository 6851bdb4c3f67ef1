#include "core/settings/WindowLink.h"

bool PostMessage(HWND hWnd, UINT nMessage, WPARAM wParam, NotificationPayload payload)
{
    return hWnd != nullptr && hWnd->PostNotification(nMessage, wParam, std::move(payload));
}

// Out of line, like the one above: a payload built and dropped in the caller's frame makes GCC 12 warn
// that the alternatives it never built may be read uninitialized.
bool PostMessage(HWND hWnd, UINT nMessage, WPARAM wParam)
{
    return PostMessage(hWnd, nMessage, wParam, NoPayload());
}
