// SoundClock against simulated microphones whose clocks run off the reference, over two hours
// of simulated time.
#include "SimulatedMicrophone.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct TCase {
    const char *name;
    double ppm;
    double stallEvery;
};

class SoundClockFollows : public ::testing::TestWithParam<TCase> {};

TEST_P(SoundClockFollows, TheReferenceOverTwoHours) {
    TSimulatedMicrophone microphone;
    microphone.ppm = GetParam().ppm;
    microphone.stallEvery = GetParam().stallEvery;
    microphone.stallSeconds = 1.5;
    filters::SoundClock clock(microphone.rate, 1);
    const TSimulatedMicrophone::TResult result = microphone.Run(clock, 2 * 3600);
    // Counting samples alone is off by ppm × 7.2 ms at the end (0.72 s at 100 ppm). The
    // output's frames carry the delivery delay the clock cannot see below (2 ms at least).
    EXPECT_LT(result.worstError, 0.012) << GetParam().name;
    EXPECT_LT(std::fabs(result.endError), 0.012) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(, SoundClockFollows,
                         ::testing::Values(TCase{"exact", 0, 0}, TCase{"100 ppm fast", 100, 0},
                                           TCase{"100 ppm slow", -100, 0}, TCase{"500 ppm fast", 500, 0},
                                           TCase{"100 ppm fast, held up every minute", 100, 60},
                                           TCase{"100 ppm slow, held up every minute", -100, 60}),
                         [](const auto &info) {
    std::string name = info.param.name;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

TEST(SoundClock, LostFramesComeOutAsSilenceInTheirPlace) {
    filters::SoundClock clock(8000, 1);
    std::vector<int16_t> in(200, 1000), out;
    int64_t arrival = 0;
    clock.Process(in.data(), 200, 0, arrival += 250000, out);
    // The device skips 600 frames (75 ms): they come out as silence, the sound after them at
    // its own position.
    clock.Process(in.data(), 200, 800, arrival += 1000000, out);
    EXPECT_EQ(clock.LostFrames(), 600);
    EXPECT_EQ(clock.InputFrames(), 1000);
    int silent = 0;
    for (int16_t sample : out) silent += sample == 0;
    EXPECT_GE(silent, 550);
    // A buffer repeated by the device (positions already had) adds nothing.
    const int64_t before = clock.InputFrames();
    clock.Process(in.data(), 200, 800, arrival += 250000, out);
    EXPECT_EQ(clock.InputFrames(), before);
}

}  // namespace
