#pragma once
// The 3-in-1 YUY2 switcher: five YUY2 inputs, one YUY2 output of the size SetParam gives,
// composed by the current mode or layers. The output has its own streaming thread that
// delivers a picture every 50 ms against a steady clock, whatever the inputs do, so that a
// recording that stamps 50 ms per frame stays in step with its sound. An input whose stream
// ends shows black, as one that never sent a picture.
#include "FilterInterfaces.h"
#include "PacedClock.h"
#include "Yuy2Compositor.h"

#include "compat/dshow/SourceFilter.h"

#include <array>
#include <atomic>
#include <memory>

namespace filters {

class SwitcherFilter;

class SwitcherInputPin final : public CBaseInputPin {
public:
    SwitcherInputPin(SwitcherFilter *filter, int index, HRESULT *result, const char *name);
    HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) override;
    HRESULT SetMediaType(const AM_MEDIA_TYPE *type) override;
    // Two buffers upstream: the picture on show is held, the next one is filled meanwhile.
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES *properties) override;
    HRESULT NotifyAllocator(IMemAllocator *allocator, BOOL readOnly) override;
    HRESULT Receive(IMediaSample *sample) override;
    // The input's source is gone (a camera unplugged): no frozen last picture stays on show.
    HRESULT EndOfStream() override;
    // Stopping, the picture on show becomes the switcher's own: the buffer goes back upstream.
    HRESULT Inactive() override;

private:
    SwitcherFilter *m_switcher;
    int m_index;
    // The upstream allocator has a buffer to spare: pictures are held instead of copied. (With
    // one buffer, a held picture would leave the input nothing to deliver the next one in.)
    std::atomic<bool> m_holds{false};
};

class SwitcherOutputPin final : public CSourceStream {
public:
    SwitcherOutputPin(SwitcherFilter *filter, HRESULT *result);
    ~SwitcherOutputPin() override;
    HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) override;
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE *type) override;
    HRESULT DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override;
    HRESULT OnThreadCreate() override;
    HRESULT FillBuffer(IMediaSample *sample) override;

private:
    SwitcherFilter *m_switcher;
    PacedClock m_clock;
};

class SwitcherFilter final : public CBaseFilter, public IYUY2SwitcherParam {
public:
    static constexpr REFERENCE_TIME kFrameDuration = UNITS / 20;

    SwitcherFilter();
    ~SwitcherFilter() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void **object) override;

    int GetPinCount() override { return Yuy2Compositor::kInputs + 1; }
    CBasePin *GetPin(int n) override;

    HRESULT SetMode(int32_t input) override;
    HRESULT SetParam(const TSwitcherParam *param) override;
    HRESULT SetLayers(const TSwitcherLayer *layers) override;

    Yuy2Compositor &compositor() { return m_compositor; }
    bool hasOutputSize() const { return m_compositor.outputWidth() > 0; }

private:
    CCritSec m_lock;
    Yuy2Compositor m_compositor;
    std::array<std::unique_ptr<SwitcherInputPin>, Yuy2Compositor::kInputs> m_inputs;
    std::unique_ptr<SwitcherOutputPin> m_output;
};

}  // namespace filters
