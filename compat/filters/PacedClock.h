#pragma once
// Deadlines at a fixed rate on the steady clock. A waiter that falls more than one period
// behind skips the deadlines it missed instead of bursting to catch up, and keeps its phase:
// pictures paced by it stay on the same grid after a stall.
#include <chrono>

namespace filters {

class PacedClock {
public:
    using Clock = std::chrono::steady_clock;

    void start(int framesPerSecond) {
        m_period = std::chrono::nanoseconds(1'000'000'000 / framesPerSecond);
        m_next = Clock::now();
    }
    // The deadline of the next frame; advances the cadence.
    Clock::time_point next() {
        const auto deadline = m_next;
        m_next += m_period;
        const auto now = Clock::now();
        if (now > m_next + m_period) m_next += ((now - m_next) / m_period + 1) * m_period;
        return deadline;
    }

private:
    Clock::duration m_period{};
    Clock::time_point m_next{};
};

}  // namespace filters
