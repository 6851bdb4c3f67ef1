#pragma once

#include <QMenu>
#include <QObject>
#include <functional>

#include "core/base/Types.h"

// System commands, with the values window menus use; the low four bits of a command are the system's.
constexpr UINT SC_SIZE = 0xF000;
constexpr UINT SC_MOVE = 0xF010;
constexpr UINT SC_MINIMIZE = 0xF020;
constexpr UINT SC_MAXIMIZE = 0xF030;
constexpr UINT SC_CLOSE = 0xF060;
constexpr UINT SC_RESTORE = 0xF120;

// A window menu that the program shows itself: Linux window managers keep their own window menu and let
// no program add to it. It starts with the usual commands (Restore, Move, Size, Minimize, Maximize,
// Close); the window removes, greys or appends items by command value. Choosing an item hands its
// command to the window's system-command handler.
class CSystemMenu : public QObject
{
    Q_OBJECT

public:
    CSystemMenu(QWidget* pWindow, std::function<void(UINT)> onCommand);

    void RemoveMenu(UINT nCommand);
    void EnableMenuItem(UINT nCommand, bool bEnable);
    void AppendSeparator();
    void AppendMenu(UINT nCommand, const QString& strText);
    // Gives the item a check mark, or takes it away.
    void CheckMenuItem(UINT nCommand, bool bChecked);

    // The item for a command, or null.
    QAction* Item(UINT nCommand) const;
    QMenu* Menu() { return &m_menu; }

    // Opens the menu at a screen position, its items' states brought up to date with the window's.
    void Popup(const QPoint& ptGlobal);

private:
    void UpdateWindowItems();

    QWidget* m_pWindow;
    QMenu m_menu;
    std::function<void(UINT)> m_onCommand;
    bool m_bCloseGreyed = false; // greyed by the program, not by the window's state
};
