#include "PicturePlacement.h"

namespace {
constexpr int kMargin = 10;
}

int RoundHalfEven(long long numerator, long long denominator) {
    long long quotient = numerator / denominator;
    const long long twice = 2 * (numerator % denominator);
    if (twice > denominator || (twice == denominator && quotient % 2 != 0)) ++quotient;
    return int(quotient);
}

std::optional<QRect> PlacedPictureRect(QSize picture, QSize area) {
    const long long w = picture.width(), h = picture.height();
    if (w <= 0 || h <= 0 || area.width() <= 2 * kMargin || area.height() <= 2 * kMargin) return std::nullopt;
    const long long maxWidth = area.width() - 2 * kMargin, maxHeight = area.height() - 2 * kMargin;
    QSize shown{int(w), int(h)};
    if (w > maxWidth || h > maxHeight) {
        // The area is at least as wide, proportionally, as the picture: its height decides.
        // Compared by cross-multiplication, so no ratio is ever divided out.
        if (area.width() * h >= w * area.height()) shown = QSize(RoundHalfEven(w * maxHeight, h), int(maxHeight));
        else shown = QSize(int(maxWidth), RoundHalfEven(maxWidth * h, w));
    }
    shown = shown.expandedTo(QSize(1, 1));
    return QRect(QPoint((area.width() - shown.width()) / 2, kMargin), shown);
}
