/*
 * Builds the resource path lists of image buttons and renders SVG resources into images, pixmaps
 * and the pen cursor at a requested size.
 */
#include "app/Skin.h"

#include <QPainter>
#include <QSvgRenderer>

namespace Skin {

QStringList ButtonPictures(const QString &name) {
    const QString base = QStringLiteral(":/buttons/") + name;
    return {base + "_normal.svg", base + "_hot.svg", base + "_pressed.svg"};
}

QStringList MicrophonePictures() {
    QStringList pictures = ButtonPictures(QStringLiteral("mic"));
    pictures << QStringLiteral(":/buttons/mic_none.svg");
    pictures << ButtonPictures(QStringLiteral("mic_muted"));
    return pictures;
}

QImage Image(const QString &path, QSize size) {
    QSvgRenderer renderer(path);
    // An empty size gives a null image before any pixels are allocated.
    if (!renderer.isValid() || size.isEmpty()) return {};
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    renderer.render(&painter);
    return picture;
}

QPixmap Picture(const QString &path, QSize size, qreal scale) {
    // Drawn at the device size: 31 × 32 at scale 2 renders 62 × 64 pixels, and the ratio makes the
    // pixmap report 31 × 32 logical pixels.
    QPixmap picture = QPixmap::fromImage(Image(path, size * scale));
    picture.setDevicePixelRatio(scale);
    return picture;
}

// Rendered at scale 1.
QCursor PenCursor() { return QCursor(Picture(PenCursorPicture, {32, 32}), PenCursorHotSpot.x(), PenCursorHotSpot.y()); }

}  // namespace Skin
