/*
 * Wraps one evdev input device as a PenSource. FromDevice accepts a device only if it has
 * BTN_TOOL_PEN and usable ABS_X and ABS_Y axes. FindEvdevPen tries the /dev/input event nodes in
 * name order and keeps the first one accepted. Start launches a reader thread, which polls the
 * device and an eventfd, runs libevdev events through the decoder and delivers each pen event.
 * Stop writes the eventfd to end the poll and joins the thread. The destructor stops the thread
 * before freeing the libevdev handle and closing the descriptors the thread reads through.
 */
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
    // Every rejection path closes fd, so a caller hands the descriptor over and never closes it
    // itself.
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
    // The axes come from the kernel's absolute-axis info, with resolution in units per millimetre,
    // 0 when unknown.
    PenAxes axes{x->minimum, x->maximum, x->resolution, y->minimum, y->maximum, y->resolution};
    if (!axes.Usable()) {
        libevdev_free(device);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<EvdevPenSource>(new EvdevPenSource(fd, device, path, axes));
}

EvdevPenSource::EvdevPenSource(int fd, libevdev *device, std::string path, const PenAxes &axes)
    : m_fd(fd),
      m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_device(device),
      m_path(std::move(path)),
      m_name(libevdev_get_name(device) ? libevdev_get_name(device) : "tablet"),
      m_decoder(axes) {}

EvdevPenSource::~EvdevPenSource() {
    // Stop must come first, because the reader thread uses m_device and both descriptors.
    Stop();
    libevdev_free(m_device);
    ::close(m_fd);
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

bool EvdevPenSource::Start(Deliver deliver) {
    // A running reader returns true without starting a second thread. A missing wake descriptor
    // returns false.
    if (m_reader.joinable() || m_wakeFd < 0) return m_reader.joinable();
    // Cleared before the thread starts, so a flag left by an earlier Stop does not end the new
    // loop at once.
    m_stopping = false;
    m_reader = std::thread([this, deliver = std::move(deliver)] { Read(deliver); });
    HCT_EVENT event{};
    event.type = HCT_EVT_CONNECTED;
    deliver(event);
    return true;
}

void EvdevPenSource::Stop() {
    if (!m_reader.joinable()) return;
    m_stopping = true;
    const uint64_t one = 1;
    // Adding 1 to the eventfd counter makes it readable, which ends the reader's poll.
    if (::write(m_wakeFd, &one, sizeof one) < 0)
        std::fprintf(stderr, "pen: cannot wake the reader of %s: %s\n", m_path.c_str(), std::strerror(errno));
    m_reader.join();
}

void EvdevPenSource::Read(Deliver deliver) {
    std::vector<HCT_EVENT> events;
    unsigned flag = LIBEVDEV_READ_FLAG_NORMAL;
    while (!m_stopping) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        // The timeout of -1 blocks until the device has data or the wake descriptor is written.
        // EINTR only retries.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // A wake ends the loop even if device data is still waiting.
        if (fds[1].revents) break;
        for (;;) {
            input_event event;
            const int rc = libevdev_next_event(m_device, flag, &event);
            if (rc == LIBEVDEV_READ_STATUS_SYNC) {
                // libevdev replays the state lost to the overflow; the decoder takes it as
                // ordinary reports.
                flag = LIBEVDEV_READ_FLAG_SYNC;
                // The SYN_DROPPED that opens the sync is not fed, so the decoder does not discard
                // the replayed reports that follow.
                if (event.type == EV_SYN && event.code == SYN_DROPPED) continue;
            } else if (rc == -EAGAIN) {
                // -EAGAIN during a sync means the replay is done, so normal reading resumes in the
                // same drain. In normal mode it means the queue is empty and the thread goes back
                // to poll.
                if (flag == LIBEVDEV_READ_FLAG_SYNC) {
                    flag = LIBEVDEV_READ_FLAG_NORMAL;
                    continue;
                }
                break;
            } else if (rc != LIBEVDEV_READ_STATUS_SUCCESS) {
                std::fprintf(stderr, "pen: reading %s failed: %s\n", m_path.c_str(), std::strerror(-rc));
                // Any other read error marks the source disconnected and ends the thread, and Stop
                // still joins it.
                m_connected = false;
                return;
            }
            events.clear();
            // The buffer is cleared for each input event. Only a SYN_REPORT can append a pen
            // event.
            m_decoder.Feed(event, events);
            for (const HCT_EVENT &pen : events) deliver(pen);
        }
    }
}

// Reports whether the reader thread has hit a read error. No port is opened.
HCTRESULT EvdevPenSource::OpenPort() { return m_connected ? HCT_S_OK : HCT_E_NODEVICE; }

HCTRESULT EvdevPenSource::Grab(bool grab) {
    if (grab == m_grabbed) return HCT_S_OK;
    // m_grabbed changes only when the grab succeeds, so a repeated request for the current state
    // skips the call.
    if (libevdev_grab(m_device, grab ? LIBEVDEV_GRAB : LIBEVDEV_UNGRAB) < 0) return HCT_E_FAIL;
    m_grabbed = grab;
    return HCT_S_OK;
}

uint32_t EvdevPenSource::ProductId() const {
    // Vendor in the upper 16 bits and product in the lower 16: vendor 0x1234 and product 0x5678
    // give 0x12345678.
    return uint32_t(libevdev_get_id_vendor(m_device)) << 16 | uint32_t(libevdev_get_id_product(m_device) & 0xFFFF);
}

uint32_t EvdevPenSource::FirmwareVersion() const { return uint32_t(libevdev_get_id_version(m_device)); }

uint32_t EvdevPenSource::PadVersion() const { return uint32_t(libevdev_get_driver_version(m_device)); }

std::shared_ptr<PenSource> FindEvdevPen() {
    const QDir folder(QStringLiteral("/dev/input"));
    // QDir::System includes device nodes. Sorting is by string, so event10 comes before event2.
    const QStringList names = folder.entryList({QStringLiteral("event*")}, QDir::System, QDir::Name);
    for (const QString &entry : names) {
        const std::string path = folder.filePath(entry).toStdString();
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            // Only a permission error is reported. Other open failures skip the node silently.
            if (errno == EACCES)
                std::fprintf(stderr, "pen: no access to %s (is the udev rule installed?)\n", path.c_str());
            continue;
        }
        // FromDevice closes the descriptor of a rejected node, so only the accepted source keeps
        // one open.
        if (auto found = EvdevPenSource::FromDevice(fd, path)) return found;
    }
    return nullptr;
}

}  // namespace pen
