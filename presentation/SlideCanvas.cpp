/*
 * Keeps one RGB32 surface the widget's size that holds the slide with its ink. ShowSlidePic
 * rebuilds it through Compose, DrawSegment paints onto it and records the segment in m_ink, and
 * paintEvent copies only the damaged part to the screen. Mouse events are passed on as signals,
 * and Clicked is derived from a left press and release.
 */
#include "SlideCanvas.h"

#include <QMouseEvent>
#include <QPainter>

// The surface covers every pixel painted, so Qt need not clear the background first.
TSlideCanvas::TSlideCanvas(QWidget *parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void TSlideCanvas::resizeEvent(QResizeEvent *) {
    if (m_surface.size() == size()) return;
    // A resize keeps the old picture unscaled at the top-left on white; the ink list is neither
    // rescaled nor redrawn.
    QImage surface(size(), QImage::Format_RGB32);
    surface.fill(Qt::white);
    if (!m_surface.isNull()) {
        QPainter painter(&surface);
        painter.drawImage(0, 0, m_surface);
    }
    m_surface = surface;
}

QImage TSlideCanvas::Compose(QSize size, const QImage &slide, const TInk &ink) {
    QImage surface(size, QImage::Format_RGB32);
    surface.fill(Qt::white);
    {
        QPainter painter(&surface);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The slide is stretched over the whole rectangle whatever its aspect, so a slide of
        // another shape is distorted rather than letterboxed.
        painter.drawImage(surface.rect(), slide);
    }
    for (const TInkSegment &segment : ink) Draw(surface, segment);
    return surface;
}

void TSlideCanvas::ShowSlidePic(const QImage &slide, const TInk &ink) {
    m_surface = Compose(size(), slide, ink);
    m_ink = ink;
    update();
}

void TSlideCanvas::Draw(QImage &surface, const TInkSegment &segment) {
    QPainter painter(&surface);
    painter.setRenderHint(QPainter::Antialiasing);
    // Segments are drawn one at a time: round ends join them without gaps.
    painter.setPen(QPen(segment.colour, segment.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLine(segment.from, segment.to);
}

void TSlideCanvas::DrawSegment(QPointF from, QPointF to, QColor colour, qreal width) {
    const TInkSegment segment{from, to, colour, width};
    Draw(m_surface, segment);
    m_ink.append(segment);
    const qreal margin = width + 2;
    // The repaint covers only the segment's bounds widened by width + 2: from (10,10) to (20,5)
    // with width 3 gives x 5..25 by y 0..15.
    update(QRectF(from, to).normalized().adjusted(-margin, -margin, margin, margin).toAlignedRect());
}

void TSlideCanvas::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    painter.drawImage(event->rect(), m_surface, event->rect());
}

void TSlideCanvas::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) m_leftDown = true;
    emit Pressed(event->position().toPoint());
}

void TSlideCanvas::mouseMoveEvent(QMouseEvent *event) { emit Moved(event->position().toPoint()); }

void TSlideCanvas::mouseReleaseEvent(QMouseEvent *event) {
    emit Released(event->position().toPoint());
    // Clicked needs a left press seen by this canvas and a release inside it; other buttons emit
    // only Pressed and Released.
    if (event->button() == Qt::LeftButton && m_leftDown) {
        m_leftDown = false;
        if (rect().contains(event->position().toPoint())) emit Clicked();
    }
}
