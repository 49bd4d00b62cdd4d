#include "app/Skin.h"

#include <QPainter>
#include <QSvgRenderer>

namespace Skin {

QStringList ButtonPictures(const QString &name)
{
    const QString base = QStringLiteral(":/buttons/") + name;
    return {base + "_normal.svg", base + "_hot.svg", base + "_pressed.svg"};
}

QStringList MicrophonePictures()
{
    QStringList pictures = ButtonPictures(QStringLiteral("mic"));
    pictures << QStringLiteral(":/buttons/mic_none.svg");
    pictures << ButtonPictures(QStringLiteral("mic_muted"));
    return pictures;
}

QPixmap Picture(const QString &path, QSize size, qreal scale)
{
    QPixmap picture(size * scale);
    picture.fill(Qt::transparent);
    QSvgRenderer renderer(path);
    QPainter painter(&picture);
    renderer.render(&painter);
    painter.end();
    picture.setDevicePixelRatio(scale);
    return picture;
}

QCursor PenCursor()
{
    return QCursor(Picture(PenCursorPicture, {32, 32}), PenCursorHotSpot.x(), PenCursorHotSpot.y());
}

}  // namespace Skin
