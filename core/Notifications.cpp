/*
 * Releases what a notification's lParam holds, by message kind: a logged request's character array
 * is deleted, and an accepted client's socket cell is closed, then deleted.
 */
#include "core/Notifications.h"

#include "core/Socket.h"

void FreeNotificationPayload(UINT nMessage, LPARAM lParam)
{
    // Zero carries no payload; other message kinds are left alone.
    if (lParam == 0)
        return;
    if (nMessage == WM_REQUEST_LOGGED) {
        delete[] reinterpret_cast<char*>(lParam);
    } else if (nMessage == WM_CLIENT_ACCEPTED) {
        auto* pCell = reinterpret_cast<SOCKET*>(lParam);
        closesocket(*pCell);
        delete pCell;
    }
}
