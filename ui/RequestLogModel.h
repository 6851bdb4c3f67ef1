#pragma once

#include <QAbstractListModel>
#include <QString>
#include <deque>

// The request log's entries, newest first. A deque, so that putting an entry at the top costs the same
// however long the log has grown: the log has no length limit.
class CRequestLogModel : public QAbstractListModel
{
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    void InsertAtTop(QString strEntry);
    void Clear();
    const QString& Entry(int nRow) const { return m_lstEntries[static_cast<size_t>(nRow)]; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int nRole = Qt::DisplayRole) const override;

private:
    std::deque<QString> m_lstEntries; // index 0 is the newest
};
