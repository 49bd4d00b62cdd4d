#pragma once

// Stand-ins for the program's picture sources: each runs a graph of its own (source → sample
// grabber → null renderer) whose source paints a picture at a steady rate on its streaming
// thread, so the preview sees its frames arrive exactly as from a camera view or a panel
// capture.

#include "SyncMarks.h"

#include "capture/SampleGrabberExs.h"

#include "compat/dshow/Components.h"

#include <functional>
#include <vector>

enum class TSyntheticKind {
    Camera,   // YUY2 test picture: colour bars with a moving bar
    Slide,    // RGB32 bottom-up: a slide with a title and lines of text
    Drawing,  // RGB32 bottom-up: a white board with a stroke that grows
};

class TSyntheticSource {
public:
    TSyntheticSource(const char *name, TSyntheticKind kind, int width, int height, int framesPerSecond, int seed);
    ~TSyntheticSource();
    TSyntheticSource(const TSyntheticSource &) = delete;
    TSyntheticSource &operator=(const TSyntheticSource &) = delete;

    // Builds and runs the source graph and starts painting; each frame goes to `onSample` on
    // the painting thread. Raises EDirectShowError with the failing step.
    void Start(TSampleGrabberEx::TSampleEvent onSample = {});
    // The frame hand-over; null detaches (once it returns, the previous one is not running).
    void SetOnSample(TSampleGrabberEx::TSampleEvent onSample) { m_grabber.SetOnSample(std::move(onSample)); }
    bool Active() const { return m_source != nullptr; }
    // Before Start: during the marks the source shows a black picture.
    void SetSyncMarks(const TSyncMarks &marks) { m_marks = marks; }
    void Stop();

    // The type the grabber is connected with (what the preview's matching media type gets).
    const AM_MEDIA_TYPE &MediaType() const { return m_connected; }

private:
    // A block of the stored picture a paint changed: `rows` rows from `firstRow`, `length`
    // bytes from `offset` in each.
    struct TChange {
        int firstRow, rows;
        size_t offset, length;
    };

    // Paints frame number `frame` over the one before into m_picture and notes what it
    // changed in m_changes (m_changedAll: everything).
    void Paint(int frame);
    void NoteChange(int firstRow, int rows, size_t offset, size_t length);
    // The picture of frame number `frame`, as the source hands it out. A buffer that holds the
    // frame before (the allocator hands the same one out again, and what the source graph and
    // the preview do with a sample only reads it) takes only what changed.
    void Fill(int frame, BYTE *picture);

    TSyntheticKind m_kind;
    int m_width, m_height, m_fps, m_seed;
    AM_MEDIA_TYPE m_type;
    AM_MEDIA_TYPE m_connected;
    std::vector<uint8_t> m_base;
    std::vector<uint8_t> m_picture;
    std::vector<uint8_t> m_black;
    TSyncMarks m_marks;
    std::vector<TChange> m_changes;
    bool m_changedAll = true;
    const BYTE *m_filled = nullptr;  // the buffer last filled, holding m_picture (or m_black)
    bool m_filledBlack = false;

    TFilterGraph m_graph;
    TSampleGrabberEx m_grabber;
    TFilter m_nullRenderer;
    ComPtr<IBaseFilter> m_source;
};
