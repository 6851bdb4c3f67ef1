/*
 * Keeps the log as one deque whose front slot holds the notice while m_bHasNotice is set, so every
 * row number counts the notice first. Each change is wrapped in the matching begin/end calls or a
 * dataChanged, so attached views learn exactly which rows were added, removed or rewritten.
 */
#include "ui/RequestLogModel.h"

void CRequestLogModel::SetNotice(QString strNotice)
{
    if (m_bHasNotice) {
        m_lstEntries.front() = std::move(strNotice);
        emit dataChanged(index(0), index(0));
        return;
    }
    beginInsertRows(QModelIndex(), 0, 0);
    m_lstEntries.push_front(std::move(strNotice));
    m_bHasNotice = true;
    endInsertRows();
}

void CRequestLogModel::ClearNotice()
{
    if (!m_bHasNotice)
        return;
    beginRemoveRows(QModelIndex(), 0, 0);
    m_lstEntries.pop_front();
    m_bHasNotice = false;
    endRemoveRows();
}

void CRequestLogModel::InsertAtTop(QString strEntry)
{
    // Row 1 when a notice holds row 0, so new entries go in under it rather than above it.
    const int nRow = m_bHasNotice ? 1 : 0;
    beginInsertRows(QModelIndex(), nRow, nRow);
    // One place from the front: still constant time in a deque.
    m_lstEntries.insert(m_lstEntries.begin() + nRow, std::move(strEntry));
    endInsertRows();
}

void CRequestLogModel::Clear()
{
    beginResetModel();
    m_lstEntries.clear();
    m_bHasNotice = false;
    endResetModel();
}

int CRequestLogModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_lstEntries.size());
}

QVariant CRequestLogModel::data(const QModelIndex& index, int nRole) const
{
    if (!index.isValid() || index.row() >= rowCount() || nRole != Qt::DisplayRole)
        return {};
    return Entry(index.row());
}
