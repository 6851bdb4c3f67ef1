// Rows are addressed by number alone: row r sits (r - top row) row heights below the viewport's top,
// whatever the other rows hold. No per-row geometry is kept, so nothing grows with the log but the
// model itself. The vertical scroll bar counts whole rows, as a list box does.
#include "ui/RequestLogView.h"

#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

// Single-row selection, no editing and no eliding. The vertical scroll bar moves by whole rows and
// the horizontal one by pixels, which matches the offsets computed below. m_metrics starts from
// the widget's font and is refreshed in changeEvent.
CRequestLogView::CRequestLogView(QWidget* pParent) : QAbstractItemView(pParent), m_metrics(font())
{
    setSelectionMode(SingleSelection);
    setSelectionBehavior(SelectRows);
    setEditTriggers(NoEditTriggers);
    setTextElideMode(Qt::ElideNone);
    setVerticalScrollMode(ScrollPerItem);
    setHorizontalScrollMode(ScrollPerPixel);
    setAutoScroll(false);
}

void CRequestLogView::SetHorizontalExtent(int nPixels)
{
    // A negative width is taken as 0, which leaves no horizontal range; updateGeometries then
    // rebuilds the scroll bar ranges from the new value.
    m_nHorizontalExtent = std::max(0, nPixels);
    updateGeometries();
    viewport()->update();
}

int CRequestLogView::TextWidth(const QString& strText) const
{
    return m_metrics.horizontalAdvance(strText);
}

int CRequestLogView::RowHeight() const
{
    // Two pixels more than the font's line height: a 13-pixel line height gives 15-pixel rows.
    return m_metrics.height() + 2;
}

void CRequestLogView::changeEvent(QEvent* pEvent)
{
    // Without this the cached metrics would keep measuring with the old font, which would mis-size
    // the rows and the text extent.
    if (pEvent->type() == QEvent::FontChange)
        m_metrics = fontMetrics();
    QAbstractItemView::changeEvent(pEvent);
}

int CRequestLogView::TopRow() const
{
    return verticalScrollBar()->value();
}

int CRequestLogView::RowCount() const
{
    return model() != nullptr ? model()->rowCount(rootIndex()) : 0;
}

int CRequestLogView::VisibleRows() const
{
    // At least 1 even when the viewport is shorter than one row, so paging and the scroll range
    // never work with 0. For example, 100 pixels of 15-pixel rows gives 6.
    return std::max(1, viewport()->height() / RowHeight());
}

int CRequestLogView::TextMargin() const
{
    return style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
}

int CRequestLogView::ItemWidth() const
{
    // Rows span the wider of two widths: the visible area plus the part scrolled off, or the
    // widest text plus its margins. This keeps a row's highlight reaching the right edge however
    // far the view is scrolled.
    return std::max(viewport()->width() + horizontalOffset(), m_nHorizontalExtent + 2 * TextMargin());
}

QRect CRequestLogView::visualRect(const QModelIndex& index) const
{
    if (!index.isValid())
        return {};
    // With top row 10 and 15-pixel rows, row 12 sits at y 30, and rows above the top get a
    // negative y.
    return QRect(-horizontalOffset(), (index.row() - TopRow()) * RowHeight(), ItemWidth(), RowHeight());
}

void CRequestLogView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!index.isValid())
        return;
    const int nRow = index.row();
    const int nTop = TopRow();
    const int nVisible = VisibleRows();
    QScrollBar* pBar = verticalScrollBar();
    // EnsureVisible scrolls only when the row is off screen: it moves the row to the top edge when
    // it is above and to the bottom edge when it is below. With 6 rows visible, top 0 and row 8,
    // the top becomes 8 - 6 + 1 = 3.
    if (hint == PositionAtTop || (hint == EnsureVisible && nRow < nTop))
        pBar->setValue(nRow);
    else if (hint == PositionAtBottom || (hint == EnsureVisible && nRow >= nTop + nVisible))
        pBar->setValue(nRow - nVisible + 1);
    else if (hint == PositionAtCenter)
        pBar->setValue(nRow - nVisible / 2);
}

QModelIndex CRequestLogView::indexAt(const QPoint& point) const
{
    if (point.y() < 0)
        return {};
    // Integer division picks the row under the point, and a point below the last row gives an
    // invalid index.
    const int nRow = TopRow() + point.y() / RowHeight();
    if (nRow >= RowCount())
        return {};
    return model()->index(nRow, 0, rootIndex());
}

QModelIndex CRequestLogView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const int nCount = RowCount();
    if (nCount == 0)
        return {};
    const QModelIndex current = currentIndex();
    // With no current row, -1 makes MoveDown land on row 0 and MoveUp clamp to row 0.
    int nRow = current.isValid() ? current.row() : -1;
    switch (cursorAction) {
    case MoveUp:
    case MoveLeft:
    case MovePrevious:
        --nRow;
        break;
    case MoveDown:
    case MoveRight:
    case MoveNext:
        ++nRow;
        break;
    case MovePageUp:
        nRow -= VisibleRows();
        break;
    case MovePageDown:
        nRow += VisibleRows();
        break;
    case MoveHome:
        nRow = 0;
        break;
    case MoveEnd:
        nRow = nCount - 1;
        break;
    }
    // Clamped so that paging past either end stops at the first or last row.
    return model()->index(std::clamp(nRow, 0, nCount - 1), 0, rootIndex());
}

int CRequestLogView::horizontalOffset() const
{
    return horizontalScrollBar()->value();
}

int CRequestLogView::verticalOffset() const
{
    // In pixels, derived from the whole-row scroll value, which is the unit the base class
    // expects.
    return TopRow() * RowHeight();
}

bool CRequestLogView::isIndexHidden(const QModelIndex&) const
{
    return false;
}

void CRequestLogView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags)
{
    const int nCount = RowCount();
    // The rectangle's top and bottom map to rows as in indexAt. The last row is capped at the
    // final one, so a band reaching below the log selects up to the final row, and a band wholly
    // below it selects nothing.
    const int nFirst = TopRow() + std::max(0, rect.top()) / RowHeight();
    const int nLast = std::min(nCount - 1, TopRow() + std::max(0, rect.bottom()) / RowHeight());
    if (nFirst > nLast)
        return;
    selectionModel()->select(
        QItemSelection(model()->index(nFirst, 0, rootIndex()), model()->index(nLast, 0, rootIndex())), flags);
}

QRegion CRequestLogView::visualRegionForSelection(const QItemSelection& selection) const
{
    QRegion region;
    const int nTop = TopRow();
    const int nBottom = nTop + VisibleRows();
    for (const QItemSelectionRange& range : selection) {
        const int nFirst = std::max(range.top(), nTop);
        // nBottom is one past the last whole row, so the partly shown row that paintEvent draws is
        // included as well.
        const int nLast = std::min(range.bottom(), nBottom);
        if (nFirst <= nLast)
            region += QRect(0, (nFirst - nTop) * RowHeight(), viewport()->width(), (nLast - nFirst + 1) * RowHeight());
    }
    return region;
}

void CRequestLogView::UpdateVerticalRange()
{
    const int nVisible = VisibleRows();
    QScrollBar* pVertical = verticalScrollBar();
    pVertical->setSingleStep(1);
    pVertical->setPageStep(nVisible);
    // The top can go no further than the row that puts the last row at the bottom: 20 rows with 6
    // visible give a range of 0 to 14.
    pVertical->setRange(0, std::max(0, RowCount() - nVisible));
}

void CRequestLogView::updateGeometries()
{
    UpdateVerticalRange();

    // With no extent set there is nothing to scroll sideways; otherwise the range is the text
    // width plus both margins, less what the viewport shows.
    const int nScrollWidth = m_nHorizontalExtent > 0 ? m_nHorizontalExtent + 2 * TextMargin() : 0;
    QScrollBar* pHorizontal = horizontalScrollBar();
    pHorizontal->setSingleStep(m_metrics.averageCharWidth());
    pHorizontal->setPageStep(viewport()->width());
    pHorizontal->setRange(0, std::max(0, nScrollWidth - viewport()->width()));
    QAbstractItemView::updateGeometries();
}

void CRequestLogView::rowsInserted(const QModelIndex& parent, int nStart, int nEnd)
{
    QAbstractItemView::rowsInserted(parent, nStart, nEnd);
    // Only the row count changed. The scroll range follows once the queued notifications are handled:
    // each change of a scroll bar's range costs a queued call of the scroll area's own.
    if (!m_bRangeUpdatePending) {
        // The flag folds a burst of inserts into a single queued range update.
        m_bRangeUpdatePending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_bRangeUpdatePending = false;
                UpdateVerticalRange();
            },
            Qt::QueuedConnection);
    }
    viewport()->update();
}

void CRequestLogView::rowsAboutToBeRemoved(const QModelIndex& parent, int nStart, int nEnd)
{
    QAbstractItemView::rowsAboutToBeRemoved(parent, nStart, nEnd);
    viewport()->update();
}

void CRequestLogView::reset()
{
    QAbstractItemView::reset();
    // A reset can change the row count arbitrarily, so the ranges are rebuilt at once instead of
    // being queued.
    updateGeometries();
    viewport()->update();
}

void CRequestLogView::scrollContentsBy(int, int)
{
    // Rows move by whole rows and the extent by pixels: drawing again is simpler than shifting.
    viewport()->update();
}

void CRequestLogView::paintEvent(QPaintEvent*)
{
    if (model() == nullptr)
        return;
    QPainter painter(viewport());
    QStyleOptionViewItem baseOption;
    initViewItemOption(&baseOption);
    const int nFirst = TopRow();
    // One row more than fit whole: the last one may show in part.
    const int nLast = std::min(RowCount() - 1, nFirst + VisibleRows());
    const QModelIndex current = currentIndex();
    for (int nRow = nFirst; nRow <= nLast; ++nRow) {
        const QModelIndex index = model()->index(nRow, 0, rootIndex());
        QStyleOptionViewItem option = baseOption;
        option.rect = visualRect(index);
        // Selection and focus are set row by row, because the base option carries neither.
        if (selectionModel() != nullptr && selectionModel()->isSelected(index))
            option.state |= QStyle::State_Selected;
        if (index == current && hasFocus())
            option.state |= QStyle::State_HasFocus;
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}
