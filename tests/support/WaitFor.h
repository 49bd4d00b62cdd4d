#pragma once

// Waiting in tests for what another thread or process does. Limits are upper bounds only: a
// slow machine waits longer, a fast one never waits for nothing.

#include <chrono>
#include <thread>

namespace sc::test {

inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(20);

// True once condition() holds; false when it did not within `limit`. `betweenPolls` runs after
// each poll that failed (it sleeps, and may process events).
template <typename Condition, typename BetweenPolls>
bool WaitFor(Condition condition, std::chrono::milliseconds limit, BetweenPolls betweenPolls) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        betweenPolls();
    }
    return true;
}

template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = kWaitLimit) {
    return WaitFor(condition, limit, [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
}

}  // namespace sc::test
