/*
 * Translates between V4L2 capture formats and the media types the filter offers, and copies
 * captured pictures into sample buffers in the layout that type promises. travelOf maps each V4L2
 * pixel format to a subtype, a compression code and a bit count, and mediaTypeFor, describes,
 * largestPictureBytes and packPicture all start from it. A change there therefore moves what is
 * offered, what is matched and how bytes are laid out, all together. Formats with bit count 0 or a
 * JPEG code are treated as compressed and copied as they come; RGB is padded to four-byte rows and
 * flipped; other formats are packed row by row without the driver's padding.
 */
#include "compat/dshow/v4l2/PictureFormats.h"

#include <algorithm>
#include <cstring>
#include <linux/videodev2.h>

namespace sc::v4l2 {
namespace {

// How one pixel format travels in a media type; a bitCount of 0 marks a format with no known
// layout, which every function here then treats as compressed.
struct Travel {
    GUID subtype;
    uint32_t compression;
    uint16_t bitCount;
    // Bytes of one unpadded row, e.g. YUYV at 640 pixels: 640 × 16 / 8 = 1280.
    uint32_t packedLineBytes(uint32_t width) const { return width * bitCount / 8; }
};

constexpr uint32_t kI420 = MakeFourCC('I', '4', '2', '0');

// Both JPEG codes share the MJPG subtype and both RGB orders share RGB24 (packPicture reorders the
// bytes); planar YUV 4:2:0 travels as I420.
Travel travelOf(uint32_t pixelFormat) {
    switch (pixelFormat) {
    case V4L2_PIX_FMT_YUYV:
        return {MEDIASUBTYPE_YUY2, MakeFourCC('Y', 'U', 'Y', '2'), 16};
    case V4L2_PIX_FMT_UYVY:
        return {FourCCGuid(pixelFormat), pixelFormat, 16};
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
        return {MEDIASUBTYPE_MJPG, MakeFourCC('M', 'J', 'P', 'G'), 24};
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24:
        return {MEDIASUBTYPE_RGB24, BI_RGB, 24};
    case V4L2_PIX_FMT_YUV420:
        return {FourCCGuid(kI420), kI420, 12};
    // Unknown formats keep their own four-character code and get bit count 0, so they pass through
    // as compressed.
    default:
        return {FourCCGuid(pixelFormat), pixelFormat, 0};
    }
}

bool isRgb(uint32_t pixelFormat) { return pixelFormat == V4L2_PIX_FMT_RGB24 || pixelFormat == V4L2_PIX_FMT_BGR24; }

bool isCompressed(uint32_t pixelFormat, uint16_t bitCount) {
    return bitCount == 0 || pixelFormat == V4L2_PIX_FMT_MJPEG || pixelFormat == V4L2_PIX_FMT_JPEG;
}

}  // namespace

AM_MEDIA_TYPE mediaTypeFor(const CaptureFormat &format, REFERENCE_TIME frameDuration) {
    const Travel travel = travelOf(format.pixelFormat);
    const int32_t width = static_cast<int32_t>(format.width);
    const int32_t height = static_cast<int32_t>(format.height);
    AM_MEDIA_TYPE type =
        MakeVideoType(travel.subtype, width, height, travel.bitCount, frameDuration, travel.compression);
    VIDEOINFOHEADER *info = type.VideoInfo();
    // Other uncompressed formats keep the size MakeVideoType set; for RGB, a width of 322 gives
    // 966 bytes per row, rounded up to 968.
    if (isCompressed(format.pixelFormat, travel.bitCount)) {
        // Compressed pictures vary in size; a picture never exceeds two bytes a pixel.
        type.bFixedSizeSamples = 0;
        info->bmiHeader.biSizeImage = format.width * format.height * 2;
        type.lSampleSize = info->bmiHeader.biSizeImage;
    } else if (isRgb(format.pixelFormat)) {
        // Upright bitmaps pad each row to four bytes.
        info->bmiHeader.biSizeImage = ((format.width * 3 + 3) & ~3u) * format.height;
        type.lSampleSize = info->bmiHeader.biSizeImage;
    }
    // Bit rate is picture bits times frames per second, capped at UINT32_MAX; e.g. a compressed
    // 1280×720 picture at 333333 per frame: 1843200 × 8 × 10^7 / 333333 ≈ 442 million bits/s.
    if (frameDuration > 0)
        info->dwBitRate = static_cast<uint32_t>(
            std::min<uint64_t>(uint64_t(info->bmiHeader.biSizeImage) * 8 * UNITS / frameDuration, UINT32_MAX));
    return type;
}

bool describes(const AM_MEDIA_TYPE &type, const CaptureFormat &format) {
    const BITMAPINFOHEADER *header = type.BitmapHeader();
    // Only video types with a bitmap header match. Height is compared without its sign, so a
    // bitmap stored either way up still matches, and the frame rate is not compared.
    if (!header || type.majortype != MEDIATYPE_Video) return false;
    const Travel travel = travelOf(format.pixelFormat);
    return type.subtype == travel.subtype && header->biWidth == int32_t(format.width) &&
           std::abs(header->biHeight) == int32_t(format.height);
}

// Compressed: the driver's image size or two bytes a pixel, whichever is larger; RGB: four-byte
// padded rows; others: unpadded rows at the format's bit count.
size_t largestPictureBytes(const AppliedFormat &format) {
    const Travel travel = travelOf(format.pixelFormat);
    if (isCompressed(format.pixelFormat, travel.bitCount))
        return std::max<size_t>(format.imageSize, size_t(format.width) * format.height * 2);
    if (isRgb(format.pixelFormat)) return size_t((format.width * 3 + 3) & ~3u) * format.height;
    return size_t(travel.packedLineBytes(format.width)) * format.height;
}

size_t packPicture(const AppliedFormat &format, const uint8_t *picture, size_t size, uint8_t *destination,
                   size_t capacity) {
    const Travel travel = travelOf(format.pixelFormat);
    if (isCompressed(format.pixelFormat, travel.bitCount)) {
        // Compressed pictures are copied unchanged; one larger than the sample is dropped rather
        // than cut.
        if (size > capacity) return 0;
        std::memcpy(destination, picture, size);
        return size;
    }
    const size_t height = format.height;
    if (format.pixelFormat == V4L2_PIX_FMT_YUV420) {
        // Three planes, each with its own row length; packed without padding.
        const size_t width = format.width, line = std::max<size_t>(format.bytesPerLine, width);
        // The chroma planes are read with half the luma stride, and odd sizes round their chroma
        // up.
        const size_t chromaWidth = (width + 1) / 2, chromaLine = line / 2, chromaHeight = (height + 1) / 2;
        // e.g. width 5, height 3, bytesPerLine 8: the chroma rows are 3 bytes read 4 apart, 2 rows
        // each. The driver's picture must hold 24 + 2·4·2 = 40 bytes, and the packed one takes 15
        // + 2·3·2 = 27.
        const size_t needed = line * height + 2 * chromaLine * chromaHeight;
        const size_t packed = width * height + 2 * chromaWidth * chromaHeight;
        if (size < needed || capacity < packed) return 0;
        uint8_t *out = destination;
        for (size_t y = 0; y < height; ++y, out += width) std::memcpy(out, picture + y * line, width);
        const uint8_t *plane = picture + line * height;
        for (int p = 0; p < 2; ++p, plane += chromaLine * chromaHeight)
            for (size_t y = 0; y < chromaHeight; ++y, out += chromaWidth)
                std::memcpy(out, plane + y * chromaLine, chromaWidth);
        return packed;
    }
    const size_t rowBytes = travel.packedLineBytes(format.width);
    const size_t line = std::max<size_t>(format.bytesPerLine, rowBytes);
    // The last row needs only rowBytes, not a full stride, since the driver's padding after it may
    // be absent.
    if (size < line * (height - 1) + rowBytes) return 0;
    if (!isRgb(format.pixelFormat)) {
        if (capacity < rowBytes * height) return 0;
        for (size_t y = 0; y < height; ++y) std::memcpy(destination + y * rowBytes, picture + y * line, rowBytes);
        return rowBytes * height;
    }
    // RGB: the camera's top row becomes the bitmap's last, and bytes go blue first.
    const size_t bitmapLine = (rowBytes + 3) & ~size_t(3);
    if (capacity < bitmapLine * height) return 0;
    // V4L2 RGB24 is red first and is swapped; BGR24 is already blue first and is copied as it is.
    const bool swap = format.pixelFormat == V4L2_PIX_FMT_RGB24;
    for (size_t y = 0; y < height; ++y) {
        const uint8_t *in = picture + y * line;
        uint8_t *out = destination + (height - 1 - y) * bitmapLine;
        if (!swap) {
            std::memcpy(out, in, rowBytes);
        } else {
            for (size_t x = 0; x < rowBytes; x += 3) {
                out[x] = in[x + 2];
                out[x + 1] = in[x + 1];
                out[x + 2] = in[x];
            }
        }
        // Zeroing the row padding keeps stale bytes from an earlier sample out of this one.
        std::memset(out + rowBytes, 0, bitmapLine - rowBytes);
    }
    return bitmapLine * height;
}

}  // namespace sc::v4l2
