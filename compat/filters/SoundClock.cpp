/*
 * Every buffer passes through one swresample context that is S16 to S16 at the same rate and
 * layout; its compensation is all that changes. Process fills gaps with silence, drops repeated
 * frames and counts input. At each window end it fixes the origin (first window) or measures the
 * slip (later ones), then calls Correct, which spreads the frame shortfall or surplus over at
 * least one window.
 */
#include "SoundClock.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

namespace filters {

namespace {
constexpr int64_t kUnits = 10'000'000;
}

SoundClock::SoundClock(int rate, int channels) : m_rate(rate), m_channels(channels) {
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    if (swr_alloc_set_opts2(&m_swr, &layout, AV_SAMPLE_FMT_S16, rate, &layout, AV_SAMPLE_FMT_S16, rate, 0, nullptr) <
            0 ||
        !m_swr)
        throw std::runtime_error("sound clock: no resampler for " + std::to_string(rate) + " Hz");
    // Always through the resampler, so a correction never re-initialises it mid-stream.
    av_opt_set_int(m_swr, "flags", SWR_FLAG_RESAMPLE, 0);
    if (swr_init(m_swr) < 0) {
        // Freed here because the destructor does not run when the constructor throws.
        swr_free(&m_swr);
        throw std::runtime_error("sound clock: the resampler refused " + std::to_string(rate) + " Hz");
    }
}

SoundClock::~SoundClock() { swr_free(&m_swr); }

void SoundClock::Process(const int16_t *in, int frames, int64_t firstFrame, int64_t arrival,
                         std::vector<int16_t> &out) {
    if (frames <= 0) return;
    if (m_started && firstFrame != m_nextFrame) {
        if (firstFrame > m_nextFrame) {
            // Lost frames keep their time: silence in their place.
            const int64_t gap = std::min<int64_t>(firstFrame - m_nextFrame, int64_t(MaxGapSeconds) * m_rate);
            m_lostFrames += gap;
            m_inputFrames += gap;
            m_silence.assign(size_t(std::min<int64_t>(gap, m_rate)) * m_channels, 0);
            for (int64_t left = gap; left > 0;) {
                const int chunk = int(std::min<int64_t>(left, m_rate));
                Resample(m_silence.data(), chunk, out);
                left -= chunk;
            }
        } else {
            // Frames the stream already had: skip them.
            const int64_t repeated = std::min<int64_t>(m_nextFrame - firstFrame, frames);
            in += repeated * m_channels;
            frames -= int(repeated);
            firstFrame += repeated;
            if (frames <= 0) return;
        }
    }
    m_nextFrame = firstFrame + frames;
    m_inputFrames += frames;
    // At 48 kHz, 48,000 frames arriving at 1.05 s give 10,500,000 - 10,000,000 = 500,000.
    const int64_t offset = arrival - m_inputFrames * kUnits / m_rate;
    if (!m_started) {
        m_started = true;
        m_origin = offset;
        m_windowMinimum = offset;
    }
    m_windowMinimum = std::min(m_windowMinimum, offset);
    // The first window finds the stream's own latency: the origin settles on its quickest buffer.
    if (!m_originFixed) m_origin = std::min(m_origin, offset);
    // Windows are counted in input frames: 144,000 for the first at 48 kHz, then 192,000 each. The
    // first records what the resampler holds; later ones take the slip from the lowest offset.
    if (double(m_inputFrames - m_windowStart) >= (m_originFixed ? kWindowSeconds : kOriginSeconds) * m_rate) {
        if (m_originFixed) m_slip = m_windowMinimum - m_origin;
        else m_held = m_inputFrames - m_outputFrames;
        m_originFixed = true;
        m_windowMinimum = INT64_MAX;
        m_windowStart = m_inputFrames;
        Correct();
    }
    Resample(in, frames, out);
}

void SoundClock::Resample(const int16_t *in, int frames, std::vector<int16_t> &out) {
    const size_t used = out.size();
    // The output is grown by the resampler's upper bound, then cut to what it produced; a negative
    // result counts as none.
    const int room = swr_get_out_samples(m_swr, frames);
    out.resize(used + size_t(std::max(room, 0)) * m_channels);
    auto *target = reinterpret_cast<uint8_t *>(out.data() + used);
    const auto *source = reinterpret_cast<const uint8_t *>(in);
    const int got = swr_convert(m_swr, &target, room, &source, frames);
    out.resize(used + size_t(std::max(got, 0)) * m_channels);
    m_outputFrames += std::max(got, 0);
}

void SoundClock::Correct() {
    // Frames that should have left by now if the stream ran on the reference clock, against
    // those that did (and those the resampler holds, as it held them before any correction).
    const int64_t due = m_inputFrames + m_slip * m_rate / kUnits;
    const int64_t made = m_outputFrames + m_held;
    const int64_t needed = due - made;
    if (std::llabs(needed) * kUnits / m_rate <= kDeadBand) {
        swr_set_compensation(m_swr, 0, 0);
        return;
    }
    const auto window = int64_t(kWindowSeconds * m_rate);
    const auto distance = std::max<int64_t>(window, int64_t(std::ceil(double(std::llabs(needed)) / kMaxCorrection)));
    swr_set_compensation(m_swr, int(needed), int(std::min<int64_t>(distance, INT_MAX)));
}

}  // namespace filters
