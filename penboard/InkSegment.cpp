#include "InkSegment.h"

#include <QPainter>

#include <cstdlib>

bool DrawInkSegment(QImage &page, QPoint from, QPoint to, const QColor &color, double width) {
    if (std::abs(to.x() - from.x()) >= kInkJumpLimit || std::abs(to.y() - from.y()) >= kInkJumpLimit) return false;
    QPainter painter(&page);
    painter.setRenderHint(QPainter::Antialiasing);
    // The width travels as a 32-bit float, as the ink pen takes it; flat ends like that pen.
    QPen pen(color, float(width), Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    painter.setPen(pen);
    painter.drawLine(QPointF(from), QPointF(to));
    return true;
}
