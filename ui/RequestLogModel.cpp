#include "ui/RequestLogModel.h"

void CRequestLogModel::InsertAtTop(QString strEntry)
{
    beginInsertRows(QModelIndex(), 0, 0);
    m_lstEntries.push_front(std::move(strEntry));
    endInsertRows();
}

void CRequestLogModel::Clear()
{
    beginResetModel();
    m_lstEntries.clear();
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
