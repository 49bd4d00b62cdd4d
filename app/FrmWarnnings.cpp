/*
 * Keeps the guide over the whole of its parent window and draws a cached picture of it at the
 * guide's opacity.
 */
#include "app/FrmWarnnings.h"

#include "app/Skin.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

TWarnningForm::TWarnningForm(QWidget *window) : QWidget(window) {
    setGeometry(window->rect());
    // Watching the parent lets eventFilter follow its resizes.
    window->installEventFilter(this);
    setCursor(Qt::PointingHandCursor);
    raise();
}

bool TWarnningForm::eventFilter(QObject *watched, QEvent *event) {
    // The guide keeps covering the window when it changes size (full screen).
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void TWarnningForm::paintEvent(QPaintEvent *) {
    const qreal scale = devicePixelRatioF();
    // The cached pixmap is in device pixels, so it is rendered again when the widget's size or the
    // screen's scale changes.
    if (m_picture.size() != size() * scale) m_picture = Skin::Picture(Skin::Guide, size(), scale);
    QPainter painter(this);
    painter.setOpacity(Opacity);
    painter.drawPixmap(0, 0, m_picture);
}

void TWarnningForm::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) hide();
}
