/*
 * A DirectShow transform filter that encodes 16-bit mono or stereo PCM, at the listed AAC rates,
 * into raw AAC frames. The AudioSpecificConfig for the output type is made when the input
 * connects, from a throwaway encoder. The working encoder, and a SoundClock when the filter
 * follows the reference clock, are made in StartStreaming. Receive passes the samples through the
 * SoundClock if there is one, encodes them, and hands each frame to deliverFrame, which holds
 * frames until the clock's origin is fixed.
 */
#include "AacEncoderFilter.h"

#include "compat/dshow/ReferenceClock.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace filters {

namespace {
constexpr int kFrameSamples = 1024;
constexpr int kMaxFrameBytes = 8192;  // 6144 bits per channel at most, two channels
// Any PCM rate not in this list is refused at connection.
constexpr uint32_t kAacRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000};

// Returns the wave format only for PCM the encoder takes: 16 bits, one or two channels, a block
// alignment of 2 bytes per channel and a listed rate. Otherwise it returns nullptr, which callers
// use as a type check.
const WAVEFORMATEX *pcmFormatOf(const AM_MEDIA_TYPE &type) {
    if (type.majortype != MEDIATYPE_Audio || type.subtype != MEDIASUBTYPE_PCM) return nullptr;
    const WAVEFORMATEX *wave = type.WaveFormat();
    if (!wave || wave->wFormatTag != WAVE_FORMAT_PCM || wave->wBitsPerSample != 16 || wave->nChannels < 1 ||
        wave->nChannels > 2 || wave->nBlockAlign != wave->nChannels * 2 ||
        std::find(std::begin(kAacRates), std::end(kAacRates), wave->nSamplesPerSec) == std::end(kAacRates))
        return nullptr;
    return wave;
}
}  // namespace

AacEncoderFilter::AacEncoderFilter() : CTransformFilter("AAC audio encoder", CLSID_AacEncoder) {}

HRESULT AacEncoderFilter::NonDelegatingQueryInterface(REFIID iid, void **object) {
    if (iid == IID_IAacEncoderSettings) return GetInterface(static_cast<IAacEncoderSettings *>(this), object);
    if (iid == IID_ILiveSoundClock) return GetInterface(static_cast<ILiveSoundClock *>(this), object);
    return CTransformFilter::NonDelegatingQueryInterface(iid, object);
}

HRESULT AacEncoderFilter::SetConfig(const AacEncoderConfig *config) {
    if (!config) return E_POINTER;
    constexpr int32_t kAacLc = 2;
    // A refused configuration returns before the lock is taken. The new bit rate reaches the
    // output type and the next encoder.
    if (config->version != 0 || config->objectType != kAacLc || config->outputFormat != 0 || config->bitRate < 8000 ||
        config->bitRate > 320000)
        return E_INVALIDARG;
    CAutoLock lock(m_csFilter);
    if (GetPin(1)->IsConnected())        // GetPin makes the pins on first use
        return VFW_E_ALREADY_CONNECTED;  // the bit rate is part of the connected type
    m_bitRate = config->bitRate;
    return S_OK;
}

HRESULT AacEncoderFilter::SetFollowReferenceClock(BOOL follow) {
    CAutoLock lock(m_csFilter);
    // StartStreaming reads this choice, so it can only change while stopped.
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    m_followReferenceClock = follow != 0;
    return S_OK;
}

HRESULT AacEncoderFilter::GetLiveFigures(LiveSoundFigures *figures) {
    if (!figures) return E_POINTER;
    figures->inputFrames = m_inputFrames.load();
    figures->slip = m_slip.load();
    // Reading resets the peak, so each call reports the loudest sample since the previous call.
    figures->peak = m_peak.exchange(0);
    return S_OK;
}

void AacEncoderFilter::notePeak(const int16_t *samples, size_t count) {
    int32_t peak = 0;
    // The abs is taken on int32 so that -32768 gives 32768 without overflow.
    for (size_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(int32_t(samples[i])));
    int32_t seen = m_peak.load();
    // Raises the shared peak only when this buffer's peak is higher. A failed
    // compare_exchange_weak reloads seen, so the loop ends once the stored value is at least this
    // peak.
    while (peak > seen && !m_peak.compare_exchange_weak(seen, peak)) {}
}

// The input must be a type pcmFormatOf accepts.
AacSettings AacEncoderFilter::settingsFor(const AM_MEDIA_TYPE &input) const {
    const WAVEFORMATEX *wave = pcmFormatOf(input);
    return {static_cast<int>(wave->nSamplesPerSec), wave->nChannels, m_bitRate};
}

HRESULT AacEncoderFilter::CheckInputType(const AM_MEDIA_TYPE *type) {
    if (!type) return E_POINTER;
    return pcmFormatOf(*type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT AacEncoderFilter::SetMediaType(PIN_DIRECTION direction, const AM_MEDIA_TYPE *type) {
    if (direction != PINDIR_INPUT) return S_OK;
    // The decoder configuration belongs to the output type, so it is made at input connection.
    try {
        // Opening a temporary encoder with the input's rate, channels and the current bit rate
        // yields the config bytes. A refusal rejects the input type.
        m_audioSpecificConfig = AacEncoder(settingsFor(*type)).audioSpecificConfig();
    } catch (const std::exception &) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;
}

HRESULT AacEncoderFilter::GetMediaType(int position, AM_MEDIA_TYPE *type) {
    if (const HRESULT hr = OnlyOutputTypeAt(position, type); hr != S_OK) return hr;
    // The output is derived from the connected input, so no type is offered without one.
    const WAVEFORMATEX *in = pcmFormatOf(InputPin()->CurrentMediaType());
    if (!in) return VFW_E_NOT_CONNECTED;
    AM_MEDIA_TYPE out;
    out.majortype = MEDIATYPE_Audio;
    out.subtype = MEDIASUBTYPE_RAW_AAC1;
    out.bFixedSizeSamples = 0;
    out.bTemporalCompression = 0;
    out.lSampleSize = 0;
    out.formattype = FORMAT_WaveFormatEx;
    const auto extra = static_cast<ULONG>(m_audioSpecificConfig.size());
    BYTE *block = out.AllocFormatBuffer(sizeof(WAVEFORMATEX) + extra);
    if (!block) return E_OUTOFMEMORY;
    WAVEFORMATEX wave;
    wave.wFormatTag = WAVE_FORMAT_RAW_AAC1;
    wave.nChannels = in->nChannels;
    wave.nSamplesPerSec = in->nSamplesPerSec;
    // 64000 bit/s gives 8000 bytes per second.
    wave.nAvgBytesPerSec = static_cast<uint32_t>(m_bitRate / 8);
    wave.nBlockAlign = 1;
    wave.wBitsPerSample = 0;
    // The AudioSpecificConfig follows the WAVEFORMATEX directly, and cbSize gives its length.
    wave.cbSize = static_cast<uint16_t>(extra);
    std::memcpy(block, &wave, sizeof wave);
    std::memcpy(block + sizeof wave, m_audioSpecificConfig.data(), extra);
    *type = std::move(out);
    return S_OK;
}

HRESULT AacEncoderFilter::CheckTransform(const AM_MEDIA_TYPE *input, const AM_MEDIA_TYPE *output) {
    if (!input || !output) return E_POINTER;
    const WAVEFORMATEX *in = pcmFormatOf(*input);
    const WAVEFORMATEX *out = output->WaveFormat();
    // Only the rate and channel count have to match the input; the output's bit rate is not
    // checked.
    if (!in || !out || output->subtype != MEDIASUBTYPE_RAW_AAC1 || out->nChannels != in->nChannels ||
        out->nSamplesPerSec != in->nSamplesPerSec)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT AacEncoderFilter::DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) {
    return RequestAtLeast(allocator, request, 8, kMaxFrameBytes);
}

HRESULT AacEncoderFilter::StartStreaming() {
    try {
        // A new encoder per run means pts and times start over at every start.
        m_encoder = std::make_unique<AacEncoder>(settingsFor(InputPin()->CurrentMediaType()));
    } catch (const std::exception &) {
        return E_FAIL;
    }
    m_nextInputTime = 0;
    m_nextInputFrame = 0;
    m_inputFrames = 0;
    m_slip = 0;
    m_peak = 0;
    m_clock.reset();
    m_heldFrames.clear();
    if (m_followReferenceClock) {
        const WAVEFORMATEX *wave = pcmFormatOf(InputPin()->CurrentMediaType());
        try {
            m_clock = std::make_unique<SoundClock>(static_cast<int>(wave->nSamplesPerSec), wave->nChannels);
        } catch (const std::exception &) {
            return E_FAIL;
        }
    }
    return S_OK;
}

HRESULT AacEncoderFilter::StopStreaming() {
    // Frames still inside the encoder are dropped here; only EndOfStream flushes them.
    m_encoder.reset();
    m_clock.reset();
    return S_OK;
}

HRESULT AacEncoderFilter::deliverFrame(std::span<const uint8_t> frame, int64_t time) {
    if (m_clock) {
        // Frames wait until the clock knows the stream's origin, then go out on the reference
        // clock; none is stamped with an origin that is later corrected.
        if (!m_clock->OriginFixed()) {
            // The bytes are copied because the span points into the encoder's packet, which is
            // unreferenced once the sink returns.
            m_heldFrames.push_back({{frame.begin(), frame.end()}, time});
            return S_OK;
        }
        const int64_t origin = m_clock->Origin();
        // Held frames go out first and in order, so output times keep increasing. The first
        // failure stops delivery and is returned.
        while (!m_heldFrames.empty()) {
            HeldFrame held = std::move(m_heldFrames.front());
            m_heldFrames.pop_front();
            if (const HRESULT hr = deliverStamped(held.bytes, held.time + origin); FAILED(hr)) return hr;
        }
        // Times from Receive are positions from the start of the clock's output; adding the origin
        // places them on the reference clock.
        time += origin;
    }
    return deliverStamped(frame, time);
}

HRESULT AacEncoderFilter::deliverStamped(std::span<const uint8_t> frame, int64_t time) {
    ComPtr<IMediaSample> out;
    HRESULT hr = OutputPin()->GetDeliveryBuffer(out.Put(), nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE *data = nullptr;
    out->GetPointer(&data);
    // A frame larger than the buffer is refused, not cut.
    if (static_cast<LONG>(frame.size()) > out->GetSize()) return VFW_E_BUFFER_OVERFLOW;
    std::memcpy(data, frame.data(), frame.size());
    out->SetActualDataLength(static_cast<LONG>(frame.size()));
    const WAVEFORMATEX *in = pcmFormatOf(InputPin()->CurrentMediaType());
    REFERENCE_TIME start = time;
    // The stop time is one 1024-sample frame later: at 48000 Hz, 1024 * 10'000'000 / 48000 =
    // 213333.
    REFERENCE_TIME stop = time + kFrameSamples * UNITS / in->nSamplesPerSec;
    out->SetTime(&start, &stop);
    out->SetSyncPoint(1);
    return OutputPin()->Deliver(out.Get());
}

HRESULT AacEncoderFilter::Receive(IMediaSample *sample) {
    CAutoLock lock(m_csReceive);
    // Input is accepted and discarded while the output is unconnected.
    if (!OutputPin()->IsConnected()) return S_OK;
    if (!m_encoder) return VFW_E_WRONG_STATE;
    const WAVEFORMATEX *wave = pcmFormatOf(InputPin()->CurrentMediaType());
    BYTE *data = nullptr;
    if (!wave || FAILED(sample->GetPointer(&data))) return E_UNEXPECTED;
    // The encoder is open for one sampling rate and channel count: sound that changes them
    // cannot go on.
    if (const auto changed = ChangedMediaType(sample)) {
        const WAVEFORMATEX *now = pcmFormatOf(*changed);
        if (!now || now->nSamplesPerSec != wave->nSamplesPerSec || now->nChannels != wave->nChannels)
            return AbortStream(VFW_E_CHANGING_FORMAT);
    }
    // A trailing partial sample frame in the buffer is ignored.
    int frames = sample->GetActualDataLength() / wave->nBlockAlign;
    const auto *samples = reinterpret_cast<const int16_t *>(data);
    notePeak(samples, size_t(frames) * wave->nChannels);
    m_inputFrames += frames;
    REFERENCE_TIME start = 0, stop = 0;
    const bool stamped = SUCCEEDED(sample->GetTime(&start, &stop));
    if (m_clock) {
        // The buffer's last sample was captured just now; what leaves the clock goes on from
        // the frames before it, on the reference clock. The source's stamps count its frames.
        const int64_t firstFrame = stamped ? (start * wave->nSamplesPerSec + UNITS / 2) / UNITS : m_nextInputFrame;
        m_nextInputFrame = firstFrame + frames;
        m_corrected.clear();
        // m_corrected receives the samples to encode, and their count may differ from the input's.
        m_clock->Process(samples, frames, firstFrame, ReferenceTimeNow(), m_corrected);
        m_slip = m_clock->Slip();
        // Stamped by position now; the origin is added when the frame leaves (see deliverFrame).
        const int64_t before = m_clock->OutputFrames() - int64_t(m_corrected.size()) / wave->nChannels;
        start = before * UNITS / wave->nSamplesPerSec;
        samples = m_corrected.data();
        frames = static_cast<int>(m_corrected.size() / wave->nChannels);
    } else if (!stamped) {
        // An unstamped buffer follows on from the one before it.
        start = m_nextInputTime;
    }
    // The next unstamped buffer starts where this one ends: 480 frames at 48000 Hz after start 0
    // gives 100000.
    m_nextInputTime = start + int64_t(frames) * UNITS / wave->nSamplesPerSec;
    // The sink cannot return an error through the encoder, so the first failed delivery is kept
    // and later frames from this call are skipped.
    m_deliveryResult = S_OK;
    try {
        m_encoder->encode(samples, frames, start, [this](std::span<const uint8_t> frame, int64_t time) {
            if (m_deliveryResult == S_OK) m_deliveryResult = deliverFrame(frame, time);
        });
    } catch (const std::exception &) {
        return AbortStream(E_FAIL);
    }
    return FAILED(m_deliveryResult) ? m_deliveryResult : S_OK;
}

HRESULT AacEncoderFilter::EndOfStream() {
    {
        CAutoLock lock(m_csReceive);
        // Flush and delivery results are ignored, because end of stream is passed downstream in
        // any case.
        if (m_encoder) {
            try {
                m_encoder->flush([this](std::span<const uint8_t> frame, int64_t time) { deliverFrame(frame, time); });
            } catch (const std::exception &) {
                // the stream ends either way
            }
        }
        // A stream that ended before its origin settled goes out on what was found of it.
        for (const HeldFrame &held : m_heldFrames)
            deliverStamped(held.bytes, held.time + (m_clock ? m_clock->Origin() : 0));
        m_heldFrames.clear();
    }
    return CTransformFilter::EndOfStream();
}

}  // namespace filters
