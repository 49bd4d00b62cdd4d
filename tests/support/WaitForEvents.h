#pragma once

// WaitFor with the event loop running between polls, for what arrives as posted events or
// happens on a timer of the waiting (GUI) thread.

#include "tests/support/WaitFor.h"

#include <QCoreApplication>

namespace sc::test {

template <typename Condition>
bool WaitForEvents(Condition condition, std::chrono::milliseconds limit = kWaitLimit) {
    return WaitFor(condition, limit, [] {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
}

}  // namespace sc::test
