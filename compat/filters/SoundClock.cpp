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

SoundClock::SoundClock(int rate, int channels) : rate_(rate), channels_(channels)
{
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    if (swr_alloc_set_opts2(&swr_, &layout, AV_SAMPLE_FMT_S16, rate, &layout, AV_SAMPLE_FMT_S16, rate, 0,
                            nullptr) < 0 ||
        !swr_)
        throw std::runtime_error("sound clock: no resampler for " + std::to_string(rate) + " Hz");
    // Always through the resampler, so a correction never re-initialises it mid-stream.
    av_opt_set_int(swr_, "flags", SWR_FLAG_RESAMPLE, 0);
    if (swr_init(swr_) < 0) {
        swr_free(&swr_);
        throw std::runtime_error("sound clock: the resampler refused " + std::to_string(rate) + " Hz");
    }
}

SoundClock::~SoundClock() { swr_free(&swr_); }

void SoundClock::Process(const int16_t *in, int frames, int64_t firstFrame, int64_t arrival,
                         std::vector<int16_t> &out)
{
    if (frames <= 0)
        return;
    if (started_ && firstFrame != nextFrame_) {
        if (firstFrame > nextFrame_) {
            // Lost frames keep their time: silence in their place.
            const int64_t gap = std::min<int64_t>(firstFrame - nextFrame_, int64_t(MaxGapSeconds) * rate_);
            lostFrames_ += gap;
            inputFrames_ += gap;
            silence_.assign(size_t(std::min<int64_t>(gap, rate_)) * channels_, 0);
            for (int64_t left = gap; left > 0;) {
                const int chunk = int(std::min<int64_t>(left, rate_));
                Resample(silence_.data(), chunk, out);
                left -= chunk;
            }
        } else {
            // Frames the stream already had: skip them.
            const int64_t repeated = std::min<int64_t>(nextFrame_ - firstFrame, frames);
            in += repeated * channels_;
            frames -= int(repeated);
            firstFrame += repeated;
            if (frames <= 0)
                return;
        }
    }
    nextFrame_ = firstFrame + frames;
    inputFrames_ += frames;
    const int64_t offset = arrival - inputFrames_ * kUnits / rate_;
    if (!started_) {
        started_ = true;
        origin_ = offset;
        windowMinimum_ = offset;
    }
    windowMinimum_ = std::min(windowMinimum_, offset);
    // The first window finds the stream's own latency: the origin settles on its quickest buffer.
    if (!originFixed_)
        origin_ = std::min(origin_, offset);
    if (double(inputFrames_ - windowStart_) >= (originFixed_ ? kWindowSeconds : kOriginSeconds) * rate_) {
        if (originFixed_)
            slip_ = windowMinimum_ - origin_;
        else
            held_ = inputFrames_ - outputFrames_;
        originFixed_ = true;
        windowMinimum_ = INT64_MAX;
        windowStart_ = inputFrames_;
        Correct();
    }
    Resample(in, frames, out);
}

void SoundClock::Resample(const int16_t *in, int frames, std::vector<int16_t> &out)
{
    const size_t used = out.size();
    const int room = swr_get_out_samples(swr_, frames);
    out.resize(used + size_t(std::max(room, 0)) * channels_);
    auto *target = reinterpret_cast<uint8_t *>(out.data() + used);
    const auto *source = reinterpret_cast<const uint8_t *>(in);
    const int got = swr_convert(swr_, &target, room, &source, frames);
    out.resize(used + size_t(std::max(got, 0)) * channels_);
    outputFrames_ += std::max(got, 0);
}

void SoundClock::Correct()
{
    // Frames that should have left by now if the stream ran on the reference clock, against
    // those that did (and those the resampler holds, as it held them before any correction).
    const int64_t due = inputFrames_ + slip_ * rate_ / kUnits;
    const int64_t made = outputFrames_ + held_;
    const int64_t needed = due - made;
    if (std::llabs(needed) * kUnits / rate_ <= kDeadBand) {
        swr_set_compensation(swr_, 0, 0);
        return;
    }
    const auto window = int64_t(kWindowSeconds * rate_);
    const auto distance = std::max<int64_t>(window, int64_t(std::ceil(double(std::llabs(needed)) / kMaxCorrection)));
    swr_set_compensation(swr_, int(needed), int(std::min<int64_t>(distance, INT_MAX)));
}

} // namespace filters
