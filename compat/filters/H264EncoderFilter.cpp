/*
 * The filter side of the H.264 encoder. IVideoEncoderSettings calls set the bit rate; they are
 * allowed only while stopped and only after ResetParameters. The connected YUY2 input type decides
 * the output type and the buffer size. StartStreaming opens an H264Encoder with the input's size,
 * its frame rate and the bit rate, and StopStreaming drops it. Transform feeds each input picture
 * to the encoder and copies the access unit it returns into the output sample.
 */
#include "H264EncoderFilter.h"

#include "VideoTypes.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace filters {

namespace {
constexpr int32_t kMinKBitRate = 16;
constexpr int32_t kMaxKBitRate = 100000;

std::optional<PictureLayout> yuy2LayoutOf(const AM_MEDIA_TYPE &type) {
    auto layout = pictureLayoutOf(type);
    // The encoder works on 4:2:0 pictures: both sides must be even.
    if (!layout || layout->format != PixelFormat::Yuy2 || layout->height % 2) return std::nullopt;
    return layout;
}

int framesPerSecondOf(const AM_MEDIA_TYPE &type) {
    const REFERENCE_TIME duration = type.AvgTimePerFrame();
    // Rounds the frame duration in 100 ns units to a whole rate: 333333 gives (10000000 + 166666)
    // / 333333 = 30. A type without a duration gets 20, and other results are held to 1-120.
    return duration > 0 ? std::clamp(static_cast<int>((UNITS + duration / 2) / duration), 1, 120) : 20;
}
}  // namespace

H264EncoderFilter::H264EncoderFilter() : CTransformFilter("H.264 video encoder", CLSID_H264Encoder) {}

HRESULT H264EncoderFilter::NonDelegatingQueryInterface(REFIID iid, void **object) {
    if (iid == IID_IVideoEncoderSettings) return GetInterface(static_cast<IVideoEncoderSettings *>(this), object);
    return CTransformFilter::NonDelegatingQueryInterface(iid, object);
}

HRESULT H264EncoderFilter::ResetParameters() {
    CAutoLock lock(m_csFilter);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    // The flag stays set after the first reset, so later parameter calls need no new reset; the
    // bit rate goes back to 1000 kbit/s.
    m_kbitRate = kDefaultKBitRate;
    m_parametersReset = true;
    return S_OK;
}

HRESULT H264EncoderFilter::SetParameter(int32_t id, int32_t value) {
    CAutoLock lock(m_csFilter);
    if (!m_parametersReset) return VFW_E_WRONG_STATE;  // ResetParameters comes first
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    switch (id) {
    case kEncoderBitRate:
        if (value < kMinKBitRate || value > kMaxKBitRate) return E_INVALIDARG;
        m_kbitRate = value;
        return S_OK;
    case kEncoderOutputFormat:
        // Only the H.264 code is accepted, and the call changes nothing either way.
        return value == kFourccH264 ? S_OK : E_INVALIDARG;
    default:
        // Any other id succeeds without effect when it is one of the inert parameters and is
        // refused otherwise.
        return std::find(std::begin(kEncoderInertParameters), std::end(kEncoderInertParameters), id) !=
                       std::end(kEncoderInertParameters)
                   ? S_OK
                   : E_INVALIDARG;
    }
}

HRESULT H264EncoderFilter::CheckInputType(const AM_MEDIA_TYPE *type) {
    if (!type) return E_POINTER;
    return yuy2LayoutOf(*type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT H264EncoderFilter::GetMediaType(int position, AM_MEDIA_TYPE *type) {
    if (const HRESULT hr = OnlyOutputTypeAt(position, type); hr != S_OK) return hr;
    const AM_MEDIA_TYPE &in = InputPin()->CurrentMediaType();
    const auto layout = yuy2LayoutOf(in);
    if (!layout) return VFW_E_TYPE_NOT_ACCEPTED;
    *type = MakeVideoType(MEDIASUBTYPE_H264, layout->width, layout->height, 24, in.AvgTimePerFrame(),
                          static_cast<uint32_t>(kFourccH264));
    // Access units vary in size and depend on earlier pictures, so the type claims no fixed sample
    // size and marks temporal compression.
    type->bFixedSizeSamples = 0;
    type->bTemporalCompression = 1;
    type->lSampleSize = 0;
    if (VIDEOINFOHEADER *info = type->VideoInfo()) {
        // The advertised rate is in bit/s: 1000 kbit/s gives 1000000.
        info->dwBitRate = static_cast<uint32_t>(m_kbitRate) * 1000;
        info->bmiHeader.biSizeImage = 0;
    }
    return S_OK;
}

HRESULT H264EncoderFilter::CheckTransform(const AM_MEDIA_TYPE *input, const AM_MEDIA_TYPE *output) {
    if (!input || !output) return E_POINTER;
    const auto in = yuy2LayoutOf(*input);
    const BITMAPINFOHEADER *out = output->BitmapHeader();
    // A bitmap height may be negative for a top-down picture, so only its magnitude has to match
    // the input.
    if (!in || output->majortype != MEDIATYPE_Video || output->subtype != MEDIASUBTYPE_H264 || !out ||
        out->biWidth != in->width || std::abs(out->biHeight) != in->height)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT H264EncoderFilter::DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) {
    const auto in = yuy2LayoutOf(InputPin()->CurrentMediaType());
    if (!in) return VFW_E_NOT_CONNECTED;
    // An access unit never comes near the size of the raw picture it codes.
    return RequestAtLeast(allocator, request, 1, in->size());
}

HRESULT H264EncoderFilter::StartStreaming() {
    const AM_MEDIA_TYPE &in = InputPin()->CurrentMediaType();
    const auto layout = yuy2LayoutOf(in);
    if (!layout) return VFW_E_NOT_CONNECTED;
    try {
        // The encoder is built at each start, not at connection, so a bit rate set while stopped
        // takes effect on the next run.
        m_encoder = std::make_unique<H264Encoder>(
            H264Settings{layout->width, layout->height, framesPerSecondOf(in), m_kbitRate});
    } catch (const std::exception &) {
        // A refused setting fails the start instead of letting the exception leave the filter.
        return E_FAIL;
    }
    return S_OK;
}

HRESULT H264EncoderFilter::StopStreaming() {
    m_encoder.reset();
    return S_OK;
}

HRESULT H264EncoderFilter::Transform(IMediaSample *input, IMediaSample *output) {
    const auto in = yuy2LayoutOf(InputPin()->CurrentMediaType());
    // Without a started encoder or a YUY2 input, no picture can be coded.
    if (!in || !m_encoder) return VFW_E_WRONG_STATE;
    // The encoder is open for one picture size: a stream that changes it cannot go on.
    if (const auto changed = ChangedMediaType(input)) {
        const auto layout = yuy2LayoutOf(*changed);
        if (!layout || layout->width != in->width || layout->height != in->height)
            return AbortStream(VFW_E_CHANGING_FORMAT);
    }
    if (input->GetActualDataLength() < in->size()) return S_FALSE;  // a short picture is dropped, not read past its end
    BYTE *src = nullptr;
    BYTE *dst = nullptr;
    input->GetPointer(&src);
    output->GetPointer(&dst);
    const H264Encoder::Packet packet = m_encoder->encode(src, in->stride());
    // A picture the encoder refuses ends the stream rather than letting it go on without that
    // picture.
    if (packet.bytes.empty()) return AbortStream(E_FAIL);
    // Output buffers are sized to one raw picture; an access unit that does not fit ends the
    // stream instead of being cut short.
    if (static_cast<LONG>(packet.bytes.size()) > output->GetSize()) return AbortStream(VFW_E_BUFFER_OVERFLOW);
    std::memcpy(dst, packet.bytes.data(), packet.bytes.size());
    output->SetActualDataLength(static_cast<LONG>(packet.bytes.size()));
    // Only key frames are marked as sync points; they are the frames that carry the parameter
    // sets.
    output->SetSyncPoint(packet.key ? 1 : 0);
    return S_OK;
}

}  // namespace filters
