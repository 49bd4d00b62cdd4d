#pragma once

// The pieces the working screen's bars and panels are made of.

#include "app/ImageButton.h"

#include <QFrame>
#include <QStringList>

// A frame filled with one colour; the colour belongs to the frame alone, not its children.
QFrame *ColouredPanel(QWidget *parent, const char *name, const QRect &geometry, QRgb colour);
void SetPanelColour(QFrame *panel, QRgb colour);

// A picture button with its hint and, for the source buttons, a caption.
TImageButton *BarButton(QWidget *parent, const char *name, const QString &hint, const QRect &geometry,
                        QStringList pictures, const QString &caption = QString());
