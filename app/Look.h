#pragma once

#include <QColor>
#include <QPalette>
#include <QString>
#include <QWidget>

// The program's look: the colours and the font its windows share, matching the pictures in
// assets/.
namespace Look {
// Blue of marked panels and buttons and of the title bar.
inline const QColor Accent{68, 142, 254};
// Frame of a camera view that is not the picture source.
inline const QColor CameraFrame{231, 235, 238};
// The window's body behind the panels, and the bottom bar.
inline const QColor Body{238, 241, 245};
inline const QColor BottomBar{247, 248, 250};
inline const QColor Text{43, 52, 64};
inline const QColor MutedText{107, 119, 133};
// Chinese and Latin text alike.
inline const QString FontFamily = QStringLiteral("Noto Sans CJK SC");

// Paints `widget`'s background in `colour` (child widgets are see-through by default).
inline void FillBackground(QWidget *widget, const QColor &colour) {
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
}

// A plain panel in `colour`.
inline QWidget *FilledPanel(QWidget *parent, const QColor &colour) {
    auto *panel = new QWidget(parent);
    FillBackground(panel, colour);
    return panel;
}
}  // namespace Look
