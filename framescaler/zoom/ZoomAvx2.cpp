// AVX2 kernels, compiled for AVX2 function by function so that the library still runs on any
// x86-64 CPU; they are only called after the CPU reported AVX2.
#include "NextRowPrefetch.h"
#include "Zoom.h"

#if defined(__x86_64__) || defined(__i386__)

#include <algorithm>
#include <cstring>
#include <immintrin.h>

#define FRAMESCALER_AVX2 __attribute__((target("avx2")))

namespace framescaler {

namespace {

FRAMESCALER_AVX2 inline __m256i lanePositions(std::uint32_t start, std::uint32_t step) {
    return _mm256_add_epi32(
        _mm256_set1_epi32(static_cast<int>(start)),
        _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(static_cast<int>(step))));
}

// Neighbouring output pixels sample source columns close together: 8 of them span at most
// ((7 * step) >> 16) + 2 columns, so they can be picked with in-register permutes from a few
// consecutive 8-pixel loads instead of a gather. Returns how many loads that takes.
inline int windowsFor(std::uint32_t step) { return static_cast<int>(((std::uint64_t{step} * 7 >> 16) + 1) / 8 + 1); }

// src[rel[i]] for rel in [0, 8 * Windows), from Windows consecutive unaligned 8-pixel loads;
// `second` and `third` mark the lanes whose rel lies in the second and third load.
template <int Windows>
FRAMESCALER_AVX2 inline __m256i pickWithMasks(const std::uint8_t *at, __m256i rel, __m256i second, __m256i third) {
    __m256i picked = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(at)), rel);
    if constexpr (Windows >= 2) {
        const __m256i next =
            _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 32)), rel);
        picked = _mm256_blendv_epi8(picked, next, second);
    }
    if constexpr (Windows >= 3) {
        const __m256i next =
            _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 64)), rel);
        picked = _mm256_blendv_epi8(picked, next, third);
    }
    return picked;
}

template <int Windows>
FRAMESCALER_AVX2 inline __m256i pickFromWindows(const std::uint8_t *at, __m256i rel) {
    return pickWithMasks<Windows>(at, rel, _mm256_cmpgt_epi32(rel, _mm256_set1_epi32(7)),
                                  _mm256_cmpgt_epi32(rel, _mm256_set1_epi32(15)));
}

FRAMESCALER_AVX2 inline __m256i broadcastFirst(__m256i v) { return _mm256_broadcastd_epi32(_mm256_castsi256_si128(v)); }

FRAMESCALER_AVX2 inline void storeEight(std::uint8_t *at, __m256i pixels, bool streaming) {
    if (streaming) _mm256_stream_si256(reinterpret_cast<__m256i *>(at), pixels);
    else _mm256_storeu_si256(reinterpret_cast<__m256i *>(at), pixels);
}

// Groups of 8 by permutes while the loads stay inside the row; returns the pixels done.
template <int Windows>
FRAMESCALER_AVX2 int nearestWindows(std::uint8_t *dst, const std::uint8_t *srcRow, int x, int width, __m256i &position,
                                    __m256i advance, std::uint32_t rowWidth, bool streaming) {
    for (; x + 8 <= width; x += 8) {
        const __m256i column = _mm256_srli_epi32(position, 16);
        const auto first = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(column));
        if (first + 8 * Windows > rowWidth) break;
        const __m256i pixels =
            pickFromWindows<Windows>(srcRow + std::size_t(first) * 4, _mm256_sub_epi32(column, broadcastFirst(column)));
        storeEight(dst + std::size_t(x) * 4, pixels, streaming);
        position = _mm256_add_epi32(position, advance);
    }
    return x;
}

FRAMESCALER_AVX2 void nearestRow_AVX2(std::uint8_t *dst, const std::uint8_t *srcRow, int width, std::uint32_t stepX,
                                      std::uint32_t lastColumn) {
    const bool streaming = (reinterpret_cast<std::uintptr_t>(dst) & 3) == 0;
    std::uint32_t srcX = 0;
    int x = 0;
    const int head = streaming ? headToAlignment(dst, width, 32) : 0;
    for (; x < head; ++x) {
        const std::uint32_t column = std::min(srcX >> 16, lastColumn);
        _mm_stream_si32(reinterpret_cast<int *>(dst + std::size_t(x) * 4),
                        static_cast<int>(loadPixel(srcRow + std::size_t(column) * 4)));
        srcX += stepX;
    }
    __m256i position = lanePositions(srcX, stepX);
    const __m256i advance = _mm256_set1_epi32(static_cast<int>(stepX * 8u));
    switch (windowsFor(stepX)) {
    case 1:
        x = nearestWindows<1>(dst, srcRow, x, width, position, advance, lastColumn + 1, streaming);
        break;
    case 2:
        x = nearestWindows<2>(dst, srcRow, x, width, position, advance, lastColumn + 1, streaming);
        break;
    case 3:
        x = nearestWindows<3>(dst, srcRow, x, width, position, advance, lastColumn + 1, streaming);
        break;
    default:
        break;
    }
    // Wide steps, and the last groups whose loads would pass the row's end.
    const __m256i last = _mm256_set1_epi32(static_cast<int>(lastColumn));
    const auto *base = reinterpret_cast<const int *>(srcRow);
    for (; x + 8 <= width; x += 8) {
        const __m256i column = _mm256_min_epu32(_mm256_srli_epi32(position, 16), last);
        storeEight(dst + std::size_t(x) * 4, _mm256_i32gather_epi32(base, column, 4), streaming);
        position = _mm256_add_epi32(position, advance);
    }
    srcX = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(position));
    for (; x < width; ++x) {
        const std::uint32_t column = std::min(srcX >> 16, lastColumn);
        const std::uint32_t pixel = loadPixel(srcRow + std::size_t(column) * 4);
        if (streaming) _mm_stream_si32(reinterpret_cast<int *>(dst + std::size_t(x) * 4), static_cast<int>(pixel));
        else storePixel(dst + std::size_t(x) * 4, pixel);
        srcX += stepX;
    }
}

void finish_AVX2() { _mm_sfence(); }

// (a << 8) + w * (b - a) in 16-bit lanes wraps to exactly a * (256 - w) + b * w (at most 65280).
FRAMESCALER_AVX2 inline __m256i blend16(__m256i a, __m256i b, __m256i w) {
    const __m256i sum = _mm256_add_epi16(_mm256_slli_epi16(a, 8), _mm256_mullo_epi16(_mm256_sub_epi16(b, a), w));
    return _mm256_srli_epi16(sum, 8);
}

// Blends 8 pixels given their left and right neighbours, u in the low byte of each lane.
FRAMESCALER_AVX2 inline __m256i blendEight(__m256i left, __m256i right, __m256i u) {
    const __m256i zero = _mm256_setzero_si256();
    // Spread each pixel's weight over its four 16-bit channels.
    const __m256i spreadLow = _mm256_setr_epi8(0, -128, 0, -128, 0, -128, 0, -128, 4, -128, 4, -128, 4, -128, 4, -128,
                                               0, -128, 0, -128, 0, -128, 0, -128, 4, -128, 4, -128, 4, -128, 4, -128);
    const __m256i spreadHigh =
        _mm256_setr_epi8(8, -128, 8, -128, 8, -128, 8, -128, 12, -128, 12, -128, 12, -128, 12, -128, 8, -128, 8, -128,
                         8, -128, 8, -128, 12, -128, 12, -128, 12, -128, 12, -128);
    const __m256i lo =
        blend16(_mm256_unpacklo_epi8(left, zero), _mm256_unpacklo_epi8(right, zero), _mm256_shuffle_epi8(u, spreadLow));
    const __m256i hi = blend16(_mm256_unpackhi_epi8(left, zero), _mm256_unpackhi_epi8(right, zero),
                               _mm256_shuffle_epi8(u, spreadHigh));
    return _mm256_packus_epi16(lo, hi);
}

template <int Windows>
FRAMESCALER_AVX2 int horizontalWindows(std::uint32_t *out, const std::uint8_t *srcRow, int i, int count,
                                       __m256i &position, __m256i advance, std::uint32_t rowWidth) {
    const __m256i byteMask = _mm256_set1_epi32(255);
    for (; i + 8 <= count; i += 8) {
        const __m256i column = _mm256_srli_epi32(position, 16);
        const auto first = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(column));
        if (first + 1 + 8 * Windows > rowWidth) break;
        const __m256i rel = _mm256_sub_epi32(column, broadcastFirst(column));
        const std::uint8_t *at = srcRow + std::size_t(first) * 4;
        // Rows of a reduction are not consecutive: the hardware prefetcher starts late on each.
        _mm_prefetch(reinterpret_cast<const char *>(at) + 512, _MM_HINT_T0);
        const __m256i left = pickFromWindows<Windows>(at, rel);
        const __m256i right = pickFromWindows<Windows>(at + 4, rel);
        const __m256i u = _mm256_and_si256(_mm256_srli_epi32(position, 8), byteMask);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), blendEight(left, right, u));
        position = _mm256_add_epi32(position, advance);
    }
    return i;
}

FRAMESCALER_AVX2 void horizontal_AVX2(std::uint32_t *out, const std::uint8_t *srcRow, int rowWidth, int count,
                                      std::int32_t pos0, std::int32_t step) {
    // Gather pixel pairs as (0,1,4,5) and (2,3,6,7) so that the pairs split into left and
    // right neighbours in pixel order.
    const __m256i gatherOrder = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    const __m256i byteMask = _mm256_set1_epi32(255);
    const auto *base = reinterpret_cast<const long long *>(srcRow);
    __m256i position = lanePositions(static_cast<std::uint32_t>(pos0), static_cast<std::uint32_t>(step));
    const __m256i advance = _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(step) * 8u));
    int i = 0;
    const auto width = static_cast<std::uint32_t>(rowWidth);
    switch (windowsFor(static_cast<std::uint32_t>(step))) {
    case 1:
        i = horizontalWindows<1>(out, srcRow, i, count, position, advance, width);
        break;
    case 2:
        i = horizontalWindows<2>(out, srcRow, i, count, position, advance, width);
        break;
    case 3:
        i = horizontalWindows<3>(out, srcRow, i, count, position, advance, width);
        break;
    default:
        break;
    }
    for (; i + 8 <= count; i += 8) {
        const __m256i column = _mm256_permutevar8x32_epi32(_mm256_srli_epi32(position, 16), gatherOrder);
        const __m256i pairsA = _mm256_shuffle_epi32(_mm256_i32gather_epi64(base, _mm256_castsi256_si128(column), 4),
                                                    _MM_SHUFFLE(3, 1, 2, 0));
        const __m256i pairsB = _mm256_shuffle_epi32(
            _mm256_i32gather_epi64(base, _mm256_extracti128_si256(column, 1), 4), _MM_SHUFFLE(3, 1, 2, 0));
        const __m256i u = _mm256_and_si256(_mm256_srli_epi32(position, 8), byteMask);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), blendEight(_mm256_unpacklo_epi64(pairsA, pairsB),
                                                                             _mm256_unpackhi_epi64(pairsA, pairsB), u));
        position = _mm256_add_epi32(position, advance);
    }
    // 64 bits: the step after the last pixel of a row may pass INT32_MAX.
    std::int64_t scalarPosition = _mm256_cvtsi256_si32(position);
    for (; i < count; ++i) {
        const std::uint8_t *pair = srcRow + std::size_t(scalarPosition >> 16) * 4;
        out[i] =
            blendBytes(loadPixel(pair), loadPixel(pair + 4), static_cast<std::uint32_t>((scalarPosition >> 8) & 255));
        scalarPosition += step;
    }
}

FRAMESCALER_AVX2 void vertical_AVX2(std::uint8_t *dst, const std::uint32_t *r0, const std::uint32_t *r1, int count,
                                    int v, bool stream) {
    if (v == 0) r1 = r0;  // weight 0 gives r0 exactly
    const auto weight = static_cast<std::uint32_t>(v);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i w = _mm256_set1_epi16(static_cast<short>(v));
    const bool streaming = stream && (reinterpret_cast<std::uintptr_t>(dst) & 3) == 0;
    int i = 0;
    const int head = streaming ? headToAlignment(dst, count, 32) : 0;
    for (; i < head; ++i)
        _mm_stream_si32(reinterpret_cast<int *>(dst + std::size_t(i) * 4),
                        static_cast<int>(blendBytes(r0[i], r1[i], weight)));
    for (; i + 8 <= count; i += 8) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r0 + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r1 + i));
        const __m256i lo = blend16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero), w);
        const __m256i hi = blend16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero), w);
        auto *out = reinterpret_cast<__m256i *>(dst + std::size_t(i) * 4);
        if (streaming) _mm256_stream_si256(out, _mm256_packus_epi16(lo, hi));
        else _mm256_storeu_si256(out, _mm256_packus_epi16(lo, hi));
    }
    for (; i < count; ++i) {
        const std::uint32_t pixel = blendBytes(r0[i], r1[i], weight);
        if (streaming) _mm_stream_si32(reinterpret_cast<int *>(dst + std::size_t(i) * 4), static_cast<int>(pixel));
        else storePixel(dst + std::size_t(i) * 4, pixel);
    }
}

// The AVX2 plan (blocks of 16 outputs whose neighbours lie alike, as in reductions by a whole
// factor). A half is 4 outputs in one register, each output's left and right neighbour side by
// side; a block is four halves. picks[0][0] holds the dword offsets of a half's neighbours from
// its first left neighbour, [L0 R0 L1 R1 | L2 R2 L3 R3]; picks[0][1] those of 8 outputs' left
// neighbours from the first. weights[b][g] holds outputs 8g to 8g + 7 of block b: for each half
// 32 bytes, (255 - u, u) in every channel's word as the pairs interleave. Outputs whose weights
// are all 0 equal their left neighbour: blocks of those are only picked.
constexpr int kBlockOutputs = 16;

// Where the outputs of one block sample the row.
struct BlockColumns {
    std::int64_t column[kBlockOutputs];
    std::uint8_t u[kBlockOutputs];
};

BlockColumns blockColumns(const HorizontalPlan &plan, int b) {
    BlockColumns c;
    std::int64_t position = plan.start + std::int64_t{kBlockOutputs} * b * plan.step;
    for (int k = 0; k < kBlockOutputs; ++k, position += plan.step) {
        c.column[k] = position >> 16;
        c.u[k] = static_cast<std::uint8_t>((position >> 8) & 255);
    }
    return c;
}

// Whether each half and group of the block picks its left neighbours at these offsets from its
// first one.
bool picksAlike(const BlockColumns &c, const std::int32_t (&left)[8]) {
    for (int first = 0; first < kBlockOutputs; first += 4) {
        const int outputs = first % 8 == 0 ? 8 : 4;
        for (int k = 1; k < outputs; ++k)
            if (c.column[first + k] - c.column[first] != left[k]) return false;
    }
    return true;
}

bool windowsInside(const HorizontalPlan &plan, const BlockColumns &c) {
    for (int first = 0; first < kBlockOutputs; first += 4) {
        if (c.column[first] + 8 * plan.pairWindows > plan.rowWidth) return false;
        if (first % 8 == 0 && c.column[first] + 8 * plan.leftWindows > plan.rowWidth) return false;
    }
    return true;
}

void planBlockWeights(HorizontalPlan &plan, int b, const BlockColumns &c) {
    for (int k = 0; k < kBlockOutputs; ++k) {
        // (255 - u, u) in each of the output's four channel words.
        const std::uint64_t word = (std::uint64_t{c.u[k]} << 8 | (255u - c.u[k])) * 0x0001000100010001u;
        // Output k: group k / 8, half k % 8 / 4, lane k % 4 / 2, 8 bytes per output in the lane.
        std::memcpy(plan.weights[b][k / 8] + 32 * (k % 8 / 4) + 16 * (k % 4 / 2) + 8 * (k % 2), &word, 8);
    }
}

void plan_AVX2(HorizontalPlan &plan, int rowWidth, int count, std::int32_t pos0, std::int32_t step) {
    plan.start = pos0;
    plan.step = step;
    plan.rowWidth = rowWidth;
    plan.maxFirst = 0;
    plan.windowStep = 0;
    const BlockColumns firstBlock = blockColumns(plan, 0);
    std::int32_t left[8];
    std::int32_t pair[8];
    for (int k = 0; k < 8; ++k) left[k] = static_cast<std::int32_t>(firstBlock.column[k] - firstBlock.column[0]);
    for (int k = 0; k < 4; ++k) {
        pair[2 * k] = left[k];
        pair[2 * k + 1] = left[k] + 1;
    }
    std::memcpy(plan.picks[0][0], pair, sizeof pair);
    std::memcpy(plan.picks[0][1], left, sizeof left);
    plan.pairWindows = pair[7] / 8 + 1;
    plan.leftWindows = left[7] / 8 + 1;
    int blocks = 0;
    int planned = 0;
    plan.insideBlocks = 0;
    const bool windowsHold = plan.pairWindows <= 2 && plan.leftWindows <= 3;
    for (; windowsHold && planned < count; ++blocks) {
        const BlockColumns columns = blockColumns(plan, blocks);
        if (!picksAlike(columns, left)) break;
        const int outputs = std::min(kBlockOutputs, count - planned);
        planBlockWeights(plan, blocks, columns);
        plan.newWeights[blocks] =
            blocks == 0 || std::memcmp(plan.weights[blocks], plan.weights[blocks - 1], sizeof plan.weights[0]) != 0;
        if (plan.insideBlocks == blocks && outputs == kBlockOutputs && windowsInside(plan, columns))
            ++plan.insideBlocks;
        plan.lastOutputs = outputs;
        planned += outputs;
    }
    plan.blocks = blocks;
    plan.samePicksBlocks = blocks;
    plan.restCount = count - planned;
    plan.restPos0 = static_cast<std::int32_t>(pos0 + std::int64_t{planned} * step);
}

// The plan's picks, and the lanes whose neighbour lies in the second or third window.
struct PlanPicks {
    __m256i pair;
    __m256i pairSecond;
    __m256i left;
    __m256i leftSecond;
    __m256i leftThird;
};

FRAMESCALER_AVX2 inline PlanPicks picksFrom(__m256i pair, __m256i left) {
    return {pair, _mm256_cmpgt_epi32(pair, _mm256_set1_epi32(7)), left,
            _mm256_cmpgt_epi32(left, _mm256_set1_epi32(7)), _mm256_cmpgt_epi32(left, _mm256_set1_epi32(15))};
}

FRAMESCALER_AVX2 inline PlanPicks loadPicks(const HorizontalPlan &plan) {
    return picksFrom(_mm256_load_si256(reinterpret_cast<const __m256i *>(plan.picks[0][0])),
                     _mm256_load_si256(reinterpret_cast<const __m256i *>(plan.picks[0][1])));
}

// A window's byte offset in the row and the picks from it.
struct Window {
    std::size_t offset;
    PlanPicks picks;
};

// The window of `windows` 8-pixel loads from the first neighbour at `first`, moved back to end
// with the row where it would pass its end. The neighbours themselves lie inside the row, so
// their offsets in the moved window stay below its end.
FRAMESCALER_AVX2 inline Window movedBack(std::int64_t first, int windows, const PlanPicks &p, int rowWidth) {
    const auto shift = static_cast<int>(std::max<std::int64_t>(first + 8 * windows - rowWidth, 0));
    const __m256i by = _mm256_set1_epi32(shift);
    return {static_cast<std::size_t>(first - shift) * 4,
            picksFrom(_mm256_add_epi32(p.pair, by), _mm256_add_epi32(p.left, by))};
}

struct BlockWeights {
    __m256i half[4];
    bool pickOnly;
};

FRAMESCALER_AVX2 inline BlockWeights blockWeights(const HorizontalPlan &plan, int b) {
    BlockWeights w;
    for (int h = 0; h < 4; ++h)
        w.half[h] = _mm256_load_si256(reinterpret_cast<const __m256i *>(plan.weights[b][h / 2] + 32 * (h % 2)));
    // The u bytes are the odd ones.
    const __m256i any = _mm256_or_si256(_mm256_or_si256(w.half[0], w.half[1]), _mm256_or_si256(w.half[2], w.half[3]));
    w.pickOnly = _mm256_testz_si256(any, _mm256_set1_epi16(static_cast<short>(0xFF00))) != 0;
    return w;
}

// Each word of `pairs` holds one channel's bytes (a, b), the same word of `weights` 255 - w and w.
// With the bytes offset to signed, (255 - w) * (a - 128) + w * (b - 128) fits a signed word, and
// adding a + 255 * 128 back gives exactly a * (256 - w) + b * w: the blend in each word's high byte.
FRAMESCALER_AVX2 inline __m256i blendPairs(__m256i pairs, __m256i weights) {
    const __m256i sum = _mm256_maddubs_epi16(weights, _mm256_xor_si256(pairs, _mm256_set1_epi8(-128)));
    const __m256i left = _mm256_and_si256(pairs, _mm256_set1_epi16(255));
    return _mm256_add_epi16(_mm256_add_epi16(sum, left), _mm256_set1_epi16(255 * 128));
}

// A half's 4 outputs blended across, each channel in the high byte of its word.
template <int PairWindows>
FRAMESCALER_AVX2 inline __m256i acrossHalf(const std::uint8_t *at, const PlanPicks &p, __m256i weights) {
    const __m256i interleave = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6,
                                                3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i pixels = pickWithMasks<PairWindows>(at, p.pair, p.pairSecond, p.pairSecond);
    return blendPairs(_mm256_shuffle_epi8(pixels, interleave), weights);
}

// The high bytes of two halves' words: outputs 0-3 of `first`, then 4-7 of `second`, in order.
FRAMESCALER_AVX2 inline __m256i highBytesInOrder(__m256i first, __m256i second) {
    const __m256i packed = _mm256_packus_epi16(_mm256_srli_epi16(first, 8), _mm256_srli_epi16(second, 8));
    return _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0));
}

// Two across-blended halves (the byte in each word's high half) blended down by v, the result
// again in the high halves: (top << 8) + v * (bottom - top) wraps to top * (256 - v) + bottom * v.
FRAMESCALER_AVX2 inline __m256i blendDown(__m256i top, __m256i bottom, __m256i v) {
    const __m256i difference = _mm256_sub_epi16(_mm256_srli_epi16(bottom, 8), _mm256_srli_epi16(top, 8));
    return _mm256_add_epi16(_mm256_and_si256(top, _mm256_set1_epi16(static_cast<short>(0xFF00))),
                            _mm256_mullo_epi16(difference, v));
}

// Runs rows.pick(window) or rows.blend(window, window, weights, weights) for every group of 8
// outputs of the plan (the windows those of its halves) and stores the 8 pixels it returns at
// out; the last group's pixels past the plan's outputs are not written. (Window offsets are
// worked out here rather than loaded: a load that an address depends on slows the loop down.
// `rows` is a copy, so that the stores to out cannot alias its read-ahead position, which then
// stays in a register.)
template <typename Rows>
FRAMESCALER_AVX2 inline void forEachPlannedGroup(std::uint8_t *out, const HorizontalPlan &plan, Rows rows) {
    const PlanPicks picks = loadPicks(plan);
    BlockWeights w = blockWeights(plan, 0);
    // Kept in registers: the stores to out could alias the plan as far as the compiler knows.
    const int blocks = plan.blocks;
    const int inside = plan.insideBlocks;
    const int rowWidth = plan.rowWidth;
    const int pairWindows = plan.pairWindows;
    const int leftWindows = plan.leftWindows;
    const int outputs = (blocks - 1) * kBlockOutputs + plan.lastOutputs;
    const std::int64_t halfStep = std::int64_t{plan.step} * 4;
    std::int64_t position = plan.start;
    const auto offset = [](std::int64_t at) { return static_cast<std::size_t>(at >> 16) * 4; };
    int b = 0;
    for (; b < inside; ++b, out += kBlockOutputs * 4, position += 4 * halfStep) {
        if (plan.newWeights[b]) w = blockWeights(plan, b);
        const Window half[4] = {{offset(position), picks},
                                {offset(position + halfStep), picks},
                                {offset(position + 2 * halfStep), picks},
                                {offset(position + 3 * halfStep), picks}};
        if (w.pickOnly) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), rows.pick(half[0]));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32), rows.pick(half[2]));
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), rows.blend(half[0], half[1], w.half[0], w.half[1]));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32),
                                rows.blend(half[2], half[3], w.half[2], w.half[3]));
        }
    }
    // The last blocks, their windows moved back to end with the row.
    for (int group = 2 * b; group * 8 < outputs; ++group, out += 32, position += 2 * halfStep) {
        if (group % 2 == 0 && plan.newWeights[group / 2]) w = blockWeights(plan, group / 2);
        const __m256i pixels =
            w.pickOnly ? rows.pick(movedBack(position >> 16, leftWindows, picks, rowWidth))
                       : rows.blend(movedBack(position >> 16, pairWindows, picks, rowWidth),
                                    movedBack((position + halfStep) >> 16, pairWindows, picks, rowWidth),
                                    w.half[group % 2 * 2], w.half[group % 2 * 2 + 1]);
        const int wanted = outputs - group * 8;
        if (wanted >= 8) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), pixels);
            continue;
        }
        // A masked store costs many times a plain one: only for the last group of a row.
        const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        _mm256_maskstore_epi32(reinterpret_cast<int *>(out), _mm256_cmpgt_epi32(_mm256_set1_epi32(wanted), lanes),
                               pixels);
    }
}

// One row's groups blended across. (Function objects rather than lambdas: a lambda would not
// take its function's target attribute.)
template <int PairWindows, int LeftWindows>
struct AcrossRow {
    const std::uint8_t *row;
    NextRowPrefetch prefetch;

    FRAMESCALER_AVX2 __m256i pick(const Window &group) {
        prefetch.upTo(group.offset + 32 * LeftWindows);
        const PlanPicks &p = group.picks;
        return pickWithMasks<LeftWindows>(row + group.offset, p.left, p.leftSecond, p.leftThird);
    }

    FRAMESCALER_AVX2 __m256i blend(const Window &first, const Window &second, __m256i weights0, __m256i weights1) {
        prefetch.upTo(second.offset + 32 * PairWindows);
        return highBytesInOrder(acrossHalf<PairWindows>(row + first.offset, first.picks, weights0),
                                acrossHalf<PairWindows>(row + second.offset, second.picks, weights1));
    }
};

// Two rows' groups blended across, then down by v.
template <int PairWindows, int LeftWindows>
struct AcrossAndDownRows {
    const PlannedRows &rows;
    __m256i v;            // v in every word
    __m256i downWeights;  // 255 - v and v in every word
    NextRowPrefetch prefetch[2];

    FRAMESCALER_AVX2 __m256i pick(const Window &group) {
        prefetch[0].upTo(group.offset + 32 * LeftWindows);
        prefetch[1].upTo(group.offset + 32 * LeftWindows);
        const PlanPicks &p = group.picks;
        const __m256i top = pickWithMasks<LeftWindows>(rows.row[0] + group.offset, p.left, p.leftSecond, p.leftThird);
        const __m256i bottom =
            pickWithMasks<LeftWindows>(rows.row[1] + group.offset, p.left, p.leftSecond, p.leftThird);
        const __m256i low = blendPairs(_mm256_unpacklo_epi8(top, bottom), downWeights);
        const __m256i high = blendPairs(_mm256_unpackhi_epi8(top, bottom), downWeights);
        return _mm256_packus_epi16(_mm256_srli_epi16(low, 8), _mm256_srli_epi16(high, 8));
    }

    FRAMESCALER_AVX2 __m256i blend(const Window &first, const Window &second, __m256i weights0, __m256i weights1) {
        prefetch[0].upTo(second.offset + 32 * PairWindows);
        prefetch[1].upTo(second.offset + 32 * PairWindows);
        const __m256i low =
            blendDown(acrossHalf<PairWindows>(rows.row[0] + first.offset, first.picks, weights0),
                      acrossHalf<PairWindows>(rows.row[1] + first.offset, first.picks, weights0), v);
        const __m256i high =
            blendDown(acrossHalf<PairWindows>(rows.row[0] + second.offset, second.picks, weights1),
                      acrossHalf<PairWindows>(rows.row[1] + second.offset, second.picks, weights1), v);
        return highBytesInOrder(low, high);
    }
};

int plannedOutputs(const HorizontalPlan &plan) {
    return plan.blocks == 0 ? 0 : (plan.blocks - 1) * kBlockOutputs + plan.lastOutputs;
}

inline std::size_t plannedStart(const HorizontalPlan &plan) { return static_cast<std::size_t>(plan.start >> 16) * 4; }

template <int PairWindows, int LeftWindows>
FRAMESCALER_AVX2 void acrossBlocks(std::uint32_t *out, const std::uint8_t *srcRow, const std::uint8_t *nextRow,
                                   const HorizontalPlan &plan) {
    AcrossRow<PairWindows, LeftWindows> rows{srcRow, NextRowPrefetch(nextRow, plannedStart(plan))};
    forEachPlannedGroup(reinterpret_cast<std::uint8_t *>(out), plan, rows);
}

template <int PairWindows, int LeftWindows>
FRAMESCALER_AVX2 void pairBlocks(std::uint8_t *dst, const PlannedRows &rows, int v, const HorizontalPlan &plan) {
    AcrossAndDownRows<PairWindows, LeftWindows> pair{
        rows,
        _mm256_set1_epi16(static_cast<short>(v)),
        _mm256_set1_epi16(static_cast<short>(v << 8 | (255 - v))),
        {NextRowPrefetch(rows.next[0], plannedStart(plan)), NextRowPrefetch(rows.next[1], plannedStart(plan))}};
    forEachPlannedGroup(dst, plan, pair);
}

using AcrossBlocks = void(std::uint32_t *, const std::uint8_t *, const std::uint8_t *, const HorizontalPlan &);
using PairBlocks = void(std::uint8_t *, const PlannedRows &, int, const HorizontalPlan &);

// By pair windows (1, 2), then left windows (1 to 3).
AcrossBlocks *const kAcrossBlocks[2][3] = {{acrossBlocks<1, 1>, acrossBlocks<1, 2>, acrossBlocks<1, 3>},
                                           {acrossBlocks<2, 1>, acrossBlocks<2, 2>, acrossBlocks<2, 3>}};
PairBlocks *const kPairBlocks[2][3] = {{pairBlocks<1, 1>, pairBlocks<1, 2>, pairBlocks<1, 3>},
                                       {pairBlocks<2, 1>, pairBlocks<2, 2>, pairBlocks<2, 3>}};

void plannedHorizontal_AVX2(std::uint32_t *out, const std::uint8_t *srcRow, const std::uint8_t *nextRow,
                            const HorizontalPlan &plan) {
    if (plan.blocks > 0) kAcrossBlocks[plan.pairWindows - 1][plan.leftWindows - 1](out, srcRow, nextRow, plan);
    if (plan.restCount > 0)
        horizontal_AVX2(out + plannedOutputs(plan), srcRow, plan.rowWidth, plan.restCount, plan.restPos0,
                        plan.step);
}

void plannedPair_AVX2(std::uint8_t *dst, const PlannedRows &rows, int v, const HorizontalPlan &plan) {
    if (plan.blocks > 0) kPairBlocks[plan.pairWindows - 1][plan.leftWindows - 1](dst, rows, v, plan);
    // The rest through the plain kernels, a few pixels at a time on the stack.
    constexpr int kChunk = 64;
    alignas(32) std::uint32_t top[kChunk];
    alignas(32) std::uint32_t bottom[kChunk];
    std::uint8_t *rest = dst + std::size_t(plannedOutputs(plan)) * 4;
    for (int done = 0; done < plan.restCount; done += kChunk) {
        const int n = std::min(kChunk, plan.restCount - done);
        const auto position = static_cast<std::int32_t>(plan.restPos0 + std::int64_t{done} * plan.step);
        horizontal_AVX2(top, rows.row[0], plan.rowWidth, n, position, plan.step);
        horizontal_AVX2(bottom, rows.row[1], plan.rowWidth, n, position, plan.step);
        vertical_AVX2(rest + std::size_t(done) * 4, top, bottom, n, v, false);
    }
}

}  // namespace

const NearestKernels kNearest_AVX2{"AVX2", nearestRow_AVX2, finish_AVX2};
const BilinearKernels kBilinear_AVX2{"AVX2",    horizontal_AVX2, vertical_AVX2,         finish_AVX2,
                                     plan_AVX2, plannedHorizontal_AVX2, plannedPair_AVX2};

}  // namespace framescaler

#endif
