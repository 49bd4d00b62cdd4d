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
    // Unsigned byte weights 256 - v and v (128 and 128 for r0 alone) times the signed bytes p - 128:
    // the multiply-add is exact and 32768 below the blend times 256.
    const __m256i weights =
        v == 0 ? _mm256_set1_epi8(-128) : _mm256_set1_epi16(static_cast<short>((v << 8) | (256 - v)));
    const __m256i signs = _mm256_set1_epi8(-128);
    const __m256i bias = _mm256_set1_epi16(-32768);
    const bool streaming = stream && (reinterpret_cast<std::uintptr_t>(dst) & 3) == 0;
    int i = 0;
    const int head = streaming ? headToAlignment(dst, count, 32) : 0;
    for (; i < head; ++i)
        _mm_stream_si32(reinterpret_cast<int *>(dst + std::size_t(i) * 4),
                        static_cast<int>(blendBytes(r0[i], r1[i], weight)));
    for (; i + 8 <= count; i += 8) {
        const __m256i a = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(r0 + i)), signs);
        const __m256i b = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(r1 + i)), signs);
        const __m256i lo =
            _mm256_srli_epi16(_mm256_xor_si256(_mm256_maddubs_epi16(weights, _mm256_unpacklo_epi8(a, b)), bias), 8);
        const __m256i hi =
            _mm256_srli_epi16(_mm256_xor_si256(_mm256_maddubs_epi16(weights, _mm256_unpackhi_epi8(a, b)), bias), 8);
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

// The AVX2 plan, for reductions of 2:1 and more whose blocks of 16 outputs pick alike (as
// reductions by a whole factor do). A group is 8 outputs. Its two halves are the registers of
// its outputs 0, 1, 4, 5 and 2, 3, 6, 7, each 128-bit lane holding two outputs' neighbour pairs,
// so that packing the two halves puts the outputs in order. For the four halves of block b,
// picks[b] holds the byte shuffle that turns each pair into channel words (left neighbour in the
// low byte, or the right one where u > 128), weights[b] the signed byte weights (-u, u), or
// (u - 256, 256 - u) for the swapped pairs: (low << 8) + maddubs(pair, weights) is then the
// blend times 256, exact because neither weight passes 127 (the plan ends before u = 128).
// leftPicks holds the offsets of a group's left neighbours from its first: blocks whose weights
// are all 0 only pick those.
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

bool canPick(const HorizontalPlan &plan) { return plan.leftWindows <= 3; }

// Whether the kernels only pick the block's left neighbours: all its weights are 0.
bool picksOnly(const HorizontalPlan &plan, const BlockColumns &c) {
    return canPick(plan) && std::all_of(c.u, c.u + kBlockOutputs, [](std::uint8_t u) { return u == 0; });
}

// Whether the block's loads stay inside the row. Blending, they do: the 16 bytes read from the
// left neighbour of output 14 (the last lane's first pair) end 2 pixels or more before output
// 15's right neighbour. Picking, the last window may pass the row's end.
bool loadsInside(const HorizontalPlan &plan, const BlockColumns &c) {
    return !picksOnly(plan, c) || c.column[8] + 8 * plan.leftWindows <= plan.rowWidth;
}

// Output k of a block: group k / 8; half 0 holds group outputs 0, 1, 4, 5, half 1 the others;
// lane j % 8 / 4; 8 bytes per output in the lane.
std::size_t placeInBlock(int k, int *half) {
    const int j = k % 8;
    *half = 2 * (k / 8) + j / 2 % 2;
    return std::size_t(16 * (j / 4) + 8 * (j % 2));
}

// The shuffle bytes and weights of one output: per channel c the words (c, 4 + c) and (-u, u), or
// (4 + c, c) and (u - 256, 256 - u) where u > 128; `at` is the output's byte in its lane.
void planOutput(std::uint8_t *shuffle, std::uint8_t *weights, std::size_t at, int u) {
    const bool swapped = u > 128;
    const auto first = static_cast<std::uint64_t>(at + (swapped ? 4 : 0));
    const auto second = static_cast<std::uint64_t>(at + (swapped ? 0 : 4));
    const std::uint64_t channels = 0x0003000200010000u;  // c in every word
    const std::uint64_t shuffleWords = (first | second << 8) * 0x0001000100010001u + channels * 0x0101u;
    const std::uint64_t weight = swapped ? (std::uint64_t(u) | std::uint64_t(256 - u) << 8)
                                         : (std::uint64_t(256 - u) & 255) | std::uint64_t(u) << 8;
    const std::uint64_t weightWords = weight * 0x0001000100010001u;
    std::memcpy(shuffle, &shuffleWords, 8);
    std::memcpy(weights, &weightWords, 8);
}

void planBlockCoefficients(HorizontalPlan &plan, int b, const std::uint8_t (&u)[kBlockOutputs]) {
    for (int k = 0; k < kBlockOutputs; ++k) {
        int half = 0;
        const std::size_t at = placeInBlock(k, &half);
        const std::size_t offset = 32 * std::size_t(half % 2) + at;
        planOutput(plan.picks[b][half / 2] + offset, plan.weights[b][half / 2] + offset, at % 16, u[k]);
    }
}

bool blendsExactly(const BlockColumns &c, int outputs) {
    for (int k = 0; k < outputs; ++k)
        if (c.u[k] == 128) return false;
    return true;
}

// The window plan of enlargements: a group's picks hold the window offsets of its left neighbours
// and then of its right ones, for a permute of each window (which reads the low 3 bits) and a
// blend that takes the second window's lanes by their sign bit (bit 31). Its weights are unsigned
// bytes for the signed neighbours (p - 128) as the byte unpacking of left and right neighbours
// interleaves them, outputs 0, 1, 4, 5 and then 2, 3, 6, 7: 256 - u and u per channel, which sum
// to 256 so that the signed multiply-add is exact and 32768 below the blend times 256. Where
// u = 0 (256 does not fit a byte), the left neighbour is taken twice at 128.
std::int32_t windowOffset(std::int64_t rel) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(rel & 7) | (rel >= 8 ? 0x80000000u : 0u));
}

void planWindowGroup(HorizontalPlan &plan, int g, const std::int64_t (&column)[8], const std::uint8_t (&u)[8]) {
    std::int32_t left[8];
    std::int32_t right[8];
    for (int k = 0; k < 8; ++k) {
        left[k] = windowOffset(column[k] - column[0]);
        right[k] = windowOffset(column[k] - column[0] + (u[k] != 0 ? 1 : 0));
    }
    std::uint8_t *picks = plan.picks[g / 2][g % 2];
    std::memcpy(picks, left, 32);
    std::memcpy(picks + 32, right, 32);
    std::uint8_t *weights = plan.weights[g / 2][g % 2];
    for (int k = 0; k < 8; ++k) {
        // Unpacking low takes outputs 0, 1 | 4, 5 of the lanes, high 2, 3 | 6, 7.
        const int lane = k / 4;
        const int inLane = k % 4;
        std::uint8_t *at = weights + 32 * (inLane / 2) + 16 * lane + 8 * (inLane % 2);
        const std::uint8_t first = u[k] != 0 ? static_cast<std::uint8_t>(256 - u[k]) : 128;
        const std::uint8_t second = u[k] != 0 ? u[k] : 128;
        for (int c = 0; c < 4; ++c) {
            at[2 * c] = first;
            at[2 * c + 1] = second;
        }
    }
}

// Plans the groups of 8 outputs of an enlargement while their windows lie inside the row; the rest
// is left to the plain kernel. Eight outputs' right neighbours lie at most (7 * step >> 16) + 2
// pixels after the first left one: one window, or two for steps close to 1. Reductions are not
// planned so: below 2:1 they measured faster beside libyuv, but often slower than the plain kernel
// when the scaler ran alone on a loaded machine.
void planWindowGroups(HorizontalPlan &plan, int count) {
    if (plan.step >= 65536) return;
    const int windows = static_cast<int>(((std::int64_t{plan.step} * 7 >> 16) + 2) / 8 + 1);
    int g = 0;
    for (; (g + 1) * 8 <= count; ++g) {
        std::int64_t column[8];
        std::uint8_t u[8];
        for (int k = 0; k < 8; ++k) {
            const std::int64_t position = plan.start + std::int64_t{8 * g + k} * plan.step;
            column[k] = position >> 16;
            u[k] = static_cast<std::uint8_t>((position >> 8) & 255);
        }
        const bool fits = column[7] - column[0] + 1 < 8 * windows;
        if (!fits || column[0] + 8 * windows > plan.rowWidth) break;
        plan.groupFirst[g] = static_cast<std::int32_t>(column[0] * 4);
        planWindowGroup(plan, g, column, u);
    }
    if (g == 0) return;
    plan.windowGroups = g;
    plan.groupWindows = windows;
    plan.blocks = (g + 1) / 2;
    plan.lastOutputs = g % 2 == 0 ? kBlockOutputs : 8;
    plan.restCount = count - 8 * g;
    plan.restPos0 = static_cast<std::int32_t>(plan.start + std::int64_t{8 * g} * plan.step);
}

}  // namespace

void planBlocks_AVX2(HorizontalPlan &plan, int rowWidth, int count, std::int32_t pos0, std::int32_t step) {
    plan.start = pos0;
    plan.step = step;
    plan.rowWidth = rowWidth;
    const BlockColumns firstBlock = blockColumns(plan, 0);
    // A lane's second pair is a 16-byte load: a row of 3 pixels holds none.
    bool spaced = rowWidth >= 4;
    for (int k = 0; k < 8; ++k) {
        plan.leftPicks[k] = static_cast<std::int32_t>(firstBlock.column[k] - firstBlock.column[0]);
        // The second pair of a lane is read from two pixels before its left neighbour.
        if (k > 0 && plan.leftPicks[k] - plan.leftPicks[k - 1] < 2) spaced = false;
    }
    plan.leftWindows = plan.leftPicks[7] / 8 + 1;
    int blocks = 0;
    int planned = 0;
    plan.insideBlocks = 0;
    std::uint8_t lastU[kBlockOutputs] = {};
    for (; spaced && planned < count; ++blocks) {
        const BlockColumns columns = blockColumns(plan, blocks);
        const int outputs = std::min(kBlockOutputs, count - planned);
        if (!picksAlike(columns, plan.leftPicks) || !blendsExactly(columns, outputs)) break;
        // Outputs past the plan get weight 0: they are not stored.
        std::uint8_t u[kBlockOutputs] = {};
        std::copy(columns.u, columns.u + outputs, u);
        // The kernels load a block's coefficients only where they change.
        plan.newWeights[blocks] = blocks == 0 || std::memcmp(u, lastU, sizeof u) != 0;
        if (plan.newWeights[blocks]) planBlockCoefficients(plan, blocks, u);
        std::copy(u, u + kBlockOutputs, lastU);
        if (plan.insideBlocks == blocks && outputs == kBlockOutputs && loadsInside(plan, columns)) ++plan.insideBlocks;
        plan.lastOutputs = outputs;
        planned += outputs;
    }
    plan.blocks = blocks;
    plan.samePicksBlocks = blocks;
    plan.windowGroups = 0;
    plan.restCount = count - planned;
    plan.restPos0 = static_cast<std::int32_t>(pos0 + std::int64_t{planned} * step);
}

namespace {

int plannedOutputs(const HorizontalPlan &plan) {
    return plan.blocks == 0 ? 0 : (plan.blocks - 1) * kBlockOutputs + plan.lastOutputs;
}

// The left neighbours' offsets in the pick windows, and the lanes the second and third window serve.
struct PickWindows {
    __m256i left;
    __m256i second;
    __m256i third;
};

FRAMESCALER_AVX2 inline PickWindows pickWindows(const HorizontalPlan &plan) {
    const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(plan.leftPicks));
    return {left, _mm256_cmpgt_epi32(left, _mm256_set1_epi32(7)), _mm256_cmpgt_epi32(left, _mm256_set1_epi32(15))};
}

struct BlockCoefficients {
    __m256i shuffle[4];
    __m256i weights[4];
    bool pickOnly;
};

FRAMESCALER_AVX2 inline BlockCoefficients blockCoefficients(const HorizontalPlan &plan, int b, bool canPick) {
    BlockCoefficients c;
    for (int h = 0; h < 4; ++h) {
        c.shuffle[h] = _mm256_load_si256(reinterpret_cast<const __m256i *>(plan.picks[b][h / 2] + 32 * (h % 2)));
        c.weights[h] = _mm256_load_si256(reinterpret_cast<const __m256i *>(plan.weights[b][h / 2] + 32 * (h % 2)));
    }
    const __m256i any =
        _mm256_or_si256(_mm256_or_si256(c.weights[0], c.weights[1]), _mm256_or_si256(c.weights[2], c.weights[3]));
    c.pickOnly = canPick && _mm256_testz_si256(any, any) != 0;
    return c;
}

// Byte offsets in the row of the loads that hold a group's neighbour pairs, by half and lane: the
// lane's first pair is read from its left neighbour, the second from two pixels before its own.
struct GroupLoads {
    std::size_t first[2][2];
    std::size_t second[2][2];
};

// Reading only the 8 bytes of each first pair keeps the row's last outputs inside the row.
template <bool PairOnly>
FRAMESCALER_AVX2 inline __m128i loadFirstPair(const std::uint8_t *at) {
    if constexpr (PairOnly) return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(at));
    else return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

template <bool PairOnly>
FRAMESCALER_AVX2 inline __m256i halfPairs(const std::uint8_t *row, const GroupLoads &loads, int half) {
    const auto load = [](const std::uint8_t *at) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at)); };
    const __m256i first =
        _mm256_inserti128_si256(_mm256_castsi128_si256(loadFirstPair<PairOnly>(row + loads.first[half][0])),
                                loadFirstPair<PairOnly>(row + loads.first[half][1]), 1);
    const __m256i second = _mm256_inserti128_si256(_mm256_castsi128_si256(load(row + loads.second[half][0])),
                                                   load(row + loads.second[half][1]), 1);
    return _mm256_blend_epi32(first, second, 0xCC);
}

// A half's 4 outputs blended across, each channel's result in the high byte of its word.
FRAMESCALER_AVX2 inline __m256i acrossHalf(__m256i pairs, __m256i shuffle, __m256i weights) {
    const __m256i words = _mm256_shuffle_epi8(pairs, shuffle);
    return _mm256_add_epi16(_mm256_slli_epi16(words, 8), _mm256_maddubs_epi16(words, weights));
}

// The high bytes of a group's two halves: its 8 outputs in order.
FRAMESCALER_AVX2 inline __m256i highBytes(__m256i half0, __m256i half1) {
    return _mm256_packus_epi16(_mm256_srli_epi16(half0, 8), _mm256_srli_epi16(half1, 8));
}

// One row's groups blended across. (Function objects rather than lambdas: a lambda would not
// take its function's target attribute.)
template <int LeftWindows>
struct AcrossRow {
    const std::uint8_t *row;
    NextRowBlockPrefetch prefetch;

    FRAMESCALER_AVX2 void readAhead(std::size_t at) const { prefetch.block(at); }

    FRAMESCALER_AVX2 __m256i pick(std::size_t offset, const PickWindows &p) {
        return pickWithMasks<LeftWindows>(row + offset, p.left, p.second, p.third);
    }

    template <bool PairOnly>
    FRAMESCALER_AVX2 __m256i blend(const GroupLoads &loads, const BlockCoefficients &c, int group) {
        return highBytes(
            acrossHalf(halfPairs<PairOnly>(row, loads, 0), c.shuffle[2 * group], c.weights[2 * group]),
            acrossHalf(halfPairs<PairOnly>(row, loads, 1), c.shuffle[2 * group + 1], c.weights[2 * group + 1]));
    }
};

// Two rows' groups blended across, then down by v: (top * (256 - v) + bottom * v) >> 8 is
// base + ((other - base) * w >> 8) from the top row with w = v, or from the bottom one with
// w = 256 - v, whichever keeps w below 128 (v = 128 is left to the plain kernels).
template <int LeftWindows, bool FromBottom>
struct AcrossAndDownRows {
    const PlannedRows &rows;
    __m256i downScale;    // w << 8 in every word
    __m256i downWeights;  // -w and w in every word
    NextRowBlockPrefetch prefetch[2];

    FRAMESCALER_AVX2 void readAhead(std::size_t at) const {
        prefetch[0].block(at);
        prefetch[1].block(at);
    }

    // (base << 8) + maddubs((base, other), (-w, w)) = base * 256 + (other - base) * w, exact.
    FRAMESCALER_AVX2 __m256i downPairs(__m256i pairs) const {
        return _mm256_add_epi16(_mm256_slli_epi16(pairs, 8), _mm256_maddubs_epi16(pairs, downWeights));
    }

    FRAMESCALER_AVX2 __m256i pick(std::size_t offset, const PickWindows &p) {
        const __m256i top = pickWithMasks<LeftWindows>(rows.row[0] + offset, p.left, p.second, p.third);
        const __m256i bottom = pickWithMasks<LeftWindows>(rows.row[1] + offset, p.left, p.second, p.third);
        const __m256i base = FromBottom ? bottom : top;
        const __m256i other = FromBottom ? top : bottom;
        return highBytes(downPairs(_mm256_unpacklo_epi8(base, other)), downPairs(_mm256_unpackhi_epi8(base, other)));
    }

    // The half's outputs, one channel in each word.
    template <bool PairOnly>
    FRAMESCALER_AVX2 __m256i blendHalf(const GroupLoads &loads, const BlockCoefficients &c, int half) {
        const int h = half % 2;
        const __m256i top = _mm256_srli_epi16(
            acrossHalf(halfPairs<PairOnly>(rows.row[0], loads, h), c.shuffle[half], c.weights[half]), 8);
        const __m256i bottom = _mm256_srli_epi16(
            acrossHalf(halfPairs<PairOnly>(rows.row[1], loads, h), c.shuffle[half], c.weights[half]), 8);
        const __m256i base = FromBottom ? bottom : top;
        const __m256i other = FromBottom ? top : bottom;
        return _mm256_add_epi16(base, _mm256_mulhi_epi16(_mm256_sub_epi16(other, base), downScale));
    }

    template <bool PairOnly>
    FRAMESCALER_AVX2 __m256i blend(const GroupLoads &loads, const BlockCoefficients &c, int group) {
        return _mm256_packus_epi16(blendHalf<PairOnly>(loads, c, 2 * group),
                                   blendHalf<PairOnly>(loads, c, 2 * group + 1));
    }
};

// The loads of the group whose first left neighbour is at byte `first`, from the offsets of the
// plan's picks (the same in every group of the blocks whose loads lie inside the row).
struct LoadSteps {
    std::size_t second;  // from the first pair of half 0 to its second
    std::size_t half;    // from half 0 to half 1
    std::size_t secondOfHalf;
    std::size_t lane;  // from lane 0 to lane 1

    explicit LoadSteps(const HorizontalPlan &plan)
        : second(std::size_t(plan.leftPicks[1]) * 4 - 8),
          half(std::size_t(plan.leftPicks[2]) * 4),
          secondOfHalf(std::size_t(plan.leftPicks[3]) * 4 - 8),
          lane(std::size_t(plan.leftPicks[4]) * 4) {}

    GroupLoads at(std::size_t first) const {
        return {{{first, first + lane}, {first + half, first + half + lane}},
                {{first + second, first + second + lane}, {first + secondOfHalf, first + secondOfHalf + lane}}};
    }
};

// The loads of a group among the row's last outputs, each worked out from its position; outputs
// past the plan read the last planned one's pair. A second pair's 16 bytes start at the row's
// first byte at the earliest: where the plan's last output lies in the first two columns, the
// outputs past it would otherwise read before the row.
GroupLoads lastLoads(std::int64_t position, std::int32_t step, std::int64_t lastColumn) {
    std::size_t offset[8];
    std::size_t second[8];
    for (int k = 0; k < 8; ++k) {
        const std::int64_t column = std::min((position + std::int64_t{k} * step) >> 16, lastColumn);
        offset[k] = static_cast<std::size_t>(column) * 4;
        second[k] = static_cast<std::size_t>(std::max<std::int64_t>(column - 2, 0)) * 4;
    }
    return {{{offset[0], offset[4]}, {offset[2], offset[6]}}, {{second[1], second[5]}, {second[3], second[7]}}};
}

// Stores the first `count` of 8 pixels (all where count passes 8).
FRAMESCALER_AVX2 inline void storeFirst(std::uint8_t *out, __m256i pixels, int count) {
    if (count >= 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), pixels);
        return;
    }
    // A masked store costs many times a plain one: only for the last group of a row.
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    _mm256_maskstore_epi32(reinterpret_cast<int *>(out), _mm256_cmpgt_epi32(_mm256_set1_epi32(count), lanes), pixels);
}

// Runs `rows` over every group of 8 outputs of the plan and stores the 8 pixels each gives at out;
// the last group's pixels past the plan's outputs are not written. (Load offsets are worked out
// here rather than loaded: a load that an address depends on slows the loop down. `rows` is a
// copy, so that the stores to out cannot alias its row pointers, which then stay in registers;
// inlined, so that it is built in place rather than copied through memory.)
template <typename Rows>
FRAMESCALER_AVX2 __attribute__((always_inline)) inline void forEachPlannedGroup(std::uint8_t *out,
                                                                                const HorizontalPlan &plan, Rows rows) {
    const bool picking = canPick(plan);
    const PickWindows picks = pickWindows(plan);
    const LoadSteps steps(plan);
    // Every row's first block loads its coefficients (newWeights[0]).
    BlockCoefficients c{};
    // Kept in registers: the stores to out could alias the plan as far as the compiler knows.
    const int inside = plan.insideBlocks;
    const int outputs = plannedOutputs(plan);
    const std::int64_t step = plan.step;
    const auto offset = [](std::int64_t at) { return static_cast<std::size_t>(at >> 16) * 4; };
    std::int64_t position = plan.start;
    int b = 0;
    for (; b < inside; ++b, out += kBlockOutputs * 4, position += kBlockOutputs * step) {
        if (plan.newWeights[b]) c = blockCoefficients(plan, b, picking);
        const std::size_t group0 = offset(position);
        const std::size_t group1 = offset(position + 8 * step);
        rows.readAhead(group0);
        const __m256i first =
            c.pickOnly ? rows.pick(group0, picks) : rows.template blend<false>(steps.at(group0), c, 0);
        const __m256i second =
            c.pickOnly ? rows.pick(group1, picks) : rows.template blend<false>(steps.at(group1), c, 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), first);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32), second);
    }
    // The last blocks, whose loads would pass the row's end as they stand.
    const std::int64_t lastColumn = (plan.start + std::int64_t{outputs - 1} * step) >> 16;
    for (int first = b * kBlockOutputs; first < outputs; ++b, first += kBlockOutputs, out += kBlockOutputs * 4) {
        if (plan.newWeights[b]) c = blockCoefficients(plan, b, false);
        storeFirst(out, rows.template blend<true>(lastLoads(position, step, lastColumn), c, 0), outputs - first);
        position += 8 * step;
        if (first + 8 < outputs)
            storeFirst(out + 32, rows.template blend<true>(lastLoads(position, step, lastColumn), c, 1),
                       outputs - first - 8);
        position += 8 * step;
    }
}

template <int LeftWindows>
FRAMESCALER_AVX2 void acrossBlocks(std::uint32_t *out, const std::uint8_t *srcRow, const std::uint8_t *nextRow,
                                   const HorizontalPlan &plan) {
    forEachPlannedGroup(reinterpret_cast<std::uint8_t *>(out), plan,
                        AcrossRow<LeftWindows>{srcRow, NextRowBlockPrefetch(nextRow, srcRow)});
}

template <int LeftWindows, bool FromBottom>
FRAMESCALER_AVX2 void pairBlocks(std::uint8_t *dst, const PlannedRows &rows, int v, const HorizontalPlan &plan) {
    const int w = FromBottom ? 256 - v : v;
    forEachPlannedGroup(
        dst, plan,
        AcrossAndDownRows<LeftWindows, FromBottom>{
            rows,
            _mm256_set1_epi16(static_cast<short>(w << 8)),
            _mm256_set1_epi16(static_cast<short>(w << 8 | ((256 - w) & 255))),
            {NextRowBlockPrefetch(rows.next[0], rows.row[0]), NextRowBlockPrefetch(rows.next[1], rows.row[1])}});
}

FRAMESCALER_AVX2 inline __m256i pickFromWindow(const std::uint8_t *at, int window, __m256i offsets) {
    return _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 32 * window)),
                                       offsets);
}

// The lanes of `later` whose mask has its sign bit set, the others of `earlier`.
FRAMESCALER_AVX2 inline __m256i takeLater(__m256i earlier, __m256i later, __m256i mask) {
    return _mm256_castps_si256(
        _mm256_blendv_ps(_mm256_castsi256_ps(earlier), _mm256_castsi256_ps(later), _mm256_castsi256_ps(mask)));
}

// The neighbours the plan's offsets pick from the group's windows at `at`.
template <int Windows>
FRAMESCALER_AVX2 inline __m256i pickPlanned(const std::uint8_t *at, __m256i offsets) {
    const __m256i picked = pickFromWindow(at, 0, offsets);
    if constexpr (Windows == 1) return picked;
    else return takeLater(picked, pickFromWindow(at, 1, offsets), offsets);
}

template <int Windows>
FRAMESCALER_AVX2 void acrossWindowGroups(std::uint32_t *out, const std::uint8_t *srcRow, const HorizontalPlan &plan) {
    const __m256i signs = _mm256_set1_epi8(-128);
    const __m256i bias = _mm256_set1_epi16(-32768);
    const int groups = plan.windowGroups;
    for (int g = 0; g < groups; ++g) {
        const std::uint8_t *at = srcRow + plan.groupFirst[g];
        _mm_prefetch(reinterpret_cast<const char *>(at) + 512, _MM_HINT_T0);
        const std::uint8_t *picks = plan.picks[g / 2][g % 2];
        const std::uint8_t *weights = plan.weights[g / 2][g % 2];
        const __m256i left = _mm256_xor_si256(
            pickPlanned<Windows>(at, _mm256_load_si256(reinterpret_cast<const __m256i *>(picks))), signs);
        const __m256i right = _mm256_xor_si256(
            pickPlanned<Windows>(at, _mm256_load_si256(reinterpret_cast<const __m256i *>(picks + 32))), signs);
        const __m256i low = _mm256_maddubs_epi16(_mm256_load_si256(reinterpret_cast<const __m256i *>(weights)),
                                                 _mm256_unpacklo_epi8(left, right));
        const __m256i high = _mm256_maddubs_epi16(_mm256_load_si256(reinterpret_cast<const __m256i *>(weights + 32)),
                                                  _mm256_unpackhi_epi8(left, right));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 8 * g),
                            _mm256_packus_epi16(_mm256_srli_epi16(_mm256_xor_si256(low, bias), 8),
                                                _mm256_srli_epi16(_mm256_xor_si256(high, bias), 8)));
    }
}

// Outputs from `from` on through the plain kernels, a few pixels at a time on the stack.
void plainPair(std::uint8_t *dst, const PlannedRows &rows, int v, const HorizontalPlan &plan, int from) {
    constexpr int kChunk = 64;
    alignas(32) std::uint32_t top[kChunk];
    alignas(32) std::uint32_t bottom[kChunk];
    const int count = plannedOutputs(plan) + plan.restCount;
    for (int done = from; done < count; done += kChunk) {
        const int n = std::min(kChunk, count - done);
        const auto position = static_cast<std::int32_t>(plan.start + std::int64_t{done} * plan.step);
        horizontal_AVX2(top, rows.row[0], plan.rowWidth, n, position, plan.step);
        horizontal_AVX2(bottom, rows.row[1], plan.rowWidth, n, position, plan.step);
        vertical_AVX2(dst + std::size_t(done) * 4, top, bottom, n, v, false);
    }
}

}  // namespace

// Window groups of an enlargement, or blocks: the left neighbours of a block's group span at least
// 15 pixels (the plan's pairs lie 2 or more apart), two or three windows, or more, which then
// serve no picks.
void plannedHorizontal_AVX2(std::uint32_t *out, const std::uint8_t *srcRow, const std::uint8_t *nextRow,
                            const HorizontalPlan &plan) {
    if (plan.windowGroups > 0) {
        (plan.groupWindows == 1 ? acrossWindowGroups<1> : acrossWindowGroups<2>)(out, srcRow, plan);
    } else if (plan.blocks > 0) {
        (plan.leftWindows != 2 ? acrossBlocks<3> : acrossBlocks<2>)(out, srcRow, nextRow, plan);
    }
    if (plan.restCount > 0)
        horizontal_AVX2(out + plannedOutputs(plan), srcRow, plan.rowWidth, plan.restCount, plan.restPos0, plan.step);
}

void plannedPair_AVX2(std::uint8_t *dst, const PlannedRows &rows, int v, const HorizontalPlan &plan) {
    if (plan.blocks == 0 || plan.windowGroups > 0 || v == 128) {
        plainPair(dst, rows, v, plan, 0);
        return;
    }
    const bool threeWindows = plan.leftWindows != 2;
    if (v < 128) (threeWindows ? pairBlocks<3, false> : pairBlocks<2, false>)(dst, rows, v, plan);
    else (threeWindows ? pairBlocks<3, true> : pairBlocks<2, true>)(dst, rows, v, plan);
    plainPair(dst, rows, v, plan, plannedOutputs(plan));
}

namespace {

// Blocks where they pick alike, else groups of an enlargement picked from windows.
void plan_AVX2(HorizontalPlan &plan, int rowWidth, int count, std::int32_t pos0, std::int32_t step) {
    planBlocks_AVX2(plan, rowWidth, count, pos0, step);
    if (plan.blocks == 0) planWindowGroups(plan, count);
}

}  // namespace

const NearestKernels kNearest_AVX2{"AVX2", nearestRow_AVX2, finish_AVX2};
const BilinearKernels kBilinear_AVX2{"AVX2",    horizontal_AVX2,        vertical_AVX2,   finish_AVX2,
                                     plan_AVX2, plannedHorizontal_AVX2, plannedPair_AVX2};

}  // namespace framescaler

#endif
