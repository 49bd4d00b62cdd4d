/*
 * A filter with Yuy2Compositor::kInputs YUY2 input pins and one output pin that sends composed
 * YUY2 pictures at kFrameDuration. Each input pin passes its pictures to the shared compositor: it
 * holds the samples themselves when its allocator has at least two buffers, and hands over their
 * bytes otherwise. The output pin's streaming thread keeps a PacedClock cadence and asks the
 * compositor for each picture. SetParam fixes the output size and must come before any pin
 * connects; SetMode and SetLayers are refused until it has.
 */
#include "SwitcherFilter.h"

#include "VideoTypes.h"

#include <string>

namespace filters {

namespace {
constexpr int kMaxSide = 4096;
// Indexed by input number in the constructor, so each input needs an entry.
const char *const kInputNames[] = {"In0", "In1", "In2", "In3", "In4"};
}  // namespace

SwitcherInputPin::SwitcherInputPin(SwitcherFilter *filter, int index, HRESULT *result, const char *name)
    : CBaseInputPin(filter, filter->StateLock(), result, name), m_switcher(filter), m_index(index) {}

// Any YUY2 size is accepted; SetMediaType tells the compositor which.
HRESULT SwitcherInputPin::CheckMediaType(const AM_MEDIA_TYPE *type) {
    if (!type) return E_POINTER;
    const auto layout = pictureLayoutOf(*type);
    return layout && layout->format == PixelFormat::Yuy2 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT SwitcherInputPin::SetMediaType(const AM_MEDIA_TYPE *type) {
    const HRESULT hr = CBaseInputPin::SetMediaType(type);
    if (SUCCEEDED(hr)) {
        const auto layout = pictureLayoutOf(*type);
        m_switcher->compositor().setInputSize(m_index, layout->width, layout->height);
    }
    return hr;
}

// Two buffers is what NotifyAllocator needs before it lets the compositor hold samples.
HRESULT SwitcherInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES *properties) {
    if (!properties) return E_POINTER;
    *properties = ALLOCATOR_PROPERTIES();
    properties->cBuffers = 2;
    properties->cbAlign = 1;
    return S_OK;
}

HRESULT SwitcherInputPin::NotifyAllocator(IMemAllocator *allocator, BOOL readOnly) {
    const HRESULT hr = CBaseInputPin::NotifyAllocator(allocator, readOnly);
    ALLOCATOR_PROPERTIES properties{};
    // Holding is chosen only when the allocator reports at least two buffers; otherwise each
    // picture goes through deliver.
    m_holds = SUCCEEDED(hr) && SUCCEEDED(allocator->GetProperties(&properties)) && properties.cBuffers >= 2;
    return hr;
}

HRESULT SwitcherInputPin::Receive(IMediaSample *sample) {
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    const auto layout = pictureLayoutOf(CurrentMediaType());
    BYTE *data = nullptr;
    if (!layout || FAILED(sample->GetPointer(&data))) return E_UNEXPECTED;
    if (sample->GetActualDataLength() < layout->size())
        return S_OK;  // a short picture is ignored; the last whole one stays on show
    // Rows are stride() apart, as the connected layout gives them.
    if (m_holds) m_switcher->compositor().hold(m_index, SharedBytesOf(sample), layout->stride());
    else m_switcher->compositor().deliver(m_index, data, layout->stride());
    return S_OK;
}

// The compositor drops this input's picture; no end of stream goes downstream, as the output is
// its own source.
HRESULT SwitcherInputPin::EndOfStream() {
    if (const HRESULT hr = CheckStreaming(); hr != S_OK) return hr;
    m_switcher->compositor().forgetPicture(m_index);
    return S_OK;
}

HRESULT SwitcherInputPin::Inactive() {
    // Done before the base pin goes inactive, which in DirectShow decommits the allocator that the
    // held samples belong to.
    m_switcher->compositor().copyHeld(m_index);
    return CBaseInputPin::Inactive();
}

SwitcherOutputPin::SwitcherOutputPin(SwitcherFilter *filter, HRESULT *result)
    : CSourceStream(filter, result, "Out"), m_switcher(filter) {}

// The streaming thread calls this pin's FillBuffer: it ends while the pin is still whole.
SwitcherOutputPin::~SwitcherOutputPin() { Inactive(); }

// Only YUY2 of exactly the compositor's output size is accepted.
HRESULT SwitcherOutputPin::CheckMediaType(const AM_MEDIA_TYPE *type) {
    if (!type) return E_POINTER;
    const auto layout = pictureLayoutOf(*type);
    const auto &c = m_switcher->compositor();
    return layout && layout->format == PixelFormat::Yuy2 && layout->width == c.outputWidth() &&
                   layout->height == c.outputHeight()
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT SwitcherOutputPin::GetMediaType(int position, AM_MEDIA_TYPE *type) {
    if (const HRESULT hr = OneMediaTypeAt(position, type); hr != S_OK) return hr;
    // No type is offered until SetParam has given a size.
    if (!m_switcher->hasOutputSize()) return VFW_S_NO_MORE_ITEMS;
    const auto &c = m_switcher->compositor();
    *type = makeYuy2Type(c.outputWidth(), c.outputHeight(), SwitcherFilter::kFrameDuration);
    return S_OK;
}

HRESULT SwitcherOutputPin::DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) {
    const auto &c = m_switcher->compositor();
    return RequestAtLeast(allocator, request, 1, c.outputStride() * c.outputHeight());
}

HRESULT SwitcherOutputPin::OnThreadCreate() {
    // The rate is the whole number UNITS / kFrameDuration; for example, a duration of 400,000
    // gives 25.
    m_clock.start(static_cast<int>(UNITS / SwitcherFilter::kFrameDuration));
    return S_OK;
}

HRESULT SwitcherOutputPin::FillBuffer(IMediaSample *sample) {
    // Paused, the cadence goes on but no picture leaves before the graph runs.
    do {
        // While paused the loop keeps using up deadlines, so the first running picture stays on
        // the grid.
        if (WaitUntilOrStop(m_clock.next())) return E_ABORT;  // stopping: no end of stream, just no more samples
    } while (m_switcher->State() != State_Running);
    auto &c = m_switcher->compositor();
    BYTE *data = nullptr;
    sample->GetPointer(&data);
    c.compose(data, c.outputStride());
    sample->SetActualDataLength(c.outputStride() * c.outputHeight());
    sample->SetSyncPoint(1);
    return S_OK;
}

SwitcherFilter::SwitcherFilter() : CBaseFilter("3-in-1 YUY2 switcher", &m_lock, CLSID_YUY2Switcher) {
    HRESULT hr = S_OK;
    for (int i = 0; i < Yuy2Compositor::kInputs; ++i)
        m_inputs[i] = std::make_unique<SwitcherInputPin>(this, i, &hr, kInputNames[i]);
    m_output = std::make_unique<SwitcherOutputPin>(this, &hr);
}

SwitcherFilter::~SwitcherFilter() = default;

HRESULT SwitcherFilter::NonDelegatingQueryInterface(REFIID iid, void **object) {
    if (iid == IID_IYUY2SwitcherParam) return GetInterface(static_cast<IYUY2SwitcherParam *>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(iid, object);
}

// Inputs are pins 0 to kInputs-1, the output is pin kInputs, and any other index gives null.
CBasePin *SwitcherFilter::GetPin(int n) {
    if (n >= 0 && n < Yuy2Compositor::kInputs) return m_inputs[n].get();
    return n == Yuy2Compositor::kInputs ? m_output.get() : nullptr;
}

HRESULT SwitcherFilter::SetParam(const TSwitcherParam *param) {
    if (!param) return E_POINTER;
    // Width must be even, as YUY2 stores pixel pairs, and both sides must be between 1 and 4096.
    if (param->width <= 0 || param->width > kMaxSide || param->width % 2 || param->height <= 0 ||
        param->height > kMaxSide)
        return E_INVALIDARG;
    CAutoLock lock(m_lock);
    for (int i = 0; i < GetPinCount(); ++i) {
        if (GetPin(i)->IsConnected()) return VFW_E_ALREADY_CONNECTED;  // the output size is fixed once pins connect
    }
    m_compositor.setOutputSize(param->width, param->height);
    // The layers in param are applied along with the size.
    m_compositor.showLayers(param->layers, kSwitcherLayerCount);
    return S_OK;
}

HRESULT SwitcherFilter::SetMode(int32_t input) {
    if (input < 0 || input >= Yuy2Compositor::kInputs) return E_INVALIDARG;
    if (!hasOutputSize()) return VFW_E_WRONG_STATE;
    m_compositor.showInput(input);
    return S_OK;
}

HRESULT SwitcherFilter::SetLayers(const TSwitcherLayer *layers) {
    if (!layers) return E_POINTER;
    for (int i = 0; i < kSwitcherLayerCount; ++i) {
        // The input index is checked only for layers whose enabled is -1.
        if (layers[i].enabled == -1 && (layers[i].input < 0 || layers[i].input >= Yuy2Compositor::kInputs))
            return E_INVALIDARG;
    }
    if (!hasOutputSize()) return VFW_E_WRONG_STATE;
    m_compositor.showLayers(layers, kSwitcherLayerCount);
    return S_OK;
}

}  // namespace filters
