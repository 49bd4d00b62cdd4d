#pragma once
// The snapshot tool's window: the screen as it was when the tool started, over which the
// teacher drags a rectangle. The outside of the rectangle is dimmed while it is dragged.

#include <QImage>
#include <QRect>
#include <QWidget>

#include <functional>

class TSnapshotWindow : public QWidget {
public:
    // chosen: the picture inside the rectangle; an empty picture when the teacher cancels
    // (Esc, the right button, or a click without a drag).
    TSnapshotWindow(QImage screen, std::function<void(const QImage &chosen)> chosen);

    QRect Selection() const { return m_selection; }
    // Called once, when the frozen screen has first been painted (the window is on screen).
    void SetOnShown(std::function<void()> handler) { m_shown = std::move(handler); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void Finish(const QImage &picture);

    QImage m_screen;
    std::function<void(const QImage &)> m_chosen;
    std::function<void()> m_shown;
    QPoint m_anchor;
    QRect m_selection;
    bool m_dragging = false;
    bool m_finished = false;
};
