#pragma once
// The square crop editor: the whole picture dimmed, the chosen square at full brightness,
// moved and resized with the mouse while it stays square.

#include "EditGeometry.h"

#include <QImage>
#include <QWidget>

class TEditPhoto : public QWidget {
public:
    static constexpr int kHandleSize = 4;

    explicit TEditPhoto(QWidget *parent = nullptr);

    void StartCrop(const QImage &picture, const TEditRect &square);
    // The pixels of the square; parts of it beyond the picture are black.
    QImage GetCropped() const;
    bool IsReady() const { return FReady; }
    TEditRect Square() const { return FRect; }
    int Part() const { return FPart; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void DragStep(QPoint point);

    bool FReady = false;
    QImage FPicture;
    QImage FDimmed;
    TEditRect FRect;
    int FPart = kPartMove;
    bool FDragging = false;
    QPoint FLastPoint;
};
