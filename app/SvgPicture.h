#pragma once

#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

// The program's SVG pictures (":/<area>/<name>.svg") drawn at the size they are shown.
// SvgImage is safe on any thread; a picture that cannot be read gives a null image.
QImage SvgImage(const QString &resource, const QSize &size);
QPixmap SvgPixmap(const QString &resource, const QSize &size);
