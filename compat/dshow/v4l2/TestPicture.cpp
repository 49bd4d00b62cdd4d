/*
 * Draws the test cameras' YUY2 pictures and, when asked, encodes them as JPEG. A background of
 * colour bars over a dark panel is drawn once for each picture size and kept. Each frame copies it
 * in, then paints the sweeping bar, the frame number and the clock through a canvas that records
 * every area it fills. When the caller passes back the same untouched vector, only those recorded
 * areas are restored from the background before repainting. Every public call takes the one mutex,
 * because the calls share the background, the area list and the encoder.
 */
#include "compat/dshow/v4l2/TestPicture.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <turbojpeg.h>

namespace sc::v4l2 {
namespace {

struct Yuv {
    uint8_t y, u, v;
};

// 75 % colour bars (white, yellow, cyan, green, magenta, red, blue, black), studio range.
constexpr std::array<Yuv, 8> kBars = {{{180, 128, 128},
                                       {162, 44, 142},
                                       {131, 156, 44},
                                       {112, 72, 58},
                                       {84, 184, 198},
                                       {65, 100, 212},
                                       {35, 212, 114},
                                       {16, 128, 128}}};
constexpr Yuv kPanel{32, 128, 128};
constexpr Yuv kDigit{235, 128, 128};
// Frames in one sweep: the bar reaches the right edge at frame 29 and jumps back to the left at
// frame 30.
constexpr uint32_t kSweepFrames = 30;

// Segments a..g of the digits 0-9, bit 0 = a (top), clockwise, g (middle) last.
constexpr uint8_t kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// Paints into a YUY2 buffer of exactly width × height × 2 bytes with no row padding; it owns
// neither the pixels nor the area list.
class Yuy2Canvas {
public:
    // `painted`, when given, collects every area filled.
    Yuy2Canvas(uint8_t *pixels, uint32_t width, uint32_t height, std::vector<TestPicture::Area> *painted = nullptr)
        : m_pixels(pixels), m_width(width), m_height(height), m_painted(painted) {}

    // Fills [x, x + w) × [y, y + h), clipped; x and the width are taken to even pixels.
    void fill(int64_t x, int64_t y, int64_t w, int64_t h, Yuv colour) {
        // x is rounded down and the right edge up to even columns, so each write covers whole YUYV
        // pairs; e.g. x 3 and w 4 fill columns 2 to 8. Both edges are then clipped to the picture.
        int64_t left = std::max<int64_t>(x & ~int64_t(1), 0), top = std::max<int64_t>(y, 0);
        int64_t right = std::min<int64_t>((x + w + 1) & ~int64_t(1), m_width),
                bottom = std::min<int64_t>(y + h, m_height);
        if (left >= right || top >= bottom) return;
        // Areas are recorded after clipping, so restoring them never reaches outside the picture.
        if (m_painted) m_painted->push_back({uint32_t(left), uint32_t(top), uint32_t(right), uint32_t(bottom)});
        // Two pixels share one U and one V, in the order Y0 U Y1 V.
        const uint8_t pair[4] = {colour.y, colour.u, colour.y, colour.v};
        for (int64_t row = top; row < bottom; ++row) {
            uint8_t *line = m_pixels + (row * m_width + left) * 2;
            for (int64_t column = left; column < right; column += 2, line += 4) std::memcpy(line, pair, 4);
        }
    }

    // A seven-segment digit whose box is size × 2·size at (x, y).
    void digit(int64_t x, int64_t y, int64_t size, int value) {
        // Segments are a fifth of the width thick, at least 2; e.g. size 20 gives t 4 in a 20 × 40
        // box, with g centred on the middle line.
        const int64_t t = std::max<int64_t>(size / 5, 2);
        // value % 10 keeps the table index in range for any non-negative value.
        const uint8_t on = kSegments[value % 10];
        const int64_t h = size * 2;
        if (on & 0x01) fill(x, y, size, t, kDigit);                      // a
        if (on & 0x02) fill(x + size - t, y, t, h / 2, kDigit);          // b
        if (on & 0x04) fill(x + size - t, y + h / 2, t, h / 2, kDigit);  // c
        if (on & 0x08) fill(x, y + h - t, size, t, kDigit);              // d
        if (on & 0x10) fill(x, y + h / 2, t, h / 2, kDigit);             // e
        if (on & 0x20) fill(x, y, t, h / 2, kDigit);                     // f
        if (on & 0x40) fill(x, y + h / 2 - t / 2, size, t, kDigit);      // g
    }

    void colon(int64_t x, int64_t y, int64_t size) {
        // Two square dots, near a quarter and three quarters of the digit's 2·size height.
        const int64_t t = std::max<int64_t>(size / 5, 2);
        fill(x, y + size / 2, t, t, kDigit);
        fill(x, y + size * 3 / 2 - t, t, t, kDigit);
    }

private:
    uint8_t *m_pixels;
    uint32_t m_width, m_height;
    std::vector<TestPicture::Area> *m_painted;
};

// The bars take the top three quarters; e.g. 480 rows give 360 of bars and 120 of panel.
uint32_t barsHeight(uint32_t height) { return height * 3 / 4; }

}  // namespace

TestPicture::TestPicture(uint8_t barY, uint8_t barU, uint8_t barV) : m_barY(barY), m_barU(barU), m_barV(barV) {}

TestPicture::~TestPicture() {
    if (m_encoder) tjDestroy(m_encoder);
}

void TestPicture::drawYuy2(uint32_t width, uint32_t height, uint32_t sequence, std::vector<uint8_t> &picture) {
    const size_t bytes = size_t(width) * height * 2;
    // A new size rebuilds the background and forgets where the last frame went, so the next copy
    // is whole.
    if (m_backgroundWidth != width || m_backgroundHeight != height) {
        m_background.assign(bytes, 0);
        Yuy2Canvas canvas(m_background.data(), width, height);
        for (size_t bar = 0; bar < kBars.size(); ++bar) {
            // Integer division splits the width into eighths, so the bars tile without gaps and
            // differ in width by at most one pixel.
            const int64_t left = int64_t(width) * bar / kBars.size(), right = int64_t(width) * (bar + 1) / kBars.size();
            canvas.fill(left, 0, right - left, barsHeight(height), kBars[bar]);
        }
        canvas.fill(0, barsHeight(height), width, height - barsHeight(height), kPanel);
        m_backgroundWidth = width;
        m_backgroundHeight = height;
        m_madeInto = nullptr;
    }
    // A matching pointer and size mark the last frame made; m_painted then lists exactly what was
    // drawn over the background there.
    if (picture.data() == m_madeInto && picture.size() == bytes) {
        // `picture` still holds the last frame made: only what moved is drawn again.
        for (const Area &area : m_painted)
            for (uint32_t row = area.top; row < area.bottom; ++row) {
                const size_t at = (size_t(row) * width + area.left) * 2;
                std::memcpy(picture.data() + at, m_background.data() + at, size_t(area.right - area.left) * 2);
            }
    } else {
        picture.resize(bytes);
        std::memcpy(picture.data(), m_background.data(), bytes);
    }
    // Cleared before drawing, so it lists this frame's areas only.
    m_painted.clear();
    m_madeInto = picture.data();
    Yuy2Canvas canvas(picture.data(), width, height, &m_painted);

    const int64_t barWidth = std::max<int64_t>(width / 24, 2);
    const int64_t travel = int64_t(width) - barWidth;
    // e.g. width 640: the bar is 26 wide and travel is 614. Frame 0 is at x 0, frame 29 at 614
    // (touching the right edge) and frame 30 back at 0.
    const int64_t x = travel * (sequence % kSweepFrames) / (kSweepFrames - 1);
    canvas.fill(x, 0, barWidth, barsHeight(height), {m_barY, m_barU, m_barV});

    // Frame number at the left, the time of day at the right of the lower panel.
    const int64_t panel = height - barsHeight(height);
    // Digit width is 3/10 of the panel height or 1/22 of the width, whichever is smaller, and at
    // least 4. At 640×480 the panel is 120 high, size 29, gap 14, and the digits start at row 391,
    // centred vertically.
    const int64_t size = std::max<int64_t>(std::min<int64_t>(panel * 3 / 10, width / 22), 4);
    const int64_t gap = size / 2;
    const int64_t top = barsHeight(height) + (panel - 2 * size) / 2;
    int64_t left = gap;
    char frame[8];
    // Six digits, wrapping after 999999.
    std::snprintf(frame, sizeof frame, "%06u", sequence % 1000000);
    for (const char *c = frame; *c; ++c, left += size + gap) canvas.digit(left, top, size, *c - '0');

    // The time of day comes from the system clock, not from the frame's capture time.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const int clock[6] = {local.tm_hour / 10, local.tm_hour % 10, local.tm_min / 10,
                          local.tm_min % 10,  local.tm_sec / 10,  local.tm_sec % 10};
    // Right-aligned: six digits with their gaps plus two extra gaps for the colons; at 640 wide
    // with size 29 this starts at 640 − 14 − 258 − 28 = 340.
    left = int64_t(width) - gap - 6 * (size + gap) - 2 * gap;
    for (int i = 0; i < 6; ++i) {
        canvas.digit(left, top, size, clock[i]);
        if (i == 1 || i == 3) {
            // Centred in a double gap.
            canvas.colon(left + size + gap - std::max<int64_t>(size / 5, 2) / 2, top, size);
            left += gap;
        }
        left += size + gap;
    }
}

void TestPicture::makeBlackYuy2(uint32_t width, uint32_t height, std::vector<uint8_t> &picture) {
    std::lock_guard lock(m_lock);
    picture.resize(size_t(width) * height * 2);
    // Studio-range black: Y 16 with U and V 128 in each pair.
    for (size_t at = 0; at + 3 < picture.size(); at += 4) {
        picture[at] = 16;
        picture[at + 1] = 128;
        picture[at + 2] = 16;
        picture[at + 3] = 128;
    }
    // The picture no longer matches the background plus the painted areas, so the next frame must
    // copy the whole background.
    m_madeInto = nullptr;
}

void TestPicture::makeYuy2(uint32_t width, uint32_t height, uint32_t sequence, std::vector<uint8_t> &picture) {
    std::lock_guard guard(m_lock);
    drawYuy2(width, height, sequence, picture);
}

void TestPicture::makeJpeg(uint32_t width, uint32_t height, uint32_t sequence, std::vector<uint8_t> &picture) {
    std::lock_guard guard(m_lock);
    // Drawn into the member scratch vector, whose buffer stays in place between calls, so JPEG
    // frames also redraw only what moved.
    drawYuy2(width, height, sequence, m_yuy2);
    // YUY2 → planes of 4:2:2, the layout the encoder takes without converting colours.
    const size_t pixels = size_t(width) * height;
    m_planes.resize(pixels * 2);
    // Planar 4:2:2: a full Y plane, then U and V at half width, pixels × 2 bytes in all.
    uint8_t *y = m_planes.data(), *u = y + pixels, *v = u + pixels / 2;
    for (size_t i = 0; i < pixels / 2; ++i) {
        const uint8_t *pair = m_yuy2.data() + i * 4;
        y[2 * i] = pair[0];
        u[i] = pair[1];
        y[2 * i + 1] = pair[2];
        v[i] = pair[3];
    }
    // The encoder is made on first use and kept until destruction. If creating it fails, it is
    // tried again on the next frame and this frame comes out empty.
    if (!m_encoder) m_encoder = tjInitCompress();
    const unsigned char *planes[3] = {y, u, v};
    const int strides[3] = {int(width), int(width / 2), int(width / 2)};
    // tjBufSize gives the worst case, so with TJFLAG_NOREALLOC the encoder writes straight into
    // picture, and size returns the bytes used; 85 is the JPEG quality.
    picture.resize(tjBufSize(int(width), int(height), TJSAMP_422));
    unsigned char *out = picture.data();
    unsigned long size = picture.size();
    if (!m_encoder || tjCompressFromYUVPlanes(m_encoder, planes, int(width), strides, int(height), TJSAMP_422, &out,
                                              &size, 85, TJFLAG_NOREALLOC | TJFLAG_FASTDCT) != 0) {
        picture.clear();  // an empty frame: the stream drops it
        return;
    }
    picture.resize(size);
}

}  // namespace sc::v4l2
