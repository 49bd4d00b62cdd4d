/*
 * Follows one left-button drag. Press either hands the move to the window system or records the
 * pointer's offset from the window's corner. Move then places the window at the pointer minus that
 * offset.
 */
#include "app/WindowDrag.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

bool TWindowDrag::Press(QWidget *part, const QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return false;
    QWindow *handle = part->window()->windowHandle();
    // m_start stays empty when the system move has started, so Move turns down the events that
    // follow.
    m_start = handle && handle->startSystemMove()
                  ? std::nullopt
                  : std::optional(event->globalPosition().toPoint() - part->window()->pos());
    return true;
}

bool TWindowDrag::Move(QWidget *part, const QMouseEvent *event) {
    if (!m_start || !(event->buttons() & Qt::LeftButton)) return false;
    part->window()->move(event->globalPosition().toPoint() - *m_start);
    return true;
}
