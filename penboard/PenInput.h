#pragma once
// The pen board's side of the pen library: starts the pen, receives its events (message
// 1126) and turns them into the board's pen-down, pen-move and pen-up, with the cursor
// following the pen.

#include "compat/pen/PegRoute.h"

#include <QObject>
#include <QPoint>
#include <QSize>

#include <functional>

// What the pen writes on.
class TPenTarget {
public:
    virtual ~TPenTarget() = default;
    // The drawing area (Box): pad units map onto it.
    virtual QSize DrawingAreaSize() const = 0;
    // The drawing panel: only points strictly inside it count.
    virtual QSize DrawingPanelSize() const = 0;
    virtual bool Drawing() const = 0;
    virtual void BoxMouseDown(QPoint point) = 0;
    virtual void BoxMouseMove(QPoint point) = 0;
    virtual void BoxMouseUp(QPoint point) = 0;
    // Moves the mouse cursor to the panel's top-left corner plus the point.
    virtual void FollowCursor(QPoint point) = 0;
    // The board's window is the active window.
    virtual bool IsForeground() const = 0;
};

class TPenInput : public QObject {
public:
    // Events handled per message: a pen that reports faster than the board draws never
    // keeps the window from its other work; the rest wait for the next message.
    static constexpr int kEventsPerMessage = 256;

    explicit TPenInput(TPenTarget &target, QObject *parent = nullptr);
    ~TPenInput() override;

    // Where the status texts go (debug trace by default).
    void SetTrace(std::function<void(const QString &)> trace);

    void StartPen();
    // False when no pen could be set up (the teacher has been told).
    bool InitPen();
    bool ConnectPen();
    static void Tell(const QString &text);
    void HandlePenEvents();
    HCTHANDLE PenHandle() const { return FPenHandle; }

protected:
    bool event(QEvent *event) override;

private:
    void Trace(const QString &text);
    void HandleEvent(const HCT_EVENT &event);

    TPenTarget &m_target;
    HCTHANDLE FPenHandle = 0;
    std::function<void(const QString &)> m_trace;
};

// "%d.%d.%d.%d" of the four bytes, most significant first.
QString PenVersionText(uint32_t value);
