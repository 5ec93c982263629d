#include "core/clean/window_median.h"

#include "core/clean/simd.h"

#include <algorithm>
#include <cstddef>

namespace quenvale::filters {

void ReplaceByWindowMedian5x5Portable(std::uint8_t* block, int w, int x, int y)
{
    std::uint8_t values[3][25];
    int n = 0;
    for (int j = y - 2; j <= y + 2; ++j) {
        const std::uint8_t* p = block + 3 * (std::size_t(j) * w + x - 2);
        for (int i = 0; i < 5; ++i, ++n)
            for (int c = 0; c < 3; ++c)
                values[c][n] = p[3 * i + c];
    }
    std::uint8_t* centre = block + 3 * (std::size_t(y) * w + x);
    for (int c = 0; c < 3; ++c) {
        std::nth_element(values[c], values[c] + 12, values[c] + 25);
        centre[c] = values[c][12];
    }
}

bool ReplaceByWindowMedian5x5Simd(std::uint8_t* block, int w, int x, int y)
{
#if QUENVALE_SSE2
    // Each window row is 15 bytes of interleaved channels, loaded as two
    // overlapping 8-byte halves so that no byte outside the window is read;
    // byte 15 stays 0 and never counts, since every candidate below is >= 1.
    __m128i rows[5];
    for (int j = 0; j < 5; ++j) {
        const std::uint8_t* p = block + 3 * (std::size_t(y - 2 + j) * w + x - 2);
        const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 7));
        rows[j] = _mm_or_si128(lo, _mm_slli_si128(hi, 7));
    }
    // Bit by bit from the top, per channel: the 13th smallest value is at least
    // the candidate exactly when 13 or more values are at least the candidate.
    const __m128i firstPixel = _mm_setr_epi8(-1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i twelve = _mm_set1_epi8(12);
    __m128i result = _mm_setzero_si128();
    for (int bit = 7; bit >= 0; --bit) {
        const __m128i bitValue = _mm_set1_epi8(static_cast<char>(1 << bit));
        const __m128i candidate = _mm_or_si128(result, bitValue);
        __m128i count = _mm_setzero_si128();
        for (int j = 0; j < 5; ++j) {
            const __m128i atLeast = _mm_cmpeq_epi8(_mm_max_epu8(rows[j], candidate), rows[j]);
            count = _mm_sub_epi8(count, atLeast);
        }
        // Per channel c the sum of bytes c, c+3, c+6, c+9 and c+12.
        __m128i total = _mm_add_epi8(count, _mm_srli_si128(count, 3));
        total = _mm_add_epi8(total, _mm_srli_si128(total, 6));
        total = _mm_add_epi8(total, _mm_srli_si128(count, 12));
        __m128i take = _mm_and_si128(_mm_cmpgt_epi8(total, twelve), firstPixel);
        take = _mm_or_si128(take, _mm_slli_si128(take, 3));
        take = _mm_or_si128(take, _mm_slli_si128(take, 6));
        take = _mm_or_si128(take, _mm_slli_si128(take, 12));
        result = _mm_or_si128(result, _mm_and_si128(take, bitValue));
    }
    const int packed = _mm_cvtsi128_si32(result);
    std::uint8_t* centre = block + 3 * (std::size_t(y) * w + x);
    centre[0] = static_cast<std::uint8_t>(packed);
    centre[1] = static_cast<std::uint8_t>(packed >> 8);
    centre[2] = static_cast<std::uint8_t>(packed >> 16);
    return true;
#else
    (void)block, (void)w, (void)x, (void)y;
    return false;
#endif
}

void ReplaceByWindowMedian5x5(std::uint8_t* block, int w, int x, int y)
{
    if (!ReplaceByWindowMedian5x5Simd(block, w, x, y))
        ReplaceByWindowMedian5x5Portable(block, w, x, y);
}

}  // namespace quenvale::filters
