// The program's test cameras: listed only when asked for, with real format lists, moving
// pictures, and streams at the rate chosen through IAMStreamConfig.
#include "compat/com/ClassRegistry.h"
#include "compat/dshow/Components.h"
#include "compat/dshow/FilterGraph.h"
#include "compat/dshow/Uuids.h"
#include "compat/dshow/v4l2/TestCameras.h"
#include "compat/dshow/v4l2/TestPicture.h"
#include "tests/support/TestFilters.h"

#include <gtest/gtest.h>
#include <ctime>

#include <cstdlib>
#include <linux/videodev2.h>
#include <turbojpeg.h>

using namespace sc;

namespace {

// Sets the test-camera variable, replacing any value, and unsets it on destruction so each test
// starts without it.
class TestCamerasVariable {
public:
    explicit TestCamerasVariable(const char *value) { setenv(v4l2::kTestCamerasVariable, value, 1); }
    ~TestCamerasVariable() { unsetenv(v4l2::kTestCamerasVariable); }
};

// rfind at position 0 is a prefix test, so only names beginning with "Test Camera" count, and real
// cameras on the machine do not change the result.
std::vector<std::string> TestCameraNames() {
    std::vector<std::string> names;
    TSysDevEnum devices(CLSID_VideoInputDeviceCategory);
    for (int i = 0; i < devices.CountFilters(); ++i)
        if (devices.FriendlyName(i).rfind("Test Camera", 0) == 0) names.push_back(devices.FriendlyName(i));
    return names;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. On failure the
// filter stays null, which callers check with ASSERT_TRUE.
ComPtr<IBaseFilter> TestCameraFilter(const std::string &name) {
    TSysDevEnum devices(CLSID_VideoInputDeviceCategory);
    ComPtr<IBaseFilter> filter;
    EXPECT_EQ(devices.CreateFilter(devices.FindDevice("", name), filter.Put()), S_OK);
    return filter;
}

struct Format {
    GUID subtype;
    int width, height;
};

struct CameraCase {
    const char *name;
    std::vector<Format> formats;
};

class TestCameraFormats : public testing::TestWithParam<CameraCase> {};

}  // namespace

TEST(TestCameras, AreListedAfterTheRealCamerasOnlyWhenAskedFor) {
    // Only "1" turns them on; empty, "0" and "yes" all leave the list empty.
    for (const char *value : {"", "0", "yes"}) {
        TestCamerasVariable variable(value);
        EXPECT_TRUE(TestCameraNames().empty()) << value;
    }
    // Unset outright as well, so the absent variable is checked too.
    unsetenv(v4l2::kTestCamerasVariable);
    EXPECT_TRUE(TestCameraNames().empty());

    TestCamerasVariable variable("1");
    // YUY2 is listed before MJPG, so the MJPG camera is found at yuy2 + 1 below.
    EXPECT_EQ(TestCameraNames(), (std::vector<std::string>{"Test Camera YUY2", "Test Camera MJPG"}));
    TSysDevEnum devices(CLSID_VideoInputDeviceCategory);
    const int yuy2 = devices.FindDevice("", "Test Camera YUY2");
    EXPECT_EQ(devices.DeviceId(yuy2), "@device:pnp:v4l2:platform:test-camera-yuy2");
    EXPECT_EQ(devices.FindDevice("@device:pnp:v4l2:platform:test-camera-mjpg", "Test Camera MJPG"), yuy2 + 1);
    // The id names one camera; a wrong name or a missing n-th camera finds nothing.
    EXPECT_EQ(devices.FindDevice("@device:pnp:v4l2:platform:test-camera-mjpg", "Test Camera YUY2"), yuy2);
    EXPECT_EQ(devices.FindDevice("", "Test Camera YUY2", 1), -1);
    EXPECT_EQ(devices.FindDevice("", "No Such Camera"), -1);
}

// For every format of both cameras, intervals run from 333333 (1/30 s in 100 ns units) to 2000000
// (1/5 s).
TEST_P(TestCameraFormats, OfferTheirFormatsOnTheFirstPin) {
    TestCamerasVariable variable("1");
    const CameraCase &c = GetParam();
    ComPtr<IBaseFilter> camera = TestCameraFilter(c.name);
    ASSERT_TRUE(camera);
    ComPtr<IAMStreamConfig> config;
    // front() is the first output pin, which the test expects to carry IAMStreamConfig.
    ASSERT_EQ(PinsOf(camera.Get(), PINDIR_OUTPUT).front().As(&config), S_OK);
    int count = 0, size = 0;
    ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
    ASSERT_EQ(count, int(c.formats.size()));
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE *type = nullptr;
        VIDEO_STREAM_CONFIG_CAPS caps;
        // GetStreamCaps allocates the media type, freed below with DeleteMediaType. The caps
        // struct is passed as the raw bytes the interface takes.
        ASSERT_EQ(config->GetStreamCaps(i, &type, reinterpret_cast<BYTE *>(&caps)), S_OK);
        EXPECT_EQ(type->subtype, c.formats[i].subtype) << i;
        EXPECT_EQ(type->BitmapHeader()->biWidth, c.formats[i].width) << i;
        EXPECT_EQ(type->BitmapHeader()->biHeight, c.formats[i].height) << i;
        EXPECT_EQ(type->cbFormat, sizeof(VIDEOINFOHEADER)) << i;
        EXPECT_EQ(caps.MinFrameInterval, 333333) << i;
        EXPECT_EQ(caps.MaxFrameInterval, 2000000) << i;
        DeleteMediaType(type);
    }
}

// The MJPG camera also offers YUY2 at two sizes, after its four MJPG ones. The order here is the
// capability order.
INSTANTIATE_TEST_SUITE_P(Cameras, TestCameraFormats,
                         testing::Values(CameraCase{"Test Camera YUY2",
                                                    {{MEDIASUBTYPE_YUY2, 640, 480},
                                                     {MEDIASUBTYPE_YUY2, 800, 600},
                                                     {MEDIASUBTYPE_YUY2, 1280, 720},
                                                     {MEDIASUBTYPE_YUY2, 1920, 1080},
                                                     {MEDIASUBTYPE_YUY2, 320, 240}}},
                                         CameraCase{"Test Camera MJPG",
                                                    {{MEDIASUBTYPE_MJPG, 1280, 720},
                                                     {MEDIASUBTYPE_MJPG, 640, 480},
                                                     {MEDIASUBTYPE_MJPG, 1920, 1080},
                                                     {MEDIASUBTYPE_MJPG, 800, 600},
                                                     {MEDIASUBTYPE_YUY2, 640, 480},
                                                     {MEDIASUBTYPE_YUY2, 320, 240}}}),
                         [](const testing::TestParamInfo<CameraCase> &info) {
    // "Test Camera " is 12 characters, so index 12 is the format's first letter, 'Y' or 'M'. gtest
    // needs alphanumeric suffixes.
    return info.param.name[12] == 'Y' ? "Yuy2" : "Mjpg";
});

TEST(TestPicture, MovesFromFrameToFrameAtEverySize) {
    v4l2::TestPicture picture(235, 128, 128);
    for (auto [width, height] : {std::pair{320u, 240u}, {640u, 480u}, {1920u, 1080u}, {232u, 174u}}) {
        std::vector<uint8_t> first, later, again;
        picture.makeYuy2(width, height, 0, first);
        picture.makeYuy2(width, height, 10, later);
        picture.makeYuy2(width, height, 0, again);
        ASSERT_EQ(first.size(), size_t(width) * height * 2);
        ASSERT_EQ(later.size(), first.size());
        // The sweeping bar and the frame number change; the same frame number draws alike
        // (up to the clock, which lies in the lower panel).
        const size_t bars = size_t(width) * 2 * (height * 3 / 4);
        EXPECT_NE(std::vector<uint8_t>(first.begin(), first.begin() + bars),
                  std::vector<uint8_t>(later.begin(), later.begin() + bars))
            << width;
        EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + bars),
                  std::vector<uint8_t>(again.begin(), again.begin() + bars))
            << width;
        EXPECT_NE(std::vector<uint8_t>(first.begin() + bars, first.end()),
                  std::vector<uint8_t>(later.begin() + bars, later.end()))
            << width;
    }
}

TEST(TestPicture, RedrawingOnlyWhatMovesMakesTheSamePicture) {
    v4l2::TestPicture picture(235, 128, 128);
    for (auto [width, height] : {std::pair{1280u, 720u}, {232u, 174u}}) {
        // The clock in the picture may tick between two frames: the pair is made again then.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::time_t before = std::time(nullptr);
            std::vector<uint8_t> reused, fresh, afterOther, freshAfterOther, other;
            // Frames 0 to 47 are drawn in turn into one buffer, each over its predecessor, while
            // fresh gets frame 47 drawn into an empty buffer.
            for (uint32_t sequence = 0; sequence <= 47; ++sequence) picture.makeYuy2(width, height, sequence, reused);
            picture.makeYuy2(width, height, 47, fresh);
            // A picture made elsewhere in between: the next one in `reused` is drawn whole.
            afterOther = reused;
            picture.makeYuy2(width, height, 3, other);
            picture.makeYuy2(width, height, 48, reused);
            picture.makeYuy2(width, height, 48, freshAfterOther);
            // A changed second means the clock may differ within a pair, so the attempt is made
            // again.
            if (std::time(nullptr) != before) continue;
            ASSERT_EQ(fresh.size(), size_t(width) * height * 2);
            EXPECT_TRUE(afterOther == fresh) << width;
            EXPECT_TRUE(reused == freshAfterOther) << width;
            break;
        }
    }
}

TEST(TestPicture, JpegFramesDecodeAtTheirSize) {
    v4l2::TestPicture picture(81, 90, 240);
    tjhandle decoder = tjInitDecompress();
    for (auto [width, height] : {std::pair{640, 480}, {1280, 720}, {1920, 1080}}) {
        std::vector<uint8_t> jpeg;
        picture.makeJpeg(width, height, 3, jpeg);
        ASSERT_GT(jpeg.size(), 100u);
        EXPECT_LT(jpeg.size(), size_t(width) * height);  // compressed
        int w = 0, h = 0, subsampling = -1, colourspace = -1;
        // Reads only the header (size, subsampling and colourspace); the pictures are expected to
        // be 4:2:2.
        ASSERT_EQ(tjDecompressHeader3(decoder, jpeg.data(), jpeg.size(), &w, &h, &subsampling, &colourspace), 0);
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
        EXPECT_EQ(subsampling, TJSAMP_422);
        std::vector<uint8_t> rgb(size_t(width) * height * 3);
        // Pitch 0 lets TurboJPEG use width x 3 bytes a row for TJPF_RGB.
        ASSERT_EQ(tjDecompress2(decoder, jpeg.data(), jpeg.size(), rgb.data(), width, 0, height, TJPF_RGB, 0), 0);
        // The yellow bar, second of eight.
        const uint8_t *yellow = rgb.data() + (size_t(height / 3) * width + width * 3 / 16) * 3;
        // Yellow has red and green high and blue low.
        EXPECT_GT(yellow[0], 140);
        EXPECT_GT(yellow[1], 140);
        EXPECT_LT(yellow[2], 90);
    }
    tjDestroy(decoder);
}

TEST(TestCameras, StreamAtTheRateChosenThroughStreamConfig) {
    TestCamerasVariable variable("1");
    ComPtr<IBaseFilter> camera = TestCameraFilter("Test Camera YUY2");
    ASSERT_TRUE(camera);
    ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(PinsOf(camera.Get(), PINDIR_OUTPUT).front().As(&config), S_OK);
    AM_MEDIA_TYPE *type = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps;
    // Capability 4 is YUY2 at 320 x 240, the last in this camera's list. Setting 666666 asks for
    // 15 frames a second.
    ASSERT_EQ(config->GetStreamCaps(4, &type, reinterpret_cast<BYTE *>(&caps)), S_OK);
    type->VideoInfo()->AvgTimePerFrame = 666666;
    ASSERT_EQ(config->SetFormat(type), S_OK);
    DeleteMediaType(type);

    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreate(CLSID_FilterGraph, &graph), S_OK);
    auto sink = test::Make<test::RecordingSink>(std::vector<GUID>{}, true);
    graph->AddFilter(camera.Get(), "camera");
    graph->AddFilter(sink.Get(), "sink");
    ASSERT_EQ(graph->Connect(PinsOf(camera.Get(), PINDIR_OUTPUT).front().Get(), sink->Input()), S_OK);
    ComPtr<IMediaControl> control = graph.As<IMediaControl>();
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(sink->WaitFor(4));
    control->Stop();
    // The chosen 666666 reached the device as {1, 15}.
    EXPECT_EQ(v4l2::testCameraIo().applied("/dev/virtual-video0").interval, (v4l2::FrameInterval{1, 15}));
    auto samples = sink->Samples();
    for (size_t i = 0; i < samples.size(); ++i) {
        // Each sample is one whole 320 x 240 YUY2 picture of 153600 bytes, lasting 666666.
        EXPECT_EQ(samples[i].bytes.size(), 320u * 240 * 2);
        EXPECT_EQ(samples[i].stop - samples[i].start, 666666);
    }
    // Consecutive pictures differ: the bar sweeps.
    EXPECT_NE(samples[0].bytes, samples[1].bytes);
}
