/*
 * Keeps a QMenu whose actions each carry their command value in their data, and finds an item by
 * scanning for that value. Choosing an action calls the callback given at construction with that
 * action's command. Popup first resets Restore, Move, Minimize and Close from the window's
 * minimised state and from m_bCloseGreyed, then shows the menu without waiting. So EnableMenuItem
 * on those four lasts only until the next popup, except for Close.
 */
#include "ui/SystemMenu.h"

// The six items appear in the order they are appended here, and later AppendMenu calls add below
// them.
CSystemMenu::CSystemMenu(QWidget* pWindow, std::function<void(UINT)> onCommand)
    : QObject(pWindow), m_pWindow(pWindow), m_menu(pWindow), m_onCommand(std::move(onCommand))
{
    AppendMenu(SC_RESTORE, QStringLiteral("&Restore"));
    AppendMenu(SC_MOVE, QStringLiteral("&Move"));
    AppendMenu(SC_SIZE, QStringLiteral("&Size"));
    AppendMenu(SC_MINIMIZE, QStringLiteral("Mi&nimize"));
    AppendMenu(SC_MAXIMIZE, QStringLiteral("Ma&ximize"));
    AppendMenu(SC_CLOSE, QStringLiteral("&Close"));
}

// Separators are skipped. If two items share a command, the first one in menu order is returned.
QAction* CSystemMenu::Item(UINT nCommand) const
{
    for (QAction* pAction : m_menu.actions()) {
        if (!pAction->isSeparator() && pAction->data().toUInt() == nCommand)
            return pAction;
    }
    return nullptr;
}

// Only the first item with that command goes. A command with no item is ignored.
void CSystemMenu::RemoveMenu(UINT nCommand)
{
    if (QAction* pAction = Item(nCommand)) {
        m_menu.removeAction(pAction);
        delete pAction;
    }
}

// Close is also recorded in the flag, because UpdateWindowItems sets Close from it at every popup.
void CSystemMenu::EnableMenuItem(UINT nCommand, bool bEnable)
{
    if (nCommand == SC_CLOSE)
        m_bCloseGreyed = !bEnable;
    if (QAction* pAction = Item(nCommand))
        pAction->setEnabled(bEnable);
}

void CSystemMenu::AppendSeparator()
{
    m_menu.addSeparator();
}

void CSystemMenu::AppendMenu(UINT nCommand, const QString& strText)
{
    QAction* pAction = m_menu.addAction(strText);
    pAction->setData(nCommand);
    // The command is captured by value, so each action reports its own command.
    connect(pAction, &QAction::triggered, this, [this, nCommand] { m_onCommand(nCommand); });
}

// The item becomes checkable on first use, since a plain action would not show the mark.
void CSystemMenu::CheckMenuItem(UINT nCommand, bool bChecked)
{
    if (QAction* pAction = Item(nCommand)) {
        pAction->setCheckable(true);
        pAction->setChecked(bChecked);
    }
}

void CSystemMenu::Popup(const QPoint& ptGlobal)
{
    UpdateWindowItems();
    m_menu.popup(ptGlobal);
}

// Size and Maximize are left as the program set them.
void CSystemMenu::UpdateWindowItems()
{
    // As in a window menu: Restore only for a minimised window, Move and Minimize only for a shown one.
    const bool bMinimized = m_pWindow->isMinimized();
    if (QAction* pRestore = Item(SC_RESTORE))
        pRestore->setEnabled(bMinimized);
    if (QAction* pMove = Item(SC_MOVE))
        pMove->setEnabled(!bMinimized);
    if (QAction* pMinimize = Item(SC_MINIMIZE))
        pMinimize->setEnabled(!bMinimized);
    if (QAction* pClose = Item(SC_CLOSE))
        pClose->setEnabled(!m_bCloseGreyed);
}
