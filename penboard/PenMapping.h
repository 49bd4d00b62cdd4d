#pragma once
// From pad units to points of the pen board's drawing area.

#include <QPoint>
#include <QSize>

#include <cstdint>

// a × b / c with a 64-bit intermediate, rounded half away from zero; -1 when c is 0 (the
// platform's MulDiv, which callers rely on to drop a point instead of dividing by zero).
int32_t MulDiv(int32_t a, int32_t b, int32_t c);

// Pad x from -4938 to +4938 spans the width of the area; pad y from 2000 runs downward at the
// same scale. Before the area has a size the result is (-1, -1), which no area contains.
QPoint MapPenPoint(int x, int y, QSize area);

// Strictly inside a panel of that size (its edges excluded).
bool InsidePanel(QPoint point, QSize panel);
