#pragma once
// Where a picture to be placed on the board first appears: inside the drawing area with a
// margin of 10 pixels, shrunk to fit with its proportions kept, centred, 10 from the top.

#include <QRect>
#include <QSize>

#include <optional>

// Rounds numerator / denominator (both positive) to the nearest integer, halves to the even one.
int RoundHalfEven(long long numerator, long long denominator);

// The frame of the picture in the area; none for a picture with a side of 0 or less (an empty
// clipboard picture, a decoder that gave nothing), which cannot be placed.
std::optional<QRect> PlacedPictureRect(QSize picture, QSize area);
