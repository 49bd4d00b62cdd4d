/*
 * Implements the test filters on the base source and transform classes. TestSource's private
 * Stream fills every buffer with the frame count, and CopyTransform copies bytes under an
 * unchanged type. SubtypeConverter also copies bytes but relabels the subtype. Both transforms
 * derive their output type and buffer size from the input pin's current type, so they depend on
 * the input being connected first.
 */
#include "tests/support/GraphTestFilters.h"

#include <algorithm>
#include <cstring>

class TestSource::Stream final : public CSourceStream {
public:
    Stream(TestSource *filter, AM_MEDIA_TYPE type, int frames, HRESULT *hr)
        : CSourceStream(filter, hr, "Out"), type(std::move(type)), limit(frames) {}
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE *out) override {
        if (position != 0) return VFW_S_NO_MORE_ITEMS;
        return CopyMediaType(out, &type);
    }
    HRESULT DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override {
        request->cBuffers = 2;
        // Two buffers of lSampleSize bytes are asked for, or of 4096 bytes when the type gives no
        // sample size.
        request->cbBuffer = type.lSampleSize ? LONG(type.lSampleSize) : 4096;
        ALLOCATOR_PROPERTIES actual;
        return allocator->SetProperties(request, &actual);
    }
    HRESULT FillBuffer(IMediaSample *sample) override {
        // Returns S_FALSE once limit samples were made; with limit 0 this check never fires.
        if (limit && produced >= limit) return S_FALSE;
        BYTE *data = nullptr;
        sample->GetPointer(&data);
        // The whole buffer, not a data length, is filled with the low byte of the count, so frame
        // 300 is all 44s.
        std::memset(data, produced & 0xFF, size_t(sample->GetSize()));
        sample->SetSyncPoint(1);
        ++produced;
        return S_OK;
    }
    AM_MEDIA_TYPE type;
    int limit;
    int produced = 0;
};

TestSource::TestSource(const char *name, AM_MEDIA_TYPE type, int frames) : CSource(name, GUID_NULL) {
    HRESULT hr = S_OK;
    AddPin(std::make_unique<Stream>(this, std::move(type), frames, &hr));
}

CopyTransform::CopyTransform(const char *name) : CTransformFilter(name, Clsid) {}

HRESULT CopyTransform::CheckInputType(const AM_MEDIA_TYPE *type) {
    // Any video input is accepted; only the major type is checked.
    return type->majortype == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CopyTransform::CheckTransform(const AM_MEDIA_TYPE *input, const AM_MEDIA_TYPE *output) {
    return MediaTypesEqual(*input, *output) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CopyTransform::GetMediaType(int position, AM_MEDIA_TYPE *type) {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    return CopyMediaType(type, &InputPin()->CurrentMediaType());
}

HRESULT CopyTransform::DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) {
    const BITMAPINFOHEADER *header = InputPin()->CurrentMediaType().BitmapHeader();
    request->cBuffers = 1;
    // One buffer of biSizeImage bytes, or 4096 when there is no bitmap header or its size is 0.
    request->cbBuffer = header && header->biSizeImage ? LONG(header->biSizeImage) : 4096;
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // An allocator that grants less than was asked makes this fail, so a too-small buffer is
    // caught when the buffer size is decided, not sample by sample in Transform.
    return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

HRESULT CopyTransform::Transform(IMediaSample *input, IMediaSample *output) {
    BYTE *in = nullptr, *out = nullptr;
    input->GetPointer(&in);
    output->GetPointer(&out);
    const LONG length = input->GetActualDataLength();
    // Input longer than the output buffer fails the sample instead of being cut.
    if (length > output->GetSize()) return E_FAIL;
    std::memcpy(out, in, size_t(length));
    return output->SetActualDataLength(length);
}

SubtypeConverter::SubtypeConverter(REFGUID from, REFGUID to)
    : CTransformFilter("Converter", GUID_NULL), m_from(from), m_to(to) {}

HRESULT SubtypeConverter::CheckInputType(const AM_MEDIA_TYPE *type) {
    return type->majortype == MEDIATYPE_Video && type->subtype == m_from ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT SubtypeConverter::CheckTransform(const AM_MEDIA_TYPE *input, const AM_MEDIA_TYPE *output) {
    return input->subtype == m_from && output->subtype == m_to ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT SubtypeConverter::GetMediaType(int position, AM_MEDIA_TYPE *type) {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    HRESULT hr = CopyMediaType(type, &InputPin()->CurrentMediaType());
    // The copy's result is returned, but the subtype is overwritten in either case.
    type->subtype = m_to;
    return hr;
}

HRESULT SubtypeConverter::DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) {
    request->cBuffers = 1;
    request->cbBuffer = 4096;
    if (const BITMAPINFOHEADER *h = InputPin()->CurrentMediaType().BitmapHeader())
        if (h->biSizeImage) request->cbBuffer = LONG(h->biSizeImage);
    ALLOCATOR_PROPERTIES actual;
    return allocator->SetProperties(request, &actual);
}

HRESULT SubtypeConverter::Transform(IMediaSample *input, IMediaSample *output) {
    BYTE *in = nullptr, *out = nullptr;
    input->GetPointer(&in);
    output->GetPointer(&out);
    // Longer input is cut to the output size: 5000 bytes into a 4096-byte buffer leaves 4096.
    const LONG length = std::min(input->GetActualDataLength(), output->GetSize());
    std::memcpy(out, in, size_t(length));
    return output->SetActualDataLength(length);
}
