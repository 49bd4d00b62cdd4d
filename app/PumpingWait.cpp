/*
 * Waits on the main thread: with an application object it runs a nested event loop that a
 * single-shot timer quits, and without one it sleeps; both paths check the termination flag.
 */
#include "app/PumpingWait.h"

#include "app/Termination.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <thread>

bool PumpingWait(int ms) {
    if (TerminationRequested()) return false;
    if (QCoreApplication::instance() == nullptr) {
        BlockingSleep(ms);
        return true;
    }
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return !TerminationRequested();
}

void BlockingSleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
