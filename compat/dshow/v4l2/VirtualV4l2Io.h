#pragma once

#include "compat/dshow/v4l2/V4l2Device.h"
#include "compat/dshow/v4l2/V4l2Io.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sc::v4l2 {

// A camera made in software for the V4L2 layer: answers the ioctls a capture driver answers,
// hands out memory for the mapped buffers and fills them at the chosen frame interval. The
// program's test cameras and the tests' scripted cameras are such devices.
struct VirtualCamera {
    struct Format {
        uint32_t pixelFormat = 0;
        bool compressed = false;
        std::vector<std::pair<uint32_t, uint32_t>> sizes;      // discrete sizes
        std::optional<std::pair<uint32_t, uint32_t>> maxSize;  // instead: a stepwise range 16..max
        std::vector<FrameInterval> intervals;
    };
    // Fills `picture` (kept between frames, so that its memory is reused) with frame number
    // `sequence`; its size is the picture's length.
    using PictureMaker = std::function<void(uint32_t pixelFormat, uint32_t width, uint32_t height, uint32_t sequence,
                                            std::vector<uint8_t> &picture)>;

    std::string path = "/dev/video0";
    std::string card = "Virtual Camera";
    std::string busInfo = "usb-0000:00:14.0-1";
    bool streamingCapture = true;  // false: a metadata node
    std::vector<Format> formats;
    // Default picture: every byte is the frame's sequence number.
    PictureMaker picture;
    bool busy = false;  // another program streams from it: S_FMT and REQBUFS answer EBUSY
};

class VirtualV4l2Io final : public V4l2Io {
public:
    void addCamera(VirtualCamera camera);
    // The device disappears: open fails, waiting and dequeuing answer ENODEV.
    void unplug(const std::string &path);
    void unplugAfterFrames(const std::string &path, uint32_t frames);
    // Plugged in again (after unplug): it opens and streams anew.
    void plugIn(const std::string &path);
    // Once `frames` were made, waiting answers `error` (an errno value such as EIO), as a
    // device whose transfer broke.
    void failAfterFrames(const std::string &path, uint32_t frames, int error);
    // What the driver was last asked to apply.
    AppliedFormat applied(const std::string &path);
    uint32_t framesDelivered(const std::string &path);
    int openDescriptors();
    int openDescriptors(const std::string &path);
    int mappedBuffers();

    std::vector<std::string> listNodes() override;
    int open(const std::string &path) override;
    void close(int fd) override;
    int ioctl(int fd, unsigned long request, void *arg) override;
    void *mmap(int fd, size_t length, off_t offset) override;
    void munmap(void *address, size_t length) override;
    int waitForFrame(int fd, int wakeFd, int timeoutMs) override;

private:
    struct Buffer {
        std::vector<uint8_t> memory;
        bool queued = false;
        bool filled = false;
        bool filling = false;  // a picture is being made for it outside the lock
        uint32_t bytesUsed = 0;
        uint32_t sequence = 0;
        int64_t timestamp100ns = 0;
    };
    struct Device {
        VirtualCamera camera;
        bool present = true;
        std::optional<uint32_t> unplugAfter;
        std::optional<std::pair<uint32_t, int>> failAfter;  // frames, errno
        AppliedFormat format;
        std::vector<Buffer> buffers;
        int mapped = 0;
        bool streaming = false;
        uint32_t sequence = 0;
        uint64_t generation = 0;  // changes when the buffers are given up
        std::vector<uint8_t> scratch;
        std::chrono::steady_clock::time_point nextFrame;
    };

    Device *deviceOf(int fd);
    int handle(Device &device, unsigned long request, void *arg);
    // `path` by value: the lock is let go while the picture is made.
    bool fillNextBuffer(std::unique_lock<std::mutex> &lock, std::string path);

    std::mutex m_mutex;
    std::map<std::string, Device> m_devices;
    std::map<int, std::string> m_descriptors;
    int m_nextFd = 1000;
};

}  // namespace sc::v4l2
