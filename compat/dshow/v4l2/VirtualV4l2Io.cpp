/*
 * Simulates V4L2 capture devices in memory behind the V4l2Io interface. Test hooks and the V4l2Io
 * calls all take m_mutex and act on m_devices, which is keyed by path, while m_descriptors maps
 * the made-up descriptors back to those paths. No thread produces frames. waitForFrame makes them
 * lazily, filling one queued buffer each time the device's nextFrame time passes, and DQBUF then
 * hands the filled buffers out. The generation counter is bumped by REQBUFS, STREAMON and
 * STREAMOFF, so a fill that ran outside the lock can tell that its buffers were replaced and drop
 * its picture.
 */
#include "compat/dshow/v4l2/VirtualV4l2Io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/videodev2.h>
#include <poll.h>
#include <thread>

namespace sc::v4l2 {
namespace {

// QUERYBUF reports buffer i at offset i * kBufferSpacing, and mmap divides the offset by it to
// find the index again. Buffer 2 sits at 33554432, and any offset from 2<<24 up to just below
// 3<<24 maps back to buffer 2.
constexpr off_t kBufferSpacing = 1 << 24;

// The whole field is zeroed first and at most size - 1 bytes are copied, so the text always ends
// in a NUL. A 40-character name in a 32-byte field keeps its first 31 characters.
void copyText(__u8 *destination, size_t size, const std::string &text) {
    std::memset(destination, 0, size);
    std::memcpy(destination, text.data(), std::min(size - 1, text.size()));
}

// Gives the bytes in one row for the packed uncompressed formats: a 640-wide YUYV image gives 1280
// and a 640-wide RGB24 image gives 1920. Zero means the format has no fixed row length, and S_FMT
// then picks its own buffer size.
uint32_t bytesPerPixelLine(uint32_t pixelFormat, uint32_t width) {
    switch (pixelFormat) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
        return width * 2;
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24:
        return width * 3;
    default:
        return 0;  // compressed
    }
}

// Returns monotonic time in 100 ns units, which DQBUF later splits into seconds and microseconds.
// Two seconds plus 500 ns gives 20'000'005.
int64_t monotonic100ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 10'000'000 + now.tv_nsec / 100;
}

}  // namespace

// Adds a camera, or replaces the camera at that path. A replaced camera keeps the device's other
// state, such as its format, buffers and present flag. The path is copied first because the camera
// is moved into the map.
void VirtualV4l2Io::addCamera(VirtualCamera camera) {
    std::lock_guard lock(m_mutex);
    std::string path = camera.path;
    m_devices[path].camera = std::move(camera);
}

// Only marks the device absent. Open descriptors stay open, and their later ioctl and waitForFrame
// calls answer -ENODEV. An unknown path throws std::out_of_range from at().
void VirtualV4l2Io::unplug(const std::string &path) {
    std::lock_guard lock(m_mutex);
    m_devices.at(path).present = false;
}

// Arms an unplug that waitForFrame carries out once the device's sequence reaches `frames`. With
// frames 3, frames 0, 1 and 2 are still made.
void VirtualV4l2Io::unplugAfterFrames(const std::string &path, uint32_t frames) {
    std::lock_guard lock(m_mutex);
    m_devices.at(path).unplugAfter = frames;
}

// Also clears a pending unplugAfterFrames. Otherwise the next waitForFrame would mark the device
// absent again at once, because its sequence may already be past the limit.
void VirtualV4l2Io::plugIn(const std::string &path) {
    std::lock_guard lock(m_mutex);
    Device &device = m_devices.at(path);
    device.present = true;
    device.unplugAfter.reset();
}

// Nothing clears this setting. Once sequence >= frames, every waitForFrame on the device returns
// -error.
void VirtualV4l2Io::failAfterFrames(const std::string &path, uint32_t frames, int error) {
    std::lock_guard lock(m_mutex);
    m_devices.at(path).failAfter = std::make_pair(frames, error);
}

AppliedFormat VirtualV4l2Io::applied(const std::string &path) {
    std::lock_guard lock(m_mutex);
    return m_devices.at(path).format;
}

// sequence is incremented before the picture is made, so this count includes frames whose picture
// was dropped after a generation change. Frames lost because no buffer was free are not counted.
uint32_t VirtualV4l2Io::framesDelivered(const std::string &path) {
    std::lock_guard lock(m_mutex);
    return m_devices.at(path).sequence;
}

int VirtualV4l2Io::openDescriptors() {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_descriptors.size());
}

// Counts the descriptors still open on one path, whether or not the device is present.
int VirtualV4l2Io::openDescriptors(const std::string &path) {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_descriptors.begin(), m_descriptors.end(),
                                          [&](const auto &entry) { return entry.second == path; }));
}

// Sums each device's count of mmap calls minus the munmap calls that matched one of its buffers.
int VirtualV4l2Io::mappedBuffers() {
    std::lock_guard lock(m_mutex);
    int mapped = 0;
    for (auto &entry : m_devices) mapped += entry.second.mapped;
    return mapped;
}

// Absent devices are left out. The std::map keeps paths in lexicographic order, which is stable
// but not numeric: "/dev/video10" comes before "/dev/video2".
std::vector<std::string> VirtualV4l2Io::listNodes() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> nodes;
    for (auto &[path, device] : m_devices)
        if (device.present) nodes.push_back(path);
    return nodes;
}

// Descriptor numbers start at 1000 and only grow, so every open gets a new number, even for the
// same path.
int VirtualV4l2Io::open(const std::string &path) {
    std::lock_guard lock(m_mutex);
    auto found = m_devices.find(path);
    if (found == m_devices.end() || !found->second.present) return -ENOENT;
    m_descriptors[m_nextFd] = path;
    return m_nextFd++;
}

// Closing an unknown descriptor does nothing. The device's buffers, mappings and streaming state
// are not touched.
void VirtualV4l2Io::close(int fd) {
    std::lock_guard lock(m_mutex);
    m_descriptors.erase(fd);
}

// The caller must hold m_mutex. Returns nullptr for a closed or unknown descriptor.
VirtualV4l2Io::Device *VirtualV4l2Io::deviceOf(int fd) {
    auto found = m_descriptors.find(fd);
    return found == m_descriptors.end() ? nullptr : &m_devices.at(found->second);
}

// The descriptor is checked before presence, so a closed descriptor answers -EBADF even after an
// unplug.
int VirtualV4l2Io::ioctl(int fd, unsigned long request, void *arg) {
    std::lock_guard lock(m_mutex);
    Device *device = deviceOf(fd);
    if (!device) return -EBADF;
    if (!device->present) return -ENODEV;
    return handle(*device, request, arg);
}

// Runs with m_mutex held. Each case reads or writes the caller's struct in place and returns 0 or
// -errno; an unknown request answers -ENOTTY.
int VirtualV4l2Io::handle(Device &device, unsigned long request, void *arg) {
    const VirtualCamera &camera = device.camera;
    auto formatOf = [&](uint32_t pixelFormat) -> const VirtualCamera::Format * {
        for (const auto &format : camera.formats)
            if (format.pixelFormat == pixelFormat) return &format;
        return nullptr;
    };
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto *caps = static_cast<v4l2_capability *>(arg);
        copyText(caps->driver, sizeof caps->driver, "virtualcam");
        copyText(caps->card, sizeof caps->card, camera.card);
        copyText(caps->bus_info, sizeof caps->bus_info, camera.busInfo);
        // When streamingCapture is false, the device advertises metadata capture instead of video
        // capture, with streaming in both cases.
        caps->device_caps = camera.streamingCapture ? V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING
                                                    : V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
        caps->capabilities = caps->device_caps | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        auto *description = static_cast<v4l2_fmtdesc *>(arg);
        // Enumeration ends with -EINVAL at the first index past the list.
        if (description->index >= camera.formats.size()) return -EINVAL;
        const auto &format = camera.formats[description->index];
        description->pixelformat = format.pixelFormat;
        description->flags = format.compressed ? V4L2_FMT_FLAG_COMPRESSED : 0;
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto *size = static_cast<v4l2_frmsizeenum *>(arg);
        const auto *format = formatOf(size->pixel_format);
        if (!format) return -EINVAL;
        // A stepwise format answers only index 0, with a range from 16 to the maximum in steps of
        // 16 on both axes. A maxSize of 1920x1080 gives widths 16..1920 and heights 16..1080.
        if (format->maxSize) {
            if (size->index > 0) return -EINVAL;
            size->type = V4L2_FRMSIZE_TYPE_STEPWISE;
            size->stepwise = {16, format->maxSize->first, 16, 16, format->maxSize->second, 16};
            return 0;
        }
        if (size->index >= format->sizes.size()) return -EINVAL;
        size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        size->discrete = {format->sizes[size->index].first, format->sizes[size->index].second};
        return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto *interval = static_cast<v4l2_frmivalenum *>(arg);
        const auto *format = formatOf(interval->pixel_format);
        if (!format || interval->index >= format->intervals.size()) return -EINVAL;
        interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        interval->discrete = {format->intervals[interval->index].numerator,
                              format->intervals[interval->index].denominator};
        return 0;
    }
    case VIDIOC_S_FMT: {
        // A busy camera refuses before any state is changed.
        if (camera.busy) return -EBUSY;
        auto *format = static_cast<v4l2_format *>(arg);
        const auto *offered = formatOf(format->fmt.pix.pixelformat);
        // An unknown pixel format falls back to the camera's first format, so the camera needs at
        // least one format.
        if (!offered) offered = &camera.formats.front();
        // Like drivers, fall back to the nearest offered size instead of failing.
        uint32_t width = format->fmt.pix.width, height = format->fmt.pix.height;
        if (offered->maxSize) {
            // Rounds down to a multiple of 16, then clamps. Asking for 1000x700 with a maximum of
            // 1920x1080 gives 992x688, and asking for 8x8 gives 16x16.
            width = std::clamp(width / 16 * 16, 16u, offered->maxSize->first);
            height = std::clamp(height / 16 * 16, 16u, offered->maxSize->second);
        } else {
            // Picks the offered size with the smallest sum of width and height differences. Asking
            // for 700x500 among 640x480 and 1280x720 gives 640x480 (distance 80 against 800). On a
            // tie, min_element keeps the earlier size.
            auto distance = [&](const std::pair<uint32_t, uint32_t> &size) {
                return std::abs(int64_t(size.first) - width) + std::abs(int64_t(size.second) - height);
            };
            auto nearest = std::min_element(offered->sizes.begin(), offered->sizes.end(),
                                            [&](auto &a, auto &b) { return distance(a) < distance(b); });
            width = nearest->first;
            height = nearest->second;
        }
        uint32_t line = bytesPerPixelLine(offered->pixelFormat, width);
        format->fmt.pix.pixelformat = offered->pixelFormat;
        format->fmt.pix.width = width;
        format->fmt.pix.height = height;
        format->fmt.pix.bytesperline = line;
        // Compressed formats have no row length, so two bytes per pixel are reserved: 1280x720
        // MJPEG gets 1843200 bytes.
        format->fmt.pix.sizeimage = line ? line * height : width * height * 2;
        device.format.pixelFormat = offered->pixelFormat;
        device.format.width = width;
        device.format.height = height;
        device.format.bytesPerLine = line;
        device.format.imageSize = format->fmt.pix.sizeimage;
        // The interval is set only while none has been chosen yet. Later S_FMT calls keep what
        // S_PARM or the earlier S_FMT chose.
        if (device.format.interval.denominator == 0 && !offered->intervals.empty())
            device.format.interval = offered->intervals.front();
        return 0;
    }
    case VIDIOC_G_FMT: {
        auto *format = static_cast<v4l2_format *>(arg);
        format->fmt.pix.pixelformat = device.format.pixelFormat;
        format->fmt.pix.width = device.format.width;
        format->fmt.pix.height = device.format.height;
        format->fmt.pix.bytesperline = device.format.bytesPerLine;
        format->fmt.pix.sizeimage = device.format.imageSize;
        return 0;
    }
    case VIDIOC_S_PARM: {
        auto *parameters = static_cast<v4l2_streamparm *>(arg);
        const auto *offered = formatOf(device.format.pixelFormat);
        if (!offered || offered->intervals.empty()) return -ENOTTY;
        const v4l2_fract &wanted = parameters->parm.capture.timeperframe;
        // The wanted time per frame is converted to 100 ns units, and nearestInterval picks from
        // the current format's list. The interval applied is written back to the caller.
        device.format.interval =
            nearestInterval(offered->intervals, FrameInterval{wanted.numerator, wanted.denominator}.duration100ns());
        parameters->parm.capture.timeperframe = {device.format.interval.numerator, device.format.interval.denominator};
        return 0;
    }
    case VIDIOC_G_PARM: {
        auto *parameters = static_cast<v4l2_streamparm *>(arg);
        parameters->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        parameters->parm.capture.timeperframe = {device.format.interval.numerator, device.format.interval.denominator};
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto *request = static_cast<v4l2_requestbuffers *>(arg);
        // A count of 0 always releases the buffers. A nonzero count is refused while any buffer is
        // mapped, because assigning new buffers would free memory that mmap handed out.
        if (request->count > 0 && camera.busy) return -EBUSY;
        if (device.mapped > 0 && request->count > 0) return -EBUSY;
        // Bumping the generation makes a fill running outside the lock discard its picture instead
        // of writing into the new buffers.
        ++device.generation;
        device.buffers.assign(request->count, Buffer{});
        // Buffers get the imageSize of the format in effect now, so S_FMT has to come before
        // REQBUFS.
        for (Buffer &buffer : device.buffers) buffer.memory.resize(device.format.imageSize);
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto *buffer = static_cast<v4l2_buffer *>(arg);
        if (buffer->index >= device.buffers.size()) return -EINVAL;
        buffer->length = static_cast<uint32_t>(device.buffers[buffer->index].memory.size());
        buffer->m.offset = static_cast<uint32_t>(buffer->index * kBufferSpacing);
        return 0;
    }
    case VIDIOC_QBUF: {
        auto *buffer = static_cast<v4l2_buffer *>(arg);
        if (buffer->index >= device.buffers.size()) return -EINVAL;
        // Queuing clears filling, so if a picture is being made for this buffer outside the lock,
        // fillNextBuffer drops it.
        device.buffers[buffer->index].queued = true;
        device.buffers[buffer->index].filled = false;
        device.buffers[buffer->index].filling = false;
        return 0;
    }
    case VIDIOC_DQBUF: {
        auto *out = static_cast<v4l2_buffer *>(arg);
        // Hands out the lowest-index filled buffer, not the oldest one. Returns -EAGAIN when none
        // is ready; it never blocks, because waitForFrame does the waiting.
        for (uint32_t index = 0; index < device.buffers.size(); ++index) {
            Buffer &buffer = device.buffers[index];
            if (buffer.queued && buffer.filled) {
                buffer.queued = false;
                out->index = index;
                out->bytesused = buffer.bytesUsed;
                out->sequence = buffer.sequence;
                out->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
                // A timestamp of 20'000'005 gives 2 s and 0 µs; the remaining 500 ns is dropped.
                out->timestamp.tv_sec = buffer.timestamp100ns / 10'000'000;
                out->timestamp.tv_usec = (buffer.timestamp100ns % 10'000'000) / 10;
                return 0;
            }
        }
        return -EAGAIN;
    }
    case VIDIOC_STREAMON:
        // The first frame is due at once, so the first waitForFrame makes one immediately.
        ++device.generation;
        device.streaming = true;
        device.nextFrame = std::chrono::steady_clock::now();
        return 0;
    case VIDIOC_STREAMOFF:
        ++device.generation;
        device.streaming = false;
        // Every buffer is taken off the queue, but the memory and its mappings stay.
        for (Buffer &buffer : device.buffers) buffer.queued = buffer.filled = buffer.filling = false;
        return 0;
    default:
        return -ENOTTY;
    }
}

void *VirtualV4l2Io::mmap(int fd, size_t length, off_t offset) {
    std::lock_guard lock(m_mutex);
    Device *device = deviceOf(fd);
    size_t index = static_cast<size_t>(offset / kBufferSpacing);
    // The offset picks the buffer, and the length must equal that buffer's size exactly, or
    // nullptr comes back.
    if (!device || index >= device->buffers.size() || device->buffers[index].memory.size() != length) return nullptr;
    ++device->mapped;
    return device->buffers[index].memory.data();
}

// Finds the buffer by address across all devices and lowers that device's count. The length is not
// looked at.
void VirtualV4l2Io::munmap(void *address, size_t) {
    std::lock_guard lock(m_mutex);
    for (auto &[path, device] : m_devices)
        for (Buffer &buffer : device.buffers)
            if (buffer.memory.data() == address) --device.mapped;
}

// Called with the lock held and returns with it held again. Takes the first queued buffer that is
// neither filled nor being filled and marks it filling. It then releases the lock while the
// picture is made, and copies the picture in only if that buffer is still waiting for it.
bool VirtualV4l2Io::fillNextBuffer(std::unique_lock<std::mutex> &lock, std::string path) {
    Device &device = m_devices.at(path);
    auto free = std::find_if(device.buffers.begin(), device.buffers.end(),
                             [](const Buffer &buffer) { return buffer.queued && !buffer.filled && !buffer.filling; });
    if (free == device.buffers.end())
        return false;  // the reader holds every buffer: the frame is lost, as on a real device
    const size_t index = static_cast<size_t>(free - device.buffers.begin());
    free->filling = true;
    // Everything the picture needs is captured under the lock, because other calls may change the
    // device once it is released. The sequence number is consumed here, even if the picture is
    // dropped later.
    const uint64_t generation = device.generation;
    const AppliedFormat format = device.format;
    const uint32_t sequence = device.sequence++;
    VirtualCamera::PictureMaker maker = device.camera.picture;
    // The scratch vector is borrowed so its allocation is reused from frame to frame. It is put
    // back after the fill, even when the picture is dropped.
    std::vector<uint8_t> picture = std::move(device.scratch);

    // Making a picture may take a while (a large JPEG): other devices and calls go on meanwhile.
    lock.unlock();
    if (maker) maker(format.pixelFormat, format.width, format.height, sequence, picture);
    else picture.assign(format.imageSize, static_cast<uint8_t>(sequence));
    lock.lock();

    Device &now = m_devices.at(path);
    bool filled = false;
    // The picture is copied only if nothing replaced or re-queued the buffer meanwhile: the
    // generation is the same, the index is still in range, and filling is still set.
    if (now.generation == generation && index < now.buffers.size() && now.buffers[index].filling) {
        Buffer &buffer = now.buffers[index];
        // A longer picture is cut to the buffer's size, and a shorter one sets bytesUsed to its
        // own length: a 40960-byte JPEG in a 1843200-byte buffer reports 40960.
        size_t size = std::min(picture.size(), buffer.memory.size());
        std::memcpy(buffer.memory.data(), picture.data(), size);
        buffer.bytesUsed = static_cast<uint32_t>(size);
        buffer.sequence = sequence;
        // The timestamp is taken when the picture is in place, not when making it started.
        buffer.timestamp100ns = monotonic100ns();
        buffer.filling = false;
        buffer.filled = true;
        filled = true;
    }
    now.scratch = std::move(picture);
    return filled;
}

// Returns 1 when a buffer is ready, making at most one frame per pass once its time has come.
// Otherwise it polls wakeFd until the next frame time or the deadline, whichever is sooner, and
// loops. Errors are checked in order: bad descriptor, unplug, scripted failure, then not
// streaming.
int VirtualV4l2Io::waitForFrame(int fd, int wakeFd, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::chrono::steady_clock::time_point due;
        {
            std::unique_lock lock(m_mutex);
            Device *device = deviceOf(fd);
            if (!device) return -EBADF;
            // An armed unplug takes effect here, for every descriptor on the device and for
            // listNodes.
            if (device->unplugAfter && device->sequence >= *device->unplugAfter) device->present = false;
            if (!device->present) return -ENODEV;
            if (device->failAfter && device->sequence >= device->failAfter->first) return -device->failAfter->second;
            if (!device->streaming) return -EINVAL;
            for (const Buffer &buffer : device->buffers)
                if (buffer.queued && buffer.filled) return 1;
            auto now = std::chrono::steady_clock::now();
            // The next frame is scheduled one interval later but never in the past. A caller that
            // was away for a second gets one frame now, not a burst of catch-up frames. With
            // 333333 (100 ns) per frame, the interval is 33333 µs.
            if (now >= device->nextFrame) {
                auto interval = std::chrono::microseconds(device->format.interval.duration100ns() / 10);
                device->nextFrame = std::max(device->nextFrame + interval, now);
                // The path is copied into the call. If no buffer was free or the picture was
                // dropped, the descriptor is looked up again because it may have been closed while
                // the lock was released.
                if (fillNextBuffer(lock, m_descriptors.at(fd))) return 1;
                device = deviceOf(fd);
                if (!device) return -EBADF;
            }
            due = std::min(device->nextFrame, deadline);
        }
        // Rounding up avoids waking a fraction of a millisecond early and spinning. A time already
        // past gives a zero poll, which only checks wakeFd.
        auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
        pollfd wake{wakeFd, POLLIN, 0};
        // Any poll event on wakeFd, not only POLLIN, ends the wait with 0. wakeFd is not read
        // here.
        if (::poll(&wake, 1, static_cast<int>(std::max<int64_t>(waitMs.count(), 0))) > 0) return 0;
        if (std::chrono::steady_clock::now() >= deadline) return 0;
    }
}

}  // namespace sc::v4l2
