#include "tests/support/FakeV4l2Io.h"

#include "compat/dshow/v4l2/V4l2DeviceSource.h"

namespace sc::test {

ScopedFakeCameras::ScopedFakeCameras(const std::vector<FakeCamera> &cameras)
    : io_(std::make_shared<FakeV4l2Io>()) {
    for (const FakeCamera &camera : cameras)
        io_->addCamera(camera);
    source_ = std::make_shared<v4l2::V4l2DeviceSource>(io_);
    DeviceRegistry::Instance().AddSource(source_);
}

ScopedFakeCameras::~ScopedFakeCameras() { DeviceRegistry::Instance().RemoveSource(source_); }

} // namespace sc::test
