#pragma once

// Small real filters for tests of the media layer: a counting source and transforms (the
// recording sink is in TestFilters.h).

#include "compat/dshow/SourceFilter.h"
#include "compat/dshow/TransformFilter.h"

// A source whose one pin ("Out") offers one type and fills each sample with the frame
// number in every byte, until `frames` samples were made (0: without end).
class TestSource final : public CSource {
public:
    TestSource(const char *name, AM_MEDIA_TYPE type, int frames = 0);

private:
    class Stream;
};

// Copies each input sample into an output sample of the same type.
class CopyTransform final : public CTransformFilter {
public:
    static inline const CLSID Clsid = MakeGuid("{5B1F33E2-6E7A-4C61-9C0E-1D3A8B6D4A01}");
    explicit CopyTransform(const char *name = "Copy");
    HRESULT CheckInputType(const AM_MEDIA_TYPE *type) override;
    HRESULT CheckTransform(const AM_MEDIA_TYPE *input, const AM_MEDIA_TYPE *output) override;
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE *type) override;
    HRESULT DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override;
    HRESULT Transform(IMediaSample *input, IMediaSample *output) override;
};

// Turns video of subtype `from` into the same picture with subtype `to` (bytes copied).
class SubtypeConverter final : public CTransformFilter {
public:
    SubtypeConverter(REFGUID from, REFGUID to);
    HRESULT CheckInputType(const AM_MEDIA_TYPE *type) override;
    HRESULT CheckTransform(const AM_MEDIA_TYPE *input, const AM_MEDIA_TYPE *output) override;
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE *type) override;
    HRESULT DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override;
    HRESULT Transform(IMediaSample *input, IMediaSample *output) override;

private:
    GUID m_from, m_to;
};

// Creates an object of T as the interface I, as the class registry would.
template <class I, class T>
ComPtr<I> Wrap(T *object) {
    ComPtr<I> out;
    object->NonDelegatingQueryInterface(IidOf<I>(), out.PutVoid());
    return out;
}
