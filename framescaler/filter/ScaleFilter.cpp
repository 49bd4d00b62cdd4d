/*
 * Implements the resize filter's type negotiation, its settings interface and the per-sample work.
 * The settings live in m_params under m_paramsLock, and every reader takes a whole copy through
 * settings, so each frame uses one consistent record. At connection, GetMediaType derives the
 * output type from the input type and the configured size, and DecideBufferSize sizes a single
 * buffer for it. Once the output pin is connected, SetParams changes only pause and mode.
 * Transform either passes samples through with copySample, or fills a FrameJob for renderFrame and
 * then labels the result with stampOutput.
 */
#include "filter/ScaleFilter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace framescaler {

namespace {

// DIB rows are padded to 4 bytes. Width 3 at 24 bits gives 9 bytes, and (9 + 3) / 4 * 4 = 12. At
// 32 bits the padding is always zero.
int64_t rowBytes(const BITMAPINFOHEADER &header) {
    return (int64_t{header.biWidth} * header.biBitCount / 8 + 3) / 4 * 4;
}

// The height's magnitude is used, so a negative (top-down) height gives the same size as a
// positive one.
FrameSize frameSizeOf(const BITMAPINFOHEADER &header) {
    return {header.biWidth, static_cast<int32_t>(std::abs(int64_t{header.biHeight}))};
}

// Copies a yes/no mark of a sample; a query that answers anything else ends the frame.
HRESULT copyMark(HRESULT answer, IMediaSample *output, HRESULT (IMediaSample::*set)(BOOL)) {
    // S_OK sets the mark and S_FALSE clears it; the setter's own result is passed back.
    if (answer != S_OK && answer != S_FALSE) return E_UNEXPECTED;
    return (output->*set)(answer == S_OK);
}

// Each pair of times is copied only when the input answers S_OK; otherwise the output's times stay
// as they were, and the setters' results are not checked.
void copyTimes(IMediaSample *input, IMediaSample *output) {
    REFERENCE_TIME start = 0, stop = 0;
    if (input->GetTime(&start, &stop) == S_OK) output->SetTime(&start, &stop);
    int64_t mediaStart = 0, mediaStop = 0;
    if (input->GetMediaTime(&mediaStart, &mediaStop) == S_OK) output->SetMediaTime(&mediaStart, &mediaStop);
}

}  // namespace

bool isAcceptableType(const AM_MEDIA_TYPE &type) {
    if (type.majortype != MEDIATYPE_Video || type.subtype != MEDIASUBTYPE_RGB32 || type.formattype != FORMAT_VideoInfo)
        return false;
    const VIDEOINFOHEADER *info = type.VideoInfo();
    // A type with no VideoInfo block is refused before its header is read.
    if (info == nullptr) return false;
    const BITMAPINFOHEADER &bmi = info->bmiHeader;
    return bmi.biBitCount == 32 && bmi.biWidth > 0 && bmi.biHeight > 0 && bmi.biWidth <= kScaleMaxSide &&
           bmi.biHeight <= kScaleMaxSide;
}

AM_MEDIA_TYPE scaledType(const AM_MEDIA_TYPE &input, int32_t width, int32_t height) {
    AM_MEDIA_TYPE type = input;
    VIDEOINFOHEADER *info = type.VideoInfo();
    // Without a VideoInfo block, the input type comes back unchanged.
    if (info == nullptr) return type;
    BITMAPINFOHEADER &bmi = info->bmiHeader;
    bmi.biWidth = width;
    bmi.biHeight = height;
    // At most 32767 * 4 * 32767 bytes: within 32 bits.
    bmi.biSizeImage = static_cast<uint32_t>(rowBytes(bmi) * height);
    type.lSampleSize = bmi.biSizeImage;
    // Only right and bottom are set, so left and top keep the input's values.
    info->rcSource.right = width;
    info->rcSource.bottom = height;
    info->rcTarget.right = width;
    info->rcTarget.bottom = height;
    return type;
}

// The outer unknown is not used, and *result is written only when allocation fails, so callers
// must preset it.
CUnknown *TScaleFilter::CreateInstance(IUnknown *, HRESULT *result) {
    auto *filter = new (std::nothrow) TScaleFilter();
    if (filter == nullptr && result != nullptr) *result = E_OUTOFMEMORY;
    return filter;
}

TScaleFilter::TScaleFilter() : CTransformFilter(kScaleFilterName, CLSID_ScaleFilter) {}

TScaleFilter::~TScaleFilter() = default;

// Answers the settings and property page interfaces itself and leaves every other IID to the
// transform base.
HRESULT TScaleFilter::NonDelegatingQueryInterface(REFIID iid, void **object) {
    if (iid == IID_IScaleSettings) return GetInterface(static_cast<IScaleSettings *>(this), object);
    if (iid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages *>(this), object);
    return CTransformFilter::NonDelegatingQueryInterface(iid, object);
}

// Returns a copy taken under the lock, so no reader sees a record half-written by SetParams.
TScaleParams TScaleFilter::settings() const {
    std::lock_guard guard(m_paramsLock);
    return m_params;
}

HRESULT TScaleFilter::GetParams(TScaleParams *params) {
    if (params == nullptr) return E_POINTER;
    // The caller's size field decides how many bytes are written back: the short form receives
    // only the leading part of the record.
    const uint16_t size = params->size;
    if (size != kScaleParamsShortSize && size != kScaleParamsFullSize) return E_INVALIDARG;
    const TScaleParams current = settings();
    std::memcpy(params, &current, size);
    return S_OK;
}

HRESULT TScaleFilter::SetParams(const TScaleParams *params) {
    if (params == nullptr) return E_POINTER;
    const uint16_t size = params->size;
    if (size != kScaleParamsShortSize && size != kScaleParamsFullSize) return E_INVALIDARG;
    TScaleParams incoming;
    std::memcpy(&incoming, params, size);  // the caller's record may be the 24-byte form
    // Oversized sides are refused even when the filter is connected and only pause or mode would
    // be taken.
    if (incoming.width > kScaleMaxSide || incoming.height > kScaleMaxSide) return E_INVALIDARG;
    const bool full = size == kScaleParamsFullSize;

    // The state lock keeps the connection from changing while the record is taken over.
    CAutoLock state(m_csFilter);
    // The lock order is m_csFilter, then m_paramsLock; code that holds m_paramsLock must not wait
    // for m_csFilter.
    const bool connected = OutputPin() != nullptr && OutputPin()->IsConnected();
    std::lock_guard guard(m_paramsLock);
    if (connected) {
        // The output type was derived from size, enabled and keep aspect at connection time.
        m_params.pause = incoming.pause;
        if (full) m_params.mode = incoming.mode;
    } else if (incoming.width > 0 && incoming.height > 0) {
        m_params.enabled = incoming.enabled;
        m_params.keepAspect = incoming.keepAspect;
        m_params.width = incoming.width;
        m_params.height = incoming.height;
        m_params.pause = incoming.pause;
        if (full) m_params.mode = incoming.mode;
    }
    return S_OK;
}

HRESULT TScaleFilter::GetPages(CAUUID *pages) {
    if (pages == nullptr) return E_POINTER;
    // The caller owns the one-GUID array in task memory. On failure the count is zeroed with a
    // null array, so there is nothing to free.
    pages->pElems = static_cast<GUID *>(CoTaskMemAlloc(sizeof(GUID)));
    if (pages->pElems == nullptr) {
        pages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    pages->cElems = 1;
    pages->pElems[0] = CLSID_ScalePropertyPage;
    return S_OK;
}

HRESULT TScaleFilter::CheckInputType(const AM_MEDIA_TYPE *type) {
    if (type == nullptr) return E_POINTER;
    // A non-VideoInfo format gets E_INVALIDARG, and any other mismatch gets E_FAIL.
    if (type->formattype != FORMAT_VideoInfo) return E_INVALIDARG;
    return isAcceptableType(*type) ? S_OK : E_FAIL;
}

HRESULT TScaleFilter::CheckTransform(const AM_MEDIA_TYPE *input, const AM_MEDIA_TYPE *output) {
    if (input == nullptr || output == nullptr) return E_POINTER;
    // Each side is checked alone; the output size is compared with neither the settings nor the
    // input.
    return isAcceptableType(*input) && isAcceptableType(*output) ? S_OK : E_FAIL;
}

// Offers exactly one type, at position 0. For example, a 640x480 input with scaling enabled at
// 320x240 yields 320x240 with biSizeImage 1280 * 240 = 307200. When disabled, the input type is
// offered as it is.
HRESULT TScaleFilter::GetMediaType(int position, AM_MEDIA_TYPE *type) {
    if (InputPin() == nullptr || !InputPin()->IsConnected()) return E_UNEXPECTED;
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    if (type == nullptr) return E_POINTER;
    const TScaleParams p = settings();
    const AM_MEDIA_TYPE &input = InputPin()->CurrentMediaType();
    *type = p.enabled ? scaledType(input, p.width, p.height) : input;
    return S_OK;
}

HRESULT TScaleFilter::DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) {
    if (InputPin() == nullptr || !InputPin()->IsConnected()) return E_UNEXPECTED;
    if (allocator == nullptr || request == nullptr) return E_POINTER;
    const TScaleParams p = settings();
    int64_t bytes = 0;
    if (p.enabled) {
        // What Transform writes: the picture of the connected output type.
        const BITMAPINFOHEADER *out = OutputPin()->CurrentMediaType().BitmapHeader();
        // If the output type has no bitmap header, the configured size is used instead.
        bytes = out != nullptr ? rgb32Bytes(frameSizeOf(*out)) : rgb32Bytes({p.width, p.height});
    } else {
        // Pass-through: the input's samples, which a type with sample size 0 does not state.
        const AM_MEDIA_TYPE &input = InputPin()->CurrentMediaType();
        bytes = input.lSampleSize;
        if (const BITMAPINFOHEADER *in = input.BitmapHeader()) {
            bytes = std::max<int64_t>(bytes, in->biSizeImage);
            // Covers headers whose size fields are 0. For example, 24-bit 3x2 gives 12 * 2 = 24
            // bytes.
            bytes = std::max<int64_t>(bytes, rowBytes(*in) * std::abs(int64_t{in->biHeight}));
        }
    }
    if (bytes <= 0 || bytes > std::numeric_limits<int32_t>::max()) return E_FAIL;
    request->cBuffers = 1;
    request->cbBuffer = static_cast<int32_t>(bytes);
    ALLOCATOR_PROPERTIES actual;
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // The allocator may grant something other than what was asked, so at least one buffer of the
    // full size is required.
    if (actual.cBuffers < 1 || actual.cbBuffer < bytes) return E_FAIL;
    return S_OK;
}

HRESULT TScaleFilter::CompleteConnect(PIN_DIRECTION direction, IPin *pin) {
    {
        std::lock_guard guard(m_paramsLock);
        // Every connection, of either pin, starts unpaused before the base class completes it.
        m_params.pause = 0;
    }
    return CTransformFilter::CompleteConnect(direction, pin);
}

HRESULT TScaleFilter::Transform(IMediaSample *input, IMediaSample *output) {
    if (input == nullptr || output == nullptr) return E_POINTER;
    const TScaleParams p = settings();
    // A disabled filter copies the sample unchanged, together with any type change it carries.
    if (!p.enabled) return copySample(input, output);

    const BITMAPINFOHEADER *in = InputPin()->CurrentMediaType().BitmapHeader();
    const BITMAPINFOHEADER *out = OutputPin()->CurrentMediaType().BitmapHeader();
    // A pin type without a bitmap header refuses the sample as not connected.
    if (in == nullptr || out == nullptr) return VFW_E_NOT_CONNECTED;
    FrameJob job;
    job.inputSize = frameSizeOf(*in);
    job.outputSize = frameSizeOf(*out);
    job.pause = p.pause != 0;
    job.keepAspect = p.keepAspect != 0;
    job.mode = scaleModeOf(p.mode);
    const int64_t outBytes = rgb32Bytes(job.outputSize);
    if (output->GetSize() < outBytes) return VFW_E_BUFFER_OVERFLOW;
    // A paused frame skips this check because renderFrame only clears the output and never reads
    // the input.
    if (!job.pause && input->GetActualDataLength() < rgb32Bytes(job.inputSize))
        return E_INVALIDARG;  // a short sample would be read past its end
    BYTE *inData = nullptr;
    BYTE *outData = nullptr;
    if (FAILED(input->GetPointer(&inData)) || FAILED(output->GetPointer(&outData))) return E_POINTER;
    job.input = inData;
    job.output = outData;
    renderFrame(job);
    // The written length is the whole output picture, for example 320 * 240 * 4 = 307200 bytes.
    return stampOutput(input, output, static_cast<LONG>(outBytes));
}

HRESULT TScaleFilter::stampOutput(IMediaSample *input, IMediaSample *output, LONG length) {
    // Every scaled sample is labelled with the output pin's current type.
    const AM_MEDIA_TYPE type = OutputPin()->CurrentMediaType();
    output->SetMediaType(&type);
    output->SetActualDataLength(length);
    copyTimes(input, output);
    // The marks are copied in order, and the copying stops at the first one that fails.
    HRESULT hr = copyMark(input->IsSyncPoint(), output, &IMediaSample::SetSyncPoint);
    if (SUCCEEDED(hr)) hr = copyMark(input->IsPreroll(), output, &IMediaSample::SetPreroll);
    if (SUCCEEDED(hr)) hr = copyMark(input->IsDiscontinuity(), output, &IMediaSample::SetDiscontinuity);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT TScaleFilter::copySample(IMediaSample *input, IMediaSample *output) {
    const LONG length = input->GetActualDataLength();
    // A negative length, or one larger than the output buffer, is refused. A zero-length sample
    // copies no bytes but still receives times and marks.
    if (length < 0 || length > output->GetSize()) return VFW_E_BUFFER_OVERFLOW;
    BYTE *inData = nullptr;
    BYTE *outData = nullptr;
    if (FAILED(input->GetPointer(&inData)) || FAILED(output->GetPointer(&outData))) return E_POINTER;
    if (length > 0) std::memcpy(outData, inData, size_t(length));
    copyTimes(input, output);
    HRESULT hr = copyMark(input->IsSyncPoint(), output, &IMediaSample::SetSyncPoint);
    if (FAILED(hr)) return hr;
    AM_MEDIA_TYPE *changed = nullptr;
    // GetMediaType answers S_OK only for a changed type, and the copy it hands out is freed here
    // after it is set on the output.
    if (input->GetMediaType(&changed) == S_OK && changed != nullptr) {
        output->SetMediaType(changed);
        DeleteMediaType(changed);
    }
    hr = copyMark(input->IsPreroll(), output, &IMediaSample::SetPreroll);
    if (SUCCEEDED(hr)) hr = copyMark(input->IsDiscontinuity(), output, &IMediaSample::SetDiscontinuity);
    if (FAILED(hr)) return hr;
    // The length is set last, so when a mark fails the output keeps its previous length.
    output->SetActualDataLength(length);
    return S_OK;
}

}  // namespace framescaler
