/*
 * Shows a picture for square cropping, dimmed everywhere but the chosen square. StartCrop must run
 * first, since before it the paint and mouse events do nothing. A press takes a part through
 * CropHitTest, and each move rebuilds the square through CropDragStep, which may also change the
 * part held. The release sets the square upright, and GetCropped then copies it into an opaque
 * image.
 */
#include "EditPhoto.h"

#include <QMouseEvent>
#include <QPainter>

namespace {
const QColor kFrameColor(55, 166, 244);
}

TEditPhoto::TEditPhoto(QWidget *parent) : QWidget(parent) { setMouseTracking(true); }

void TEditPhoto::StartCrop(const QImage &picture, const TEditRect &square) {
    FReady = true;
    FPicture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The dimmed copy is the picture painted at half opacity over black.
    FDimmed = QImage(FPicture.size(), QImage::Format_ARGB32_Premultiplied);
    FDimmed.fill(Qt::black);
    {
        QPainter painter(&FDimmed);
        painter.setOpacity(0.5);
        painter.drawImage(0, 0, FPicture);
    }
    FRect = square;
    update();
}

QImage TEditPhoto::GetCropped() const {
    // Outside the picture the copy is filled, never read from beyond the picture.
    const QImage cropped = FPicture.copy(FRect.ToQRect());
    // Pixels that the copy filled beyond the picture are painted over black, so the result is
    // opaque and black there.
    QImage opaque(cropped.size(), QImage::Format_ARGB32_Premultiplied);
    opaque.fill(Qt::black);
    QPainter painter(&opaque);
    painter.drawImage(0, 0, cropped);
    return opaque;
}

void TEditPhoto::paintEvent(QPaintEvent *) {
    if (!FReady) return;
    QPainter painter(this);
    painter.drawImage(0, 0, FDimmed);
    const QRect square = Normalised(FRect).ToQRect();
    painter.drawImage(square.topLeft(), FPicture, square);
    for (const QPoint &handle : HandlePoints(FRect))
        painter.fillRect(handle.x() - kHandleSize / 2, handle.y() - kHandleSize / 2, kHandleSize, kHandleSize,
                         kFrameColor);
    painter.setPen(QPen(kFrameColor, 1));
    painter.drawRect(square);
}

void TEditPhoto::DragStep(QPoint point) {
    const TCropStep step = CropDragStep(FRect, FPart, point, point - FLastPoint, size());
    FRect = step.square;
    FPart = step.part;
    FLastPoint = point;
}

void TEditPhoto::mousePressEvent(QMouseEvent *event) {
    if (!FReady) return;
    FDragging = true;
    FLastPoint = event->position().toPoint();
    FPart = CropHitTest(FRect, kHandleSize, FLastPoint);
}

void TEditPhoto::mouseMoveEvent(QMouseEvent *event) {
    const QPoint point = event->position().toPoint();
    if (!FReady || !rect().contains(point)) return;
    if (FDragging) DragStep(point);
    // While dragging, the cursor follows FPart, which CropDragStep swaps when the square turns
    // over.
    setCursor(CursorForPart(FDragging ? FPart : CropHitTest(FRect, kHandleSize, point)));
    if (FDragging && (event->buttons() & Qt::LeftButton)) update();
}

void TEditPhoto::mouseReleaseEvent(QMouseEvent *event) {
    if (!FDragging) return;
    FDragging = false;
    // The square is set upright before the release step, as in the designer, and again after it.
    FRect = Normalised(FRect);
    DragStep(event->position().toPoint());
    FRect = Normalised(FRect);
    update();
}
