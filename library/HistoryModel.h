#pragma once

#include "library/RecordData.h"

#include <QAbstractListModel>
#include <QHash>

#include <vector>

// The history's entries, one per listed recording row, newest first.
class THistoryModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Roles {
        CoverPathRole = Qt::UserRole + 1,  // the cover file: video path + ".jpg"
        DateTextRole,                      // "yy-MM-dd hh:mm "
        UploadStatusRole,
        RidRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    void Reset(std::vector<TRecordData> rows);
    void Clear() { Reset({}); }
    const TRecordData *Entry(int row) const;
    TRecordData *MutableEntry(int row);
    // The row of the entry with this RID, or -1.
    int RowOfRid(qint32 rid) const;
    // The entry at `row` was changed in place: views repaint it.
    void EntryChanged(int row);

    static QString DateText(const QDateTime &moment);
    static QString VideoPath(const TRecordData &entry) { return entry.RFilePath + entry.RFileName; }
    // The cover is the whole video name with ".jpg" appended: x.mp4 → x.mp4.jpg.
    static QString CoverPath(const TRecordData &entry) { return VideoPath(entry) + QStringLiteral(".jpg"); }

private:
    std::vector<TRecordData> m_entries;
    QHash<qint32, int> m_rowOfRid;
};
