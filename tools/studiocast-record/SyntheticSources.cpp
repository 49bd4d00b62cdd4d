/*
 * Makes test pictures for the preview. The constructor lays down a fixed base picture of the
 * chosen kind and a matching black picture. Start builds a graph whose TTickSource streaming
 * thread calls Fill once per frame tick. Fill has Paint draw the next frame over m_picture and
 * note the touched blocks in m_changes, then copies either the black picture or m_picture into the
 * sample buffer. If that buffer is the one filled last time, only the noted blocks are copied.
 * m_picture, m_changes and m_filled are used only on that thread, and Stop ends the thread before
 * the callback and the source are released.
 */
#include "SyntheticSources.h"

#include "capture/DSUtilEx.h"

#include "compat/dshow/Devices.h"
#include "compat/dshow/ReferenceClock.h"
#include "compat/dshow/SourceFilter.h"
#include "compat/dshow/Uuids.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstring>

namespace {

// One YUV colour. Camera pictures store it as a Y U Y V group that covers two pixels.
struct TYuv {
    uint8_t y, u, v;
};

// Eight bars, white to black, in studio range.
constexpr TYuv Bars[8] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                          {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};

// Paints a solid w by h rectangle at (x0, y0) into a bottom-up 32-bit picture, clipped on all four
// sides. For example, x0 = -3 with w = 10 paints columns 0 to 6. The picture's height is the last
// argument, after the colour.
void FillRgb32(std::vector<uint8_t> &picture, int width, int x0, int y0, int w, int h, uint32_t bgra, int height) {
    for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y) {
        // Bottom-up rows: picture row y is stored at height - 1 - y.
        uint32_t *row = reinterpret_cast<uint32_t *>(picture.data()) + size_t(height - 1 - y) * width;
        for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x) row[x] = bgra;
    }
}

// The source of a synthetic picture graph. Its streaming thread hands out a frame at every tick
// of a grid on the steady clock (whole multiples of the frame period, so that marks on whole
// seconds fall on frames); ticks missed while the thread was held up follow at once, so the
// frame count keeps up with the clock.
class TTickSource final : public CSource {
public:
    using TFill = std::function<void(int frame, BYTE *picture)>;

    // Gives the filter one output pin, "out1", which owns the fill callback.
    TTickSource(const AM_MEDIA_TYPE &type, int framesPerSecond, TFill fill) : CSource("SyntheticSource", GUID_NULL) {
        HRESULT hr = S_OK;
        AddPin(std::make_unique<Stream>(this, &hr, type, framesPerSecond, std::move(fill)));
    }

private:
    class Stream final : public CSourceStream {
    public:
        // The tick period is a whole number of nanoseconds, 1e9 / framesPerSecond with the
        // remainder dropped: 25 fps gives 40,000,000 ns and 30 fps gives 33,333,333 ns.
        Stream(TTickSource *filter, HRESULT *result, const AM_MEDIA_TYPE &type, int framesPerSecond, TFill fill)
            : CSourceStream(filter, result, "out1"),
              m_type(type),
              m_period(std::chrono::nanoseconds(1'000'000'000LL / framesPerSecond)),
              m_fill(std::move(fill)) {}

        HRESULT GetMediaType(int position, AM_MEDIA_TYPE *type) override {
            // Any result from the helper other than S_OK is passed back unchanged, so only a
            // position it accepts receives m_type.
            if (const HRESULT hr = OneMediaTypeAt(position, type); hr != S_OK) return hr;
            *type = m_type;
            return S_OK;
        }
        HRESULT DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override {
            return RequestAtLeast(allocator, request, 1, int32_t(m_type.lSampleSize));
        }
        HRESULT OnThreadCreate() override {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            // Rounds up to the next whole period on the steady clock. With a 40 ms period and now
            // at 1003.5 ms, now / m_period is 25, so the first frame is due at 1040 ms.
            m_next = std::chrono::steady_clock::time_point((now / m_period + 1) * m_period);
            // Frame numbers, and with them the bar and stroke positions, start from 0 on each run
            // of the thread.
            m_frame = 0;
            return S_OK;
        }
        HRESULT FillBuffer(IMediaSample *sample) override {
            if (WaitUntilOrStop(m_next)) return E_ABORT;  // stopping: no end of stream, just no more frames
            BYTE *data = nullptr;
            sample->GetPointer(&data);
            m_fill(m_frame++, data);
            sample->SetActualDataLength(LONG(m_type.lSampleSize));
            sample->SetSyncPoint(1);
            // Advanced from the planned time rather than from now, so a late frame does not shift
            // the grid, and the next tick may already be past.
            m_next += m_period;
            return S_OK;
        }

    private:
        AM_MEDIA_TYPE m_type;
        std::chrono::nanoseconds m_period;
        TFill m_fill;
        // The time the next frame is due. OnThreadCreate sets it, and it moves one period for each
        // filled frame.
        std::chrono::steady_clock::time_point m_next;
        int m_frame = 0;
    };
};

}  // namespace

// The width is made even (641 becomes 640) because YUY2 stores two pixels in four bytes.
TSyntheticSource::TSyntheticSource(const char *name, TSyntheticKind kind, int width, int height, int framesPerSecond,
                                   int seed)
    : m_kind(kind),
      m_width(width & ~1),
      m_height(height),
      m_fps(framesPerSecond),
      m_seed(seed),
      m_graph(std::string(name) + "Graph"),
      m_grabber(std::string(name) + "Grabber"),
      m_nullRenderer(std::string(name) + "NullRenderer") {
    // Frame duration in 100 ns units: UNITS / 25 gives 400,000.
    const REFERENCE_TIME duration = UNITS / m_fps;
    if (kind == TSyntheticKind::Camera) {
        m_type = MakeVideoType(MEDIASUBTYPE_YUY2, m_width, m_height, 16, duration, MakeFourCC('Y', 'U', 'Y', '2'));
        m_base.resize(size_t(m_width) * m_height * 2);
        for (int y = 0; y < m_height; ++y)
            for (int x = 0; x < m_width; x += 2) {
                // The width is split into eight equal bars, rotated by seed. At width 640, x = 100
                // gives 100 * 8 / 640 = 1, so with seed 3 that column shows bar 4.
                const TYuv bar = Bars[(x * 8 / m_width + seed) % 8];
                uint8_t *p = &m_base[(size_t(y) * m_width + x) * 2];
                p[0] = p[2] = bar.y;
                p[1] = bar.u;
                p[3] = bar.v;
            }
    } else {
        m_type = MakeVideoType(MEDIASUBTYPE_RGB32, m_width, m_height, 32, duration);
        // Every byte is 0xFF: a white picture with full alpha.
        m_base.assign(size_t(m_width) * m_height * 4, 0xFF);
        if (kind == TSyntheticKind::Slide) {
            FillRgb32(m_base, m_width, 0, 0, m_width, m_height / 6, 0xFF8A3C1E, m_height);  // title band
            // Six text lines, a tenth of the height apart starting a quarter of the way down.
            // Their widths cycle through 60 %, 50 % and 40 % of the width, and each is at least 2
            // rows thick.
            for (int line = 0; line < 6; ++line)
                FillRgb32(m_base, m_width, m_width / 10, m_height / 4 + line * m_height / 10,
                          m_width * (6 - line % 3) / 10, std::max(2, m_height / 40), 0xFF303030, m_height);
        }
    }
    // Paint draws over this copy, and m_base stays untouched so it can be used for restoring.
    m_picture = m_base;
    m_black.resize(m_base.size());
    if (kind == TSyntheticKind::Camera) {
        // Black in YUY2 is Y 16 with U and V at 128 for every pair of bytes.
        for (size_t i = 0; i + 1 < m_black.size(); i += 2) {
            m_black[i] = 16;
            m_black[i + 1] = 128;
        }
    } else {
        // Black in BGRA leaves the colour bytes at zero and sets alpha to 0xFF.
        for (size_t i = 0; i + 3 < m_black.size(); i += 4) m_black[i + 3] = 0xFF;
    }
    m_nullRenderer.SetMonikerName(SoftwareMonikerName(CLSID_LegacyAmFilterCategory, CLSID_NullRenderer));
    m_nullRenderer.SetFilterGraph(&m_graph);
}

// Stopping here ends the streaming thread, whose callback refers to this object, before any member
// is destroyed.
TSyntheticSource::~TSyntheticSource() { Stop(); }

// Clips the block to rows 0 through height - 1 and drops empty blocks: firstRow -3 with 5 rows
// notes rows 0 and 1.
void TSyntheticSource::NoteChange(int firstRow, int rows, size_t offset, size_t length) {
    const int first = std::max(0, firstRow);
    const int end = std::min(m_height, firstRow + rows);
    if (end > first && length > 0) m_changes.push_back({first, end - first, offset, length});
}

void TSyntheticSource::Paint(int frame) {
    m_changes.clear();
    m_changedAll = false;
    if (m_kind == TSyntheticKind::Camera) {
        // Restore the columns the bar covered last time, then draw it one step further.
        const int barWidth = std::max(2, m_width / 16) & ~1;
        const int step = std::max(2, m_width / 80) & ~1;
        // At width 640 the bar is 40 pixels wide and moves 8 pixels a frame. Frame 5 draws it at x
        // 40 and restores x 32. Frame 79 at x 632 draws only min(40, 640 - 632) = 8 pixels, and
        // frame 80 is back at 0.
        const int newX = int(int64_t(frame) * step % m_width) & ~1;
        // Frame 0 has no bar drawn before it.
        const int oldX = frame > 0 ? int(int64_t(frame - 1) * step % m_width) & ~1 : -1;
        const int oldLength = oldX >= 0 ? std::min(barWidth, m_width - oldX) * 2 : 0;
        const int newLength = std::min(barWidth, m_width - newX) * 2;
        for (int y = 0; y < m_height; ++y) {
            const size_t row = size_t(y) * m_width * 2;
            // Restoring happens before drawing, so where the old and new bar overlap the new bar
            // is what remains.
            if (oldLength > 0) std::memcpy(&m_picture[row + oldX * 2], &m_base[row + oldX * 2], oldLength);
            for (int i = 0; i < newLength; i += 2) {
                m_picture[row + newX * 2 + i] = 235;
                m_picture[row + newX * 2 + i + 1] = 128;
            }
        }
        // Both blocks span every row, and their offsets and lengths are bytes within a row.
        if (oldLength > 0) NoteChange(0, m_height, size_t(oldX) * 2, size_t(oldLength));
        NoteChange(0, m_height, size_t(newX) * 2, size_t(newLength));
    } else if (m_kind == TSyntheticKind::Drawing) {
        // A stroke that writes itself across the board, line by line.
        const int thickness = std::max(2, m_height / 100);
        const int line = (frame * 4 / m_width) % 8;
        const int x = (frame * 4) % m_width;
        // The stroke waves up to 8 rows above or below its line.
        const int y = m_height / 10 + line * m_height / 10 + int(8 * std::sin(x / 20.0));
        // True only on the first frame of each eight-line cycle, frame 0 included, when the board
        // is wiped back to the base picture.
        if (frame * 4 % (m_width * 8) < 4) {
            m_picture = m_base;
            m_changedAll = true;
        }
        FillRgb32(m_picture, m_width, x, y, 4, thickness, 0xFF1040C0, m_height);
        // Bottom-up rows: picture rows y .. y + thickness - 1 are stored from height - y - thickness.
        NoteChange(m_height - y - thickness, thickness, 0, size_t(m_width) * 4);
    } else {
        // Slides change every five seconds: the title band takes another shade.
        if (frame % (5 * m_fps) == 0) {
            m_picture = m_base;
            // The shade steps by 40 every five seconds through 60, 100, 140 and 180, then back to
            // 60. Only the second-lowest byte of the colour changes.
            const uint8_t shade = uint8_t(60 + (frame / (5 * m_fps) * 40) % 160);
            FillRgb32(m_picture, m_width, 0, 0, m_width, m_height / 6, 0xFF000000u | (shade << 8) | 0x1E, m_height);
            m_changedAll = true;
        }
    }
}

void TSyntheticSource::Fill(int frame, BYTE *picture) {
    Paint(frame);
    // A frame painted a moment before a mark begins already belongs to it.
    const bool black = m_marks.At(ReferenceTimeNow() + 10'000);
    const std::vector<uint8_t> &shown = black ? m_black : m_picture;
    // A full copy is made when the buffer is not the one filled last, when black switched on or
    // off, or when Paint redrew the whole picture. When black stays on in the same buffer, nothing
    // is copied.
    if (picture != m_filled || black != m_filledBlack || (!black && m_changedAll)) {
        std::memcpy(picture, shown.data(), shown.size());
    } else if (!black) {
        // Row length in bytes: 1280 for a 640-wide Camera picture and 2560 for RGB32.
        const size_t stride = m_kind == TSyntheticKind::Camera ? size_t(m_width) * 2 : size_t(m_width) * 4;
        for (const TChange &change : m_changes)
            for (int row = change.firstRow; row < change.firstRow + change.rows; ++row) {
                const size_t at = size_t(row) * stride + change.offset;
                std::memcpy(picture + at, shown.data() + at, change.length);
            }
    }
    // Remembered so the next Fill can tell whether this buffer still holds this frame.
    m_filled = picture;
    m_filledBlack = black;
}

void TSyntheticSource::Start(TSampleGrabberEx::TSampleEvent onSample) {
    m_filled = nullptr;  // a new graph's buffers hold nothing yet
    // The graph is made active and the grabber joins it before the source is added and the filters
    // are connected.
    m_graph.SetActive(true);
    m_grabber.SetFilterGraph(&m_graph);
    m_source =
        ComPtr<IBaseFilter>(new TTickSource(m_type, m_fps, [this](int frame, BYTE *picture) { Fill(frame, picture); }));
    CheckDSResult(m_graph.GraphBuilder()->AddFilter(m_source.Get(), "SyntheticSource"), "AddFilter SyntheticSource");
    CheckDSResult(ConnectFilters(m_source.Get(), &m_grabber), "SyntheticSource --> Grabber");
    CheckDSResult(ConnectFilters(&m_grabber, &m_nullRenderer), "Grabber --> NullRenderer");
    // Read after connecting, so MediaType returns the type the connection settled on.
    m_grabber.GetConnectedMediaType(&m_connected);
    // An empty callback leaves in place whatever SetOnSample set earlier.
    if (onSample) m_grabber.SetOnSample(std::move(onSample));
    m_graph.Play();
}

void TSyntheticSource::Stop() {
    m_graph.Stop();  // ends the source's streaming thread
    // The callback is cleared only after the thread has ended. Then the graph is made inactive and
    // the source is released, so the next Start builds a new one.
    m_grabber.SetOnSample(nullptr);
    m_graph.SetActive(false);
    m_source = nullptr;
}
