/*
 * Checks the V4L2 capture layer against FakeV4l2Io, which answers for cameras described by
 * FakeCamera records. The tests cover listing capture nodes, enumerating formats, choosing sizes
 * and frame intervals, reporting errors, and streaming frames up to an unplug. Each test builds
 * its own FakeV4l2Io behind a shared pointer, adds cameras (mostly from typicalWebcam), then
 * reaches them through listCaptureDevices or V4l2Device::open. setFormat comes before a
 * CaptureStream is started on the device. Several tests end by asking the fake how many
 * descriptors and mapped buffers are still open, so the code under test must release everything it
 * takes.
 */
#include "compat/dshow/v4l2/CaptureStream.h"
#include "tests/support/FakeV4l2Io.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <linux/videodev2.h>
#include <mutex>

using namespace sc;
using sc::test::FakeCamera;
using sc::test::FakeV4l2Io;

namespace {

// Three formats in driver order: YUYV with two fixed sizes and its intervals out of order,
// compressed MJPEG, and RGB24 offered only as a range whose upper end is 800x600; the tests below
// rely on each of these shapes.
FakeCamera typicalWebcam(std::string path = "/dev/video0") {
    FakeCamera camera;
    camera.path = std::move(path);
    camera.card = "HD Webcam C270";
    camera.formats = {
        {V4L2_PIX_FMT_YUYV, false, {{640, 480}, {1280, 720}}, {}, {{1, 5}, {1, 30}, {1, 15}}},
        {V4L2_PIX_FMT_MJPEG, true, {{1280, 720}}, {}, {{1, 30}, {1, 10}}},
        {V4L2_PIX_FMT_RGB24, false, {}, std::make_pair(800u, 600u), {{1, 25}}},
    };
    return camera;
}

}  // namespace

TEST(V4l2Device, ListsCaptureNodesWithNameAndStableId) {
    auto io = std::make_shared<FakeV4l2Io>();
    FakeCamera first = typicalWebcam("/dev/video0");
    FakeCamera metadata = typicalWebcam("/dev/video1");
    // A node that cannot stream capture must be left out of the list.
    metadata.streamingCapture = false;
    FakeCamera second = typicalWebcam("/dev/video2");
    second.busInfo = "usb-0000:00:14.0-2";
    FakeCamera gone = typicalWebcam("/dev/video3");
    io->addCamera(first);
    io->addCamera(metadata);
    io->addCamera(second);
    io->addCamera(gone);
    // Added and then unplugged, so the listing has to skip a node that is gone.
    io->unplug("/dev/video3");

    auto devices = v4l2::listCaptureDevices(*io);
    // Of the four nodes only video0 and video2 remain, and they keep the order they were added in.
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].path, "/dev/video0");
    EXPECT_EQ(devices[1].path, "/dev/video2");
    // Two cameras of one model share the name; the bus tells them apart.
    EXPECT_EQ(devices[0].card, devices[1].card);
    // video0 never sets busInfo, so its expected id comes from FakeCamera's default bus info; the
    // id follows the bus, not the shared card name.
    EXPECT_EQ(devices[0].stableId(), "usb-0000:00:14.0-1");
    EXPECT_EQ(devices[1].stableId(), "usb-0000:00:14.0-2");
    // Listing queries each node and must close every descriptor it opened.
    EXPECT_EQ(io->openDescriptors(), 0);
}

TEST(V4l2Device, EnumeratesEveryFormatSizeAndIntervalInDriverOrder) {
    auto io = std::make_shared<FakeV4l2Io>();
    io->addCamera(typicalWebcam());
    auto device = v4l2::V4l2Device::open(io, "/dev/video0");
    const auto &formats = device->formats();

    // Flattens each entry to (pixel format, width, height) so the whole order can be compared at
    // once.
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> listed;
    for (const auto &format : formats) listed.emplace_back(format.pixelFormat, format.width, format.height);
    // The range 16..800 x 16..600 in steps of 16 offers the common sizes inside it and its end.
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> expected = {
        {V4L2_PIX_FMT_YUYV, 640, 480},  {V4L2_PIX_FMT_YUYV, 1280, 720}, {V4L2_PIX_FMT_MJPEG, 1280, 720},
        {V4L2_PIX_FMT_RGB24, 320, 240}, {V4L2_PIX_FMT_RGB24, 640, 480}, {V4L2_PIX_FMT_RGB24, 800, 448},
        {V4L2_PIX_FMT_RGB24, 800, 600},
    };
    EXPECT_EQ(listed, expected);
    EXPECT_TRUE(formats[2].compressed);
    EXPECT_FALSE(formats[0].compressed);
    // The driver offered 1/5, 1/30 and 1/15; they come back sorted by duration.
    std::vector<v4l2::FrameInterval> shortestFirst = {{1, 30}, {1, 15}, {1, 5}};
    EXPECT_EQ(formats[0].intervals, shortestFirst);
    // 1/15 s is 10,000,000 / 15 = 666666.67 units of 100 ns, kept as the whole 666666.
    EXPECT_EQ(formats[0].intervals[1].duration100ns(), 666666);
}

TEST(V4l2Device, SetFormatTakesTheNearestOfferedInterval) {
    struct Case {
        std::vector<v4l2::FrameInterval> offered;
        int64_t requested;
        v4l2::FrameInterval expected;
    };
    // Requests are 666666 (1/15 s) or 0. With 1/25 and 1/5 offered, 400000 is 266666 away and
    // 2000000 is 1333334 away, so 1/25 wins; 1001/15000 s is 667333 units, 667 away, against
    // 333667 for 1001/30000.
    const Case cases[] = {
        {{{1, 30}, {1, 15}}, 666666, {1, 15}}, {{{1, 30}, {1, 10}}, 666666, {1, 30}},  // 333333 away against 333334
        {{{1, 25}, {1, 5}}, 666666, {1, 25}},  {{{1001, 30000}, {1001, 15000}}, 666666, {1001, 15000}},
        {{{1, 30}, {1, 15}}, 0, {1, 30}},  // no request: the driver's choice stands
    };
    // Each case gets a fresh fake and a camera offering only YUYV 640x480 with that case's
    // intervals.
    for (const Case &c : cases) {
        auto io = std::make_shared<FakeV4l2Io>();
        FakeCamera camera = typicalWebcam();
        camera.formats = {{V4L2_PIX_FMT_YUYV, false, {{640, 480}}, {}, c.offered}};
        io->addCamera(camera);
        auto device = v4l2::V4l2Device::open(io, "/dev/video0");
        auto applied = device->setFormat(V4L2_PIX_FMT_YUYV, 640, 480, c.requested);
        EXPECT_EQ(applied.interval, c.expected) << "requested " << c.requested;
        // YUYV takes two bytes a pixel: 640 * 2 = 1280 bytes a line and 1280 * 480 = 614400 a
        // picture, whichever interval was chosen.
        EXPECT_EQ(applied.bytesPerLine, 1280u);
        EXPECT_EQ(applied.imageSize, 1280u * 480);
    }
}

TEST(V4l2Device, RefusesASizeTheDriverReplaced) {
    auto io = std::make_shared<FakeV4l2Io>();
    io->addCamera(typicalWebcam());
    auto device = v4l2::V4l2Device::open(io, "/dev/video0");
    try {
        // 1024x768 is not offered; the driver answers with 1280x720, and setFormat must throw
        // instead of running at another size.
        device->setFormat(V4L2_PIX_FMT_YUYV, 1024, 768, 666666);
        FAIL() << "a replaced size was accepted";
    } catch (const v4l2::V4l2Error &error) {
        EXPECT_NE(std::string(error.what()).find("driver chose YUYV 1280x720"), std::string::npos) << error.what();
    }
}

TEST(V4l2Device, BusyDeviceIsReportedAsBusy) {
    auto io = std::make_shared<FakeV4l2Io>();
    FakeCamera camera = typicalWebcam();
    camera.busy = true;
    io->addCamera(camera);
    // Opening a busy camera succeeds; the busy state only shows when a format is set.
    auto device = v4l2::V4l2Device::open(io, "/dev/video0");
    try {
        device->setFormat(V4L2_PIX_FMT_YUYV, 640, 480, 666666);
        FAIL() << "a busy device accepted a format";
    } catch (const v4l2::V4l2Error &error) {
        EXPECT_TRUE(error.deviceBusy());
        // The error text carries both the node path and the card name.
        EXPECT_NE(std::string(error.what()).find("/dev/video0 (HD Webcam C270)"), std::string::npos);
    }
}

TEST(CaptureStream, DeliversFramesThenReportsAnUnplugOnceAndStopsCleanly) {
    auto io = std::make_shared<FakeV4l2Io>();
    io->addCamera(typicalWebcam());
    // The fake delivers five frames and then behaves as if the camera were unplugged.
    io->unplugAfterFrames("/dev/video0", 5);
    {
        auto device = v4l2::V4l2Device::open(io, "/dev/video0");
        device->setFormat(V4L2_PIX_FMT_YUYV, 640, 480, 333333);
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::pair<uint32_t, int64_t>> frames;
        std::vector<uint8_t> firstBytes;
        int errors = 0;
        bool gone = false;
        v4l2::CaptureStream stream(*device);
        // The callbacks come from the stream rather than this thread, so they and the waiting code
        // share one mutex.
        stream.start(
            [&](const v4l2::CapturedFrame &frame) {
            std::lock_guard lock(mutex);
            frames.emplace_back(frame.sequence, frame.captureTime100ns);
            firstBytes.push_back(frame.data[0]);
            EXPECT_EQ(frame.size, 640u * 480 * 2);
            },
            [&](const v4l2::V4l2Error &error) {
            std::lock_guard lock(mutex);
            ++errors;
            gone = error.deviceGone();
            changed.notify_all();
        });
        {
            std::unique_lock lock(mutex);
            // The predicate also catches an error reported before the wait begins; 20 s bounds a
            // hang.
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return errors > 0; }));
        }
        stream.stop();
        // stop() runs before the counts are read, so no later report can slip in; exactly one
        // unplug report is expected.
        EXPECT_EQ(errors, 1);
        EXPECT_TRUE(gone);
        ASSERT_EQ(frames.size(), 5u);
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].first, i);
            EXPECT_EQ(firstBytes[i], i);  // the picture of that frame, not a stale buffer
            if (i > 0) {
                // Capture times must rise strictly from frame to frame.
                EXPECT_GT(frames[i].second, frames[i - 1].second);
            }
        }
        // Stopping must unmap every buffer the stream mapped.
        EXPECT_EQ(io->mappedBuffers(), 0);
    }
    // Leaving the block destroys the stream, then the device, after which no descriptor may stay
    // open.
    EXPECT_EQ(io->openDescriptors(), 0);
}
