/*
 * Builds a tall strip of round pictures. AddPicture turns each file into one cell of FCellWidth ×
 * FCellHeight, filled with the file's centred square scaled to the cell. Build stacks the cells
 * top to bottom, in the order they were added, each painted as a circle on the background colour.
 */
#include "GetLongPic.h"

#include "LoadPicture.h"

#include <QFileInfo>
#include <QPainter>

bool TGetLongPic::AddPicture(const QString &fileName) {
    const QFileInfo file(fileName);
    if (!file.exists()) return false;
    // The cell starts white, so an undecodable file still adds a blank row. Any extension other
    // than png or jpg skips decoding and also leaves the cell white.
    QImage cell(FCellWidth, FCellHeight, QImage::Format_ARGB32_Premultiplied);
    cell.fill(Qt::white);
    bool decoded = true;
    const QString extension = file.suffix().toLower();
    if (extension == QLatin1String("png") || extension == QLatin1String("jpg")) {
        const QImage source = ReadPicture(fileName, extension == QLatin1String("png") ? "png" : "jpeg");
        decoded = !source.isNull();
        if (decoded) {
            const int side = std::min(source.width(), source.height());
            // Example: a 400×300 source gives side 300 and the square (50, 0, 300, 300).
            const QRect square((source.width() - side) / 2, (source.height() - side) / 2, side, side);
            QPainter painter(&cell);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            // The square is scaled to the whole cell, so a cell that is not square stretches it.
            painter.drawImage(cell.rect(), source, square);
        }
    }
    FCells.append(cell);
    return decoded;
}

QImage TGetLongPic::Build() const {
    // The height is the cell height times the number of cells, one row per cell.
    QImage result(FCellWidth, FCellHeight * int(FCells.size()), QImage::Format_ARGB32_Premultiplied);
    result.fill(FBackColor);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < FCells.size(); ++i) {
        // Tiled from the result's origin: every cell's picture falls on its own row.
        painter.setBrush(QBrush(FCells[i]));
        // The ellipse is inset by one pixel on each side so its anti-aliased edge stays inside its
        // own row.
        painter.drawEllipse(QRectF(1, i * FCellHeight + 1, FCellWidth - 2, FCellHeight - 2));
    }
    return result;
}
