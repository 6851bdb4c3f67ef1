#pragma once

#include <QListWidget>
#include <string>
#include <vector>

// The list box of the settings dialog's two lists: entries kept in alphabetical order ignoring letter
// case, duplicates allowed, any number selected (a click toggles one entry), and a horizontal extent
// that the owner sets. Entries are held as the exact bytes they were given (what the proxy compares
// and the configuration file stores) and shown decoded as UTF-8, so bytes that are not UTF-8 still
// make the round trip unchanged.
class CSortedListBox : public QListWidget
{
    Q_OBJECT

public:
    explicit CSortedListBox(QWidget* pParent = nullptr);

    // Inserts after every entry that does not sort after it, so entries equal but for case keep the order
    // in which they came. Returns the position.
    int AddString(const std::string& strEntry);
    int GetCount() const { return count(); }
    std::string GetText(int nIndex) const;
    std::vector<std::string> GetAll() const; // from the first to the last shown
    void DeleteString(int nIndex);
    void ResetContent();
    // Up to nMax selected positions, ascending.
    std::vector<int> GetSelItems(int nMax) const;

    // The width in pixels that the horizontal scroll bar lets the user see, beyond the visible width:
    // 0 scrolls nothing.
    int GetHorizontalExtent() const { return m_nExtent; }
    void SetHorizontalExtent(int nPixels);
    // Width of one entry as it is drawn.
    int TextWidth(int nIndex) const;

protected:
    void updateGeometries() override;

private:
    int m_nExtent = 0;
};
