/*
 * Holds the listed recording rows in a vector, plus a RID-to-row hash that each Reset rebuilds,
 * and serves them to views by role. Out-of-range rows, including the -1 that RowOfRid gives for an
 * unknown RID, make Entry and MutableEntry return null and are ignored by EntryChanged.
 */
#include "library/HistoryModel.h"

#include <QTextDocument>

// The list is flat: rows exist only under the invisible root.
int THistoryModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_entries.size()); }

QVariant THistoryModel::data(const QModelIndex &index, int role) const {
    const TRecordData *entry = index.isValid() ? Entry(index.row()) : nullptr;
    if (!entry) return {};
    switch (role) {
    case Qt::DisplayRole:
        return entry->VideoName;
    case Qt::ToolTipRole:
        // Titles and file names are the user's: the tip shows them as they are, never as markup.
        return Qt::convertFromPlainText(entry->VideoName + QLatin1Char('\n') + VideoPath(*entry), Qt::WhiteSpaceNormal);
    case CoverPathRole:
        return CoverPath(*entry);
    case DateTextRole:
        return DateText(entry->RDateValue);
    case UploadStatusRole:
        return entry->UploadStatus;
    case RidRole:
        return entry->RID;
    default:
        return {};
    }
}

void THistoryModel::Reset(std::vector<TRecordData> rows) {
    beginResetModel();
    m_entries = std::move(rows);
    m_rowOfRid.clear();
    m_rowOfRid.reserve(qsizetype(m_entries.size()));
    // Walking backwards lets earlier rows overwrite later ones. With RID 7 at rows 0 and 3, row 3
    // is inserted first and row 0 then replaces it.
    for (int row = int(m_entries.size()) - 1; row >= 0; --row)
        m_rowOfRid.insert(m_entries[size_t(row)].RID, row);  // the first entry of a RID wins
    endResetModel();
}

const TRecordData *THistoryModel::Entry(int row) const {
    return row >= 0 && size_t(row) < m_entries.size() ? &m_entries[size_t(row)] : nullptr;
}

TRecordData *THistoryModel::MutableEntry(int row) {
    return row >= 0 && size_t(row) < m_entries.size() ? &m_entries[size_t(row)] : nullptr;
}

int THistoryModel::RowOfRid(qint32 rid) const { return m_rowOfRid.value(rid, -1); }

void THistoryModel::EntryChanged(int row) {
    if (Entry(row)) emit dataChanged(index(row), index(row));
}

QString THistoryModel::DateText(const QDateTime &moment) {
    return moment.toString(QStringLiteral("yy-MM-dd hh:mm")) + QLatin1Char(' ');
}
