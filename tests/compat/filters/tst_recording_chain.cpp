// The encoder filters feeding the MP4 writer the way the recording graph does: composed YUY2
// pictures through the H.264 encoder, PCM through the AAC encoder, every encoded sample
// written with the recording's stamps, the file checked with ffprobe; and an encoder that
// cannot go on telling its graph.
#include "FilterInterfaces.h"
#include "MediaProbe.h"
#include "Mp4Api.h"
#include "tests/support/TestFilters.h"
#include "Yuy2Pictures.h"

#include "compat/com/ClassRegistry.h"
#include "compat/dshow/Devices.h"
#include "compat/dshow/FilterGraph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using sc::test::CollectingSink;
using sc::test::PushSource;

// Two separate chains share one graph, each running from a push source through an encoder to a
// collecting sink; four seconds of input are pushed before anything is written.
TEST(RecordingChain, EncodedSamplesMakeAPlayableMp4WithBothTracks) {
    constexpr int kW = 320, kH = 240, kFrames = 80, kRate = 44100;
    RegisterOutsideFilters();
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreate(CLSID_FilterGraph, &graph), S_OK);
    auto connect = [&](IBaseFilter *a, IBaseFilter *b) {
        return graph->ConnectDirect(PinsOf(a, PINDIR_OUTPUT)[0].Get(), PinsOf(b, PINDIR_INPUT)[0].Get(), nullptr);
    };
    // Each video sample is one whole 320×240 YUY2 picture at 2 bytes per pixel, 153600 bytes, with
    // a frame duration of UNITS / 20, that is 20 pictures a second.
    ComPtr<PushSource> video(new PushSource(
        MakeVideoType(MEDIASUBTYPE_YUY2, kW, kH, 16, UNITS / 20, MakeFourCC('Y', 'U', 'Y', '2')), kW * kH * 2, 1));
    // 4408 bytes is one buffer of 1102 stereo frames of 16-bit samples, 1102 × 2 × 2.
    ComPtr<PushSource> audio(new PushSource(MakePcmAudioType(kRate, 2, 16), 4408, 1));
    ComPtr<CollectingSink> videoSink(new CollectingSink(MEDIATYPE_Video));
    ComPtr<CollectingSink> audioSink(new CollectingSink(MEDIATYPE_Audio));
    ComPtr<IBaseFilter> h264, aac;
    // The H.264 encoder is bound by its device moniker name rather than by a class id.
    ASSERT_EQ(BindMonikerName("@device:sw:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\ffdshow video encoder",
                              IID_IBaseFilter, h264.PutVoid()),
              S_OK);
    ASSERT_EQ(CoCreate(CLSID_AacEncoder, &aac), S_OK);
    for (auto [filter, name] : {std::pair<IBaseFilter *, const char *>{video.Get(), "VideoSource"},
                                {h264.Get(), "H264"},
                                {videoSink.Get(), "FH264Grabber"},
                                {audio.Get(), "AudioSource"},
                                {aac.Get(), "AAC"},
                                {audioSink.Get(), "FAACGrabber"}})
        ASSERT_EQ(graph->AddFilter(filter, name), S_OK) << name;
    // Each encoder is configured before its input is connected, with 600 for video and 96 for
    // audio; the writer later records these as 600000 and 96000.
    ASSERT_EQ(ConfigffdshowEncoder(h264.Get(), 600), S_OK);
    ASSERT_EQ(connect(video.Get(), h264.Get()), S_OK);
    ASSERT_EQ(connect(h264.Get(), videoSink.Get()), S_OK);
    ASSERT_EQ(ConfigAudioCodecAAC(aac.Get(), 96), S_OK);
    ASSERT_EQ(connect(audio.Get(), aac.Get()), S_OK);
    ASSERT_EQ(connect(aac.Get(), audioSink.Get()), S_OK);
    ASSERT_EQ(graph.As<IMediaControl>()->Run(), S_OK);

    // 4 s: a moving picture every 50 ms, 25 ms capture buffers of a 440 Hz tone.
    std::vector<int16_t> pcm(1102 * 2);
    int64_t sampleIndex = 0;
    for (int f = 0; f < kFrames; ++f) {
        for (int half = 0; half < 2; ++half) {
            for (int i = 0; i < 1102; ++i, ++sampleIndex)
                pcm[2 * i] = pcm[2 * i + 1] = int16_t(8000 * std::sin(2 * M_PI * 440 * sampleIndex / kRate));
            // sampleIndex already points past this buffer, so subtracting 1102 gives its first
            // frame. In 100 ns units the second buffer starts 1102 × 10^7 / 44100 = 249886 after
            // the first, and every stamp is offset by 123456789.
            const REFERENCE_TIME start = (sampleIndex - 1102) * UNITS / kRate + 123456789;
            ASSERT_EQ(audio->Push(pcm.data(), pcm.size() * 2, &start), S_OK);
        }
        // Y and U follow the frame number, from Y 40 U 100 in the first picture to Y 198 U 179 in
        // the last, so no two pictures are alike.
        auto picture = testpic::solidYuy2(kW, kH, {uint8_t(40 + 2 * f), uint8_t(100 + f), 128});
        for (int x = 0; x < 40; ++x)  // a bar that moves
            picture[(size_t(100) * kW + (f * 3 + x) % kW) * 2] = 235;
        ASSERT_EQ(video->Push(picture.data(), picture.size()), S_OK);
    }
    ASSERT_TRUE(videoSink->WaitFor(kFrames));
    // 176320 frames hold 172 whole blocks of 1024, so the sink must receive 171.
    const int aacFrames = int(sampleIndex / 1024) - 1;  // the encoder holds back its priming frame
    ASSERT_TRUE(audioSink->WaitFor(aacFrames));

    const auto videoSamples = videoSink->Samples();
    ASSERT_EQ(videoSamples.size(), size_t(kFrames)) << "one access unit per picture";
    // Key frames: the first, then at most 2 s (40 pictures) apart; a scene change may add one.
    EXPECT_TRUE(videoSamples[0].sync);
    for (int f = 0, lastKey = 0; f < kFrames; ++f) {
        if (videoSamples[f].sync) lastKey = f;
        EXPECT_LT(f - lastKey, 40) << "frame " << f;
    }
    const auto audioSamples = audioSink->Samples();
    for (size_t i = 0; i < audioSamples.size(); ++i) {
        // This is an ASSERT because the dereferences below, and the writer's stamps, need every
        // start time.
        ASSERT_TRUE(audioSamples[i].start) << "AAC sample " << i << " without a start time";
        if (i > 0) {
            EXPECT_GT(*audioSamples[i].start, *audioSamples[i - 1].start);
        }
    }
    // One AAC frame of 1024 samples is 232199.5 in 100 ns units, so the first sample must start
    // near 123224589.5, one frame before the first PCM buffer.
    EXPECT_NEAR(double(*audioSamples[0].start), 123456789 - 1024 * 1e7 / 44100, 1) << "the priming frame";

    // The writer's parameters come from the connected types, as the recording reads them.
    const AM_MEDIA_TYPE &encodedVideo = videoSink->ConnectedType();
    const AM_MEDIA_TYPE &encodedAudio = audioSink->ConnectedType();
    ASSERT_NE(encodedVideo.BitmapHeader(), nullptr);
    const WAVEFORMATEX *wave = encodedAudio.WaveFormat();
    ASSERT_NE(wave, nullptr);
    // The AudioSpecificConfig follows the WAVEFORMATEX in the format block, and cbSize counts its
    // bytes.
    ASSERT_GE(wave->cbSize, 2);
    const uint8_t *asc = encodedAudio.pbFormat + sizeof(WAVEFORMATEX);
    // The top five bits of its first byte are the audio object type.
    EXPECT_EQ(asc[0] >> 3, 2) << "AudioSpecificConfig of AAC-LC";
    Mp4Params params{};
    params.recordSize = sizeof params;
    params.videoPresent = 1;
    params.videoFormat = kMp4VideoFormatH264;
    params.width = uint32_t(encodedVideo.BitmapHeader()->biWidth);
    params.height = uint32_t(encodedVideo.BitmapHeader()->biHeight);
    params.videoBitDepth = 24;
    params.frameRate = 20;
    params.videoBitRate = 600000;
    params.audioPresent = 1;
    params.audioTrackCount = 1;
    params.aacObjectType = 2;
    params.audioBitRate = 96000;
    params.audioSampleRate = wave->nSamplesPerSec;
    // The decoder configuration is passed as the length and address of the same bytes checked
    // above, inside the sink's connected type.
    params.decoderConfigLength = wave->cbSize;
    params.decoderConfigAddress = reinterpret_cast<uintptr_t>(encodedAudio.pbFormat + sizeof(WAVEFORMATEX));

    const std::filesystem::path path = std::filesystem::temp_directory_path() / "tst_recording_chain.mp4";
    uint32_t handle = 0;
    ASSERT_EQ(MP4_Start(path.u16string().c_str(), &params, &handle), Mp4Ok) << mp4::lastError();
    const REFERENCE_TIME firstAudio = *audioSamples[0].start;
    for (size_t i = 0; i < audioSamples.size(); ++i) {
        const auto &s = audioSamples[i];
        // Each audio stamp is its distance from the first AAC sample's start, except that the
        // first sample is written at 157 instead of 0.
        const int64_t stamp = i == 0 ? 157 : *s.start - firstAudio;
        // Track 1 is audio; every AAC sample gets 1 as the last argument, the place where the
        // video call passes the encoder's sync flag.
        EXPECT_EQ(MP4_WriteSample(handle, 1, stamp, s.bytes.data(), uint32_t(s.bytes.size()), 1), Mp4Ok);
    }
    for (int f = 0; f < kFrames; ++f) {
        const auto &s = videoSamples[f];
        EXPECT_EQ(
            MP4_WriteSample(handle, 0, 500160 + int64_t(500000) * f, s.bytes.data(), uint32_t(s.bytes.size()), s.sync),
            Mp4Ok);
    }
    MP4_Stop(handle);
    graph.As<IMediaControl>()->Stop();

    // -count_frames makes ffprobe decode the streams, which fills nb_read_frames.
    const auto info = testmedia::ffprobe(path.string(), "-count_frames -show_streams -show_format");
    ASSERT_TRUE(info.contains("streams"));
    ASSERT_EQ(info["streams"].size(), 2u);
    const auto &v = info["streams"][0];
    EXPECT_EQ(v["codec_name"], "h264");
    EXPECT_EQ(v["width"], kW);
    EXPECT_EQ(v["height"], kH);
    // ffprobe gives nb_read_frames and sample_rate as JSON strings but width, height and channels
    // as numbers, so the two kinds are compared differently.
    EXPECT_EQ(v["nb_read_frames"], std::to_string(kFrames));
    const auto &a = info["streams"][1];
    EXPECT_EQ(a["codec_name"], "aac");
    EXPECT_EQ(a["profile"], "LC");
    EXPECT_EQ(a["sample_rate"], std::to_string(kRate));
    EXPECT_EQ(a["channels"], 2);
    // Read in the audio's 100 ns units, the last picture starts at 500160 + 79 × 500000, about 4.0
    // s, and lasts 50 ms, which gives about 4.05 s.
    EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), 4.05, 0.1);
    // A failed ASSERT above returns before this line and leaves the file behind.
    std::filesystem::remove(path);
}

// An encoder handed a sample of another format mid-stream cannot go on: it refuses the sample
// and tells its graph why, once a run, so that the recording ends instead of going on silently.
TEST(RecordingChain, AnEncoderThatCannotGoOnTellsItsGraphOnceARun) {
    RegisterOutsideFilters();
    const auto yuy2 = [](int w, int h, REFERENCE_TIME frame) {
        return MakeVideoType(MEDIASUBTYPE_YUY2, w, h, 16, frame, MakeFourCC('Y', 'U', 'Y', '2'));
    };
    // For video, sameFormat differs from type only in frame duration (UNITS / 10 against UNITS /
    // 20); for audio it is identical. otherFormat changes the picture size or the sampling rate.
    const struct {
        const char *name;
        AM_MEDIA_TYPE type;
        AM_MEDIA_TYPE sameFormat;   // changes nothing the encoder is open for
        AM_MEDIA_TYPE otherFormat;  // changes what it is open for
        size_t sampleBytes;
        std::function<ComPtr<IBaseFilter>()> create;
    } cases[] =
        {
            {"H.264: a picture of another size", yuy2(320, 240, UNITS / 20), yuy2(320, 240, UNITS / 10),
             yuy2(640, 480, UNITS / 20), 320 * 240 * 2,
             [] {
        // The create functions use EXPECT because gtest's ASSERT macros only work in functions
        // that return void; a failed creation returns an empty pointer, which the ASSERT_TRUE
        // after the call catches.
        ComPtr<IBaseFilter> encoder;
        EXPECT_EQ(BindMonikerName("@device:sw:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\ffdshow video encoder",
                                  IID_IBaseFilter, encoder.PutVoid()),
                  S_OK);
        if (encoder) {
            EXPECT_EQ(ConfigffdshowEncoder(encoder.Get(), 600), S_OK);
        }
        return encoder;
             }},
            {"AAC: sound of another sampling rate", MakePcmAudioType(44100, 2, 16), MakePcmAudioType(44100, 2, 16),
             MakePcmAudioType(48000, 2, 16), 4096,
             [] {
        ComPtr<IBaseFilter> encoder;
        EXPECT_EQ(CoCreate(CLSID_AacEncoder, &encoder), S_OK);
        if (encoder) {
            EXPECT_EQ(ConfigAudioCodecAAC(encoder.Get(), 96), S_OK);
        }
        return encoder;
             }},
      };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IGraphBuilder> graph;
        ASSERT_EQ(CoCreate(CLSID_FilterGraph, &graph), S_OK);
        ComPtr<PushSource> source(new PushSource(c.type, int32_t(c.sampleBytes), 1));
        ComPtr<CollectingSink> sink(new CollectingSink(c.type.majortype));
        const ComPtr<IBaseFilter> encoder = c.create();
        ASSERT_TRUE(encoder);
        ASSERT_EQ(graph->AddFilter(source.Get(), "Source"), S_OK);
        ASSERT_EQ(graph->AddFilter(encoder.Get(), "Encoder"), S_OK);
        ASSERT_EQ(graph->AddFilter(sink.Get(), "Grabber"), S_OK);
        ASSERT_EQ(graph->ConnectDirect(source->Output(), PinsOf(encoder.Get(), PINDIR_INPUT)[0].Get(), nullptr), S_OK);
        ASSERT_EQ(graph->ConnectDirect(PinsOf(encoder.Get(), PINDIR_OUTPUT)[0].Get(),
                                       PinsOf(sink.Get(), PINDIR_INPUT)[0].Get(), nullptr),
                  S_OK);
        const ComPtr<IMediaEventEx> events = graph.As<IMediaEventEx>();
        ASSERT_TRUE(events);
        // Zero bytes are enough, since only the media types attached to the pushes matter.
        const std::vector<uint8_t> silence(c.sampleBytes, 0);
        // Two runs of the same graph check that the once-only report starts over with each run.
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            ASSERT_EQ(graph.As<IMediaControl>()->Run(), S_OK);
            EXPECT_EQ(source->Push(silence.data(), silence.size()), S_OK);
            // A sample that carries a new media type but leaves the encoder's open format alone is
            // still accepted.
            EXPECT_EQ(source->Push(silence.data(), silence.size(), nullptr, nullptr, &c.sameFormat), S_OK);
            // Two samples are refused so that the check below can tell one event from one per
            // sample.
            for (int refused = 0; refused < 2; ++refused)
                EXPECT_EQ(source->Push(silence.data(), silence.size(), nullptr, nullptr, &c.otherFormat),
                          VFW_E_CHANGING_FORMAT);
            long code = 0;
            LONG_PTR param1 = 0, param2 = 0;
            // With a timeout of 0 the event must already be queued when the refused push returns.
            ASSERT_EQ(events->GetEvent(&code, &param1, &param2, 0), S_OK) << "the graph is told";
            EXPECT_EQ(code, EC_ERRORABORT);
            // param1 carries the HRESULT that stopped the encoder.
            EXPECT_EQ(HRESULT(param1), VFW_E_CHANGING_FORMAT);
            events->FreeEventParams(code, param1, param2);
            // With a timeout of 0, E_ABORT means the queue is empty.
            EXPECT_EQ(events->GetEvent(&code, &param1, &param2, 0), E_ABORT) << "once, not for every sample";
            ASSERT_EQ(graph.As<IMediaControl>()->Stop(), S_OK);
        }
    }
}
