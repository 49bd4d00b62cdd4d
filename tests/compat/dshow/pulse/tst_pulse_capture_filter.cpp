/*
 * Tests the PulseAudio capture filter as the system enumerator exposes it. Microphones are found
 * by friendly name, connected to a recording sink, and checked for format, buffer size, time
 * stamps, signal level, mixer control, and behaviour when the device or server disappears.
 * PulseTestServer starts a private server with a sine source and a quiet source and sets
 * PULSE_SERVER, so every test that needs devices creates one first. MicrophoneGraph applies any
 * buffer suggestion before connecting, because the allocator is agreed during Connect.
 */
#include "compat/com/ClassRegistry.h"
#include "compat/dshow/Devices.h"
#include "compat/dshow/FilterGraph.h"
#include "compat/dshow/pulse/PulseCaptureFilter.h"
#include "tests/support/PulseTestServer.h"
#include "tests/support/TestFilters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

using namespace sc;

namespace {

// Monikers whose storage or FriendlyName cannot be read are skipped rather than failing the list.
std::vector<std::string> audioDeviceNames() {
    std::vector<std::string> names;
    for (const ComPtr<IMoniker> &moniker : CategoryMonikers(CLSID_AudioInputDeviceCategory)) {
        ComPtr<IPropertyBag> bag;
        std::string name;
        if (SUCCEEDED(moniker->BindToStorage(IID_IPropertyBag, bag.PutVoid())) &&
            SUCCEEDED(bag->Read("FriendlyName", &name)))
            names.push_back(name);
    }
    return names;
}

// Returns null and records a test failure when no device has that name.
ComPtr<IBaseFilter> microphone(const std::string &friendlyName) {
    for (const ComPtr<IMoniker> &moniker : CategoryMonikers(CLSID_AudioInputDeviceCategory)) {
        ComPtr<IPropertyBag> bag;
        std::string name;
        moniker->BindToStorage(IID_IPropertyBag, bag.PutVoid());
        if (bag && SUCCEEDED(bag->Read("FriendlyName", &name)) && name == friendlyName) {
            ComPtr<IBaseFilter> filter;
            EXPECT_EQ(moniker->BindToObject(IID_IBaseFilter, filter.PutVoid()), S_OK);
            return filter;
        }
    }
    ADD_FAILURE() << "no microphone " << friendlyName;
    return nullptr;
}

struct MicrophoneGraph {
    ComPtr<IGraphBuilder> graph;
    ComPtr<test::RecordingSink> sink = test::Make<test::RecordingSink>();
    ComPtr<IMediaControl> control;
    HRESULT connected = E_FAIL;

    MicrophoneGraph(IBaseFilter *microphone, const ALLOCATOR_PROPERTIES *suggestion) {
        EXPECT_EQ(CoCreate(CLSID_FilterGraph, &graph), S_OK);
        control = graph.As<IMediaControl>();
        graph->AddFilter(microphone, "AudioSource");
        graph->AddFilter(sink.Get(), "sink");
        ComPtr<IPin> output = PinsOf(microphone, PINDIR_OUTPUT).front();
        if (suggestion) {
            // The suggestion must be given before Connect, which is where the allocator is
            // settled.
            EXPECT_EQ(output.As<IAMBufferNegotiation>()->SuggestAllocatorProperties(suggestion), S_OK);
        }
        connected = graph->Connect(output.Get(), sink->Input());
    }
    ~MicrophoneGraph() { control->Stop(); }
};

// Reads each buffer as 16-bit PCM from index from onward and scales to full scale 1.0 by 32768;
// with no samples it returns 0.
double rmsOf(const std::vector<test::RecordingSink::Sample> &samples, size_t from) {
    double sum = 0;
    size_t count = 0;
    for (size_t i = from; i < samples.size(); ++i) {
        auto *pcm = reinterpret_cast<const int16_t *>(samples[i].bytes.data());
        for (size_t s = 0; s < samples[i].bytes.size() / 2; ++s, ++count) sum += double(pcm[s]) * pcm[s];
    }
    return count ? std::sqrt(sum / count) / 32768.0 : 0;
}

}  // namespace

TEST(PulseCaptureFilter, MicrophonesAreTheServersInputsWithoutMonitors) {
    test::PulseTestServer server;
    // Only the two inputs are listed, in this order; the server's monitor sources are left out.
    EXPECT_EQ(audioDeviceNames(), (std::vector<std::string>{"Test Sine Microphone", "Quiet Line In"}));
    EXPECT_TRUE(std::getenv("PULSE_SERVER"));
}

TEST(PulseCaptureFilter, NoServerMeansNoMicrophoneAndNoWait) {
    // Points at a socket that does not exist, so both enumeration and Create must fail at once
    // rather than wait. The variable is removed afterwards so that later tests are unaffected.
    setenv("PULSE_SERVER", "unix:/nonexistent/sc-no-server", 1);
    EXPECT_TRUE(audioDeviceNames().empty());
    pulse::PulseCaptureFilter *filter = nullptr;
    EXPECT_EQ(pulse::PulseCaptureFilter::Create("test_sine", &filter), VFW_E_NO_CAPTURE_HARDWARE);
    EXPECT_EQ(filter, nullptr);
    unsetenv("PULSE_SERVER");
}

TEST(PulseCaptureFilter, DeliversTheSineInNegotiatedBuffersWithContinuousTimes) {
    test::PulseTestServer server;
    ComPtr<IBaseFilter> filter = microphone("Test Sine Microphone");
    ASSERT_TRUE(filter);
    // What the recording asks for: 40 buffers of 25 ms; 4410 bytes would split a sample frame.
    const ALLOCATOR_PROPERTIES suggestion{40, 4410, -1, -1};
    MicrophoneGraph graph(filter.Get(), &suggestion);
    ASSERT_EQ(graph.connected, S_OK);

    AM_MEDIA_TYPE type;
    ASSERT_EQ(graph.sink->Input()->ConnectionMediaType(&type), S_OK);
    ASSERT_TRUE(type.WaveFormat());
    EXPECT_EQ(type.WaveFormat()->nSamplesPerSec, 44100u);
    EXPECT_EQ(type.WaveFormat()->nChannels, 2);
    EXPECT_EQ(type.WaveFormat()->wBitsPerSample, 16);
    ALLOCATOR_PROPERTIES negotiated;
    ASSERT_EQ(
        PinsOf(filter.Get(), PINDIR_OUTPUT).front().As<IAMBufferNegotiation>()->GetAllocatorProperties(&negotiated),
        S_OK);
    EXPECT_EQ(negotiated.cBuffers, 40);
    // At 2 channels of 16 bits a sample frame is 4 bytes, so the suggested 4410 is rounded down to
    // 4408.
    EXPECT_EQ(negotiated.cbBuffer, 4408);

    ASSERT_EQ(graph.control->Run(), S_OK);
    // 80 buffers of 4408 bytes hold 1102 frames each, about 25 ms, so about 2 s in total.
    ASSERT_TRUE(graph.sink->WaitFor(80));  // 2 s of sound
    EXPECT_EQ(graph.control->Stop(), S_OK);
    const auto samples = graph.sink->Samples();
    EXPECT_EQ(samples.front().start, 0);
    uint64_t frames = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(samples[i].bytes.size(), 4408u) << i;
        ASSERT_TRUE(samples[i].timed) << i;
        frames += 4408 / 4;
        // Stamped from the count of sample frames: no gap, no overlap, no drift.
        EXPECT_EQ(samples[i].stop, static_cast<REFERENCE_TIME>(frames * UNITS / 44100)) << i;
        if (i > 0) {
            EXPECT_EQ(samples[i].start, samples[i - 1].stop) << i;
            EXPECT_FALSE(samples[i].discontinuity) << i;
        }
    }
    // A sine of amplitude 0.5: RMS 0.354 (-9 dBFS).
    EXPECT_NEAR(rmsOf(samples, 20), 0.3536, 0.02);
}

TEST(PulseCaptureFilter, MixLevelIsTheInputVolumeOnTheServer) {
    test::PulseTestServer server;
    ComPtr<IBaseFilter> filter = microphone("Quiet Line In");
    ASSERT_TRUE(filter);
    ComPtr<IAMAudioInputMixer> mixer = filter.As<IAMAudioInputMixer>();
    ASSERT_TRUE(mixer);

    struct Case {
        double level;
        int serverPercent;
    };
    // A level maps to the server's volume percent, and anything above 1 is capped at 100.
    for (Case c : {Case{0.5, 50}, Case{0.01, 1}, Case{1.01, 100}, Case{0.0, 0}}) {
        EXPECT_EQ(mixer->put_MixLevel(c.level), S_OK) << c.level;
        EXPECT_EQ(server.sourceVolumePercent("test_quiet"), c.serverPercent) << c.level;
    }
    EXPECT_EQ(mixer->put_MixLevel(-0.5), E_INVALIDARG);
    // A change made on the server side is seen by get_MixLevel, so the level is read back rather
    // than cached.
    server.pactl("set-source-volume test_quiet 25%");
    double level = 0;
    ASSERT_EQ(mixer->get_MixLevel(&level), S_OK);
    EXPECT_NEAR(level, 0.25, 0.001);

    // Enable maps to the source's mute state, inverted.
    EXPECT_EQ(mixer->put_Enable(0), S_OK);
    EXPECT_NE(server.pactl("get-source-mute test_quiet").find("yes"), std::string::npos);
    BOOL enabled = 1;
    ASSERT_EQ(mixer->get_Enable(&enabled), S_OK);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(mixer->put_Enable(1), S_OK);
    EXPECT_NE(server.pactl("get-source-mute test_quiet").find("no"), std::string::npos);
}

TEST(PulseCaptureFilter, AMicrophoneThatGoesAwayEndsTheStreamTellsTheGraphAndStopStillWorks) {
    const struct {
        const char *name;
        std::function<void(test::PulseTestServer &)> takeAway;
        bool serverLeft;
    } cases[] = {
        {"the input is removed", [](test::PulseTestServer &server) { server.removeSource("test_sine"); }, false},
        {"the server quits", [](test::PulseTestServer &server) { server.kill(); }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test::PulseTestServer server;
        ComPtr<IBaseFilter> filter = microphone("Test Sine Microphone");
        ASSERT_TRUE(filter);
        MicrophoneGraph graph(filter.Get(), nullptr);
        ASSERT_EQ(graph.connected, S_OK);
        ASSERT_EQ(graph.control->Run(), S_OK);
        ASSERT_TRUE(graph.sink->WaitFor(1));
        c.takeAway(server);
        // Losing the device ends the stream at the sink, and it also posts EC_DEVICE_LOST with the
        // filter as the first parameter and 0 as the second.
        ASSERT_TRUE(graph.sink->WaitForEndOfStream());
        ComPtr<IMediaEvent> events = graph.graph.As<IMediaEvent>();
        long code = 0;
        LONG_PTR param1 = 0, param2 = -1;
        ASSERT_EQ(events->GetEvent(&code, &param1, &param2, 10'000), S_OK);
        EXPECT_EQ(code, EC_DEVICE_LOST);
        EXPECT_TRUE(IsSameObject(reinterpret_cast<IUnknown *>(param1), filter.Get()));
        EXPECT_EQ(param2, 0);
        // The event's parameters must be handed back, which releases what they hold.
        events->FreeEventParams(code, param1, param2);
        // Stop must still succeed after the device is gone, and the filter keeps a description of
        // the loss.
        EXPECT_EQ(graph.control->Stop(), S_OK);
        EXPECT_FALSE(static_cast<pulse::PulseCaptureFilter *>(filter.Get())->LastError().empty());
        if (c.serverLeft) {
            // Without a server the mixer reports a failure instead of waiting.
            double level = 0;
            EXPECT_EQ(filter.As<IAMAudioInputMixer>()->get_MixLevel(&level), E_FAIL);
        }
    }
}
