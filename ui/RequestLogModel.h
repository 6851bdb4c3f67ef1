#pragma once

#include <QAbstractListModel>
#include <QString>
#include <deque>

// The request log's entries, newest first, under an optional notice. A deque, so that putting an entry
// at the top costs the same however long the log has grown: the log has no length limit.
class CRequestLogModel : public QAbstractListModel
{
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    // Above the entries, however many arrive after it: what the person must know before the log means
    // anything (https pages that will warn, say). A second call replaces it.
    void SetNotice(QString strNotice);
    // The notice goes; the entries stay.
    void ClearNotice();
    // The newest entry, under the notice.
    void InsertAtTop(QString strEntry);
    // The entries and the notice.
    void Clear();
    const QString& Entry(int nRow) const { return m_lstEntries[static_cast<size_t>(nRow)]; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int nRole = Qt::DisplayRole) const override;

private:
    std::deque<QString> m_lstEntries; // the notice if any, then the newest entry first
    bool m_bHasNotice = false;
};
