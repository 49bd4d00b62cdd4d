#pragma once

// The board's picture buttons: their pictures and the look of a chosen colour or width.

#include <QString>
#include <QStringList>

class TImageButton;

// "<folder><name>_normal.svg", "_hot" and "_pressed".
QStringList BoardPictures(const QString &name, const QString &folder = QStringLiteral(":/penboard/"));
// A chosen button shows its pressed picture also while the mouse is away.
void SetSelectedLook(TImageButton *button, bool selected);
