// The preview frame: the inset arithmetic for every output size, the border colour, the graph
// it builds from push sources, the pictures it composes in each layout mode (a lost camera's
// place too), and how the entry points behave while the preview is paused, stopped or rebuilt.

#include "capture/DSUtilEx.h"
#include "capture/PreviewPipeline.h"

#include "app/DataModule.h"
#include "compat/dshow/Devices.h"
#include "compat/dshow/SourceFilter.h"
#include "compat/dshow/Uuids.h"
#include "tests/support/WaitForEvents.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <cstring>
#include <mutex>
#include <thread>

// The preview's pictures arrive as posted events: waits run the event loop.
using sc::test::WaitForEvents;

namespace {

QApplication &App() {
    static int argc = 1;
    static char name[] = "tst_frame_preview";
    static char *argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// The picture a solid source hands out; the test may paint it another colour meanwhile.
struct SharedPicture {
    std::mutex lock;
    std::vector<uint8_t> bytes;
};

// A source whose streaming thread hands out its picture every 10 ms, as a camera does.
class SolidPictureSource final : public CSource {
public:
    SolidPictureSource(const AM_MEDIA_TYPE &type, std::shared_ptr<SharedPicture> picture)
        : CSource("Solid", GUID_NULL) {
        HRESULT hr = S_OK;
        AddPin(std::make_unique<Stream>(this, &hr, type, std::move(picture)));
    }

private:
    class Stream final : public CSourceStream {
    public:
        Stream(SolidPictureSource *filter, HRESULT *result, const AM_MEDIA_TYPE &type,
               std::shared_ptr<SharedPicture> picture)
            : CSourceStream(filter, result, "out1"), m_type(type), m_picture(std::move(picture)) {}

        HRESULT GetMediaType(int position, AM_MEDIA_TYPE *type) override {
            if (position != 0) return VFW_S_NO_MORE_ITEMS;
            *type = m_type;
            return S_OK;
        }
        HRESULT DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override {
            return RequestAtLeast(allocator, request, 1, int32_t(m_picture->bytes.size()));  // never resized
        }
        HRESULT FillBuffer(IMediaSample *sample) override {
            if (WaitUntilOrStop(std::chrono::steady_clock::now() + std::chrono::milliseconds(10))) return E_ABORT;
            BYTE *data = nullptr;
            sample->GetPointer(&data);
            std::lock_guard guard(m_picture->lock);
            std::memcpy(data, m_picture->bytes.data(), m_picture->bytes.size());
            sample->SetActualDataLength(LONG(m_picture->bytes.size()));
            sample->SetSyncPoint(1);
            return S_OK;
        }

    private:
        AM_MEDIA_TYPE m_type;
        std::shared_ptr<SharedPicture> m_picture;
    };
};

// A source graph of one colour (push source → grabber → null renderer).
class SolidSource {
public:
    // YUY2 of (y, u, v), or RGB32 bottom-up of `rgb` (red in the low byte) when yuy2 is false.
    SolidSource(int width, int height, bool yuy2, uint32_t colour)
        : m_yuy2(yuy2), m_graph("SolidGraph"), m_grabber("SolidGrabber") {
        type = yuy2 ? MakeVideoType(MEDIASUBTYPE_YUY2, width, height, 16, 500000, MakeFourCC('Y', 'U', 'Y', '2'))
                    : MakeVideoType(MEDIASUBTYPE_RGB32, width, height, 32, 500000);
        m_picture->bytes.resize(size_t(width) * height * (yuy2 ? 2 : 4));
        Paint(colour);
        m_nullRenderer.SetMonikerName(SoftwareMonikerName(CLSID_LegacyAmFilterCategory, CLSID_NullRenderer));
        m_nullRenderer.SetFilterGraph(&m_graph);
    }
    ~SolidSource() { Stop(); }

    // The pictures from now on have `colour`.
    void Paint(uint32_t colour) {
        std::lock_guard guard(m_picture->lock);
        std::vector<uint8_t> &picture = m_picture->bytes;
        for (size_t i = 0; i < picture.size(); i += 4) {
            if (m_yuy2) {
                picture[i] = picture[i + 2] = uint8_t(colour);
                picture[i + 1] = uint8_t(colour >> 8);
                picture[i + 3] = uint8_t(colour >> 16);
            } else {
                picture[i] = uint8_t(colour >> 16);  // B, G, R, A
                picture[i + 1] = uint8_t(colour >> 8);
                picture[i + 2] = uint8_t(colour);
                picture[i + 3] = 255;
            }
        }
    }

    void Start(TSampleGrabberEx::TSampleEvent entry) {
        m_graph.SetActive(true);
        m_grabber.SetFilterGraph(&m_graph);
        m_source = ComPtr<IBaseFilter>(new SolidPictureSource(type, m_picture));
        CheckDSResult(m_graph.GraphBuilder()->AddFilter(m_source.Get(), "Solid"), "AddFilter Solid");
        CheckDSResult(ConnectFilters(m_source.Get(), &m_grabber), "Solid --> Grabber");
        CheckDSResult(ConnectFilters(&m_grabber, &m_nullRenderer), "Grabber --> NullRenderer");
        m_grabber.SetOnSample(std::move(entry));
        m_graph.Play();
    }
    void Stop() {
        m_graph.Stop();  // ends the source's streaming thread
        m_grabber.SetOnSample(nullptr);
        m_graph.SetActive(false);
    }

    AM_MEDIA_TYPE type;

private:
    bool m_yuy2;
    std::shared_ptr<SharedPicture> m_picture = std::make_shared<SharedPicture>();
    TFilterGraph m_graph;
    TSampleGrabberEx m_grabber;
    TFilter m_nullRenderer{"NullRenderer"};
    ComPtr<IBaseFilter> m_source;
};

// Colours as the pipeline carries them: YUY2 cameras, RGB32 panels (studio-range conversion).
constexpr uint32_t Camera1Yuv = 0x6E2E51;  // Y 81, U 46, V 110
constexpr uint32_t Camera2Yuv = 0xF06A29;  // Y 41, U 106, V 240
constexpr uint32_t SlideRgb = 0xFF0000;    // blue
constexpr uint32_t BoardRgb = 0x00FF00;    // green

// The preview with four solid sources running, and the last composed frame.
struct Rig {
    QApplication &app = App();
    TPreviewPipeline preview;
    SolidSource camera1{320, 240, true, Camera1Yuv};
    SolidSource camera2{320, 240, true, Camera2Yuv};
    SolidSource slides{640, 480, false, SlideRgb};
    SolidSource board{640, 480, false, BoardRgb};
    std::mutex lock;
    std::vector<uint8_t> frame;
    int frames = 0;

    explicit Rig(int width = 640, int height = 480) {
        preview.SetFrameSize(width, height);
        preview.OpenMainPush();
        camera1.Start([this](TSampleGrabberEx *g, IMediaSample *s, double t) { preview.Cam1Sample(g, s, t); });
        camera2.Start([this](TSampleGrabberEx *g, IMediaSample *s, double t) { preview.Cam2Sample(g, s, t); });
        slides.Start([this](TSampleGrabberEx *g, IMediaSample *s, double t) { preview.PresentationSample(g, s, t); });
        board.Start([this](TSampleGrabberEx *g, IMediaSample *s, double t) { preview.PenSample(g, s, t); });
        preview.Camera1MediaType = camera1.type;
        preview.Camera2MediaType = camera2.type;
        preview.PresentationMediaType = slides.type;
        preview.PenMediaType = board.type;
        preview.SetOnSample([this](TSampleGrabberEx *, IMediaSample *sample, double) {
            BYTE *data = nullptr;
            sample->GetPointer(&data);
            std::lock_guard guard(lock);
            frame.assign(data, data + sample->GetActualDataLength());
            ++frames;
        });
    }
    ~Rig() {
        // The preview's handler writes into `frame`, which goes before `preview` does.
        preview.StopPreview();
        for (SolidSource *source : {&camera1, &camera2, &slides, &board}) source->Stop();
    }
    // Waits for a few frames composed after now, then returns the last one.
    std::vector<uint8_t> NextFrame() {
        int start;
        {
            std::lock_guard guard(lock);
            start = frames;
        }
        EXPECT_TRUE(WaitForEvents([&] {
            std::lock_guard guard(lock);
            return frames >= start + 4;
        }));
        std::lock_guard guard(lock);
        return frame;
    }
};

// Y, U, V of the pixel pair at (x, y) in a YUY2 frame of width w.
std::array<int, 3> YuvAt(const std::vector<uint8_t> &frame, int w, int x, int y) {
    const size_t at = (size_t(y) * w + (x & ~1)) * 2;
    return {frame.at(at + (x & 1) * 2), frame.at(at + 1), frame.at(at + 3)};
}

void ExpectColour(const std::vector<uint8_t> &frame, int w, int x, int y, std::array<int, 3> expected,
                  const char *what) {
    const auto got = YuvAt(frame, w, x, y);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], expected[i], 3) << what << " at (" << x << ", " << y << ") component " << i;
}

constexpr std::array<int, 3> Camera1{81, 46, 110};
constexpr std::array<int, 3> Camera2{41, 106, 240};
constexpr std::array<int, 3> Blue{41, 240, 110};  // BT.601 studio range of pure blue
constexpr std::array<int, 3> Green{145, 54, 34};  // and of pure green

}  // namespace

TEST(InsetPlacement, EveryOutputSizeOfTheSettings) {
    struct Case {
        int w, h, margin;
        TSwitcherRect inset, border;
    };
    const Case cases[] = {
        {640, 480, 8, {420, 8, 212, 164}, {420, 8, 210, 164}},
        {800, 600, 8, {528, 8, 264, 204}, {528, 8, 264, 204}},
        {1024, 768, 12, {672, 12, 340, 260}, {672, 12, 338, 260}},
        {640, 360, 8, {420, 8, 212, 124}, {420, 8, 210, 124}},
        {800, 450, 8, {528, 8, 264, 152}, {528, 8, 264, 152}},
        {1280, 720, 16, {840, 16, 424, 244}, {840, 16, 424, 244}},
    };
    auto same = [](TSwitcherRect a, TSwitcherRect b) {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    };
    for (const Case &c : cases) {
        const TInsetPlacement placement = InsetPlacement(c.w, c.h);
        EXPECT_EQ(placement.margin, c.margin) << c.w << "x" << c.h;
        EXPECT_TRUE(same(placement.inset, c.inset)) << c.w << "x" << c.h;
        EXPECT_TRUE(same(placement.border, c.border)) << c.w << "x" << c.h;
    }
    // 4.5 rounds to the even 4.
    EXPECT_EQ(InsetPlacement(1440, 1080).margin, 16);
}

TEST(RgbToYuv, BorderGreyAndPrimaries) {
    const TYuvColor grey = RgbToYuv(InsetBorderRgb);
    EXPECT_EQ(grey.y, 125);
    EXPECT_EQ(grey.u, 128);
    EXPECT_EQ(grey.v, 128);
    // Truncated, not rounded: white's 234.99 stays 234.
    const TYuvColor white = RgbToYuv(0xFFFFFF);
    EXPECT_EQ(white.y, 234);
    const TYuvColor blue = RgbToYuv(0xFF0000);
    EXPECT_EQ(blue.u, 240);
}

TEST(PreviewPipeline, ComposesEveryLayoutModeWithTheInsetInPlace) {
    Rig rig;
    ASSERT_TRUE(rig.preview.BuildPreview(true, true, SourceId(4)));
    AM_MEDIA_TYPE composed;
    rig.preview.GetConnectedMediaType(composed);
    ASSERT_NE(composed.BitmapHeader(), nullptr);
    EXPECT_EQ(composed.subtype, MEDIASUBTYPE_YUY2);
    EXPECT_EQ(composed.BitmapHeader()->biWidth, 640);
    EXPECT_EQ(std::abs(composed.BitmapHeader()->biHeight), 480);

    // Mode 4: the slide full frame, camera 1 in the inset (420, 8, 212, 164) with a grey border.
    std::vector<uint8_t> frame = rig.NextFrame();
    ASSERT_EQ(frame.size(), size_t(640 * 480 * 2));
    ExpectColour(frame, 640, 100, 300, Blue, "slide");
    ExpectColour(frame, 640, 600, 400, Blue, "slide below the inset");
    ExpectColour(frame, 640, 526, 90, Camera1, "inset");
    ExpectColour(frame, 640, 420, 90, {125, 128, 128}, "inset border");
    ExpectColour(frame, 640, 526, 4, Blue, "margin above the inset");

    rig.preview.SetLayoutMode(SourceId(5));
    frame = rig.NextFrame();
    ExpectColour(frame, 640, 100, 300, Camera2, "camera 2 full frame");
    ExpectColour(frame, 640, 526, 90, Camera1, "inset");

    const struct {
        int mode;
        std::array<int, 3> colour;
    } alone[] = {{1, Camera1}, {2, Camera2}, {3, Blue}, {6, Green}};
    for (const auto &c : alone) {
        rig.preview.SetLayoutMode(SourceId(c.mode));
        frame = rig.NextFrame();
        ExpectColour(frame, 640, 526, 90, c.colour, ("mode " + std::to_string(c.mode)).c_str());
        ExpectColour(frame, 640, 20, 460, c.colour, ("mode " + std::to_string(c.mode)).c_str());
    }
    // Values outside 1-6 change nothing.
    rig.preview.SetLayoutMode(SourceId(0));
    rig.preview.SetLayoutMode(SourceId(7));
    ExpectColour(rig.NextFrame(), 640, 300, 300, Green, "after modes 0 and 7");

    // A camera whose graph stops mid-stream does not hold up the output: its last picture stays.
    rig.preview.SetLayoutMode(SourceId(4));
    rig.NextFrame();
    rig.camera1.Stop();
    ExpectColour(rig.NextFrame(), 640, 526, 90, Camera1, "inset after camera 1 stopped");
    rig.preview.StopPreview();
}

// A camera unplugged: its view stops, and its place in the composed picture turns black as for
// a camera that is not running, instead of freezing on its last picture; the rest goes on.
TEST(PreviewPipeline, ALostCameraLeavesBlackNotItsLastPicture) {
    constexpr std::array<int, 3> Black{16, 128, 128};
    Rig rig;
    ASSERT_TRUE(rig.preview.BuildPreview(true, true, SourceId(4)));
    ExpectColour(rig.NextFrame(), 640, 526, 90, Camera1, "inset");
    rig.camera1.Stop();
    rig.preview.CameraLost(1);
    std::vector<uint8_t> frame = rig.NextFrame();
    ExpectColour(frame, 640, 526, 90, Black, "inset after camera 1 was lost");
    ExpectColour(frame, 640, 100, 300, Blue, "slide");
    rig.preview.SetLayoutMode(SourceId(1));
    ExpectColour(rig.NextFrame(), 640, 300, 300, Black, "camera 1 alone");
    rig.preview.SetLayoutMode(SourceId(2));
    ExpectColour(rig.NextFrame(), 640, 300, 300, Camera2, "the other camera goes on");
    rig.preview.CameraLost(7);  // no such camera: nothing changes
    ExpectColour(rig.NextFrame(), 640, 300, 300, Camera2, "after an unknown camera");
    rig.preview.StopPreview();
    rig.preview.CameraLost(2);  // no preview: nothing to tell
}

// A source the layout hides sends few of its pictures through the preview, yet switching to it
// shows the last picture it sent, not the one it had when it was last on show.
TEST(PreviewPipeline, ASwitchShowsTheLastPictureOfAHiddenSource) {
    Rig rig;
    ASSERT_TRUE(rig.preview.BuildPreview(true, true, SourceId(2)));
    ExpectColour(rig.NextFrame(), 640, 300, 300, Camera2, "camera 2 alone");
    rig.preview.SetLayoutMode(SourceId(4));
    ExpectColour(rig.NextFrame(), 640, 100, 300, Blue, "slide");
    rig.camera2.Paint(Camera1Yuv);
    const auto painted = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitForEvents([&] { return std::chrono::steady_clock::now() - painted > 3 * HiddenSourceRefresh; }));
    // Nothing more comes from it: what the switch shows is what got through while hidden.
    rig.camera2.Stop();
    rig.preview.SetLayoutMode(SourceId(2));
    ExpectColour(rig.NextFrame(), 640, 300, 300, Camera1, "camera 2 repainted while hidden");
}

TEST(PreviewPipeline, BranchesFollowTheRunningSources) {
    App();
    const AM_MEDIA_TYPE yuy2 = MakeVideoType(MEDIASUBTYPE_YUY2, 320, 240, 16, 500000, MakeFourCC('Y', 'U', 'Y', '2'));
    const AM_MEDIA_TYPE mjpg = MakeVideoType(MEDIASUBTYPE_MJPG, 320, 240, 24, 500000, MakeFourCC('M', 'J', 'P', 'G'));
    const AM_MEDIA_TYPE rgb32 = MakeVideoType(MEDIASUBTYPE_RGB32, 320, 240, 32, 500000);
    struct Case {
        bool camera1, camera2, pen;
        const AM_MEDIA_TYPE *camera1Type;
        std::vector<const char *> present, absent;
    };
    const Case cases[] = {
        {true,
         true,
         true,
         &mjpg,
         {"CamSource1", "FCam1MJPG", "CamSource2", "CamSourcePen", "CamSourcePPT"},
         {"FCam2MJPG"}},
        {true,
         false,
         false,
         &yuy2,
         {"CamSource1", "CamSourcePPT", "FMainSource"},
         {"FCam1MJPG", "CamSource2", "CamSourcePen"}},
        {false, false, true, &yuy2, {"CamSourcePPT", "CamSourcePen"}, {"CamSource1", "CamSource2"}},
    };
    TPreviewPipeline preview;
    preview.SetFrameSize(640, 480);
    preview.OpenMainPush();
    const AM_MEDIA_TYPE mainType = preview.MainPushMediaType;
    ASSERT_NE(mainType.BitmapHeader(), nullptr);
    preview.OpenMainPush();  // running already: the chain and its type stay
    EXPECT_TRUE(MediaTypesEqual(mainType, preview.MainPushMediaType));
    for (const Case &c : cases) {
        preview.Camera1MediaType = *c.camera1Type;
        preview.Camera2MediaType = yuy2;
        preview.PresentationMediaType = rgb32;
        preview.PenMediaType = rgb32;
        preview.PenBoardEnabled = c.pen;
        ASSERT_TRUE(preview.BuildPreview(c.camera1, c.camera2, SourceId(1)));
        IGraphBuilder *graph = preview.FilterGraphPreview.GraphBuilder();
        for (const char *name : c.present) {
            ComPtr<IBaseFilter> found;
            EXPECT_EQ(graph->FindFilterByName(name, found.Put()), S_OK) << name;
        }
        for (const char *name : c.absent) {
            ComPtr<IBaseFilter> found;
            EXPECT_EQ(graph->FindFilterByName(name, found.Put()), VFW_E_NOT_FOUND) << name;
        }
        preview.StopPreview();
        EXPECT_FALSE(preview.FilterGraphPreview.Active());
    }
}

TEST(PreviewPipeline, AFailingStepRaisesItsLabel) {
    App();
    const AM_MEDIA_TYPE yuy2 = MakeVideoType(MEDIASUBTYPE_YUY2, 320, 240, 16, 500000, MakeFourCC('Y', 'U', 'Y', '2'));
    const AM_MEDIA_TYPE rgb32 = MakeVideoType(MEDIASUBTYPE_RGB32, 320, 240, 32, 500000);
    // The raw video filter takes only pictures of even width.
    const AM_MEDIA_TYPE oddRgb24 = MakeVideoType(MEDIASUBTYPE_RGB24, 321, 240, 24, 500000);
    struct Case {
        AM_MEDIA_TYPE presentation, camera2;
        const char *label;
    };
    const Case cases[] = {
        {AM_MEDIA_TYPE(), yuy2, "FCamSourcePPT --> FRawYUY2FilterPPT"},
        {rgb32, oddRgb24, "FCamSource2 --> FRawRGB32Filter2"},
    };
    for (const Case &c : cases) {
        TPreviewPipeline preview;
        preview.SetFrameSize(640, 480);
        preview.OpenMainPush();
        preview.Camera1MediaType = yuy2;
        preview.Camera2MediaType = c.camera2;
        preview.PresentationMediaType = c.presentation;
        preview.PenBoardEnabled = false;
        try {
            preview.BuildPreview(true, true, SourceId(1));
            ADD_FAILURE() << "the build went through, expected " << c.label;
        } catch (const EDirectShowError &error) {
            EXPECT_TRUE(error.Message().endsWith(c.label)) << error.Message().toStdString();
        }
        // What was built so far goes with the next stop.
        preview.StopPreview();
        EXPECT_FALSE(preview.FilterGraphPreview.Active());
    }
}

TEST(PreviewPipeline, APausedSourceIsReportedOncePerStall) {
    Rig rig;
    // Counts the recovery requests, on the streaming threads that raise them.
    struct {
        std::atomic<int> count{0};
    } window;
    QObject::connect(&rig.preview, &TPreviewPipeline::SourceStalled, [&window] { ++window.count; });
    ASSERT_TRUE(rig.preview.BuildPreview(true, true, SourceId(1)));
    rig.NextFrame();
    EXPECT_EQ(window.count, 0);

    ASSERT_TRUE(rig.preview.FilterGraphPreview.Pause());
    // Several sources keep sending frames at 100 a second into the paused graph: one report each.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int firstStall = window.count;
    EXPECT_GE(firstStall, 1);
    EXPECT_LE(firstStall, 4) << "reported for every frame";

    ASSERT_TRUE(rig.preview.FilterGraphPreview.Play());
    rig.NextFrame();
    ASSERT_TRUE(rig.preview.FilterGraphPreview.Pause());
    EXPECT_TRUE(WaitForEvents([&] { return window.count > firstStall; })) << "a new stall is reported again";
    rig.preview.StopPreview();
}

TEST(PreviewPipeline, RebuildsWhileEverySourceKeepsDelivering) {
    Rig rig;
    for (int round = 0; round < 8; ++round) {
        ASSERT_TRUE(rig.preview.BuildPreview(true, round % 2 == 0, SourceId(1 + round % 6)));
        rig.NextFrame();
        rig.preview.StopPreview();
    }
    ASSERT_TRUE(rig.preview.BuildPreview(true, true, SourceId(2)));
    ExpectColour(rig.NextFrame(), 640, 320, 240, Camera2, "after the rebuilds");
}
