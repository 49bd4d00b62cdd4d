#pragma once
// The reference clock of live graphs: the steady clock in 100 ns units. Live sources stamp
// what they capture on it and a recording maps both of its tracks from it, so sound and picture
// share one time line whatever the devices' own clocks do.
#include <chrono>
#include <cstdint>

inline int64_t ReferenceTimeNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
               .count() /
           100;
}

// The steady clock's instant of a reference time (for waiting until it).
inline std::chrono::steady_clock::time_point SteadyTimeOf(int64_t referenceTime) {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(referenceTime * 100));
}
