#pragma once

#include "compat/dshow/Devices.h"
#include "compat/dshow/v4l2/VirtualV4l2Io.h"

#include <memory>
#include <vector>

namespace sc::test {

// Scripted cameras are the media layer's virtual V4L2 devices.
using FakeCamera = v4l2::VirtualCamera;
using FakeV4l2Io = v4l2::VirtualV4l2Io;

// Scripted cameras for the whole process during a test: they are the video input devices of
// the system device enumerator (after any real ones) until this object is destroyed.
class ScopedFakeCameras {
public:
    explicit ScopedFakeCameras(const std::vector<FakeCamera> &cameras);
    ~ScopedFakeCameras();
    ScopedFakeCameras(const ScopedFakeCameras &) = delete;
    ScopedFakeCameras &operator=(const ScopedFakeCameras &) = delete;
    FakeV4l2Io &io() { return *m_io; }

private:
    std::shared_ptr<FakeV4l2Io> m_io;
    std::shared_ptr<DeviceSource> m_source;
};

}  // namespace sc::test
