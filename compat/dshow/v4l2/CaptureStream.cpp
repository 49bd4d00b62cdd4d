/*
 * Runs a V4L2 memory-mapped capture. start requests and maps the device's buffers, queues them
 * all, turns streaming on and launches a thread. That thread waits for filled buffers, hands each
 * to the frame callback and queues it back. An eventfd lets stop wake the thread at once; stop
 * then joins it, turns streaming off and unmaps and frees the buffers. start stops any running
 * capture first, so it may be called again.
 */
#include "compat/dshow/v4l2/CaptureStream.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace sc::v4l2 {

int64_t monotonicNow100ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // In 100 ns units: 3 s and 250 000 ns give 30 002 500.
    return static_cast<int64_t>(now.tv_sec) * 10'000'000 + now.tv_nsec / 100;
}

namespace {

// The longest one wait lasts before the loop checks m_stopping again.
constexpr int kWaitSliceMs = 500;

v4l2_buffer captureBuffer(uint32_t index = 0) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    return buffer;
}

}  // namespace

CaptureStream::CaptureStream(V4l2Device &device, unsigned bufferCount) : m_device(device), m_bufferCount(bufferCount) {}

CaptureStream::~CaptureStream() { stop(); }

void CaptureStream::start(FrameHandler onFrame, ErrorHandler onError) {
    stop();
    V4l2Io &io = m_device.io();
    const int fd = m_device.fd();
    // Made first: a thread that could not be woken could not be stopped.
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) throw V4l2Error("eventfd", m_device.identity().path, errno);
    try {
        v4l2_requestbuffers request{};
        request.count = m_bufferCount;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        m_device.check(io.ioctl(fd, VIDIOC_REQBUFS, &request), "VIDIOC_REQBUFS");
        // The driver rewrites request.count with the number it grants, which may be fewer than
        // asked; zero leaves nothing to capture into.
        if (request.count == 0)
            throw V4l2Error("VIDIOC_REQBUFS (no buffers granted)", m_device.identity().path, ENOMEM);
        for (uint32_t index = 0; index < request.count; ++index) {
            v4l2_buffer buffer = captureBuffer(index);
            m_device.check(io.ioctl(fd, VIDIOC_QUERYBUF, &buffer), "VIDIOC_QUERYBUF");
            void *address = io.mmap(fd, buffer.length, buffer.m.offset);
            // An errno of zero is reported as ENOMEM, so the error always carries a code.
            if (!address) throw V4l2Error("mmap", m_device.identity().path, errno ? errno : ENOMEM);
            // Each buffer is recorded before it is queued, so a later failure still unmaps it in
            // the catch.
            m_buffers.push_back({address, buffer.length});
            m_device.check(io.ioctl(fd, VIDIOC_QBUF, &buffer), "VIDIOC_QBUF");
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        m_device.check(io.ioctl(fd, VIDIOC_STREAMON, &type), "VIDIOC_STREAMON");
    } catch (...) {
        // Undoes a partial setup: whatever was mapped is unmapped and the driver's buffers are
        // freed.
        releaseBuffers();
        ::close(m_wakeFd);
        m_wakeFd = -1;
        throw;
    }
    m_stopping = false;
    m_onFrame = std::move(onFrame);
    m_onError = std::move(onError);
    m_thread = std::thread(&CaptureStream::run, this);
}

void CaptureStream::stop() {
    if (m_thread.joinable()) {
        // m_stopping is set before the wake, so the woken thread sees it and leaves its loop.
        m_stopping = true;
        uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(m_wakeFd, &one, sizeof one);
        m_thread.join();
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        m_device.io().ioctl(m_device.fd(), VIDIOC_STREAMOFF, &type);  // fails harmlessly when gone
        ::close(m_wakeFd);
        m_wakeFd = -1;
    }
    // Runs after streaming is off. It also runs when no thread was started, where releaseBuffers
    // returns at once if nothing is mapped.
    releaseBuffers();
}

void CaptureStream::releaseBuffers() {
    if (m_buffers.empty()) return;
    for (const MappedBuffer &buffer : m_buffers) m_device.io().munmap(buffer.address, buffer.length);
    m_buffers.clear();
    v4l2_requestbuffers request{};
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    // A count of zero asks the driver to free its buffers.
    m_device.io().ioctl(m_device.fd(), VIDIOC_REQBUFS, &request);
}

void CaptureStream::run() {
    V4l2Io &io = m_device.io();
    const int fd = m_device.fd();
    try {
        while (!m_stopping) {
            int ready = io.waitForFrame(fd, m_wakeFd, kWaitSliceMs);
            // Checked right after the wait, so a wake through the eventfd is never taken for an
            // error or a frame.
            if (m_stopping) break;
            m_device.check(ready, "poll");
            // Zero means the time slice passed with nothing ready.
            if (ready == 0) continue;
            v4l2_buffer buffer = captureBuffer();
            int result = io.ioctl(fd, VIDIOC_DQBUF, &buffer);
            // A buffer that is not ready after all is skipped, not treated as an error.
            if (result == -EAGAIN) continue;
            m_device.check(result, "VIDIOC_DQBUF");
            // Buffers with an unknown index, the error flag or no data are not passed on, but they
            // are still queued again below.
            if (buffer.index < m_buffers.size() && !(buffer.flags & V4L2_BUF_FLAG_ERROR) && buffer.bytesused > 0) {
                CapturedFrame frame;
                frame.data = static_cast<const uint8_t *>(m_buffers[buffer.index].address);
                // Never reports more bytes than the mapping holds, even if bytesused claims more.
                frame.size = std::min<size_t>(buffer.bytesused, m_buffers[buffer.index].length);
                frame.sequence = buffer.sequence;
                bool monotonic = (buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
                bool stamped = buffer.timestamp.tv_sec != 0 || buffer.timestamp.tv_usec != 0;
                // The driver's time is used only when it is monotonic and nonzero, so every frame
                // time is on the clock monotonicNow100ns reads. For example, 2 s and 150 µs become
                // 20 001 500.
                frame.captureTime100ns = monotonic && stamped
                                             ? static_cast<int64_t>(buffer.timestamp.tv_sec) * 10'000'000 +
                                                   static_cast<int64_t>(buffer.timestamp.tv_usec) * 10
                                             : monotonicNow100ns();
                // The frame's data points into the mapped buffer and stays valid only until that
                // buffer is queued again after the callback returns.
                m_onFrame(frame);
            }
            m_device.check(io.ioctl(fd, VIDIOC_QBUF, &buffer), "VIDIOC_QBUF");
        }
    } catch (const V4l2Error &error) {
        // Errors that come while stopping are not reported. Any V4L2 error ends the thread, and
        // stop still joins it later.
        if (!m_stopping && m_onError) m_onError(error);
    }
}

}  // namespace sc::v4l2
