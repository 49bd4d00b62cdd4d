/*
 * Renders an SVG resource onto a transparent premultiplied ARGB image of exactly the given size;
 * the pixmap is a conversion of that image.
 */
#include "app/SvgPicture.h"

#include <QPainter>
#include <QSvgRenderer>

QImage SvgImage(const QString &resource, const QSize &size)
{
    QSvgRenderer renderer(resource);
    if (!renderer.isValid() || size.isEmpty())
        return {};
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    renderer.render(&painter);
    return picture;
}

QPixmap SvgPixmap(const QString &resource, const QSize &size)
{
    return QPixmap::fromImage(SvgImage(resource, size));
}
