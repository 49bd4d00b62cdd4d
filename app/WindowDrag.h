#pragma once

#include <QPoint>

#include <optional>

class QMouseEvent;
class QWidget;

// Moves a frameless window when the teacher drags one of its parts with the left button. The
// window system moves the window itself where it can; elsewhere (no window manager) the window
// follows the mouse.
class TWindowDrag {
public:
    // Each returns whether it took the event.
    bool Press(QWidget *part, const QMouseEvent *event);
    bool Move(QWidget *part, const QMouseEvent *event);
    void Release() { m_start.reset(); }

private:
    std::optional<QPoint> m_start;
};
