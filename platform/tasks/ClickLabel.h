#pragma once

#include <QLabel>
#include <QMouseEvent>

// A label that acts like a link: a left click on it emits Clicked.
class TClickLabel : public QLabel {
    Q_OBJECT

public:
    using QLabel::QLabel;

signals:
    void Clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit Clicked();
        QLabel::mouseReleaseEvent(event);
    }
};
