#pragma once

#include <QAbstractItemView>
#include <QCache>
#include <QImage>
#include <QStyledItemDelegate>

class TCoverCache;

// Where the parts of a history tile are (tile coordinates) and where tiles go in the area.
namespace TileGeometry {
constexpr int TileWidth = 210;
constexpr int TileHeight = 210;
constexpr int Gap = 10;
constexpr int AreaWidth = 669;
constexpr int AreaHeight = 409;
constexpr int ScrollBarWidth = 10;

enum class TPart { None, Play, Export, Delete, Upload, Edit };

inline int Columns(int areaWidth) { return std::max(1, areaWidth / (TileWidth + Gap)); }
// The n-th tile in the scrolled content.
inline QRect TileRect(int n, int columns) {
    const int column = n % columns, row = n / columns;
    return QRect((TileWidth + Gap) * column + Gap, (TileHeight + Gap) * row + Gap, TileWidth, TileHeight);
}
inline QRect CoverRect() { return {0, 0, 210, 155}; }
inline QRect CaptionRect() { return {0, 155, 210, 55}; }  // title and date on white, below the cover
inline QRect PlayRect() { return {62, 46, 92, 69}; }
inline QRect BarRect() { return {-1, 0, 212, 24}; }
inline QRect ExportRect() { return {160, 0, 24, 25}; }
inline QRect DeleteRect() { return {184, 0, 26, 26}; }
inline QRect UploadedRect() { return {141, 85, 70, 70}; }
inline QRect UploadRect() { return {151, 159, 27, 21}; }
inline QRect EditRect() { return {147, 183, 52, 19}; }
inline QPoint NamePos() { return {10, 164}; }
inline QPoint DatePos() { return {10, 182}; }
}  // namespace TileGeometry

// Paints one tile of the history: cover, play button, the dark bar with export and delete,
// the "uploaded" badge, title and date.
class THistoryTileDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    THistoryTileDelegate(TCoverCache &covers, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override {
        return {TileGeometry::TileWidth, TileGeometry::TileHeight};
    }

    // The edit and upload buttons are part of every tile but shown only when this is on.
    void SetEditUploadVisible(bool visible) { m_editUploadVisible = visible; }
    void SetHot(const QModelIndex &index, TileGeometry::TPart part) {
        m_hotIndex = index;
        m_hotPart = part;
    }
    // The button under a point of a tile (tile coordinates).
    TileGeometry::TPart PartAt(const QPoint &inTile) const;

private:
    // The caption of a tile, drawn once and kept: laying out and drawing the titles is the
    // dearest part of a tile, and every scroll step paints the same tiles again.
    QImage Caption(const QModelIndex &index, const QFont &font, qreal pixelRatio) const;

    TCoverCache &m_covers;
    mutable QCache<QString, QImage> m_captions;  // cost in KiB
    bool m_editUploadVisible = false;
    QPersistentModelIndex m_hotIndex;
    TileGeometry::TPart m_hotPart = TileGeometry::TPart::None;
    QPixmap m_play, m_playHot, m_exportPicture, m_deletePicture, m_uploaded, m_upload, m_edit;
};

// The tile area: tiles of the model laid out by TileGeometry, three in a row, scrolled
// vertically. Only the tiles in sight are painted, so the number of rows does not matter.
class TTileView : public QAbstractItemView {
    Q_OBJECT

public:
    TTileView(TCoverCache &covers, QWidget *parent = nullptr);

    THistoryTileDelegate &TileDelegate() const { return *m_delegate; }
    int ColumnCount() const { return TileGeometry::Columns(width()); }

    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;

signals:
    void ActionRequested(TileGeometry::TPart part, int row);

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &) const override { return false; }
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags flags) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void updateGeometries() override;
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    TileGeometry::TPart PartAt(const QPoint &point, QModelIndex *index) const;

    TCoverCache &m_covers;
    THistoryTileDelegate *m_delegate = nullptr;
};
