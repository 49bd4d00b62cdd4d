/*
 * Draws a button from three pixmaps, 0 normal, 1 hot and 2 pressed, kept in m_pictures and set by
 * SetPictures or derived from one SVG by SetPicturesFromSvg. paintEvent picks pressed while the
 * button is down, otherwise m_hot under the mouse and m_normal elsewhere. ToggleSelectedLook
 * changes only those two indices, so the selected look needs no new pictures.
 */
#include "ImageButton.h"

#include <QPainter>
#include <QSvgRenderer>

namespace {
// Starts from a transparent premultiplied image so the parts of the SVG that leave pixels
// uncovered stay see-through.
QPixmap RenderSvg(const QString &resource, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(resource);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return QPixmap::fromImage(image);
}
} // namespace

TImageButton::TImageButton(QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void TImageButton::SetPicturesFromSvg(const QString &resource, QSize size)
{
    const QPixmap normal = RenderSvg(resource, size);
    QPixmap hot = normal;
    {
        QPainter painter(&hot);
        // SourceAtop lightens only pixels the SVG already covers; transparent corners stay
        // transparent.
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        painter.fillRect(hot.rect(), QColor(255, 255, 255, 70));
    }
    QPixmap pressed = normal;
    {
        QPainter painter(&pressed);
        // A 2-pixel pen centred on a rectangle inset by 1 keeps the whole frame inside the pixmap.
        painter.setPen(QPen(QColor(255, 200, 0), 2));
        painter.drawRect(QRectF(pressed.rect()).adjusted(1, 1, -1, -1));
    }
    SetPictures(normal, hot, pressed);
    setFixedSize(size);
}

void TImageButton::SetPictures(const QPixmap &normal, const QPixmap &hot, const QPixmap &pressed)
{
    m_pictures = {normal, hot, pressed};
    update();
}

void TImageButton::ToggleSelectedLook()
{
    if (m_normal == 0) {
        m_normal = 2;
        m_hot = 2;
    } else {
        m_normal = 0;
        m_hot = 1;
    }
    update();
}

QSize TImageButton::sizeHint() const
{
    // Falls back to 32×32 until a normal picture is set.
    return m_pictures[0].isNull() ? QSize(32, 32) : m_pictures[0].size();
}

void TImageButton::paintEvent(QPaintEvent *)
{
    const int index = isDown() ? 2 : underMouse() ? m_hot : m_normal;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(rect(), m_pictures[size_t(index)]);
}

void TImageButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    // Repaints on entering and leaving because the chosen picture depends on underMouse().
    update();
}

void TImageButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    update();
}
