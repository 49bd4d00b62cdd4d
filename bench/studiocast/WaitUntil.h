#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>

// Runs the event loop until `done` holds or the time is up. Sleeps until events come (a 20 ms
// timer at the latest), as the program's own event loop does: a loop that only polls would
// count its spinning as the program's CPU time.
inline bool WaitUntil(const std::function<bool()> &done, qint64 timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.start(20);
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return done();
}
