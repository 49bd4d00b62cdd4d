/*
 * Small helpers that create named, placed frames and picture buttons for the bars, setting the
 * object name first because the colour rule reads it.
 */
#include "studiocast/BarParts.h"

#include <utility>

QFrame *ColouredPanel(QWidget *parent, const char *name, const QRect &geometry, QRgb colour) {
    auto *panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setGeometry(geometry);
    SetPanelColour(panel, colour);
    return panel;
}

void SetPanelColour(QFrame *panel, QRgb colour) {
    // The selector names the frame, so children do not inherit the background.
    panel->setStyleSheet(
        QStringLiteral("QFrame#%1 { background-color: %2; }").arg(panel->objectName(), QColor(colour).name()));
}

TImageButton *BarButton(QWidget *parent, const char *name, const QString &hint, const QRect &geometry,
                        QStringList pictures, const QString &caption) {
    auto *button = new TImageButton(parent, std::move(pictures));
    button->setObjectName(QString::fromLatin1(name));
    button->SetHint(hint);
    button->setGeometry(geometry);
    button->setText(caption);
    return button;
}
