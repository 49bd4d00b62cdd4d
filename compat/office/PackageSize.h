#pragma once
// How far a zip package (.pptx, .odp) inflates, read from its directory before anything is
// unpacked: a small file whose parts inflate to gigabytes would make the office program take
// all the machine's memory.

#include <QString>
#include <QtGlobal>

namespace office {

struct TPackageLimits {
    qint64 maxPartBytes = qint64(1) << 30;
    qint64 maxTotalBytes = qint64(2) << 30;
    // A part larger than this may shrink at most maxRatio times in the package; pictures and
    // media hardly shrink, text a few tens of times.
    qint64 ratioCheckedAbove = qint64(64) << 20;
    qint64 maxRatio = 100;
};

// Why the package `file` inflates too far for `limits` (names the part); empty when it does
// not, or when it is no readable zip package (the office program then refuses it itself).
QString PackageTooLarge(const QString &file, const TPackageLimits &limits = {});

}  // namespace office
