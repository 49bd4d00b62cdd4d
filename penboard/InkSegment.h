#pragma once
// One pen segment drawn straight into a page.

#include <QColor>
#include <QImage>
#include <QPoint>

// A jump of this many pixels or more in either direction leaves a gap instead of a line.
inline constexpr int kInkJumpLimit = 200;

// Draws an anti-aliased line of the colour and width from `from` to `to` when both
// differences are below the jump limit; true when it drew.
bool DrawInkSegment(QImage &page, QPoint from, QPoint to, const QColor &color, double width);
