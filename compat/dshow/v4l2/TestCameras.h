#pragma once

#include "compat/dshow/Devices.h"
#include "compat/dshow/v4l2/VirtualV4l2Io.h"

#include <memory>
#include <vector>

namespace sc::v4l2 {

// The program's test cameras, for trying it without camera hardware: with the environment
// variable STUDIOCAST_TEST_CAMERAS=1 the video input category lists, after the real cameras,
//  - "Test Camera YUY2": YUY2 at 640×480, 800×600, 1280×720, 1920×1080 and 320×240;
//  - "Test Camera MJPG": MJPG at 1280×720, 640×480, 1920×1080 and 800×600, then YUY2 at
//    640×480 and 320×240;
// each at 30, 25, 20, 15, 10 and 5 frames per second, with moving test pictures (TestPicture).
// They are virtual V4L2 devices, so they run through the same capture filter as real cameras.
inline constexpr char kTestCamerasVariable[] = "STUDIOCAST_TEST_CAMERAS";
// For measuring picture against sound: set to a reference time (100 ns, compat/dshow/ReferenceClock.h),
// the YUY2 pictures are black for 200 ms every 2 s from it, as the synthetic sources' sync marks.
inline constexpr char kTestCameraMarksVariable[] = "STUDIOCAST_TEST_CAMERA_MARKS";

// Whether the variable asks for the test cameras now.
bool testCamerasEnabled();

// The two cameras as the virtual driver serves them.
std::vector<VirtualCamera> testCameraModels();

// A camera of the given name at `busInfo`, with the YUY2 camera's formats and moving pictures.
VirtualCamera testCamera(const std::string &card, const std::string &busInfo, const std::string &path);

// The virtual driver the test cameras live in (tests ask it how often a device is open).
VirtualV4l2Io &testCameraIo();

// The device source of the test cameras: lists them while testCamerasEnabled().
std::shared_ptr<DeviceSource> testCameraSource();

}  // namespace sc::v4l2
