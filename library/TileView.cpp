/*
 * Draws the recording history as a vertically scrolled grid of fixed-size tiles and turns clicks
 * on a tile's buttons into ActionRequested(part, row). TTileView does the layout, scrolling and
 * hit testing from TileGeometry, with the column count taken from the view's width.
 * THistoryTileDelegate paints one tile at a time. It takes covers from the shared TCoverCache and
 * keeps rendered captions in its own cache. Mouse moves record the hovered tile and button in the
 * delegate, which paint reads to brighten that button.
 */
#include "library/TileView.h"

#include "app/Skin.h"
#include "library/CoverCache.h"
#include "library/HistoryModel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

using namespace TileGeometry;

// m_captions holds 8 * 1024 units, and Caption charges each image its size in KiB, so the cache
// keeps about 8 MiB of captions. Every button picture is rendered once here at the size of its
// TileGeometry rect, so paint only blits them.
THistoryTileDelegate::THistoryTileDelegate(TCoverCache &covers, QObject *parent)
    : QStyledItemDelegate(parent),
      m_covers(covers),
      m_captions(8 * 1024),
      m_play(Skin::Picture(QStringLiteral(":/library/play.svg"), PlayRect().size())),
      m_playHot(Skin::Picture(QStringLiteral(":/library/play-hot.svg"), PlayRect().size())),
      m_exportPicture(Skin::Picture(QStringLiteral(":/library/export.svg"), ExportRect().size())),
      m_deletePicture(Skin::Picture(QStringLiteral(":/library/delete.svg"), DeleteRect().size())),
      m_uploaded(Skin::Picture(QStringLiteral(":/library/uploaded.svg"), UploadedRect().size())),
      m_upload(Skin::Picture(QStringLiteral(":/library/upload.svg"), UploadRect().size())),
      m_edit(Skin::Picture(QStringLiteral(":/library/edit.svg"), EditRect().size())) {}

// Upload and Edit count only while they are visible. With them hidden, a point on their place
// falls through to the other rects, and none of those contain it, so the result is None.
TPart THistoryTileDelegate::PartAt(const QPoint &p) const {
    if (m_editUploadVisible && UploadRect().contains(p)) return TPart::Upload;
    if (m_editUploadVisible && EditRect().contains(p)) return TPart::Edit;
    if (DeleteRect().contains(p)) return TPart::Delete;
    if (ExportRect().contains(p)) return TPart::Export;
    if (PlayRect().contains(p)) return TPart::Play;
    return TPart::None;
}

QImage THistoryTileDelegate::Caption(const QModelIndex &index, const QFont &font, qreal pixelRatio) const {
    const QString title = index.data(Qt::DisplayRole).toString();
    const QString when = index.data(THistoryModel::DateTextRole).toString();
    // The key holds everything that changes the picture: font, pixel ratio, whether edit and
    // upload are shown (which narrows the title), title and date. A change in any of them renders
    // a new image instead of reusing a stale one.
    const QString key =
        QStringLiteral("%1|%2|%3|%4\n%5").arg(font.key()).arg(pixelRatio).arg(m_editUploadVisible).arg(title, when);
    if (const QImage *known = m_captions.object(key)) return *known;

    // The image is made in device pixels so text stays sharp. At ratio 2 it is 420 x 110 pixels,
    // 184800 bytes, charged as 180 KiB. At ratio 1 it is 46200 bytes, charged as 45 KiB.
    QImage caption(CaptionRect().size() * pixelRatio, QImage::Format_RGB32);
    caption.setDevicePixelRatio(pixelRatio);
    caption.fill(Qt::white);
    QPainter painter(&caption);
    // NamePos and DatePos are tile coordinates. Shifting by the caption's top-left puts NamePos
    // (10,164) at (10,9) inside the image.
    painter.translate(-CaptionRect().topLeft());  // tile coordinates from here on
    painter.setPen(QColor(40, 40, 40));
    QFont name = font;
    name.setPixelSize(13);
    painter.setFont(name);
    // The title stops short of the upload button when that is shown: 151 - 10 - 4 = 137 pixels.
    // Otherwise it gets the tile width less both margins, 210 - 20 = 190 pixels.
    const int nameRoom = m_editUploadVisible ? UploadRect().left() - NamePos().x() - 4 : TileWidth - 2 * NamePos().x();
    painter.drawText(QRect(NamePos(), QSize(nameRoom, 18)), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(name).elidedText(title, Qt::ElideRight, nameRoom));
    QFont date = font;
    date.setPixelSize(12);
    painter.setFont(date);
    painter.setPen(QColor(130, 130, 130));
    painter.drawText(QRect(DatePos(), QSize(130, 18)), Qt::AlignLeft | Qt::AlignVCenter, when);
    painter.end();
    // QCache owns the inserted copy and may evict it at any later insert, so the local image is
    // what gets returned. The cost is at least 1, so a tiny image still counts against the limit.
    m_captions.insert(key, new QImage(caption), std::max(1, int(caption.sizeInBytes() / 1024)));
    return caption;
}

void THistoryTileDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const {
    // All drawing below is in tile coordinates. The clip keeps BarRect, which starts at x = -1 and
    // is 212 wide, inside the 210 x 210 tile.
    const QRect tile = option.rect;
    painter->save();
    painter->translate(tile.topLeft());
    painter->setClipRect(QRect(0, 0, TileWidth, TileHeight));

    // Cover and caption are opaque and fill the tile between them.
    if (const QImage *cover = m_covers.Cover(index.data(THistoryModel::CoverPathRole).toString()))
        painter->drawImage(CoverRect(), *cover);
    else painter->fillRect(CoverRect(), QColor(222, 226, 232));  // being read
    painter->drawImage(CaptionRect().topLeft(), Caption(index, option.font, painter->device()->devicePixelRatioF()));

    // A button is drawn hot only when this tile is the hovered one and the pointer is on that
    // button. SetHot stores both.
    const bool hot = m_hotIndex == index;
    painter->drawPixmap(PlayRect().topLeft(), hot && m_hotPart == TPart::Play ? m_playHot : m_play);
    painter->fillRect(BarRect(), QColor(0, 0, 0, 150));
    painter->setOpacity(hot && m_hotPart == TPart::Export ? 1.0 : 0.85);
    painter->drawPixmap(ExportRect().topLeft(), m_exportPicture);
    painter->setOpacity(hot && m_hotPart == TPart::Delete ? 1.0 : 0.85);
    painter->drawPixmap(DeleteRect().topLeft(), m_deletePicture);
    painter->setOpacity(1.0);
    // Upload state 2 is shown with the badge. Any other state draws nothing here.
    if (index.data(THistoryModel::UploadStatusRole).toInt() == 2)
        painter->drawPixmap(UploadedRect().topLeft(), m_uploaded);
    if (m_editUploadVisible) {
        painter->drawPixmap(UploadRect().topLeft(), m_upload);
        painter->drawPixmap(EditRect().topLeft(), m_edit);
    }
    painter->restore();
}

TTileView::TTileView(TCoverCache &covers, QWidget *parent)
    : QAbstractItemView(parent), m_covers(covers), m_delegate(new THistoryTileDelegate(covers, this)) {
    // The view paints tiles itself in paintEvent. The delegate is set as item delegate as well, so
    // the base class's per-index calls reach the same object.
    setItemDelegate(m_delegate);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setStyleSheet(
        QStringLiteral(
            "QScrollBar:vertical { width: %1px; background: rgb(238, 238, 238); margin: 0; }"
            "QScrollBar::handle:vertical { background: rgb(190, 190, 190); border-radius: 4px; min-height: 30px; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
            .arg(ScrollBarWidth));
    QPalette colours = viewport()->palette();
    colours.setColor(QPalette::Base, QColor(238, 238, 238));
    viewport()->setPalette(colours);
    // paintEvent fills its ground itself; a second fill first would only cost time.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // A tile whose cover was still missing is painted with the grey fill. When the cache reports
    // covers ready, the whole viewport is repainted to show them. qOverload<> selects the
    // argument-free update().
    connect(&covers, &TCoverCache::CoversReady, viewport(), qOverload<>(&QWidget::update));
}

int TTileView::verticalOffset() const { return verticalScrollBar()->value(); }

QRect TTileView::visualRect(const QModelIndex &index) const {
    if (!index.isValid()) return {};
    // Tile rects are in scrolled-content coordinates. Subtracting the scroll offset gives viewport
    // coordinates.
    return TileRect(index.row(), ColumnCount()).translated(0, -verticalOffset());
}

void TTileView::scrollTo(const QModelIndex &index, ScrollHint) {
    // An invalid index gives an empty rect, and then nothing scrolls.
    const QRect tile = visualRect(index);
    if (tile.isEmpty()) return;
    QScrollBar *bar = verticalScrollBar();
    // A tile above the view is scrolled so its top sits Gap pixels below the viewport top. A tile
    // below is scrolled so its bottom sits Gap pixels above the viewport bottom. QScrollBar clamps
    // the value to its range.
    if (tile.top() < 0) bar->setValue(bar->value() + tile.top() - Gap);
    else if (tile.bottom() > viewport()->height())
        bar->setValue(bar->value() + tile.bottom() - viewport()->height() + Gap);
}

QModelIndex TTileView::indexAt(const QPoint &point) const {
    if (!model()) return {};
    // Hit testing works in content coordinates. Column and row come from the tile pitch TileWidth
    // + Gap = 220, and the result is then checked against the real tile rect. For example, content
    // x = 225 gives column (225 - 10) / 220 = 0, but tile 0 spans x 10..219, so the gap between
    // tiles gives no index.
    const QPoint content = point + QPoint(0, verticalOffset());
    const int columns = ColumnCount();
    const int column = (content.x() - Gap) / (TileWidth + Gap);
    const int row = (content.y() - Gap) / (TileHeight + Gap);
    // Points left of or above the first gap would divide toward zero into column or row 0. They
    // are rejected here instead.
    if (content.x() < Gap || content.y() < Gap || column >= columns) return {};
    const int n = row * columns + column;
    if (n >= model()->rowCount() || !TileRect(n, columns).contains(content)) return {};
    return model()->index(n, 0);
}

QModelIndex TTileView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    // Actions not listed, such as page up or down, keep the current row. Any move is clamped to
    // the existing rows. With 7 rows, 3 columns and row 5 current, MoveDown gives 8, which is
    // clamped to 6.
    if (!model() || model()->rowCount() == 0) return {};
    const int rows = model()->rowCount();
    int n = currentIndex().isValid() ? currentIndex().row() : 0;
    switch (action) {
    case MoveLeft:
    case MovePrevious:
        --n;
        break;
    case MoveRight:
    case MoveNext:
        ++n;
        break;
    case MoveUp:
        n -= ColumnCount();
        break;
    case MoveDown:
        n += ColumnCount();
        break;
    case MoveHome:
        n = 0;
        break;
    case MoveEnd:
        n = rows - 1;
        break;
    default:
        break;
    }
    return model()->index(std::clamp(n, 0, rows - 1), 0);
}

void TTileView::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags flags) {
    // Only the tile under the rect's centre is selected, which matches SingleSelection: a dragged
    // rect never selects several tiles.
    const QModelIndex index = indexAt(rect.center());
    if (index.isValid()) selectionModel()->select(index, flags);
}

QRegion TTileView::visualRegionForSelection(const QItemSelection &selection) const {
    QRegion region;
    for (const QModelIndex &index : selection.indexes()) region += visualRect(index);
    return region;
}

void TTileView::updateGeometries() {
    const int count = model() ? model()->rowCount() : 0;
    const int columns = ColumnCount();
    // The content height is rounded up to whole rows plus one trailing gap. With 7 rows of data
    // and 3 columns that is 3 rows, 3 * 220 + 10 = 670 pixels. In a 409-pixel viewport the scroll
    // range becomes 0..261 and a single step is 21 pixels.
    const int rows = (count + columns - 1) / columns;
    const int content = rows * (TileHeight + Gap) + Gap;
    QScrollBar *bar = verticalScrollBar();
    bar->setRange(0, std::max(0, content - viewport()->height()));
    bar->setPageStep(viewport()->height());
    bar->setSingleStep(TileHeight / 10);
    QAbstractItemView::updateGeometries();
}

void TTileView::resizeEvent(QResizeEvent *event) {
    QAbstractItemView::resizeEvent(event);
    // The column count depends on the width, so every resize recomputes the scroll range.
    updateGeometries();
}

void TTileView::paintEvent(QPaintEvent *event) {
    QPainter painter(viewport());
    // The whole damaged rect is filled first because the viewport is marked opaque, and Qt does
    // not clear it.
    painter.fillRect(event->rect(), QColor(238, 238, 238));
    if (!model()) return;
    const int count = model()->rowCount();
    const int columns = ColumnCount();
    const int offset = verticalOffset();
    // Only the tile rows crossing the damaged rect are visited. At offset 300 with damage 0..408,
    // firstRow = (300 - 10) / 220 = 1 and lastRow = 708 / 220 = 3.
    const int firstRow = std::max(0, (offset + event->rect().top() - Gap) / (TileHeight + Gap));
    const int lastRow = (offset + event->rect().bottom()) / (TileHeight + Gap);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // The delegate's cover lookups for this paint all happen between BeginRequests and EndRequests
    // of the cover cache.
    m_covers.BeginRequests();
    for (int n = firstRow * columns; n < std::min(count, (lastRow + 1) * columns); ++n) {
        option.rect = TileRect(n, columns).translated(0, -offset);
        if (option.rect.intersects(event->rect())) m_delegate->paint(&painter, option, model()->index(n, 0));
    }
    m_covers.EndRequests();
}

void TTileView::wheelEvent(QWheelEvent *event) {
    // One notch (120) moves by 7 pixels.
    QScrollBar *bar = verticalScrollBar();
    bar->setValue(bar->value() - event->angleDelta().y() / 16);
    event->accept();
}

TPart TTileView::PartAt(const QPoint &point, QModelIndex *index) const {
    *index = indexAt(point);
    if (!index->isValid()) return TPart::None;
    // The delegate hit-tests in tile coordinates, so the tile's viewport top-left is subtracted.
    return m_delegate->PartAt(point - visualRect(*index).topLeft());
}

void TTileView::mousePressEvent(QMouseEvent *event) {
    // Taking focus on press lets the keyboard moves of moveCursor work after a click.
    setFocus(Qt::MouseFocusReason);
    QAbstractItemView::mousePressEvent(event);
}

void TTileView::mouseReleaseEvent(QMouseEvent *event) {
    // The base class handles selection and the current index first. The action is emitted only for
    // a left-button release that lands on a button.
    QAbstractItemView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) return;
    QModelIndex index;
    const TPart part = PartAt(event->position().toPoint(), &index);
    if (part != TPart::None) emit ActionRequested(part, index.row());
}

void TTileView::mouseMoveEvent(QMouseEvent *event) {
    QModelIndex index;
    const TPart part = PartAt(event->position().toPoint(), &index);
    // Every move stores the hovered tile and button and repaints the viewport, so a hot button
    // follows the pointer. The cursor becomes a hand only over a button.
    m_delegate->SetHot(index, part);
    viewport()->setCursor(part == TPart::None ? Qt::ArrowCursor : Qt::PointingHandCursor);
    viewport()->update();
    QAbstractItemView::mouseMoveEvent(event);
}

void TTileView::leaveEvent(QEvent *event) {
    // Leaving the view clears the hot state, so no button stays highlighted.
    m_delegate->SetHot({}, TPart::None);
    viewport()->update();
    QAbstractItemView::leaveEvent(event);
}
