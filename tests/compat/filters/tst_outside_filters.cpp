// The six filters as the graphs use them: created from the registry, configured with the
// calls the graphs make, connected and run in real graphs.
#include "FilterInterfaces.h"
#include "tests/support/TestFilters.h"
#include "Yuy2Pictures.h"

#include "compat/com/ClassRegistry.h"
#include "compat/dshow/Devices.h"
#include "compat/dshow/FilterGraph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

using namespace std::chrono_literals;
using sc::test::CollectingSink;
using sc::test::PushSource;
using testpic::Yuv;

namespace {

// Holds one filter graph and its media control, plus a reference to every filter it adds; the
// destructor stops the graph before the members release the filters.
class Graph {
public:
    Graph() {
        RegisterOutsideFilters();
        EXPECT_EQ(CoCreate(CLSID_FilterGraph, &m_builder), S_OK);
        m_control = m_builder.As<IMediaControl>();
    }
    ~Graph() {
        // m_control is null if creating the graph failed, and then there is nothing to stop.
        if (m_control) m_control->Stop();
    }
    // Takes the first reference of a new filter, so the graph shares a counted object.
    template <class F>
    F *add(F *filter, const char *name) {
        m_owned.emplace_back(filter);
        // A failed AddFilter is reported under the filter's name, but the filter is still
        // returned.
        EXPECT_TRUE(SUCCEEDED(m_builder->AddFilter(filter, name))) << name;
        return filter;
    }
    ComPtr<IBaseFilter> create(REFCLSID clsid, const char *name) {
        ComPtr<IBaseFilter> filter;
        EXPECT_EQ(CoCreate(clsid, &filter), S_OK) << name;
        // A filter that failed to create is not added, and the null pointer goes back to the
        // caller.
        if (filter) add(filter.Get(), name);
        return filter;
    }
    HRESULT connect(IBaseFilter *from, int out, IBaseFilter *to, int in) {
        const auto outs = PinsOf(from, PINDIR_OUTPUT);
        const auto ins = PinsOf(to, PINDIR_INPUT);
        // An index past the filter's pins gives VFW_E_NOT_FOUND instead of reading past the
        // vector.
        if (out >= int(outs.size()) || in >= int(ins.size())) return VFW_E_NOT_FOUND;
        // No media type is given, so the two pins negotiate one between them.
        return m_builder->ConnectDirect(outs[out].Get(), ins[in].Get(), nullptr);
    }
    HRESULT run() { return m_control->Run(); }
    HRESULT stop() { return m_control->Stop(); }

private:
    ComPtr<IGraphBuilder> m_builder;
    ComPtr<IMediaControl> m_control;
    std::vector<ComPtr<IBaseFilter>> m_owned;
};

template <class T>
ComPtr<T> settingsOf(IBaseFilter *filter) {
    // On failure the test is marked failed and a null pointer is returned.
    ComPtr<T> settings;
    EXPECT_EQ(filter->QueryInterface(IidOf<T>(), settings.PutVoid()), S_OK);
    return settings;
}

// Registers the filters and creates one outside any graph, for calls that need no connection.
ComPtr<IBaseFilter> createFilter(REFCLSID clsid) {
    RegisterOutsideFilters();
    ComPtr<IBaseFilter> filter;
    EXPECT_EQ(CoCreate(clsid, &filter), S_OK);
    return filter;
}

AM_MEDIA_TYPE yuy2Type(int w, int h) {
    // 16 bits a pixel and a frame duration of UNITS / 20, that is 500000 units of 100 ns, or 20
    // pictures a second.
    return MakeVideoType(MEDIASUBTYPE_YUY2, w, h, 16, UNITS / 20, MakeFourCC('Y', 'U', 'Y', '2'));
}

// Layout mode 4 at 640x360: a 1280x720 presentation on input 3 full frame, a 320x240 camera on
// input 1 as the inset with its border.
void setModeFourLayers(IYUY2SwitcherParam *settings, TSwitcherLayer (&layers)[kSwitcherLayerCount]) {
    // enabled takes -1 for on. Layer 0 scales the whole 1280x720 input down to the 640x360 output,
    // halving it.
    layers[0].enabled = -1;
    layers[0].input = 3;
    layers[0].sourceRect = {0, 0, 1280, 720};
    layers[0].destRect = {0, 0, 640, 360};
    layers[1].enabled = -1;
    layers[1].input = 1;
    layers[1].sourceRect = {0, 0, 320, 240};
    // The inset covers x 420..631 and y 8..131, scaling 320x240 down to 212x124.
    layers[1].destRect = {420, 8, 212, 124};
    layers[1].borderOn = 1;
    // The border is 210 wide and ends at x 630, two pixels short of the inset's right edge, which
    // the tests check at x 630.
    layers[1].borderRect = {420, 8, 210, 124};
    layers[1].borderThickness = 2;
    // Border colour Y 125 with U and V at 128, a grey with neutral chroma.
    layers[1].borderYuv[0] = 125;
    layers[1].borderYuv[1] = 128;
    layers[1].borderYuv[2] = 128;
    ASSERT_EQ(settings->SetLayers(layers), S_OK);
}

// A switcher composing width x height into a sink; the test adds the inputs it feeds.
struct SwitcherRig {
    SwitcherRig(int width, int height) {
        // Creating the switcher adds it to the graph; SetParam with the output size has to come
        // before SetMode, which otherwise gives VFW_E_WRONG_STATE.
        switcher = graph.create(CLSID_YUY2Switcher, "switcher");
        settings = settingsOf<IYUY2SwitcherParam>(switcher.Get());
        auto param = std::make_unique<TSwitcherParam>(TSwitcherParam{16, width, height, 25, {}});
        EXPECT_EQ(settings->SetParam(param.get()), S_OK);
        // The sink keeps every composed picture with its bytes and arrival time.
        sink = graph.add(new CollectingSink(MEDIATYPE_Video), "sink");
    }
    // A source of w x h YUY2 pictures with one buffer, on switcher input `input`.
    PushSource *addInput(int input, int w, int h, const char *name) {
        // w * h * 2 bytes is one YUY2 picture; the 1 gives the source a single buffer.
        auto *source = graph.add(new PushSource(yuy2Type(w, h), w * h * 2, 1), name);
        EXPECT_EQ(graph.connect(source, 0, switcher.Get(), input), S_OK) << name;
        return source;
    }
    HRESULT connectOutput() { return graph.connect(switcher.Get(), 0, sink, 0); }
    // The newest composed picture once two more have come.
    std::vector<uint8_t> composedNow() {
        // Waits for two new pictures instead of one, because the first may have been composed
        // before a change the caller just made.
        EXPECT_TRUE(sink->WaitFor(sink->Samples().size() + 2)) << "output stalled";
        return sink->Samples().back().bytes;
    }

    Graph graph;
    ComPtr<IBaseFilter> switcher;
    ComPtr<IYUY2SwitcherParam> settings;
    CollectingSink *sink = nullptr;
};

}  // namespace

TEST(OutsideFilters, CreatedByIdentifierAndByMonikerNameWithTheirSettingsInterface) {
    RegisterOutsideFilters();
    // Software filters are named by this category path followed by an identifier in braces.
    const std::string filterCategory = "@device:sw:{083863F1-70DE-11D0-BD40-00A0C911CE86}\\";
    struct Case {
        CLSID clsid;
        IID settings;
        std::string moniker;
    };
    const Case cases[] = {
        {CLSID_RawVideoFilter, IID_IRawVideoSettings, filterCategory + "{0B390488-D80F-4A68-8408-48DC199F0E97}"},
        {CLSID_YUY2Switcher, IID_IYUY2SwitcherParam, filterCategory + "{6652CA2D-3530-40BC-A75B-D7EFFBFC2C65}"},
        {CLSID_MainPushSource, IID_ISetPushSource, filterCategory + "{2D2C2ECA-E183-40F2-8E5B-6498A045A221}"},
        {CLSID_PanelCapture, IID_ISetPushPanel, filterCategory + "{2D2C5ECA-E483-40F2-8E5B-649BA045A221}"},
        {CLSID_H264Encoder, IID_IVideoEncoderSettings,
         "@device:sw:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\ffdshow video encoder"},
        {CLSID_AacEncoder, IID_IAacEncoderSettings, filterCategory + "{88F36DB6-D898-40B5-B409-466A0EECC26A}"},
    };
    for (const Case &c : cases) {
        ComPtr<IBaseFilter> byId;
        // 3 is CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER.
        ASSERT_EQ(CoCreateInstance(c.clsid, nullptr, 3, IID_IBaseFilter, byId.PutVoid()), S_OK) << c.moniker;
        ComPtr<IBaseFilter> byName;
        // Binding the moniker name must give a filter of the same class as creating by identifier,
        // as checked through GetClassID.
        ASSERT_EQ(BindMonikerName(c.moniker, IID_IBaseFilter, byName.PutVoid()), S_OK) << c.moniker;
        CLSID clsid{};
        byName->GetClassID(&clsid);
        EXPECT_EQ(clsid, c.clsid) << c.moniker;
        ComPtr<IUnknown> settings;
        // Each filter must answer for its own settings interface.
        EXPECT_EQ(byName->QueryInterface(c.settings, settings.PutVoid()), S_OK) << c.moniker;
    }
}

TEST(OutsideFilters, ConfigurationCallsTakeTheGraphsValuesAndRefuseWrongOrderOrValue) {
    struct Case {
        const char *name;
        CLSID clsid;
        std::function<HRESULT(IBaseFilter *)> call;
        HRESULT expected;
    };
    auto raw = [](IBaseFilter *f) { return settingsOf<IRawVideoSettings>(f); };
    auto enc = [](IBaseFilter *f) { return settingsOf<IVideoEncoderSettings>(f); };
    auto aac = [](IBaseFilter *f) { return settingsOf<IAacEncoderSettings>(f); };
    auto sw = [](IBaseFilter *f) { return settingsOf<IYUY2SwitcherParam>(f); };
    TSwitcherParam param{16, 640, 360, 25, {}};
    // Only layer 3 is on, and it names input 5, which SetLayers must refuse.
    TSwitcherLayer badLayers[kSwitcherLayerCount] = {};
    badLayers[3].enabled = -1;
    badLayers[3].input = 5;
    const Case cases[] =
        {
            {"ConfigffdshowRaw YUY2", CLSID_RawVideoFilter,
             [](IBaseFilter *f) { return ConfigffdshowRaw(f, kRawOutputYuy2); }, S_OK},
            {"raw parameter before a preset", CLSID_RawVideoFilter,
             [&](IBaseFilter *f) { return raw(f)->SetParameter(47, 1); }, VFW_E_WRONG_STATE},
            {"raw unknown preset", CLSID_RawVideoFilter,
             [&](IBaseFilter *f) { return raw(f)->SelectPreset("fast", 0); }, E_INVALIDARG},
            {"raw RGB output", CLSID_RawVideoFilter,
             [&](IBaseFilter *f) {
        // SelectPreset with "default" gives SetParameter the state it needs; its result goes
        // unchecked because the case is about the next call.
        raw(f)->SelectPreset("default", 0);
        return raw(f)->SetParameter(1305, 1);
             },
             E_NOTIMPL},
            {"raw unknown parameter", CLSID_RawVideoFilter,
             [&](IBaseFilter *f) {
        raw(f)->SelectPreset("default", 0);
        // 9999 is not a parameter the filter knows.
        return raw(f)->SetParameter(9999, 0);
             },
             E_INVALIDARG},
               {"ConfigffdshowEncoder 1000", CLSID_H264Encoder,
                [](IBaseFilter *f) { return ConfigffdshowEncoder(f, 1000); }, S_OK},
               {"encoder parameter before reset", CLSID_H264Encoder,
                [&](IBaseFilter *f) { return enc(f)->SetParameter(3001, 1000); }, VFW_E_WRONG_STATE},
               {"encoder other format", CLSID_H264Encoder,
                [&](IBaseFilter *f) {
        // ResetParameters does for the encoder what SelectPreset does for the raw filter: without
        // it SetParameter gives VFW_E_WRONG_STATE.
        enc(f)->ResetParameters();
        return enc(f)->SetParameter(3006, 0x3234504D);
                },
                E_INVALIDARG},
        {"encoder zero bit rate", CLSID_H264Encoder, [](IBaseFilter *f) { return ConfigffdshowEncoder(f, 0); },
         E_INVALIDARG},
        {"encoder unknown parameter", CLSID_H264Encoder,
         [&](IBaseFilter *f) {
        enc(f)->ResetParameters();
        return enc(f)->SetParameter(12345, 1);
         },
         E_INVALIDARG},
        {"ConfigAudioCodecAAC 96", CLSID_AacEncoder, [](IBaseFilter *f) { return ConfigAudioCodecAAC(f, 96); }, S_OK},
        {"AAC zero bit rate", CLSID_AacEncoder, [](IBaseFilter *f) { return ConfigAudioCodecAAC(f, 0); }, E_INVALIDARG},
        {"AAC HE profile", CLSID_AacEncoder,
         [&](IBaseFilter *f) {
        const AacEncoderConfig c{0, 5, 0, 96000};
        // SetConfig checks the record's contents; this one is refused with E_INVALIDARG, while a
        // null record gives E_POINTER.
        return aac(f)->SetConfig(&c);
         },
         E_INVALIDARG},
        {"AAC null record", CLSID_AacEncoder, [&](IBaseFilter *f) { return aac(f)->SetConfig(nullptr); }, E_POINTER},
        {"switcher SetParam", CLSID_YUY2Switcher, [&](IBaseFilter *f) { return sw(f)->SetParam(&param); }, S_OK},
        {"switcher SetMode before SetParam", CLSID_YUY2Switcher, [&](IBaseFilter *f) { return sw(f)->SetMode(1); },
         VFW_E_WRONG_STATE},
        {"switcher SetMode 5", CLSID_YUY2Switcher,
         [&](IBaseFilter *f) {
        sw(f)->SetParam(&param);
        // Mode 5 is refused, though modes 1, 2 and 4 are used by the tests below.
        return sw(f)->SetMode(5);
         },
         E_INVALIDARG},
        {"switcher layer with input 5", CLSID_YUY2Switcher,
         [&](IBaseFilter *f) {
        sw(f)->SetParam(&param);
        return sw(f)->SetLayers(badLayers);
         },
         E_INVALIDARG},
        {"switcher odd width", CLSID_YUY2Switcher,
         [&](IBaseFilter *f) {
        TSwitcherParam p = param;
        // YUY2 stores pixels in pairs, so an odd output width is refused.
        p.width = 641;
        return sw(f)->SetParam(&p);
         },
         E_INVALIDARG},
        {"SetPush 20", CLSID_MainPushSource, [](IBaseFilter *f) { return settingsOf<ISetPushSource>(f)->SetPush(20); },
         S_OK},
        {"SetPush 0", CLSID_MainPushSource, [](IBaseFilter *f) { return settingsOf<ISetPushSource>(f)->SetPush(0); },
         E_INVALIDARG},
        {"SetFrameRate 5", CLSID_PanelCapture,
         [](IBaseFilter *f) { return settingsOf<ISetPushPanel>(f)->SetFrameRate(5); }, S_OK},
        {"SetFrameRate 0", CLSID_PanelCapture,
         [](IBaseFilter *f) { return settingsOf<ISetPushPanel>(f)->SetFrameRate(0); }, E_INVALIDARG},
        {"SetPanel without a window", CLSID_PanelCapture,
         [](IBaseFilter *f) { return settingsOf<ISetPushPanel>(f)->SetPanel(0, 640, 480); }, E_INVALIDARG},
        {"SetPlayMode 2", CLSID_PanelCapture,
         [](IBaseFilter *f) { return settingsOf<ISetPushPanel>(f)->SetPlayMode(2); }, E_INVALIDARG},
        };
    // Each case gets a new filter, so no earlier case's calls change its state; the filter is
    // released at the end of the iteration.
    for (const Case &c : cases) {
        auto filter = createFilter(c.clsid);
        ASSERT_TRUE(filter) << c.name;
        EXPECT_EQ(c.call(filter.Get()), c.expected) << c.name;
    }
}

TEST(OutsideFilters, SettingsThatShapeTheConnectionAreRefusedOnceConnected) {
    Graph graph;
    // Encoder bit rate shows in the connected type; AAC configuration is refused afterwards.
    auto pcm = MakePcmAudioType(44100, 2, 16);
    // 4408 bytes is 1102 stereo 16-bit frames, just under 25 ms at 44100 Hz.
    auto *audio = graph.add(new PushSource(pcm, 4408, 1), "pcm");
    auto aacFilter = graph.create(CLSID_AacEncoder, "aac");
    auto *audioSink = graph.add(new CollectingSink(MEDIATYPE_Audio), "audio sink");
    ASSERT_EQ(ConfigAudioCodecAAC(aacFilter.Get(), 96), S_OK);
    ASSERT_EQ(graph.connect(audio, 0, aacFilter.Get(), 0), S_OK);
    ASSERT_EQ(graph.connect(aacFilter.Get(), 0, audioSink, 0), S_OK);
    // Once both sides are connected, the bit rate can no longer change.
    EXPECT_EQ(ConfigAudioCodecAAC(aacFilter.Get(), 128), VFW_E_ALREADY_CONNECTED);
    const WAVEFORMATEX *wave = audioSink->ConnectedType().WaveFormat();
    ASSERT_NE(wave, nullptr);
    // 96 kbit/s shows in the negotiated type as 96000 / 8 = 12000 bytes a second.
    EXPECT_EQ(wave->nAvgBytesPerSec, 96000u / 8);

    auto switcher = graph.create(CLSID_YUY2Switcher, "switcher");
    TSwitcherParam param{16, 640, 360, 25, {}};
    ASSERT_EQ(settingsOf<IYUY2SwitcherParam>(switcher.Get())->SetParam(&param), S_OK);
    auto *picture = graph.add(new PushSource(yuy2Type(320, 240), 320 * 240 * 2, 1), "picture");
    ASSERT_EQ(graph.connect(picture, 0, switcher.Get(), 1), S_OK);
    // Even the same values are refused after one input has been connected.
    EXPECT_EQ(settingsOf<IYUY2SwitcherParam>(switcher.Get())->SetParam(&param), VFW_E_ALREADY_CONNECTED);
}

TEST(OutsideFilters, RawVideoFilterTurnsBottomUpRgb32IntoUprightYuy2) {
    constexpr int kW = 64, kH = 32;
    Graph graph;
    auto *source = graph.add(new PushSource(MakeVideoType(MEDIASUBTYPE_RGB32, kW, kH, 32), kW * kH * 4, 1), "rgb");
    auto raw = graph.create(CLSID_RawVideoFilter, "raw");
    auto *sink = graph.add(new CollectingSink(MEDIATYPE_Video), "sink");
    ASSERT_EQ(ConfigffdshowRaw(raw.Get(), kRawOutputYuy2), S_OK);
    ASSERT_EQ(graph.connect(source, 0, raw.Get(), 0), S_OK);
    ASSERT_EQ(graph.connect(raw.Get(), 0, sink, 0), S_OK);
    const AM_MEDIA_TYPE &out = sink->ConnectedType();
    EXPECT_EQ(out.subtype, MEDIASUBTYPE_YUY2);
    ASSERT_NE(out.BitmapHeader(), nullptr);
    EXPECT_EQ(out.BitmapHeader()->biWidth, kW);
    // Only the magnitude is checked, since the sign of biHeight gives orientation, not size.
    EXPECT_EQ(std::abs(out.BitmapHeader()->biHeight), kH);

    // Memory rows 0-15 (the bottom half, bottom-up) white, rows 16-31 black.
    std::vector<uint8_t> rgb(size_t(kW) * kH * 4, 0);
    // All four bytes of each of the first 16 memory rows are set to 255.
    std::fill(rgb.begin(), rgb.begin() + kW * 4 * (kH / 2), uint8_t(255));
    ASSERT_EQ(graph.run(), S_OK);
    ASSERT_EQ(source->Push(rgb.data(), rgb.size()), S_OK);
    ASSERT_TRUE(sink->WaitFor(1));
    const auto yuy2 = sink->Samples()[0].bytes;
    ASSERT_EQ(yuy2.size(), size_t(kW) * kH * 2);
    // Video-range luma puts black at 16 and white at 235; the output's row 0 is the top, so it is
    // black only if the filter turned the picture upright.
    EXPECT_NEAR(testpic::pixelAt(yuy2, kW, 5, 0).y, 16, 1) << "top row black";
    EXPECT_NEAR(testpic::pixelAt(yuy2, kW, 5, kH - 1).y, 235, 1) << "bottom row white";
}

TEST(OutsideFilters, SwitcherPacesItsOutputAndShowsModesAndLayers) {
    constexpr int kW = 640, kH = 360;
    constexpr Yuv kCam1{81, 90, 240}, kPresentation{145, 54, 34}, kBlack{16, 128, 128};
    SwitcherRig rig(kW, kH);
    // The main push source on input 0 sets the switcher's pace at 20 pictures a second.
    auto push = rig.graph.create(CLSID_MainPushSource, "main push");
    ASSERT_EQ(settingsOf<ISetPushSource>(push.Get())->SetPush(20), S_OK);
    ASSERT_EQ(rig.graph.connect(push.Get(), 0, rig.switcher.Get(), 0), S_OK);
    auto *cam1 = rig.addInput(1, 320, 240, "cam1");
    auto *ppt = rig.addInput(3, 1280, 720, "ppt");
    ASSERT_EQ(rig.connectOutput(), S_OK);
    ASSERT_EQ(rig.graph.run(), S_OK);

    // Each input sends one picture only; the output keeps coming.
    const auto cam1Picture = testpic::solidYuy2(320, 240, kCam1);
    const auto pptPicture = testpic::solidYuy2(1280, 720, kPresentation);
    ASSERT_EQ(cam1->Push(cam1Picture.data(), cam1Picture.size()), S_OK);
    ASSERT_EQ(ppt->Push(pptPicture.data(), pptPicture.size()), S_OK);

    ASSERT_EQ(rig.settings->SetMode(1), S_OK);
    // Mode 1 shows input 1 across the whole output, so any point in it has the camera's colour.
    EXPECT_EQ(testpic::pixelAt(rig.composedNow(), kW, 300, 200), kCam1);
    ASSERT_EQ(rig.settings->SetMode(2), S_OK);  // camera 2 never sent a picture
    // No source is connected to input 2, so its place is black: Y 16, with U and V at 128.
    EXPECT_EQ(testpic::pixelAt(rig.composedNow(), kW, 300, 200), kBlack);

    // Layout mode 4: presentation full frame, camera 1 inset with its border.
    TSwitcherLayer layers[kSwitcherLayerCount] = {};
    setModeFourLayers(rig.settings.Get(), layers);
    const auto frame = rig.composedNow();
    // (100, 100) lies outside the inset, where the presentation fills the frame.
    EXPECT_EQ(testpic::pixelAt(frame, kW, 100, 100), kPresentation);
    EXPECT_EQ(testpic::pixelAt(frame, kW, 500, 60), kCam1);
    // x 420 is the left column of the 2-pixel border.
    EXPECT_EQ(testpic::pixelAt(frame, kW, 420, 60), (Yuv{125, 128, 128}));
    EXPECT_EQ(testpic::pixelAt(frame, kW, 630, 60), kCam1) << "the inset reaches 2 pixels past its border";

    // Never faster than 20 pictures a second (a busy machine may make it slower, not faster).
    const auto samples = rig.sink->Samples();
    // Three calls to composedNow each waited for two new pictures, so at least six have arrived.
    ASSERT_GE(samples.size(), 6u);
    const double seconds = std::chrono::duration<double>(samples.back().arrival - samples.front().arrival).count();
    // n samples span n - 1 intervals; a span of 0.5 s at 20 a second allows 20 * 0.5 + 1 = 11, the
    // extra one covering the ends.
    EXPECT_LE(double(samples.size() - 1), 20.0 * seconds + 1.0);
    // Every picture is a full 640x360 YUY2 frame, 460800 bytes.
    for (const auto &s : samples) EXPECT_EQ(s.bytes.size(), size_t(kW) * kH * 2);
}

// A source that is gone (a camera unplugged) ends its stream: its place turns black instead of
// holding its last picture, the other inputs stay, and a picture that comes later shows again.
TEST(OutsideFilters, SwitcherShowsBlackWhereAnInputsStreamEnded) {
    constexpr int kW = 640, kH = 360;
    constexpr Yuv kCam1{81, 90, 240}, kPresentation{145, 54, 34}, kBlack{16, 128, 128};
    SwitcherRig rig(kW, kH);
    auto *cam1 = rig.addInput(1, 320, 240, "cam1");
    auto *ppt = rig.addInput(3, 1280, 720, "ppt");
    ASSERT_EQ(rig.connectOutput(), S_OK);
    ASSERT_EQ(rig.graph.run(), S_OK);
    TSwitcherLayer layers[kSwitcherLayerCount] = {};
    setModeFourLayers(rig.settings.Get(), layers);
    const auto cam1Picture = testpic::solidYuy2(320, 240, kCam1);
    const auto pptPicture = testpic::solidYuy2(1280, 720, kPresentation);
    ASSERT_EQ(cam1->Push(cam1Picture.data(), cam1Picture.size()), S_OK);
    ASSERT_EQ(ppt->Push(pptPicture.data(), pptPicture.size()), S_OK);
    EXPECT_EQ(testpic::pixelAt(rig.composedNow(), kW, 500, 60), kCam1);

    ComPtr<IPin> cam1Input;
    // The source's output pin leads to the switcher input it feeds; EndOfStream is then sent there
    // directly, as a source whose camera has gone would send it.
    ASSERT_EQ(cam1->Output()->ConnectedTo(cam1Input.Put()), S_OK);
    EXPECT_EQ(cam1Input->EndOfStream(), S_OK);
    auto frame = rig.composedNow();
    EXPECT_EQ(testpic::pixelAt(frame, kW, 500, 60), kBlack) << "the camera's last picture is gone";
    EXPECT_EQ(testpic::pixelAt(frame, kW, 420, 60), (Yuv{125, 128, 128})) << "the inset keeps its border";
    EXPECT_EQ(testpic::pixelAt(frame, kW, 100, 100), kPresentation) << "the other input stays";

    // After its end of stream the same source can push again, and its picture comes back.
    ASSERT_EQ(cam1->Push(cam1Picture.data(), cam1Picture.size()), S_OK);
    EXPECT_EQ(testpic::pixelAt(rig.composedNow(), kW, 500, 60), kCam1) << "a camera back shows again";
}

// The switcher holds an input's picture in the buffer it came in while the input fills
// another; over a stop and a new run the last picture stays on show.
TEST(OutsideFilters, SwitcherKeepsTheLastPictureOfAnInputOverAStop) {
    constexpr int kW = 320, kH = 240;
    // Three distinct colours, so each shown picture can be matched to the push that made it.
    constexpr Yuv kColours[3] = {{81, 90, 240}, {145, 54, 34}, {210, 16, 146}};
    SwitcherRig rig(kW, kH);
    auto *cam1 = rig.addInput(1, kW, kH, "cam1");
    ASSERT_EQ(rig.connectOutput(), S_OK);
    ASSERT_EQ(rig.settings->SetMode(1), S_OK);
    // Mode 1 shows the single input full frame, so any point gives its colour.
    auto shownNow = [&] { return testpic::pixelAt(rig.composedNow(), kW, 100, 100); };

    for (int run = 0; run < 2; ++run) {
        // On the second run the first check comes before any push, so what shows is what the
        // switcher kept from the first run.
        ASSERT_EQ(rig.graph.run(), S_OK);
        if (run == 1) {
            EXPECT_EQ(shownNow(), kColours[2]) << "kept over the stop";
        }
        // More pictures than the input has buffers: none waits for one the switcher holds.
        for (const Yuv &colour : kColours) {
            const auto picture = testpic::solidYuy2(kW, kH, colour);
            ASSERT_EQ(cam1->Push(picture.data(), picture.size()), S_OK);
            EXPECT_EQ(shownNow(), colour) << "run " << run;
        }
        // Stopping between runs; the switcher has to keep its input's picture across the stop.
        ASSERT_EQ(rig.graph.stop(), S_OK);
    }
}

TEST(OutsideFilters, MainPushSourceStreamsBlackYuy2AtItsRate) {
    Graph graph;
    auto push = graph.create(CLSID_MainPushSource, "main push");
    ASSERT_EQ(settingsOf<ISetPushSource>(push.Get())->SetPush(10), S_OK);
    auto *sink = graph.add(new CollectingSink(MEDIATYPE_Video), "sink");
    ASSERT_EQ(graph.connect(push.Get(), 0, sink, 0), S_OK);
    // SetPush 10 shows in the connected type as UNITS / 10, 1000000 units of 100 ns per picture.
    EXPECT_EQ(sink->ConnectedType().AvgTimePerFrame(), UNITS / 10);
    // The rate is fixed once the push source is connected.
    EXPECT_EQ(settingsOf<ISetPushSource>(push.Get())->SetPush(20), VFW_E_ALREADY_CONNECTED);
    ASSERT_EQ(graph.run(), S_OK);
    // Four pictures are enough to check both the content and the pace.
    ASSERT_TRUE(sink->WaitFor(4));
    graph.stop();
    const auto samples = sink->Samples();
    for (const auto &s : samples) {
        // The push source's pictures are 320x240 YUY2, 153600 bytes each, and all black in video
        // range.
        ASSERT_EQ(s.bytes.size(), 320u * 240 * 2);
        EXPECT_EQ(testpic::pixelAt(s.bytes, 320, 77, 33), (Yuv{16, 128, 128}));
    }
    const double seconds = std::chrono::duration<double>(samples.back().arrival - samples.front().arrival).count();
    // No more than 10 intervals a second plus one, the same bound as in the switcher's pacing
    // check.
    EXPECT_LE(double(samples.size() - 1), 10.0 * seconds + 1.0);
}
