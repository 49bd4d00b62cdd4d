#pragma once
// The geometry the picture designer and the crop editor share: a frame given by its four
// sides (inverted while it is dragged), its eight handles, what a point takes hold of, and
// how a drag changes the frame.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <Qt>

#include <array>

struct TEditRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;

    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    QRect ToQRect() const { return QRect(QPoint(Left, Top), QSize(Width(), Height())); }
    bool operator==(const TEditRect &) const = default;
};

// What the mouse takes hold of: 0-7 a handle, or these.
inline constexpr int kPartMove = -2;
inline constexpr int kPartOutside = -3;

// Numbered from the top-left corner down the left side, along the bottom, up the right side
// and along the top: even numbers are corners, odd numbers the middles of the sides.
std::array<QPoint, 8> HandlePoints(const TEditRect &frame);

// Sides swapped so that Left <= Right and Top <= Bottom.
TEditRect Normalised(const TEditRect &frame);

Qt::CursorShape CursorForPart(int part);

// The designer's hit test (handles of `handleSize`, then inside or outside, then the edges).
int DesignerHitTest(const TEditRect &frame, int handleSize, QPoint point);
// The designer's drag step: handles move their sides freely, the inside moves the whole frame
// within the client area.
TEditRect DesignerDragStep(const TEditRect &frame, int part, QPoint delta, QSize client);

// The crop editor's hit test (handle squares of 4 × handleSize, no outside, edge bands).
int CropHitTest(const TEditRect &square, int handleSize, QPoint point);

struct TCropStep {
    TEditRect square;
    int part;  // the part held after the step (it changes when the square turns over)
};
// The crop editor's drag step: the square is rebuilt from the mouse point and stays square.
TCropStep CropDragStep(const TEditRect &square, int part, QPoint point, QPoint delta, QSize client);
