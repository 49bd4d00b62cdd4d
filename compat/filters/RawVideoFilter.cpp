/*
 * Converts each input picture that pictureLayoutOf recognises and whose width is even into packed
 * YUY2 of the same size and frame duration, through one Yuy2Converter. The settings interface
 * accepts only the preset named default with flag 0, then 0 or 1 for known parameter ids, and
 * refuses to switch on any output but YUY2.
 */
#include "RawVideoFilter.h"

#include "VideoTypes.h"

#include <algorithm>
#include <iterator>
#include <cstring>

namespace filters {

namespace {
bool isOutputSwitch(int32_t id) {
    return std::find(std::begin(kRawOutputSwitches), std::end(kRawOutputSwitches), id) != std::end(kRawOutputSwitches);
}

// Ids SetParameter accepts: kRawProcessing, any output switch and any picture option.
bool isKnownParameter(int32_t id) {
    return id == kRawProcessing || isOutputSwitch(id) ||
           std::find(std::begin(kRawPictureOptions), std::end(kRawPictureOptions), id) != std::end(kRawPictureOptions);
}
}  // namespace

RawVideoFilter::RawVideoFilter() : CTransformFilter("Raw video to YUY2", CLSID_RawVideoFilter) {}

HRESULT RawVideoFilter::NonDelegatingQueryInterface(REFIID iid, void **object) {
    if (iid == IID_IRawVideoSettings) return GetInterface(static_cast<IRawVideoSettings *>(this), object);
    return CTransformFilter::NonDelegatingQueryInterface(iid, object);
}

HRESULT RawVideoFilter::SelectPreset(const char *name, int32_t flag) {
    if (!name) return E_POINTER;
    if (std::strcmp(name, "default") != 0 || flag != 0) return E_INVALIDARG;
    CAutoLock lock(m_csFilter);
    m_presetSelected = true;
    return S_OK;
}

// Checks run in order: first an unknown id or a value other than 0 or 1, then switching on a
// non-YUY2 output (switching one off passes), then a missing preset, then a graph that is not
// stopped.
HRESULT RawVideoFilter::SetParameter(int32_t id, int32_t value) {
    if (!isKnownParameter(id)) return E_INVALIDARG;
    if (value != 0 && value != 1) return E_INVALIDARG;
    if (isOutputSwitch(id) && id != kRawOutputYuy2 && value == 1) return E_NOTIMPL;  // YUY2 is the only output
    CAutoLock lock(m_csFilter);
    if (!m_presetSelected) return VFW_E_WRONG_STATE;  // parameters apply on top of a preset
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    return S_OK;
}

HRESULT RawVideoFilter::CheckInputType(const AM_MEDIA_TYPE *type) {
    if (!type) return E_POINTER;
    const auto layout = pictureLayoutOf(*type);
    // YUY2 carries pixel pairs: an odd width cannot be represented.
    return layout && layout->width % 2 == 0 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Built from the input pin's current type, so it works only once the input is connected; the frame
// duration is carried over.
HRESULT RawVideoFilter::GetMediaType(int position, AM_MEDIA_TYPE *type) {
    if (const HRESULT hr = OnlyOutputTypeAt(position, type); hr != S_OK) return hr;
    const AM_MEDIA_TYPE &in = InputPin()->CurrentMediaType();
    const auto layout = pictureLayoutOf(in);
    if (!layout) return VFW_E_TYPE_NOT_ACCEPTED;
    *type = makeYuy2Type(layout->width, layout->height, in.AvgTimePerFrame());
    return S_OK;
}

// The input format is not rechecked here; only YUY2 output of exactly the input size passes.
HRESULT RawVideoFilter::CheckTransform(const AM_MEDIA_TYPE *input, const AM_MEDIA_TYPE *output) {
    if (!input || !output) return E_POINTER;
    const auto in = pictureLayoutOf(*input);
    const auto out = pictureLayoutOf(*output);
    if (!in || !out || out->format != PixelFormat::Yuy2 || out->width != in->width || out->height != in->height)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// The output layout is the one CheckTransform keeps equal in size to the input's.
HRESULT RawVideoFilter::DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) {
    const auto out = pictureLayoutOf(OutputPin()->CurrentMediaType());
    if (!out) return VFW_E_NOT_CONNECTED;
    return RequestAtLeast(allocator, request, 1, out->size());
}

HRESULT RawVideoFilter::Transform(IMediaSample *input, IMediaSample *output) {
    const auto in = pictureLayoutOf(InputPin()->CurrentMediaType());
    if (!in) return VFW_E_NOT_CONNECTED;
    if (input->GetActualDataLength() < in->size()) return S_FALSE;  // a short picture is dropped, not read past its end
    // YUY2 takes 2 bytes per pixel with rows packed width*2 apart, so 640x480 needs 614,400 bytes.
    const int outSize = in->width * 2 * in->height;
    if (output->GetSize() < outSize) return VFW_E_BUFFER_OVERFLOW;
    BYTE *src = nullptr;
    BYTE *dst = nullptr;
    input->GetPointer(&src);
    output->GetPointer(&dst);
    m_converter.convert(src, *in, dst, in->width * 2);
    output->SetActualDataLength(outSize);
    output->SetSyncPoint(1);
    return S_OK;
}

}  // namespace filters
