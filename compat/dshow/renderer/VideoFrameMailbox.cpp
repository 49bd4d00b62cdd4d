#include "compat/dshow/renderer/VideoFrameMailbox.h"

#include <cstring>
#include <libyuv.h>

namespace sc::renderer {

ShownSize shownSize(int pictureWidth, int pictureHeight, int boxWidth, int boxHeight, bool keepAspect) {
    if (!keepAspect || pictureWidth <= 0 || pictureHeight <= 0) return {boxWidth, boxHeight};
    const int64_t widthForBoxHeight = int64_t(boxHeight) * pictureWidth / pictureHeight;
    if (widthForBoxHeight <= boxWidth) return {int(widthForBoxHeight), boxHeight};
    return {boxWidth, int(int64_t(boxWidth) * pictureHeight / pictureWidth)};
}

namespace {

// The layout a frame is stored in after being reduced to `shown`; the frame's own layout
// when it is not reduced (shown at its size or larger, or in pixels that are not scaled).
FrameLayout reducedLayout(const FrameLayout &layout, ShownSize shown) {
    if (layout.pixels == FramePixels::Rgb24 || shown.width <= 0 || shown.height <= 0) return layout;
    // YUY2 pictures keep pairs of pixels.
    const int width = layout.pixels == FramePixels::Yuy2 ? (shown.width + 1) & ~1 : shown.width;
    if (width > layout.width || shown.height > layout.height ||
        (width == layout.width && shown.height == layout.height))
        return layout;
    const int bytesPerPixel = layout.pixels == FramePixels::Yuy2 ? 2 : 4;
    return {layout.pixels, width, shown.height, width * bytesPerPixel, false};
}

// Scales with the bilinear filter the window used to scale with. A YUY2 picture is scaled as
// an RGB32 one of half its width: each four-byte pair (Y U Y V) is filtered channel by channel.
void scaleInto(const uint8_t *data, const FrameLayout &from, uint8_t *out, const FrameLayout &to) {
    const int pairs = from.pixels == FramePixels::Yuy2 ? 2 : 1;
    // A negative height reads the picture from its last row: bottom-up pictures come out upright.
    const int height = from.bottomUp ? -from.height : from.height;
    libyuv::ARGBScale(data, from.stride, from.width / pairs, height, out, to.stride, to.width / pairs, to.height,
                      libyuv::kFilterBilinear);
}

}  // namespace

size_t VideoFrameMailbox::bytesNeeded(const FrameLayout &layout) {
    if (layout.width <= 0 || layout.height <= 0) return 0;
    const int bytesPerPixel = layout.pixels == FramePixels::Yuy2 ? 2 : layout.pixels == FramePixels::Rgb24 ? 3 : 4;
    const size_t row = static_cast<size_t>(layout.width) * bytesPerPixel;
    if (layout.stride < 0 || static_cast<size_t>(layout.stride) < row) return 0;
    return static_cast<size_t>(layout.stride) * (layout.height - 1) + row;
}

bool VideoFrameMailbox::post(const uint8_t *data, size_t size, const FrameLayout &layout) {
    const size_t needed = bytesNeeded(layout);
    if (needed == 0 || size < needed || (layout.pixels == FramePixels::Yuy2 && layout.width % 2)) return false;
    VideoFrame frame;
    ShownSize shown;
    {
        std::lock_guard lock(m_mutex);
        frame = std::move(m_spare);
        if (m_boxWidth > 0 && m_boxHeight > 0)
            shown = shownSize(layout.width, layout.height, m_boxWidth, m_boxHeight, m_keepAspect);
    }
    // The copy runs outside the lock: the window never waits for it.
    frame.layout = reducedLayout(layout, shown);
    frame.sourceWidth = layout.width;
    frame.sourceHeight = layout.height;
    if (frame.layout == layout) {
        frame.bytes.resize(needed);
        std::memcpy(frame.bytes.data(), data, needed);
    } else {
        frame.bytes.resize(bytesNeeded(frame.layout));
        scaleInto(data, layout, frame.bytes.data(), frame.layout);
    }
    std::function<void()> notify;
    {
        std::lock_guard lock(m_mutex);
        if (m_hasPending) ++m_dropped;
        m_spare = std::move(m_pending);
        m_pending = std::move(frame);
        if (!m_hasPending) notify = m_notifier;
        m_hasPending = true;
        ++m_posted;
        if (notify) notify();  // under the lock, so that a window detaching waits until it returned
    }
    return true;
}

bool VideoFrameMailbox::takeLatest(VideoFrame &frame) {
    std::lock_guard lock(m_mutex);
    if (!m_hasPending) return false;
    std::swap(frame, m_pending);
    m_spare = std::move(m_pending);
    m_hasPending = false;
    return true;
}

void VideoFrameMailbox::setShownBox(int width, int height, bool keepAspect) {
    std::lock_guard lock(m_mutex);
    m_boxWidth = width;
    m_boxHeight = height;
    m_keepAspect = keepAspect;
}

void VideoFrameMailbox::setNotifier(std::function<void()> notifier) {
    std::lock_guard lock(m_mutex);
    m_notifier = std::move(notifier);
}

}  // namespace sc::renderer
