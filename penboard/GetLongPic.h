#pragma once
// Round pictures, one under the other: each picture is cut to its centred square and
// painted as a circle (the teacher's avatar).

#include <QColor>
#include <QImage>
#include <QList>

class TGetLongPic {
public:
    TGetLongPic(int cellWidth, int cellHeight, const QColor &backColor)
        : FCellWidth(cellWidth), FCellHeight(cellHeight), FBackColor(backColor) {}

    // Appends one cell with the file's centred square (".png" or ".jpg"); false when the file
    // is missing (nothing appended) or cannot be decoded (a white cell is appended).
    bool AddPicture(const QString &fileName);
    // The circles of every cell on the background colour.
    QImage Build() const;
    int Count() const { return int(FCells.size()); }

private:
    QList<QImage> FCells;
    int FCellWidth;
    int FCellHeight;
    QColor FBackColor;
};
