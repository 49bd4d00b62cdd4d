#pragma once
// A Linux tablet read through libevdev: the first input device with a pen tool and absolute X
// and Y that this user may open. Its events are read on a thread of the source.

#include "EvdevPenDecoder.h"
#include "PenSource.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

struct libevdev;

namespace pen {

class EvdevPenSource final : public PenSource {
public:
    // Takes over an open device; null when it is no pen tablet.
    static std::unique_ptr<EvdevPenSource> FromDevice(int fd, const std::string &path);
    ~EvdevPenSource() override;

    bool Start(Deliver deliver) override;
    void Stop() override;
    bool Connected() const override { return m_connected.load(); }
    HCTRESULT OpenPort() override;
    HCTRESULT Grab(bool grab) override;
    void SetParameter(uint32_t, uint32_t) override {}
    uint32_t ProductId() const override;
    uint32_t FirmwareVersion() const override;
    uint32_t PadVersion() const override;
    std::string Name() const override { return m_name; }

private:
    EvdevPenSource(int fd, libevdev *device, std::string path, const PenAxes &axes);
    void Read(Deliver deliver);

    int m_fd;
    int m_wakeFd;
    libevdev *m_device;
    std::string m_path;
    std::string m_name;
    EvdevPenDecoder m_decoder;
    std::thread m_reader;
    std::atomic<bool> m_connected{true};
    std::atomic<bool> m_stopping{false};
    bool m_grabbed = false;
};

// The first tablet of /dev/input this user may read, or null (none, or no access: a udev
// rule gives the signed-in user access, see scripts/70-studiocast-pen.rules).
std::shared_ptr<PenSource> FindEvdevPen();

}  // namespace pen
