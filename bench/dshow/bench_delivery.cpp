// The cost of one delivery through the media layer — push source → copying transform →
// sample grabber → null renderer — for a 1280×720 YUY2 frame, next to the two plain memcpy
// calls of the same frame that such a delivery must make (into the push sample, and the
// transform's copy). Goal: the layer adds no more than 20 % over those copies.

#include "capture/DeliverSources.h"
#include "compat/com/ClassRegistry.h"
#include "compat/dshow/FilterGraph.h"
#include "compat/dshow/TransformFilter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kWidth = 1280, kHeight = 720;
// YUY2 takes 2 bytes per pixel: 1280 × 720 × 2 = 1,843,200 bytes per frame.
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 2;

// A pass-through transform that copies each input sample into its own output buffer. It accepts
// only YUY2 and offers its current input type unchanged as its one output type.
class CopyingTransform final : public CTransformFilter {
public:
    CopyingTransform() : CTransformFilter("Copy", GUID_NULL) {}
    HRESULT CheckInputType(const AM_MEDIA_TYPE *type) override {
        return type->subtype == MEDIASUBTYPE_YUY2 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CheckTransform(const AM_MEDIA_TYPE *in, const AM_MEDIA_TYPE *out) override {
        return MediaTypesEqual(*in, *out) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE *type) override {
        if (position != 0) return VFW_S_NO_MORE_ITEMS;
        return CopyMediaType(type, &InputPin()->CurrentMediaType());
    }
    HRESULT DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override {
        // One output buffer, sized for exactly one whole frame.
        request->cBuffers = 1;
        request->cbBuffer = LONG(kFrameBytes);
        ALLOCATOR_PROPERTIES actual;
        return allocator->SetProperties(request, &actual);
    }
    HRESULT Transform(IMediaSample *input, IMediaSample *output) override {
        BYTE *in, *out;
        input->GetPointer(&in);
        output->GetPointer(&out);
        // Together with the source's copy into its push sample, this is the pair of copies that
        // the copies lambda reproduces.
        std::memcpy(out, in, size_t(input->GetActualDataLength()));
        return output->SetActualDataLength(input->GetActualDataLength());
    }
};

// Counts the frames that reach the grabber; adding one byte to a checksum makes each sample's data
// actually be read.
class CountingCallback final : public CUnknown, public ISampleGrabberCB {
public:
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void **object) override {
        if (iid == IID_ISampleGrabberCB) return GetInterface(static_cast<ISampleGrabberCB *>(this), object);
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }
    HRESULT SampleCB(double, IMediaSample *sample) override {
        BYTE *data;
        sample->GetPointer(&data);
        checksum += data[kFrameBytes / 2];
        ++count;
        return S_OK;
    }
    HRESULT BufferCB(double, BYTE *, LONG) override { return S_OK; }
    // count is compared with the number of deliveries at the end of main.
    uint64_t count = 0, checksum = 0;
};

ComPtr<IPin> FirstPin(IBaseFilter *filter, PIN_DIRECTION direction) { return PinsOf(filter, direction).at(0); }

template <class Work>
double SecondsPerCall(Work work, int calls) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) work(i);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

}  // namespace

int main() {
    const AM_MEDIA_TYPE yuy2 = MakeVideoType(MEDIASUBTYPE_YUY2, kWidth, kHeight, 16);
    auto *source = new TDeliverSource("FVideoSource");
    ComPtr<IBaseFilter> sourceFilter;
    source->NonDelegatingQueryInterface(IID_IBaseFilter, sourceFilter.PutVoid());
    source->SetPin(0, "out1", &yuy2);
    ComPtr<IBaseFilter> copy;
    (new CopyingTransform())->NonDelegatingQueryInterface(IID_IBaseFilter, copy.PutVoid());
    ComPtr<IBaseFilter> grabberFilter, nullRenderer;
    ComPtr<IGraphBuilder> graph;
    // The grabber, the null renderer and the graph come from the class registry; if any is missing
    // the bench exits with 1 before anything is connected.
    if (FAILED(CoCreate(CLSID_SampleGrabber, &grabberFilter)) || FAILED(CoCreate(CLSID_NullRenderer, &nullRenderer)) ||
        FAILED(CoCreate(CLSID_FilterGraph, &graph))) {
        std::fprintf(stderr, "bench_dshow_delivery: the media layer's classes are missing\n");
        return 1;
    }
    ComPtr<CountingCallback> callback(new CountingCallback());
    // Mode 0 makes the grabber call SampleCB with the media sample itself, not BufferCB.
    grabberFilter.As<ISampleGrabber>()->SetCallback(callback.Get(), 0);
    graph->AddFilter(sourceFilter.Get(), "Source");
    graph->AddFilter(copy.Get(), "Copy");
    graph->AddFilter(grabberFilter.Get(), "Grabber");
    graph->AddFilter(nullRenderer.Get(), "Null");
    // Chains the four filters, each time first output pin to first input pin, then runs the graph;
    // any failure exits with 1.
    if (FAILED(graph->Connect(FirstPin(sourceFilter.Get(), PINDIR_OUTPUT).Get(),
                              FirstPin(copy.Get(), PINDIR_INPUT).Get())) ||
        FAILED(graph->Connect(FirstPin(copy.Get(), PINDIR_OUTPUT).Get(),
                              FirstPin(grabberFilter.Get(), PINDIR_INPUT).Get())) ||
        FAILED(graph->Connect(FirstPin(grabberFilter.Get(), PINDIR_OUTPUT).Get(),
                              FirstPin(nullRenderer.Get(), PINDIR_INPUT).Get())) ||
        FAILED(graph.As<IMediaControl>()->Run())) {
        std::fprintf(stderr, "bench_dshow_delivery: the graph could not be built\n");
        return 1;
    }

    std::vector<BYTE> frame(kFrameBytes), first(kFrameBytes), second(kFrameBytes);
    // A varied byte pattern: i * 7 wraps modulo 256.
    for (size_t i = 0; i < kFrameBytes; ++i) frame[i] = BYTE(i * 7);
    auto deliver = [&](int i) {
        // Changing the first byte on each call keeps consecutive frames distinct.
        frame[0] = BYTE(i);
        source->DeliverBuffer(0, frame.data(), LONG(kFrameBytes), 1);
    };
    auto copies = [&](int i) {
        frame[0] = BYTE(i);
        std::memcpy(first.data(), frame.data(), kFrameBytes);
        std::memcpy(second.data(), first.data(), kFrameBytes);
        // The empty asm with a memory clobber makes the compiler treat second as read, so it
        // cannot drop the two copies as dead stores.
        asm volatile("" ::"r"(second.data()) : "memory");
    };

    // Interleaved rounds, the best of each: the machine is shared, and the best round is the
    // one least disturbed by others.
    constexpr int kRounds = 15, kCalls = 40;
    // Ten untimed warm-up calls of each; these ten deliveries also reach the grabber and are
    // counted in expected below.
    SecondsPerCall(deliver, 10);
    SecondsPerCall(copies, 10);
    double bestDelivery = 1e9, bestCopies = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        bestDelivery = std::min(bestDelivery, SecondsPerCall(deliver, kCalls));
        bestCopies = std::min(bestCopies, SecondsPerCall(copies, kCalls));
    }
    graph.As<IMediaControl>()->Stop();
    // 10 warm-up deliveries plus 15 rounds × 40 calls = 610 frames; if fewer arrived, the bench
    // fails instead of reporting a time.
    const uint64_t expected = 10 + uint64_t(kRounds) * kCalls;
    if (callback->count != expected) {
        std::fprintf(stderr, "bench_dshow_delivery: %llu of %llu frames reached the grabber\n",
                     static_cast<unsigned long long>(callback->count), static_cast<unsigned long long>(expected));
        return 1;
    }
    std::printf("delivery through the graph: %.1f us per 1280x720 YUY2 frame\n", bestDelivery * 1e6);
    std::printf("two memcpy of the frame:    %.1f us\n", bestCopies * 1e6);
    // Delivery time over copy time: for example, 330 us against 300 us gives 1.100, within the 1.2
    // bound.
    std::printf("BENCH dshow_delivery_1280x720_yuy2_time_vs_two_memcpy %.3f <= 1.2\n", bestDelivery / bestCopies);
    return 0;
}
