/*
 * Provides a source filter with one output pin that generates 44.1 kHz stereo 16-bit PCM in
 * 1102-frame buffers, paced against the reference clock and beeping during sync marks.
 * AddSyntheticMicrophone stores the setup under a lock and, on its first call, registers an audio
 * input device entry whose factory builds a new TSyntheticMicrophone. Each filter copies the setup
 * current when it is constructed, so a changed setup affects only filters created after the
 * change. FillBuffer waits until a buffer's last frame is due, or acts out the configured fault.
 * TSyncMarks::StartingNow is defined here too.
 */
#include "SyntheticMicrophone.h"

#include "compat/dshow/Allocator.h"
#include "compat/dshow/Devices.h"
#include "compat/dshow/MediaType.h"
#include "compat/dshow/ReferenceClock.h"

#include <chrono>
#include <cmath>
#include <mutex>

namespace {

constexpr int Rate = 44100;
constexpr int Channels = 2;
// 44100 × 0.025 = 1102.5, which is truncated to 1102 frames.
constexpr int BufferFrames = 1102;  // 25 ms in whole frames
constexpr double BeepHz = 1000;
constexpr double BeepAmplitude = 0.5 * 32767;

// Guards CurrentSetup, which AddSyntheticMicrophone writes and each new filter's constructor
// reads.
std::mutex SetupLock;
TSyntheticMicrophoneSetup CurrentSetup;

class TMicrophonePin final : public CSourceStream {
public:
    TMicrophonePin(CSource *filter, HRESULT *result, TSyntheticMicrophoneSetup setup)
        : CSourceStream(filter, result, "Capture"), m_setup(setup) {}

    HRESULT GetMediaType(int position, AM_MEDIA_TYPE *type) override {
        if (const HRESULT hr = OneMediaTypeAt(position, type); hr != S_OK) return hr;
        *type = MakePcmAudioType(Rate, Channels, 16);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override {
        return RequestAtLeast(allocator, request, 8, BufferFrames * Channels * 2);
    }
    HRESULT OnThreadCreate() override {
        // Every start of the streaming thread resets the frame count and its reference-time
        // origin, so timestamps restart at 0.
        m_started = ReferenceTimeNow();
        m_frame = 0;
        return S_OK;
    }
    HRESULT FillBuffer(IMediaSample *sample) override {
        // Gives device frames per 100 ns reference unit; at +100 ppm that is 44100 × 1.0001 / 1e7.
        // A fast device clock makes each buffer due sooner.
        const double framesPerUnit = Rate * (1 + m_setup.clockPpm * 1e-6) / 1e7;
        // The time on the reference clock when this buffer's last frame is heard; the first buffer
        // at 0 ppm is due 1102 / 0.00441 ≈ 249887 units, about 25 ms, after the start.
        const int64_t due = m_started + int64_t(double(m_frame + BufferFrames) / framesPerUnit);
        // The device's buffer is full when its last frame has been heard. A microphone that goes
        // away before then tells the graph and ends its stream when it goes; one that never delivers waits to be
        // stopped.
        switch (m_setup.fault) {
        case TMicrophoneFault::None:
            // A true result from the wait ends delivery with S_FALSE, and no buffer is filled.
            if (WaitUntilOrStop(SteadyTimeOf(due))) return S_FALSE;
            break;
        case TMicrophoneFault::NeverDelivers:
            WaitUntilOrStop(std::chrono::steady_clock::time_point::max());
            return S_FALSE;
        case TMicrophoneFault::GoesAway: {
            const int64_t gone = m_started + int64_t(m_setup.goneAfterSeconds * 1e7);
            // Once a buffer would end at or after the gone time, the pin waits only until that
            // time and then goes away, unless the wait returned true first.
            if (due >= gone) return WaitUntilOrStop(SteadyTimeOf(gone)) ? S_FALSE : GoAway();
            if (WaitUntilOrStop(SteadyTimeOf(due))) return S_FALSE;
            break;
        }
        }
        BYTE *data = nullptr;
        sample->GetPointer(&data);
        auto *out = reinterpret_cast<int16_t *>(data);
        for (int i = 0; i < BufferFrames; ++i) {
            const int64_t frame = m_frame + i;
            // When this frame was heard on the reference clock.
            const int64_t heard = m_started + int64_t(double(frame) / framesPerUnit);
            int16_t value = 0;
            if (m_setup.marks.At(heard))
                value =
                    int16_t(BeepAmplitude * std::sin(2 * M_PI * BeepHz * double(heard - m_setup.marks.epoch) / 1e7));
            for (int c = 0; c < Channels; ++c) out[i * Channels + c] = value;
        }
        // Stamped like a sound-server input: by the device's own count of frames.
        REFERENCE_TIME start = m_frame * 10'000'000 / Rate;
        REFERENCE_TIME stop = (m_frame + BufferFrames) * 10'000'000 / Rate;
        sample->SetTime(&start, &stop);
        sample->SetActualDataLength(BufferFrames * Channels * 2);
        sample->SetSyncPoint(1);
        m_frame += BufferFrames;
        return S_OK;
    }

private:
    // Ends the stream as an unplugged device does: the graph is told.
    HRESULT GoAway() {
        // Reports EC_DEVICE_LOST with the filter as its parameter, then S_FALSE ends the stream.
        Filter()->NotifyEvent(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter *>(Filter())), 0);
        return S_FALSE;
    }

    TSyntheticMicrophoneSetup m_setup;
    int64_t m_started = 0;
    int64_t m_frame = 0;
};

class TSyntheticMicrophone final : public CSource {
public:
    TSyntheticMicrophone() : CSource("Synthetic Microphone", CLSID_SyntheticMicrophone) {
        TSyntheticMicrophoneSetup setup;
        {
            // The setup is copied under the lock, so the pin keeps a fixed snapshot even if
            // AddSyntheticMicrophone is called again.
            std::lock_guard lock(SetupLock);
            setup = CurrentSetup;
        }
        HRESULT hr = S_OK;
        AddPin(std::make_unique<TMicrophonePin>(this, &hr, setup));
    }
};

}  // namespace

TSyncMarks TSyncMarks::StartingNow() {
    TSyncMarks marks;
    marks.enabled = true;
    // Rounds up to the next whole second: 123'000'000 becomes 130'000'000, and an exact whole
    // second still moves on to the next one.
    marks.epoch = (ReferenceTimeNow() / 10'000'000 + 1) * 10'000'000;
    return marks;
}

void AddSyntheticMicrophone(const TSyntheticMicrophoneSetup &setup) {
    {
        std::lock_guard lock(SetupLock);
        CurrentSetup = setup;
    }
    // A function-local static is initialised once, on the first call; later calls only replace
    // CurrentSetup.
    static const std::shared_ptr<TestDeviceSource> devices = [] {
        auto source = std::make_shared<TestDeviceSource>();
        DeviceEntry entry;
        entry.category = CLSID_AudioInputDeviceCategory;
        entry.friendlyName = SyntheticMicrophoneName;
        entry.displayName = "@device:sw:synthetic-microphone";
        entry.clsid = CLSID_SyntheticMicrophone;
        // Every creation builds a new filter, which takes the setup current at that moment, and
        // returns the requested interface from it.
        entry.create = [](REFIID iid, void **object) {
            ComPtr<TSyntheticMicrophone> microphone(new TSyntheticMicrophone());
            return microphone->NonDelegatingQueryInterface(iid, object);
        };
        source->AddDevice(entry);
        DeviceRegistry::Instance().AddSource(source);
        return source;
    }();
}
