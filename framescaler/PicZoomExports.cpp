// The two scaling routines as exported C functions: argument checks, then the fastest kernels.
#include "framescaler/PicZoom.h"
#include "zoom/Zoom.h"

namespace {

// Sources must keep size * 65536 within 32 bits, as the 16.16 steps require.
constexpr int kSourceSideLimit = 32768;

// Refuses null records, non-positive sizes and null pixel pointers. Each source side must be below
// 32768: 32767 * 65536 = 2147418112 still fits under 2^31, while 32768 would not.
bool servable(const PixelBufferRef *destination, const PixelBufferRef *source) {
    if (destination == nullptr || source == nullptr) return false;
    if (destination->width <= 0 || destination->height <= 0 || destination->pixels == nullptr) return false;
    return source->pixels != nullptr && source->width > 0 && source->height > 0 && source->width < kSourceSideLimit &&
           source->height < kSourceSideLimit;
}

// The caller's stride is taken as given rather than derived from the width, in both views.
framescaler::DestPicture destView(const PixelBufferRef &p) {
    return {static_cast<std::uint8_t *>(p.pixels), p.stride, p.width, p.height};
}

framescaler::SourcePicture sourceView(const PixelBufferRef &p) {
    return {static_cast<const std::uint8_t *>(p.pixels), p.stride, p.width, p.height};
}

}  // namespace

// Arguments that fail the check make the call return without writing, so the destination keeps its
// old contents and the caller gets no error.
extern "C" __attribute__((visibility("default"))) void PicZoom(const PixelBufferRef *destination,
                                                               const PixelBufferRef *source) {
    if (!servable(destination, source)) return;
    // The nearest kernel that bestKernels supplies is dereferenced without a check, so it must
    // always be set; PicZoom_Bilinear relies on the bilinear one in the same way.
    framescaler::zoomNearest(destView(*destination), sourceView(*source), *framescaler::bestKernels().nearest);
}

extern "C" __attribute__((visibility("default"))) void PicZoom_Bilinear(const PixelBufferRef *destination,
                                                                        const PixelBufferRef *source) {
    if (!servable(destination, source)) return;
    framescaler::zoomBilinear(destView(*destination), sourceView(*source), *framescaler::bestKernels().bilinear);
}
