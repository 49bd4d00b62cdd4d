#pragma once
// A microphone on a simulated time line, for running hours of sound through SoundClock in
// seconds: its clock runs `ppm` off the reference, its buffers reach the program after a
// jittering delay, and every `stallEvery` seconds the program is held up for `stallSeconds`
// (the buffers of the hold-up then arrive together), the first one half a period in.
#include "SoundClock.h"

#include <cstdint>
#include <random>
#include <vector>

struct TSimulatedMicrophone {
    int rate = 8000;
    double ppm = 0;
    int bufferFrames = 200;
    double stallEvery = 0;
    double stallSeconds = 0;

    struct TResult {
        double endError;    // seconds: where the output says the last sound was, minus when it was heard
        double worstError;  // the largest such error at any window after the first
    };

    // Feeds `seconds` of the microphone's sound through `clock`.
    TResult Run(filters::SoundClock &clock, double seconds) const {
        std::mt19937 random(7);
        std::uniform_real_distribution<double> jitter(0.002, 0.020);
        std::vector<int16_t> in(size_t(bufferFrames), 0), out;
        const double deviceRate = rate * (1 + ppm * 1e-6);
        const double start = 1000;  // reference seconds when the device starts
        TResult result{0, 0};
        int64_t frame = 0;
        double nextCheck = 10;
        while (double(frame) / deviceRate < seconds) {
            frame += bufferFrames;
            const double heard = start + double(frame) / deviceRate;
            double arrival = heard + jitter(random);
            if (stallEvery > 0) {
                // Half-way through each period (the first hold-up is well after the start).
                const double sinceStall = std::fmod(heard - start + stallEvery / 2, stallEvery);
                if (sinceStall < stallSeconds) arrival += stallSeconds - sinceStall;
            }
            out.clear();
            clock.Process(in.data(), bufferFrames, frame - bufferFrames, int64_t(arrival * 1e7), out);
            const double said = double(clock.Origin()) / 1e7 + double(clock.OutputFrames()) / rate;
            result.endError = said - heard;
            if (heard - start >= nextCheck) {
                nextCheck += 10;
                result.worstError = std::max(result.worstError, std::fabs(result.endError));
            }
        }
        return result;
    }
};
