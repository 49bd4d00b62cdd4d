/*
 * Keeps one slot per input, each under its own mutex, holding either a copied picture in its pixel
 * vector or a shared buffer held as is. compose snapshots the layout under a separate lock, fills
 * black unless some layer with a picture covers the whole output, then draws the layers in order.
 * Rectangles are clipped and made even first, and scaling goes through I422 planes kept from frame
 * to frame.
 */
#include "Yuy2Compositor.h"

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <cstring>

namespace filters {

namespace {

constexpr uint32_t kBlackPair = 0x80108010;  // Y 16, U 128, Y 16, V 128

// Clips r to a width x height picture and makes x and width even (YUY2 pairs).
TSwitcherRect clipEven(TSwitcherRect r, int width, int height) {
    // Example: x 3, width 10 in a 640-wide picture gives x0 2 and x1 13, so width (13 - 2) & ~1 =
    // 10 and the rectangle covers pixels 2 to 11.
    int x0 = std::clamp(r.x, 0, width) & ~1;
    int y0 = std::clamp(r.y, 0, height);
    int x1 = std::clamp(r.x + r.width, 0, width);
    int y1 = std::clamp(r.y + r.height, 0, height);
    return {x0, y0, std::max(0, x1 - x0) & ~1, std::max(0, y1 - y0)};
}

bool isEnabled(const TSwitcherLayer &layer) {
    return layer.enabled == -1 && layer.input >= 0 && layer.input < Yuy2Compositor::kInputs;
}

}  // namespace

void Yuy2Compositor::Planes::ensure(int width, int height) {
    // Grows only when the luma area exceeds what was kept, so a smaller rectangle reuses the
    // buffers; strides are passed from the width, not the buffer size.
    const size_t luma = size_t(width) * height;
    if (y.size() < luma) {
        y.resize(luma);
        u.resize(luma / 2 + height);
        v.resize(luma / 2 + height);
    }
}

Yuy2Compositor::Yuy2Compositor() = default;

void Yuy2Compositor::setOutputSize(int width, int height) {
    // An odd width loses one pixel so that every output row is whole YUY2 pairs and outputStride
    // stays width times two.
    m_outWidth = width & ~1;
    m_outHeight = height;
}

void Yuy2Compositor::setInputSize(int input, int width, int height) {
    if (input < 0 || input >= kInputs) return;
    // Declared before the guard, so the old held picture is released after the guard has unlocked
    // the slot.
    std::shared_ptr<const uint8_t> previous;  // let go of outside the lock
    Slot &slot = m_slots[input];
    std::lock_guard guard(slot.lock);
    slot.width = width & ~1;
    slot.height = height;
    slot.hasPicture = false;
    previous = std::move(slot.held);
    // The pixel buffer is sized for the new input; hasPicture stays false until the next deliver
    // or hold, so the input shows black meanwhile.
    slot.pixels.resize(size_t(slot.width) * 2 * height);
}

void Yuy2Compositor::copyIn(Slot &slot, const uint8_t *yuy2, int stride) {
    const size_t row = size_t(slot.width) * 2;
    for (int y = 0; y < slot.height; ++y) std::memcpy(slot.pixels.data() + y * row, yuy2 + size_t(y) * stride, row);
    slot.hasPicture = slot.height > 0;
}

void Yuy2Compositor::deliver(int input, const uint8_t *yuy2, int stride) {
    if (input < 0 || input >= kInputs) return;
    std::shared_ptr<const uint8_t> previous;  // let go of outside the lock
    Slot &slot = m_slots[input];
    std::lock_guard guard(slot.lock);
    copyIn(slot, yuy2, stride);
    // The copy now in pixels is on show, so a picture held before it is let go; drawLayer reads
    // pixels whenever held is empty.
    previous = std::move(slot.held);
}

void Yuy2Compositor::hold(int input, std::shared_ptr<const uint8_t> yuy2, int stride) {
    if (input < 0 || input >= kInputs || !yuy2) return;
    Slot &slot = m_slots[input];
    std::lock_guard guard(slot.lock);
    std::swap(slot.held, yuy2);  // the previous picture goes once the lock is released
    slot.heldStride = stride;
    slot.hasPicture = slot.height > 0;
}

void Yuy2Compositor::forgetPicture(int input) {
    if (input < 0 || input >= kInputs) return;
    std::shared_ptr<const uint8_t> previous;  // let go of outside the lock
    Slot &slot = m_slots[input];
    std::lock_guard guard(slot.lock);
    slot.hasPicture = false;
    previous = std::move(slot.held);
}

void Yuy2Compositor::copyHeld(int input) {
    if (input < 0 || input >= kInputs) return;
    std::shared_ptr<const uint8_t> previous;
    Slot &slot = m_slots[input];
    std::lock_guard guard(slot.lock);
    if (!slot.held) return;
    // Copies before letting go, so the picture keeps showing from pixels after the buffer goes
    // back to its owner.
    copyIn(slot, slot.held.get(), slot.heldStride);
    previous = std::move(slot.held);
}

void Yuy2Compositor::showInput(int input) {
    TSwitcherLayer whole{};
    whole.enabled = -1;
    whole.input = input;
    whole.destRect = {0, 0, m_outWidth, m_outHeight};
    // A source rectangle of zero size stands for the whole input picture, whatever its size.
    std::lock_guard guard(m_layoutLock);
    m_layout.assign(1, whole);
}

void Yuy2Compositor::showLayers(const TSwitcherLayer *layers, int count) {
    std::lock_guard guard(m_layoutLock);
    m_layout.clear();
    for (int i = 0; i < count; ++i) {
        if (isEnabled(layers[i])) m_layout.push_back(layers[i]);
    }
}

bool Yuy2Compositor::coversOutput(const TSwitcherLayer &layer) {
    const TSwitcherRect d = clipEven(layer.destRect, m_outWidth, m_outHeight);
    // Clipping first means a destination larger than the output also counts as covering it.
    if (d.x != 0 || d.y != 0 || d.width != m_outWidth || d.height != m_outHeight) return false;
    Slot &slot = m_slots[layer.input];
    std::lock_guard guard(slot.lock);
    return slot.hasPicture;
}

void Yuy2Compositor::compose(uint8_t *out, int stride) {
    {
        std::lock_guard guard(m_layoutLock);
        // Copied so that showLayers or showInput can replace the layout while this frame is drawn,
        // without holding the layout lock through the drawing.
        m_composeLayout.assign(m_layout.begin(), m_layout.end());
    }
    const std::vector<TSwitcherLayer> &layout = m_composeLayout;
    const bool covered =
        std::any_of(layout.begin(), layout.end(), [&](const TSwitcherLayer &l) { return coversOutput(l); });
    // Skipping the fill holds because the covering layer writes every output pixel: its picture is
    // copied or scaled over the whole output, or drawLayer fills that rectangle black.
    if (!covered) fillBlack(out, stride, {0, 0, m_outWidth, m_outHeight});
    for (const TSwitcherLayer &layer : layout) {
        drawLayer(layer, out, stride);
        // The border follows its own layer, so later layers can cover it.
        if (layer.borderOn == 1) drawBorder(layer, out, stride);
    }
}

void Yuy2Compositor::drawLayer(const TSwitcherLayer &layer, uint8_t *out, int stride) {
    const TSwitcherRect d = clipEven(layer.destRect, m_outWidth, m_outHeight);
    if (d.width <= 0 || d.height <= 0) return;
    Slot &slot = m_slots[layer.input];
    std::lock_guard guard(slot.lock);
    const TSwitcherRect wanted = layer.sourceRect.width > 0 && layer.sourceRect.height > 0
                                     ? layer.sourceRect
                                     : TSwitcherRect{0, 0, slot.width, slot.height};
    const TSwitcherRect s = clipEven(wanted, slot.width, slot.height);
    if (!slot.hasPicture || s.width <= 0 || s.height <= 0) {
        fillBlack(out, stride, d);
        return;
    }
    const int inStride = slot.held ? slot.heldStride : slot.width * 2;
    const uint8_t *src = (slot.held ? slot.held.get() : slot.pixels.data()) + size_t(s.y) * inStride + s.x * 2;
    uint8_t *dst = out + size_t(d.y) * stride + d.x * 2;
    // Equal sizes copy rows directly; otherwise 640x480 into 320x240, say, splits into a 640-wide
    // Y plane and 320-wide U and V planes, scales them to 320 and 160 wide, and packs them back.
    if (s.width == d.width && s.height == d.height) {
        for (int y = 0; y < d.height; ++y)
            std::memcpy(dst + size_t(y) * stride, src + size_t(y) * inStride, size_t(d.width) * 2);
        return;
    }
    m_source.ensure(s.width, s.height);
    m_scaled.ensure(d.width, d.height);
    libyuv::YUY2ToI422(src, inStride, m_source.y.data(), s.width, m_source.u.data(), s.width / 2, m_source.v.data(),
                       s.width / 2, s.width, s.height);
    libyuv::I422Scale(m_source.y.data(), s.width, m_source.u.data(), s.width / 2, m_source.v.data(), s.width / 2,
                      s.width, s.height, m_scaled.y.data(), d.width, m_scaled.u.data(), d.width / 2, m_scaled.v.data(),
                      d.width / 2, d.width, d.height, libyuv::kFilterBilinear);
    libyuv::I422ToYUY2(m_scaled.y.data(), d.width, m_scaled.u.data(), d.width / 2, m_scaled.v.data(), d.width / 2, dst,
                       stride, d.width, d.height);
}

void Yuy2Compositor::drawBorder(const TSwitcherLayer &layer, uint8_t *out, int stride) const {
    const TSwitcherRect r = layer.borderRect;
    const int t = layer.borderThickness;
    if (t <= 0 || r.width <= 0 || r.height <= 0) return;
    const uint8_t yy = layer.borderYuv[0], uu = layer.borderYuv[1], vv = layer.borderYuv[2];
    auto paint = [&](int x0, int y0, int x1, int y1) {  // half-open, clipped to the output
        x0 = std::max(x0, 0);
        y0 = std::max(y0, 0);
        x1 = std::min(x1, m_outWidth);
        y1 = std::min(y1, m_outHeight);
        for (int y = y0; y < y1; ++y) {
            uint8_t *row = out + size_t(y) * stride;
            for (int x = x0; x < x1; ++x) {
                row[x * 2] = yy;
                // Each pixel also sets the U and V of its pair, so a border edge on an odd column
                // still colours the chroma both pixels share.
                row[(x & ~1) * 2 + 1] = uu;
                row[(x & ~1) * 2 + 3] = vv;
            }
        }
    };
    const int right = r.x + r.width, bottom = r.y + r.height;
    // Example: x 10, y 10, 100x50, thickness 4 paints rows 10-13 and 56-59 and columns 10-13 and
    // 106-109; min and max keep a thick border inside the rectangle.
    paint(r.x, r.y, right, std::min(r.y + t, bottom));     // top
    paint(r.x, std::max(bottom - t, r.y), right, bottom);  // bottom
    paint(r.x, r.y, std::min(r.x + t, right), bottom);     // left
    paint(std::max(right - t, r.x), r.y, right, bottom);   // right
}

void Yuy2Compositor::fillBlack(uint8_t *out, int stride, TSwitcherRect r) const {
    for (int y = r.y; y < r.y + r.height; ++y) {
        auto *row = reinterpret_cast<uint32_t *>(out + size_t(y) * stride + r.x * 2);
        std::fill(row, row + r.width / 2, kBlackPair);
    }
}

}  // namespace filters
