#include "core/clean/median_rows.h"

#include "core/clean/simd.h"

#include <cstring>

namespace quenvale::filters {

namespace {

inline std::uint8_t Min(std::uint8_t a, std::uint8_t b) { return a < b ? a : b; }
inline std::uint8_t Max(std::uint8_t a, std::uint8_t b) { return a < b ? b : a; }
inline std::uint8_t Median3(std::uint8_t a, std::uint8_t b, std::uint8_t c)
{
    return Max(Min(a, b), Min(Max(a, b), c));
}
// v limited to [lo, hi]; lo <= hi.
inline std::uint8_t Clamp(std::uint8_t v, std::uint8_t lo, std::uint8_t hi)
{
    return Max(lo, Min(v, hi));
}

#if QUENVALE_SSE2
// One pixel's three channels in the low lanes of a register. The fourth byte
// read or written belongs to the next pixel.
inline __m128i LoadPixel(const std::uint8_t* p)
{
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
// The same without touching the byte after the pixel: for the last pixel of
// a row, whose next byte may lie past the end of the picture.
inline __m128i LoadLastPixel(const std::uint8_t* p)
{
    return _mm_cvtsi32_si128(std::int32_t(p[0] | (p[1] << 8) | (p[2] << 16)));
}
inline void StorePixelAndOneMore(std::uint8_t* p, __m128i v)
{
    const std::int32_t bytes = _mm_cvtsi128_si32(v);
    std::memcpy(p, &bytes, 4);
}
inline void StorePixel(std::uint8_t* p, __m128i v)
{
    const std::int32_t bytes = _mm_cvtsi128_si32(v);
    p[0] = static_cast<std::uint8_t>(bytes);
    p[1] = static_cast<std::uint8_t>(bytes >> 8);
    p[2] = static_cast<std::uint8_t>(bytes >> 16);
}
#endif

}  // namespace

void MedianBounds3x3(const std::uint8_t* __restrict above, const std::uint8_t* __restrict row,
                     const std::uint8_t* __restrict below, int w, std::uint8_t* __restrict low,
                     std::uint8_t* __restrict high)
{
    // The median of nine is the median of: the largest column minimum, the
    // median of the column medians and the smallest column maximum. Columns x
    // and x + 1 are fully known; column x - 1 holds the recursive value r
    // between its fixed top and bottom, so its sorted triple is
    // (min(p, r), clamp(r, p, q), max(q, r)) with p <= q the top and bottom.
    const int n = 3 * (w - 2);
    for (int k = 0; k < n; ++k) {
        const int i = k + 3;
        const std::uint8_t p = Min(above[i - 3], below[i - 3]);
        const std::uint8_t q = Max(above[i - 3], below[i - 3]);

        const std::uint8_t p0 = Min(above[i], below[i]);
        const std::uint8_t q0 = Max(above[i], below[i]);
        const std::uint8_t lo0 = Min(p0, row[i]);
        const std::uint8_t mid0 = Clamp(row[i], p0, q0);
        const std::uint8_t hi0 = Max(q0, row[i]);

        const std::uint8_t p1 = Min(above[i + 3], below[i + 3]);
        const std::uint8_t q1 = Max(above[i + 3], below[i + 3]);
        const std::uint8_t lo1 = Min(p1, row[i + 3]);
        const std::uint8_t mid1 = Clamp(row[i + 3], p1, q1);
        const std::uint8_t hi1 = Max(q1, row[i + 3]);

        const std::uint8_t maxLo = Max(lo0, lo1);
        const std::uint8_t midLo = Min(mid0, mid1);
        const std::uint8_t midHi = Max(mid0, mid1);
        const std::uint8_t minHi = Min(hi0, hi1);

        // r = 0: column x - 1 sorts to (0, p, q).
        low[k] = Median3(maxLo, Clamp(p, midLo, midHi), Min(q, minHi));
        // r = 255: column x - 1 sorts to (p, q, 255).
        high[k] = Median3(Max(p, maxLo), Clamp(q, midLo, midHi), minHi);
    }
}

void MedianRow1x3(std::uint8_t* row, int w)
{
    // median(r, b, c) = max(min(b, c), min(r, max(b, c))), with r the filtered
    // left neighbour: two operations on r per pixel.
    int x = 1;
#if QUENVALE_SSE2
    // Each pixel is loaded before the store of its left neighbour's extra byte
    // reaches it, so every load sees unfiltered values.
    __m128i r = LoadPixel(row);
    __m128i b = LoadPixel(row + 3);
    for (; x <= w - 2; ++x) {
        const std::uint8_t* next = row + 3 * x + 3;
        const __m128i c = x < w - 2 ? LoadPixel(next) : LoadLastPixel(next);
        r = _mm_max_epu8(_mm_min_epu8(b, c), _mm_min_epu8(r, _mm_max_epu8(b, c)));
        if (x < w - 2)
            StorePixelAndOneMore(row + 3 * x, r);
        else
            StorePixel(row + 3 * x, r);
        b = c;
    }
#else
    std::uint8_t r[3] = {row[0], row[1], row[2]};
    for (; x <= w - 2; ++x) {
        std::uint8_t* p = row + 3 * x;
        for (int c = 0; c < 3; ++c) {
            const std::uint8_t b = p[c], d = p[c + 3];
            r[c] = Max(Min(b, d), Min(r[c], Max(b, d)));
            p[c] = r[c];
        }
    }
#endif
}

void ApplyRecursiveBounds(std::uint8_t* row, int w, const std::uint8_t* low,
                          const std::uint8_t* high)
{
    int x = 1;
#if QUENVALE_SSE2
    // The extra byte written lands on the next pixel, which is written after.
    __m128i r = LoadPixel(row);
    for (; x <= w - 3; ++x) {
        const int k = 3 * (x - 1);
        r = _mm_max_epu8(LoadPixel(low + k), _mm_min_epu8(r, LoadPixel(high + k)));
        StorePixelAndOneMore(row + 3 * x, r);
    }
    if (x == w - 2) {
        const int k = 3 * (x - 1);
        r = _mm_max_epu8(LoadPixel(low + k), _mm_min_epu8(r, LoadPixel(high + k)));
        StorePixel(row + 3 * x, r);
    }
#else
    std::uint8_t r0 = row[0], r1 = row[1], r2 = row[2];
    for (; x <= w - 2; ++x) {
        const int k = 3 * (x - 1);
        r0 = Max(low[k], Min(r0, high[k]));
        r1 = Max(low[k + 1], Min(r1, high[k + 1]));
        r2 = Max(low[k + 2], Min(r2, high[k + 2]));
        row[3 * x] = r0;
        row[3 * x + 1] = r1;
        row[3 * x + 2] = r2;
    }
#endif
}

void SortedTriples(const std::uint8_t* __restrict row, int w, std::uint8_t* __restrict s0,
                   std::uint8_t* __restrict s1, std::uint8_t* __restrict s2)
{
    const int n = 3 * (w - 4);
    for (int k = 0; k < n; ++k) {
        const std::uint8_t u = row[k + 6], v = row[k + 9], t = row[k + 12];
        s0[k] = Min(Min(u, v), t);
        s1[k] = Median3(u, v, t);
        s2[k] = Max(Max(u, v), t);
    }
}

void ApplyRecursiveMedian5(std::uint8_t* row, int w, const std::uint8_t* s0,
                           const std::uint8_t* s1, const std::uint8_t* s2)
{
    // As a function of b alone, median(max(min(a, b), s0), s1, min(max(a, b), s2))
    // is max(low, min(b, high)) with low = max(s0, min(a, s1)) and
    // high = max(s1, min(a, s2)): its values at b = 0 and b = 255. The bounds
    // depend on the older value a only, which keeps the recursion on the newest
    // value down to two operations.
    int x = 2;
#if QUENVALE_SSE2
    __m128i a = LoadPixel(row);
    __m128i b = LoadPixel(row + 3);
    for (; x <= w - 3; ++x) {
        const int k = 3 * (x - 2);
        const __m128i mid = LoadPixel(s1 + k);
        const __m128i low = _mm_max_epu8(LoadPixel(s0 + k), _mm_min_epu8(a, mid));
        const __m128i high = _mm_max_epu8(mid, _mm_min_epu8(a, LoadPixel(s2 + k)));
        const __m128i out = _mm_max_epu8(low, _mm_min_epu8(b, high));
        // The extra byte lands on the next pixel, written after, except at the end.
        if (x < w - 3)
            StorePixelAndOneMore(row + 3 * x, out);
        else
            StorePixel(row + 3 * x, out);
        a = b;
        b = out;
    }
#else
    std::uint8_t a[3] = {row[0], row[1], row[2]};
    std::uint8_t b[3] = {row[3], row[4], row[5]};
    for (; x <= w - 3; ++x) {
        const int k = 3 * (x - 2);
        for (int c = 0; c < 3; ++c) {
            const std::uint8_t low = Max(s0[k + c], Min(a[c], s1[k + c]));
            const std::uint8_t high = Max(s1[k + c], Min(a[c], s2[k + c]));
            const std::uint8_t out = Max(low, Min(b[c], high));
            a[c] = b[c];
            b[c] = out;
            row[3 * x + c] = out;
        }
    }
#endif
}

}  // namespace quenvale::filters
