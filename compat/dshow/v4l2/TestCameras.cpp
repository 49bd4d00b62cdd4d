/*
 * Builds the virtual test cameras and the device source that lists them. testCameraModels
 * describes two cameras, each drawing its frames through its own TestPicture. sharedTestCameraIo
 * puts them into one VirtualV4l2Io made on first use, and both testCameraIo and the device source
 * hand out that same instance, so tests see the devices the source lists. Whether the cameras are
 * listed is read from the environment on each Devices call.
 */
#include "compat/dshow/v4l2/TestCameras.h"

#include "compat/dshow/ReferenceClock.h"
#include "compat/dshow/v4l2/TestPicture.h"
#include "compat/dshow/v4l2/V4l2DeviceSource.h"

#include <cstdlib>
#include <cstring>
#include <linux/videodev2.h>
#include <optional>

namespace sc::v4l2 {
namespace {

// A function, not a global: the cameras are made while the library's globals are initialised.
std::vector<FrameInterval> rates() { return {{1, 30}, {1, 25}, {1, 20}, {1, 15}, {1, 10}, {1, 5}}; }

// The reference time the sync marks count from, when the variable asks for them.
std::optional<int64_t> markEpoch() {
    // Only a whole decimal number is accepted; an unset or empty variable, or one with trailing
    // text, gives no marks.
    const char *value = std::getenv(kTestCameraMarksVariable);
    if (!value || !*value) return std::nullopt;
    char *end = nullptr;
    const long long epoch = std::strtoll(value, &end, 10);
    return *end == '\0' ? std::optional<int64_t>(epoch) : std::nullopt;
}

bool inSyncMark(int64_t epoch) {
    // 20,000,000 units of 100 ns are 2 s and 2,000,000 are 200 ms. With epoch E, a time of E +
    // 41,000,000 leaves a remainder of 1,000,000 and lies inside a mark; times before E never do.
    constexpr int64_t kInterval = 20'000'000, kLength = 2'000'000;
    const int64_t now = ReferenceTimeNow();
    return now >= epoch && (now - epoch) % kInterval < kLength;
}

VirtualCamera::PictureMaker movingPictures(uint8_t barY, uint8_t barU, uint8_t barV) {
    // Every copy of the returned function shares this picture, so one camera's frames keep one
    // background cache and one lock.
    auto picture = std::make_shared<TestPicture>(barY, barU, barV);
    return
        [picture](uint32_t pixelFormat, uint32_t width, uint32_t height, uint32_t sequence, std::vector<uint8_t> &out) {
        // Read once, on the first frame any test camera makes, and kept for the life of the
        // process; MJPEG frames never show marks.
        static const std::optional<int64_t> epoch = markEpoch();
        if (pixelFormat == V4L2_PIX_FMT_MJPEG) picture->makeJpeg(width, height, sequence, out);
        else if (epoch && inSyncMark(*epoch)) picture->makeBlackYuy2(width, height, out);
        else picture->makeYuy2(width, height, sequence, out);
        };
}

class TestCameraSource final : public DeviceSource {
public:
    explicit TestCameraSource(std::shared_ptr<VirtualV4l2Io> io) : m_cameras(std::move(io)) {}
    std::vector<DeviceEntry> Devices(REFGUID category) override {
        // The variable is checked on each listing, so the cameras appear and vanish without a
        // restart.
        return testCamerasEnabled() ? m_cameras.Devices(category) : std::vector<DeviceEntry>{};
    }

private:
    V4l2DeviceSource m_cameras;
};

std::shared_ptr<VirtualV4l2Io> sharedTestCameraIo() {
    static const std::shared_ptr<VirtualV4l2Io> io = [] {
        // Made once on the first call; moving the models in hands each camera's picture maker to
        // the driver.
        auto made = std::make_shared<VirtualV4l2Io>();
        for (VirtualCamera &camera : testCameraModels()) made->addCamera(std::move(camera));
        return made;
    }();
    return io;
}

}  // namespace

bool testCamerasEnabled() {
    const char *value = std::getenv(kTestCamerasVariable);
    // Only exactly "1" enables them; any other value, such as "yes", leaves them off.
    return value && std::strcmp(value, "1") == 0;
}

VirtualCamera testCamera(const std::string &card, const std::string &busInfo, const std::string &path) {
    VirtualCamera camera;
    camera.path = path;
    camera.card = card;
    camera.busInfo = busInfo;
    camera.formats = {
        {V4L2_PIX_FMT_YUYV, false, {{640, 480}, {800, 600}, {1280, 720}, {1920, 1080}, {320, 240}}, {}, rates()}};
    camera.picture = movingPictures(235, 128, 128);  // a white bar
    return camera;
}

std::vector<VirtualCamera> testCameraModels() {
    VirtualCamera yuy2 = testCamera("Test Camera YUY2", "platform:test-camera-yuy2", "/dev/virtual-video0");

    VirtualCamera mjpg;
    mjpg.path = "/dev/virtual-video1";
    mjpg.card = "Test Camera MJPG";
    mjpg.busInfo = "platform:test-camera-mjpg";
    mjpg.formats = {
        {V4L2_PIX_FMT_MJPEG, true, {{1280, 720}, {640, 480}, {1920, 1080}, {800, 600}}, {}, rates()},
        {V4L2_PIX_FMT_YUYV, false, {{640, 480}, {320, 240}}, {}, rates()},
    };
    mjpg.picture = movingPictures(81, 90, 240);  // a red bar
    return {yuy2, mjpg};
}

VirtualV4l2Io &testCameraIo() { return *sharedTestCameraIo(); }

std::shared_ptr<DeviceSource> testCameraSource() {
    // Built on the same driver that testCameraIo returns.
    static const std::shared_ptr<DeviceSource> source = std::make_shared<TestCameraSource>(sharedTestCameraIo());
    return source;
}

}  // namespace sc::v4l2
