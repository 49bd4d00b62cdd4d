#include "EvdevPenSource.h"

#include <libevdev/libevdev.h>

#include <QDir>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace pen {

std::unique_ptr<EvdevPenSource> EvdevPenSource::FromDevice(int fd, const std::string &path) {
    libevdev *device = nullptr;
    if (libevdev_new_from_fd(fd, &device) < 0) {
        ::close(fd);
        return nullptr;
    }
    const input_absinfo *x = libevdev_get_abs_info(device, ABS_X);
    const input_absinfo *y = libevdev_get_abs_info(device, ABS_Y);
    if (!libevdev_has_event_code(device, EV_KEY, BTN_TOOL_PEN) || !x || !y) {
        libevdev_free(device);
        ::close(fd);
        return nullptr;
    }
    PenAxes axes{x->minimum, x->maximum, x->resolution, y->minimum, y->maximum, y->resolution};
    if (!axes.Usable()) {
        libevdev_free(device);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<EvdevPenSource>(new EvdevPenSource(fd, device, path, axes));
}

EvdevPenSource::EvdevPenSource(int fd, libevdev *device, std::string path, const PenAxes &axes)
    : fd(fd),
      wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      device(device),
      path(std::move(path)),
      name(libevdev_get_name(device) ? libevdev_get_name(device) : "tablet"),
      decoder(axes) {}

EvdevPenSource::~EvdevPenSource() {
    Stop();
    libevdev_free(device);
    ::close(fd);
    if (wakeFd >= 0) ::close(wakeFd);
}

bool EvdevPenSource::Start(Deliver deliver) {
    if (reader.joinable() || wakeFd < 0) return reader.joinable();
    stopping = false;
    reader = std::thread([this, deliver = std::move(deliver)] { Read(deliver); });
    HCT_EVENT event{};
    event.type = HCT_EVT_CONNECTED;
    deliver(event);
    return true;
}

void EvdevPenSource::Stop() {
    if (!reader.joinable()) return;
    stopping = true;
    const uint64_t one = 1;
    if (::write(wakeFd, &one, sizeof one) < 0)
        std::fprintf(stderr, "pen: cannot wake the reader of %s: %s\n", path.c_str(), std::strerror(errno));
    reader.join();
}

void EvdevPenSource::Read(Deliver deliver) {
    std::vector<HCT_EVENT> events;
    unsigned flag = LIBEVDEV_READ_FLAG_NORMAL;
    while (!stopping) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;
        for (;;) {
            input_event event;
            const int rc = libevdev_next_event(device, flag, &event);
            if (rc == LIBEVDEV_READ_STATUS_SYNC) {
                // libevdev replays the state lost to the overflow; the decoder takes it as
                // ordinary reports.
                flag = LIBEVDEV_READ_FLAG_SYNC;
                if (event.type == EV_SYN && event.code == SYN_DROPPED) continue;
            } else if (rc == -EAGAIN) {
                if (flag == LIBEVDEV_READ_FLAG_SYNC) {
                    flag = LIBEVDEV_READ_FLAG_NORMAL;
                    continue;
                }
                break;
            } else if (rc != LIBEVDEV_READ_STATUS_SUCCESS) {
                std::fprintf(stderr, "pen: reading %s failed: %s\n", path.c_str(), std::strerror(-rc));
                connected = false;
                return;
            }
            events.clear();
            decoder.Feed(event, events);
            for (const HCT_EVENT &pen : events) deliver(pen);
        }
    }
}

HCTRESULT EvdevPenSource::OpenPort() { return connected ? HCT_S_OK : HCT_E_NODEVICE; }

HCTRESULT EvdevPenSource::Grab(bool grab) {
    if (grab == grabbed) return HCT_S_OK;
    if (libevdev_grab(device, grab ? LIBEVDEV_GRAB : LIBEVDEV_UNGRAB) < 0) return HCT_E_FAIL;
    grabbed = grab;
    return HCT_S_OK;
}

uint32_t EvdevPenSource::ProductId() const {
    return uint32_t(libevdev_get_id_vendor(device)) << 16 | uint32_t(libevdev_get_id_product(device) & 0xFFFF);
}

uint32_t EvdevPenSource::FirmwareVersion() const { return uint32_t(libevdev_get_id_version(device)); }

uint32_t EvdevPenSource::PadVersion() const { return uint32_t(libevdev_get_driver_version(device)); }

std::shared_ptr<PenSource> FindEvdevPen() {
    const QDir folder(QStringLiteral("/dev/input"));
    const QStringList names = folder.entryList({QStringLiteral("event*")}, QDir::System, QDir::Name);
    for (const QString &entry : names) {
        const std::string path = folder.filePath(entry).toStdString();
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == EACCES)
                std::fprintf(stderr, "pen: no access to %s (is the udev rule installed?)\n", path.c_str());
            continue;
        }
        if (auto found = EvdevPenSource::FromDevice(fd, path)) return found;
    }
    return nullptr;
}

}  // namespace pen
