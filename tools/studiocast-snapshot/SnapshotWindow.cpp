/*
 * Lets the user pick part of a screen picture. The window shows the picture at its logical size
 * and dims it, and a left drag spans a rectangle that is shown undimmed and labelled with its
 * size. On release, that area is copied at the picture's own pixel scale and handed to the chosen
 * callback. A right click, Escape, or a release on an area smaller than 2 by 2 hands over an empty
 * picture instead. Finish hides the window and calls the callback at most once.
 */
#include "SnapshotWindow.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cstdlib>
#include <utility>

namespace {
// The rectangle between two corners, whichever way the mouse went.
QRect Spanned(QPoint a, QPoint b) {
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                 QSize(std::abs(a.x() - b.x()), std::abs(a.y() - b.y())));
}
}  // namespace

TSnapshotWindow::TSnapshotWindow(QImage screen, std::function<void(const QImage &)> chosen)
    : m_screen(std::move(screen)), m_chosen(std::move(chosen)) {
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    setCursor(Qt::CrossCursor);
    setMouseTracking(true);
    // Sized to the picture divided by its pixel ratio, so the window matches the screen's logical
    // size.
    resize(this->m_screen.deviceIndependentSize().toSize());
}

void TSnapshotWindow::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.drawImage(rect(), m_screen);
    const QRect area = Selection();
    // Everything but the chosen area is dimmed.
    QRegion dim(rect());
    if (!area.isEmpty()) dim -= QRegion(area);
    painter.setClipRegion(dim);
    painter.fillRect(rect(), QColor(0, 0, 0, 110));
    painter.setClipping(false);
    if (!area.isEmpty()) {
        painter.setPen(QPen(QColor(55, 166, 244), 1));
        painter.drawRect(area.adjusted(0, 0, -1, -1));
        const QString size = QStringLiteral("%1 × %2").arg(area.width()).arg(area.height());
        painter.setPen(Qt::white);
        painter.drawText(area.topLeft() + QPoint(4, -6), size);
    }
    // m_shown runs only after the first paint, and exchange clears it before the call.
    if (m_shown) std::exchange(m_shown, nullptr)();
}

void TSnapshotWindow::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::RightButton) {
        Finish({});
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    m_dragging = true;
    m_anchor = event->position().toPoint();
    m_selection = QRect(m_anchor, QSize(0, 0));
    update();
}

void TSnapshotWindow::mouseMoveEvent(QMouseEvent *event) {
    if (!m_dragging) return;
    // The selection is kept inside the window while dragging.
    m_selection = Spanned(m_anchor, event->position().toPoint()).intersected(rect());
    update();
}

void TSnapshotWindow::mouseReleaseEvent(QMouseEvent *event) {
    if (!m_dragging || event->button() != Qt::LeftButton) return;
    m_dragging = false;
    m_selection = Spanned(m_anchor, event->position().toPoint()).intersected(rect());
    const QRect area = Selection();
    if (area.width() < 2 || area.height() < 2) {
        Finish({});  // a click is no choice
        return;
    }
    // The window covers the screen at its logical size; the picture may have more pixels.
    const qreal scale = m_screen.devicePixelRatio();
    // With a pixel ratio of 2, the area (10, 20, 100 x 50) copies the pixels (20, 40, 200 x 100).
    const QRect pixels(qRound(area.x() * scale), qRound(area.y() * scale), qRound(area.width() * scale),
                       qRound(area.height() * scale));
    QImage picture = m_screen.copy(pixels);
    // The copy is then treated as plain pixels.
    picture.setDevicePixelRatio(1);
    Finish(picture);
}

void TSnapshotWindow::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) Finish({});
    else QWidget::keyPressEvent(event);
}

void TSnapshotWindow::Finish(const QImage &picture) {
    // Later calls, such as Escape after a release, do nothing.
    if (m_finished) return;
    m_finished = true;
    hide();
    if (m_chosen) m_chosen(picture);
}
