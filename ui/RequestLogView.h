#pragma once

#include <QAbstractItemView>
#include <QFontMetrics>

// A list box for a log that only grows at the top: rows of one height, scrolled by whole rows, and a
// horizontal extent that the owner sets, as a list box's scrollable width. Only the rows in sight are
// ever measured or drawn, so an insertion costs the same with ten rows or a million; Qt's QListView
// lays out every row again after each insertion.
class CRequestLogView : public QAbstractItemView
{
    Q_OBJECT

public:
    explicit CRequestLogView(QWidget* pParent = nullptr);

    // The scrollable width in pixels: the horizontal scroll bar covers it (with the text margins).
    int HorizontalExtent() const { return m_nHorizontalExtent; }
    void SetHorizontalExtent(int nPixels);

    // Width of a text in the view's font, in pixels.
    int TextWidth(const QString& strText) const;
    int RowHeight() const;
    int TopRow() const;

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;

    void updateGeometries() override;
    void rowsInserted(const QModelIndex& parent, int nStart, int nEnd) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int nStart, int nEnd) override;
    void reset() override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* pEvent) override;
    void paintEvent(QPaintEvent* pEvent) override;

private:
    void UpdateVerticalRange();
    int RowCount() const;
    int VisibleRows() const; // rows that fit whole
    int TextMargin() const;  // what the item painter leaves on each side of the text
    int ItemWidth() const;

    int m_nHorizontalExtent = 0;
    QFontMetrics m_metrics;             // of the view's font, kept: the log measures every entry
    bool m_bRangeUpdatePending = false; // a vertical range update is queued
};
