#pragma once

// The instants at which the synthetic sources mark themselves for a sync measurement: every
// `interval` from `epoch` (reference time, 100 ns), for `length`, the pictures flash black and
// the synthetic microphone beeps.

#include <cstdint>

struct TSyncMarks {
    static constexpr int64_t Interval = 20'000'000;  // 2 s
    static constexpr int64_t Length = 2'000'000;     // 200 ms

    int64_t epoch = 0;
    bool enabled = false;

    // Marks start at the next whole second of the reference clock.
    static TSyncMarks StartingNow();
    // Whether the reference time `t` falls inside a mark.
    bool At(int64_t t) const {
        if (!enabled || t < epoch) return false;
        return (t - epoch) % Interval < Length;
    }
};
