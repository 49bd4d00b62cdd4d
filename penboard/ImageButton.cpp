/*
 * Paints a button from an SVG strip of equal frames. The frame is chosen from the selected,
 * pressed and hover state; the enter and leave events keep the hover flag, and each state change
 * repaints.
 */
#include "ImageButton.h"

#include <QPainter>

TImageButton::TImageButton(const QString &picture, QWidget *parent, int states)
    : QAbstractButton(parent), renderer(picture), states(std::max(states, 1))
{
    setCursor(Qt::PointingHandCursor);
    const QSize whole = renderer.defaultSize();
    if (!whole.isEmpty())
        resize(whole.width() / this->states, whole.height());
}

void TImageButton::SetSelected(bool value)
{
    selected = value;
    update();
}

int TImageButton::StateFrame() const
{
    if (selected || isDown())
        return std::min(2, states - 1);
    return hot ? std::min(1, states - 1) : 0;
}

void TImageButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(rect());
    // The whole strip, shifted so that only the state's frame falls on the button.
    const QRectF strip(-StateFrame() * width(), 0, qreal(states) * width(), height());
    renderer.render(&painter, strip);
}

void TImageButton::enterEvent(QEnterEvent *event)
{
    hot = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TImageButton::leaveEvent(QEvent *event)
{
    hot = false;
    update();
    QAbstractButton::leaveEvent(event);
}
