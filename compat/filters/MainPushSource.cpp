/*
 * A source pin that emits one black picture per tick of a PacedClock, started at the rate its
 * filter holds. SetPush changes that rate only while the pin is unconnected, because the rate goes
 * into the offered media type as the frame duration.
 */
#include "MainPushSource.h"

#include "VideoTypes.h"

#include <algorithm>

namespace filters {

namespace {
constexpr uint32_t kBlackPair = 0x80108010;  // Y 16, U 128, Y 16, V 128
}  // namespace

MainPushStream::MainPushStream(MainPushSource *filter, HRESULT *result)
    : CSourceStream(filter, result, "Out"), m_source(filter) {}

HRESULT MainPushStream::GetMediaType(int position, AM_MEDIA_TYPE *type) {
    // The single offered type carries the frame duration: at 20 frames per second, 10000000 / 20 =
    // 500000 in 100 ns units.
    if (const HRESULT hr = OneMediaTypeAt(position, type); hr != S_OK) return hr;
    *type = makeYuy2Type(kWidth, kHeight, UNITS / m_source->framesPerSecond());
    return S_OK;
}

HRESULT MainPushStream::CheckMediaType(const AM_MEDIA_TYPE *type) {
    if (!type) return E_POINTER;
    const auto layout = pictureLayoutOf(*type);
    return layout && layout->format == PixelFormat::Yuy2 && layout->width == kWidth && layout->height == kHeight
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT MainPushStream::DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) {
    // YUY2 uses 2 bytes per pixel, so 320x240x2 = 153600 bytes.
    return RequestAtLeast(allocator, request, 1, kWidth * kHeight * 2);
}

HRESULT MainPushStream::OnThreadCreate() {
    // The clock starts with the streaming thread, so picture timing counts from that moment at the
    // rate then set.
    m_clock.start(m_source->framesPerSecond());
    return S_OK;
}

HRESULT MainPushStream::FillBuffer(IMediaSample *sample) {
    if (WaitUntilOrStop(m_clock.next())) return E_ABORT;  // stopping: no end of stream, just no more samples
    BYTE *data = nullptr;
    sample->GetPointer(&data);
    constexpr int kSize = kWidth * kHeight * 2;
    auto *pairs = reinterpret_cast<uint32_t *>(data);
    // Each 32-bit word covers two pixels, so 153600 bytes take 38400 words.
    std::fill(pairs, pairs + kSize / 4, kBlackPair);
    sample->SetActualDataLength(kSize);
    // Every picture is complete on its own, so each one is a sync point.
    sample->SetSyncPoint(1);
    return S_OK;
}

MainPushSource::MainPushSource() : CSource("Main push source", CLSID_MainPushSource) {
    HRESULT hr = S_OK;
    AddPin(std::make_unique<MainPushStream>(this, &hr));
}

HRESULT MainPushSource::NonDelegatingQueryInterface(REFIID iid, void **object) {
    if (iid == IID_ISetPushSource) return GetInterface(static_cast<ISetPushSource *>(this), object);
    return CSource::NonDelegatingQueryInterface(iid, object);
}

HRESULT MainPushSource::SetPush(int32_t framesPerSecond) {
    if (framesPerSecond < 1 || framesPerSecond > 60) return E_INVALIDARG;
    CAutoLock lock(m_cStateLock);
    if (GetPin(0)->IsConnected()) return VFW_E_ALREADY_CONNECTED;  // the rate is part of the connected type
    m_rate = framesPerSecond;
    return S_OK;
}

}  // namespace filters
