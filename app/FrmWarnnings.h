#pragma once

#include <QPixmap>
#include <QWidget>

// The first-start guide: a picture that explains the main window's areas, laid half-transparent
// over the window it explains. It is a child of that window covering its client area, painted
// with the guide's opacity by the widget itself, so it looks the same with or without a
// compositing window manager. A click hides it; it goes with its window.
class TWarnningForm : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal Opacity = 156 / 255.0;

    explicit TWarnningForm(QWidget *window);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPixmap m_picture;  // Image1: the guide rendered at the present size
};
