/*
 * Loads each camera into a new virtual V4L2 I/O, wraps it in a device source and registers that
 * with the process-wide DeviceRegistry; destruction removes the same source.
 */
#include "tests/support/FakeV4l2Io.h"

#include "compat/dshow/v4l2/V4l2DeviceSource.h"

namespace sc::test {

ScopedFakeCameras::ScopedFakeCameras(const std::vector<FakeCamera> &cameras) : m_io(std::make_shared<FakeV4l2Io>()) {
    for (const FakeCamera &camera : cameras) m_io->addCamera(camera);
    m_source = std::make_shared<v4l2::V4l2DeviceSource>(m_io);
    DeviceRegistry::Instance().AddSource(m_source);
}

ScopedFakeCameras::~ScopedFakeCameras() { DeviceRegistry::Instance().RemoveSource(m_source); }

}  // namespace sc::test
