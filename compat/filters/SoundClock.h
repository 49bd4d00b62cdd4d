#pragma once
// Holds the sample clock of a live sound stream to the reference clock. A device's clock is
// never exactly its nominal rate (100 ppm off is 0.36 s an hour), so counting samples alone lets
// sound drift away from pictures stamped on the reference clock. Each buffer's arrival time
// tells how far the device has slipped: the smallest delay between a buffer's last sample and
// its arrival over a window of seconds is the stream's latency plus the slip, untouched by the
// jitter and stalls of delivery. The stream is then stretched or squeezed (by a resampler, at
// most kMaxCorrection of its rate) so its sample count follows the reference clock.
#include <cstdint>
#include <vector>

struct SwrContext;

namespace filters {

class SoundClock {
public:
    // Largest correction of the rate: 1 ms a second, inaudible.
    static constexpr double kMaxCorrection = 0.001;
    // Slips within this are left alone: they are below what an ear or an eye can tell.
    static constexpr int64_t kDeadBand = 20'000;  // 2 ms in 100 ns
    static constexpr double kWindowSeconds = 4.0;
    // The stream's first seconds find its latency (the origin); its frames are stamped once
    // the origin is known. A sound server may hold the first second back and deliver in
    // bursts, so one second is not enough. (A program held up through all of them takes the
    // hold-up for latency: the sound then comes late by it until the correction made it up.)
    static constexpr double kOriginSeconds = 3.0;

    // Throws std::runtime_error when the resampler cannot be made.
    SoundClock(int rate, int channels);
    ~SoundClock();
    SoundClock(const SoundClock &) = delete;
    SoundClock &operator=(const SoundClock &) = delete;

    // Frames a device lost (a gap in its positions) come out as silence up to this; the rest
    // of a longer gap is left to the correction.
    static constexpr int MaxGapSeconds = 10;

    // `frames` interleaved 16-bit sample frames from position `firstFrame` of the device's own
    // count, whose last one was captured just before `arrival` (reference time, 100 ns).
    // Appends the corrected frames to `out`.
    void Process(const int16_t *in, int frames, int64_t firstFrame, int64_t arrival, std::vector<int16_t> &out);

    // Reference time of the first frame that left Process: settled once OriginFixed().
    int64_t Origin() const { return m_origin; }
    bool OriginFixed() const { return m_originFixed; }
    int64_t InputFrames() const { return m_inputFrames; }
    int64_t LostFrames() const { return m_lostFrames; }
    int64_t OutputFrames() const { return m_outputFrames; }
    // How far the device's clock has moved from the reference (negative: it runs fast).
    int64_t Slip() const { return m_slip; }

private:
    void Correct();
    void Resample(const int16_t *in, int frames, std::vector<int16_t> &out);

    int m_rate;
    int m_channels;
    SwrContext *m_swr = nullptr;
    int64_t m_inputFrames = 0;  // device frames the stream has covered (lost ones included)
    int64_t m_nextFrame = 0;    // device position expected next
    int64_t m_outputFrames = 0;
    bool m_started = false;
    int64_t m_origin = 0;
    int64_t m_windowStart = 0;  // input frame where the current window began
    int64_t m_windowMinimum = 0;
    bool m_originFixed = false;
    int64_t m_slip = 0;
    int64_t m_lostFrames = 0;
    int64_t m_held = 0;  // frames inside the resampler
    std::vector<int16_t> m_silence;
};

}  // namespace filters
