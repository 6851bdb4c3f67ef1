// Sorting is done here rather than by QListWidget's own sorting, which compares case-sensitively and
// puts a new entry before its equals: entries loaded from a file would then swap places on every load
// and save. The scroll range is ours too: the settings dialog decides when the extent changes.
#include "ui/SortedListBox.h"

#include <QScrollBar>
#include <QStyle>
#include <algorithm>

namespace {

constexpr int BYTES_ROLE = Qt::UserRole; // the entry's exact bytes

QString Shown(const std::string& strEntry)
{
    return QString::fromUtf8(strEntry.data(), static_cast<qsizetype>(strEntry.size()));
}

} // namespace

CSortedListBox::CSortedListBox(QWidget* pParent) : QListWidget(pParent)
{
    setSelectionMode(QAbstractItemView::MultiSelection);
    setSortingEnabled(false);
    // Items of their own widths, so that no entry is cut short with an ellipsis.
    setUniformItemSizes(false);
    setTextElideMode(Qt::ElideNone);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
}

int CSortedListBox::AddString(const std::string& strEntry)
{
    const QString strShown = Shown(strEntry);
    int nLow = 0;
    int nHigh = count();
    while (nLow < nHigh) {
        const int nMid = nLow + (nHigh - nLow) / 2;
        if (QString::compare(item(nMid)->text(), strShown, Qt::CaseInsensitive) <= 0)
            nLow = nMid + 1;
        else
            nHigh = nMid;
    }
    auto* pItem = new QListWidgetItem(strShown);
    pItem->setData(BYTES_ROLE, QByteArray(strEntry.data(), static_cast<qsizetype>(strEntry.size())));
    insertItem(nLow, pItem);
    return nLow;
}

std::string CSortedListBox::GetText(int nIndex) const
{
    return item(nIndex)->data(BYTES_ROLE).toByteArray().toStdString();
}

std::vector<std::string> CSortedListBox::GetAll() const
{
    std::vector<std::string> lstEntries;
    lstEntries.reserve(static_cast<std::size_t>(count()));
    for (int i = 0; i < count(); ++i)
        lstEntries.push_back(GetText(i));
    return lstEntries;
}

void CSortedListBox::DeleteString(int nIndex)
{
    delete takeItem(nIndex);
}

void CSortedListBox::ResetContent()
{
    clear();
}

std::vector<int> CSortedListBox::GetSelItems(int nMax) const
{
    std::vector<int> lstSelected;
    for (int i = 0; i < count() && static_cast<int>(lstSelected.size()) < nMax; ++i) {
        if (item(i)->isSelected())
            lstSelected.push_back(i);
    }
    return lstSelected;
}

void CSortedListBox::SetHorizontalExtent(int nPixels)
{
    m_nExtent = std::max(0, nPixels);
    updateGeometries();
}

int CSortedListBox::TextWidth(int nIndex) const
{
    return fontMetrics().horizontalAdvance(item(nIndex)->text());
}

void CSortedListBox::updateGeometries()
{
    QListWidget::updateGeometries();
    // The extent is measured on the text alone; the item's own text margins are added so that the end of
    // the widest entry can be scrolled fully into view.
    const int nMargins =
        m_nExtent > 0 ? 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) : 0;
    const int nRange = std::max(0, m_nExtent + nMargins - viewport()->width());
    horizontalScrollBar()->setRange(0, nRange);
    horizontalScrollBar()->setPageStep(viewport()->width());
}
