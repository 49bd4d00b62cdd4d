/*
 * Integer maths that maps pad coordinates onto the drawing area. MulDiv scales with rounding,
 * MapPenPoint uses it on both axes, and InsidePanel filters the result.
 */
#include "PenMapping.h"

#include <cstdlib>
#include <limits>

int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
    if (c == 0) return -1;
    const int64_t product = int64_t(a) * b;
    const bool negative = (product < 0) != (c < 0);
    const int64_t magnitude = std::llabs(product), divisor = std::llabs(int64_t(c));
    // Adding half the divisor rounds halves away from zero: 7 × 1 / 2 gives (7 + 1) / 2 = 4.
    int64_t quotient = (magnitude + divisor / 2) / divisor;
    if (negative) quotient = -quotient;
    if (quotient > std::numeric_limits<int32_t>::max() || quotient < std::numeric_limits<int32_t>::min()) return -1;
    return int32_t(quotient);
}

QPoint MapPenPoint(int x, int y, QSize area) {
    // rows is the pad span covering the area's height at the width's scale. Example: for 776×582
    // it is 7407, so pad (0, 2000) maps to (388, 0).
    const int32_t rows = MulDiv(area.height(), 9876, area.width());
    // A zero width or height gives (−1, −1), which InsidePanel then rejects.
    if (area.width() <= 0 || rows <= 0) return {-1, -1};
    return {MulDiv(x + 4938, area.width(), 9876), MulDiv(y - 2000, area.height(), rows)};
}

bool InsidePanel(QPoint point, QSize panel) {
    return point.x() > 0 && point.x() < panel.width() && point.y() > 0 && point.y() < panel.height();
}
