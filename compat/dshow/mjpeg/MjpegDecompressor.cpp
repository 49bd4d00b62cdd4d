/*
 * Decodes motion-JPEG video into uncompressed YUY2, RGB24 or RGB32 pictures of the same size as a
 * DirectShow transform filter. CheckInputType and CheckTransform judge proposed types,
 * GetMediaType offers output types built from the connected input, and SetMediaType keeps the
 * chosen output's geometry in m_output. DecideBufferSize and Transform then read m_output.
 * Undecodable pictures are counted and their reason is kept under a lock for LastDropReason. A
 * static registrar makes the class creatable through the class registry when the module loads.
 */
#include "compat/dshow/mjpeg/MjpegDecompressor.h"

#include "compat/com/ClassRegistry.h"
#include "compat/dshow/Uuids.h"

#include <cstdlib>

namespace sc::mjpeg {
namespace {

// Yields the bitmap header only for a video major type. A null type or any other major type gives
// null, so callers need just one check.
const BITMAPINFOHEADER *videoHeader(const AM_MEDIA_TYPE *type) {
    return type && type->majortype == MEDIATYPE_Video ? type->BitmapHeader() : nullptr;
}

// Rounds a row up to a multiple of four bytes. For example, width 101 at 3 bytes gives 303 + 3 =
// 306, which masks down to 304.
int rgbStride(int width, int bytesPerPixel) { return (width * bytesPerPixel + 3) & ~3; }

}  // namespace

MjpegDecompressor::MjpegDecompressor() : CTransformFilter("MJPEG Decompressor", CLSID_MjpegDec) {}

const ClassRegistration &MjpegDecompressor::Registration() {
    // Built once on first use. Its output list holds the same three subtypes, in the same order,
    // as GetMediaType offers them.
    static const ClassRegistration registration{
        CLSID_MjpegDec,
        "MJPEG Decompressor",
        "",
        "Both",
        MERIT_NORMAL,
        {CLSID_LegacyAmFilterCategory},
        {{MEDIATYPE_Video, MEDIASUBTYPE_MJPG}},
        {{MEDIATYPE_Video, MEDIASUBTYPE_YUY2},
         {MEDIATYPE_Video, MEDIASUBTYPE_RGB24},
         {MEDIATYPE_Video, MEDIASUBTYPE_RGB32}},
    };
    return registration;
}

HRESULT MjpegDecompressor::CheckInputType(const AM_MEDIA_TYPE *type) {
    const BITMAPINFOHEADER *header = videoHeader(type);
    if (!header || type->subtype != MEDIASUBTYPE_MJPG) return VFW_E_TYPE_NOT_ACCEPTED;
    // Width must be positive and height non-zero, with either sign giving the row order. Each is
    // capped at 16384 pixels.
    if (header->biWidth <= 0 || header->biHeight == 0 || header->biWidth > 16384 || std::abs(header->biHeight) > 16384)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// Fills *output only on success, because the work is done in a local. A rejected type leaves the
// caller's Output as it was.
bool MjpegDecompressor::DescribeOutput(const AM_MEDIA_TYPE &type, Output *output) {
    const BITMAPINFOHEADER *header = videoHeader(&type);
    if (!header || header->biWidth <= 0 || header->biHeight == 0) return false;
    Output described;
    described.width = header->biWidth;
    described.height = std::abs(header->biHeight);
    if (type.subtype == MEDIASUBTYPE_YUY2) {
        // YUY2 packs two pixels into four bytes, so an odd width cannot be expressed and is
        // refused.
        if (described.width % 2) return false;
        described.format = PictureFormat::Yuy2;
        described.stride = described.width * 2;
    } else if (type.subtype == MEDIASUBTYPE_RGB24 || type.subtype == MEDIASUBTYPE_RGB32) {
        const bool rgb24 = type.subtype == MEDIASUBTYPE_RGB24;
        described.format = rgb24 ? PictureFormat::Rgb24 : PictureFormat::Rgb32;
        described.stride = rgbStride(described.width, rgb24 ? 3 : 4);
        described.bottomUp = header->biHeight > 0;  // upright bitmaps store the last row first
    } else {
        return false;
    }
    // For example, 640×480 gives 1920 × 480 = 921600 bytes in RGB24 and 1280 × 480 = 614400 in
    // YUY2.
    described.imageSize = static_cast<uint32_t>(described.stride) * described.height;
    *output = described;
    return true;
}

HRESULT MjpegDecompressor::CheckTransform(const AM_MEDIA_TYPE *input, const AM_MEDIA_TYPE *output) {
    const BITMAPINFOHEADER *in = videoHeader(input);
    Output described;
    if (!in || !output || !DescribeOutput(*output, &described)) return VFW_E_TYPE_NOT_ACCEPTED;
    // Heights are compared as magnitudes, so an output with the opposite row order still matches.
    if (described.width != in->biWidth || described.height != std::abs(in->biHeight)) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT MjpegDecompressor::GetMediaType(int position, AM_MEDIA_TYPE *type) {
    if (!type) return E_POINTER;
    if (!InputPin() || !InputPin()->IsConnected()) return E_UNEXPECTED;
    if (position < 0) return E_INVALIDARG;
    const AM_MEDIA_TYPE &input = InputPin()->CurrentMediaType();
    const BITMAPINFOHEADER *in = input.BitmapHeader();
    const int width = in->biWidth, height = std::abs(in->biHeight);
    const REFERENCE_TIME duration = input.AvgTimePerFrame();
    // The position order makes YUY2 the first offer, with RGB24 and then RGB32 after it.
    switch (position) {
    case 0:
        if (width % 2) return VFW_S_NO_MORE_ITEMS;
        *type = MakeVideoType(MEDIASUBTYPE_YUY2, width, height, 16, duration, MakeFourCC('Y', 'U', 'Y', '2'));
        // YUY2 returns here, so only the RGB types go through the size computation below.
        return S_OK;
    case 1:
        *type = MakeVideoType(MEDIASUBTYPE_RGB24, width, height, 24, duration);
        break;
    case 2:
        *type = MakeVideoType(MEDIASUBTYPE_RGB32, width, height, 32, duration);
        break;
    default:
        return VFW_S_NO_MORE_ITEMS;
    }
    // Upright bitmaps pad rows to four bytes.
    Output described;
    DescribeOutput(*type, &described);
    // Both the header's image size and the sample size are set from DescribeOutput's padded stride
    // times height.
    type->VideoInfo()->bmiHeader.biSizeImage = described.imageSize;
    type->lSampleSize = described.imageSize;
    return S_OK;
}

HRESULT MjpegDecompressor::SetMediaType(PIN_DIRECTION direction, const AM_MEDIA_TYPE *type) {
    // Only the output direction is inspected. A failed DescribeOutput leaves the previous m_output
    // untouched.
    if (direction == PINDIR_OUTPUT && (!type || !DescribeOutput(*type, &m_output))) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT MjpegDecompressor::DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) {
    // Asks for one buffer sized from the chosen output's imageSize.
    return RequestAtLeast(allocator, request, 1, static_cast<int32_t>(m_output.imageSize));
}

HRESULT MjpegDecompressor::Transform(IMediaSample *input, IMediaSample *output) {
    BYTE *jpeg = nullptr, *picture = nullptr;
    if (FAILED(input->GetPointer(&jpeg)) || FAILED(output->GetPointer(&picture))) return E_POINTER;
    // The output buffer must hold a whole picture at the negotiated stride.
    if (output->GetSize() < static_cast<LONG>(m_output.imageSize)) return VFW_E_BUFFER_OVERFLOW;
    const LONG length = input->GetActualDataLength();
    // A negative actual length is clamped to zero before it is passed on as a size.
    if (!m_decoder.decode(jpeg, static_cast<size_t>(std::max<LONG>(length, 0)), m_output.width, m_output.height,
                          m_output.format, picture, m_output.stride, m_output.bottomUp)) {
        ++m_dropped;
        // The counter is atomic, but the reason string is guarded so that LastDropReason never
        // reads it half-written.
        std::lock_guard lock(m_reasonLock);
        m_lastDropReason = m_decoder.lastError();
        return S_FALSE;  // dropped: the next picture is decoded as usual
    }
    output->SetActualDataLength(static_cast<LONG>(m_output.imageSize));
    output->SetSyncPoint(1);  // every decoded picture stands alone
    return S_OK;
}

std::string MjpegDecompressor::LastDropReason() const {
    std::lock_guard lock(m_reasonLock);
    return m_lastDropReason;
}

}  // namespace sc::mjpeg

namespace {
// A namespace-scope object, so registration runs during static initialisation and pairs the
// registration data with an unaggregated factory.
const BuiltInClassRegistrar registrar(sc::mjpeg::MjpegDecompressor::Registration(),
                                      &CreateUnaggregated<sc::mjpeg::MjpegDecompressor>);
}  // namespace
