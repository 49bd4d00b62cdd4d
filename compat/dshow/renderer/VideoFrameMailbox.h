#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace sc::renderer {

enum class FramePixels { Yuy2, Rgb24, Rgb32 };

struct FrameLayout {
    FramePixels pixels = FramePixels::Yuy2;
    int width = 0;
    int height = 0;
    int stride = 0;         // bytes from one stored row to the next
    bool bottomUp = false;  // the last picture row is stored first (upright RGB bitmaps)
    bool operator==(const FrameLayout &) const = default;
};

struct VideoFrame {
    FrameLayout layout;
    std::vector<uint8_t> bytes;
    // The picture's size as the stream delivered it; `layout` is smaller when the mailbox
    // reduced it to the size it is shown at.
    int sourceWidth = 0;
    int sourceHeight = 0;
};

struct ShownSize {
    int width = 0;
    int height = 0;
    bool operator==(const ShownSize &) const = default;
};

// The size a picture is drawn at inside a box: fitted with its aspect kept, or the box itself.
ShownSize shownSize(int pictureWidth, int pictureHeight, int boxWidth, int boxHeight, bool keepAspect);

// Hands the newest frame from a streaming thread to the window that shows it. post() copies
// the frame and returns at once: it never waits for the window, which takes only the newest
// frame when it paints. Frames replaced before they were shown count as dropped.
// When the window tells the box it shows pictures in, post() scales a larger YUY2 or RGB32
// frame down to the shown size as it copies, so that neither the copy nor the window's
// conversion handles pixels nobody sees.
class VideoFrameMailbox {
public:
    // Copies the frame in, reduced to the shown size where it is larger. Returns false for
    // data that does not fit the layout.
    bool post(const uint8_t *data, size_t size, const FrameLayout &layout);
    // The box the window draws in; an empty box keeps frames at their full size.
    void setShownBox(int width, int height, bool keepAspect);
    // Moves the newest unseen frame into `frame` (whose old buffer is recycled); false when
    // nothing new arrived since the last call.
    bool takeLatest(VideoFrame &frame);
    // Called (from the posting thread, at most once per taken frame) when a new frame waits.
    void setNotifier(std::function<void()> notifier);

    uint64_t framesPosted() const { return m_posted; }
    uint64_t framesDropped() const { return m_dropped; }

    static size_t bytesNeeded(const FrameLayout &layout);

private:
    std::mutex m_mutex;
    VideoFrame m_pending;
    VideoFrame m_spare;  // a buffer to copy into without allocating
    bool m_hasPending = false;
    std::function<void()> m_notifier;
    int m_boxWidth = 0, m_boxHeight = 0;
    bool m_keepAspect = true;
    std::atomic<uint64_t> m_posted{0};
    std::atomic<uint64_t> m_dropped{0};
};

}  // namespace sc::renderer
