#pragma once
// The AAC encoder filter: 16-bit PCM in, raw AAC-LC frames out at the input's rate and
// channels, each stamped with the time of its first sample. The output wave format carries
// the AudioSpecificConfig as its extra bytes. Fed by a live source, it can hold the input to
// the reference clock (ILiveSoundClock): frames are then stamped on that clock. Sound it cannot
// encode (another format mid-stream, a frame the encoder refuses) ends the stream with
// EC_ERRORABORT to the graph.
#include "AacEncoder.h"
#include "FilterInterfaces.h"

#include "SoundClock.h"

#include "compat/dshow/TransformFilter.h"

#include <atomic>
#include <deque>
#include <memory>

namespace filters {

class AacEncoderFilter final : public CTransformFilter, public IAacEncoderSettings, public ILiveSoundClock {
public:
    static constexpr int32_t kDefaultBitRate = 96000;

    AacEncoderFilter();

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void **object) override;

    HRESULT SetConfig(const AacEncoderConfig *config) override;
    HRESULT SetFollowReferenceClock(BOOL follow) override;
    HRESULT GetLiveFigures(LiveSoundFigures *figures) override;

    HRESULT CheckInputType(const AM_MEDIA_TYPE *type) override;
    HRESULT CheckTransform(const AM_MEDIA_TYPE *input, const AM_MEDIA_TYPE *output) override;
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE *type) override;
    HRESULT SetMediaType(PIN_DIRECTION direction, const AM_MEDIA_TYPE *type) override;
    HRESULT DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT Receive(IMediaSample *sample) override;
    HRESULT EndOfStream() override;

private:
    AacSettings settingsFor(const AM_MEDIA_TYPE &input) const;
    HRESULT deliverFrame(std::span<const uint8_t> frame, int64_t time);
    HRESULT deliverStamped(std::span<const uint8_t> frame, int64_t time);
    void notePeak(const int16_t *samples, size_t count);

    int32_t m_bitRate = kDefaultBitRate;
    std::vector<uint8_t> m_audioSpecificConfig;
    std::unique_ptr<AacEncoder> m_encoder;
    REFERENCE_TIME m_nextInputTime = 0;
    bool m_followReferenceClock = false;
    int64_t m_nextInputFrame = 0;
    std::unique_ptr<SoundClock> m_clock;
    std::vector<int16_t> m_corrected;
    struct HeldFrame {
        std::vector<uint8_t> bytes;
        int64_t time;  // by position; the origin comes on top
    };
    std::deque<HeldFrame> m_heldFrames;
    std::atomic<int64_t> m_inputFrames{0};
    std::atomic<int64_t> m_slip{0};
    std::atomic<int32_t> m_peak{0};
    HRESULT m_deliveryResult = S_OK;
};

}  // namespace filters
