/*
 * Row kernels for the pixel filters: they compute per-pixel values or pick out the pixels worth a
 * closer look. Brightness differences take two steps, as ChannelSumRow::Fill must have run for
 * three neighbouring rows before BrightnessDiffFlags compares them; the other functions work
 * straight from pixel bytes. With SSE2 the work goes in blocks of 16, and scalar loops finish the
 * remainder or do everything without it. Both paths must agree on each pixel that has a meaning,
 * so a change to one formula has to be made in its twin as well.
 */
#include "core/clean/cleaner_rows.h"

#include "core/clean/simd.h"

#include <cstring>

namespace quenvale::filters {

namespace {

#if QUENVALE_SSE2
// Splits 16 pixels (48 bytes) into their three channels by repeated unpacking.
inline void Deinterleave16(const std::uint8_t* p, __m128i& a, __m128i& b, __m128i& c)
{
    // Each of the four passes is a perfect shuffle of the 48 bytes that moves byte j to 2j mod 47
    // (byte 47 stays), so together they move it to 16j mod 47. Byte 3 lands at 1, the second place
    // of a, and byte 1 at 16, the first place of b.
    const __m128i t00 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i t01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i t02 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    const __m128i t10 = _mm_unpacklo_epi8(t00, _mm_unpackhi_epi64(t01, t01));
    const __m128i t11 = _mm_unpacklo_epi8(_mm_unpackhi_epi64(t00, t00), t02);
    const __m128i t12 = _mm_unpacklo_epi8(t01, _mm_unpackhi_epi64(t02, t02));
    const __m128i t20 = _mm_unpacklo_epi8(t10, _mm_unpackhi_epi64(t11, t11));
    const __m128i t21 = _mm_unpacklo_epi8(_mm_unpackhi_epi64(t10, t10), t12);
    const __m128i t22 = _mm_unpacklo_epi8(t11, _mm_unpackhi_epi64(t12, t12));
    const __m128i t30 = _mm_unpacklo_epi8(t20, _mm_unpackhi_epi64(t21, t21));
    const __m128i t31 = _mm_unpacklo_epi8(_mm_unpackhi_epi64(t20, t20), t22);
    const __m128i t32 = _mm_unpacklo_epi8(t21, _mm_unpackhi_epi64(t22, t22));
    a = _mm_unpacklo_epi8(t30, _mm_unpackhi_epi64(t31, t31));
    b = _mm_unpacklo_epi8(_mm_unpackhi_epi64(t30, t30), t32);
    c = _mm_unpacklo_epi8(t31, _mm_unpackhi_epi64(t32, t32));
}

// Truncating division of 16-bit lanes by 6 (|d| <= 765) and by 9 (|d| <= 1016):
// the high half of the product with the rounded-up reciprocal, plus 1 for
// negative values.
inline __m128i DivideBy6(__m128i d)
{
    // Subtracting the sign word (-1 for negative d) adds the 1. For d = -6 the product is -65538,
    // whose high half is -2, and the result is -1. With 10922 the high half would be -1 and the
    // result 0, which is why the reciprocal is rounded up.
    return _mm_sub_epi16(_mm_mulhi_epi16(d, _mm_set1_epi16(10923)), _mm_srai_epi16(d, 15));
}
inline __m128i DivideBy9(__m128i d)
{
    // The bound of 1016 is eight quotients of at most 765 / 6 = 127 each.
    return _mm_sub_epi16(_mm_mulhi_epi16(d, _mm_set1_epi16(7282)), _mm_srai_epi16(d, 15));
}

// Map values of the 8 pixels starting at x.
inline __m128i MapValues8(const std::int16_t* above, const std::int16_t* row,
                          const std::int16_t* below, int x)
{
    auto load = [](const std::int16_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    // Must match MapValue term by term. The loads reach from x - 1 to x + 8, so the rows need
    // valid entries on both sides of the block.
    const __m128i s = load(row + x);
    __m128i sum = DivideBy6(_mm_sub_epi16(s, load(above + x - 1)));
    sum = _mm_add_epi16(sum, DivideBy6(_mm_sub_epi16(s, load(above + x))));
    sum = _mm_add_epi16(sum, DivideBy6(_mm_sub_epi16(s, load(above + x + 1))));
    sum = _mm_add_epi16(sum, DivideBy6(_mm_sub_epi16(s, load(row + x - 1))));
    sum = _mm_add_epi16(sum, DivideBy6(_mm_sub_epi16(s, load(row + x + 1))));
    sum = _mm_add_epi16(sum, DivideBy6(_mm_sub_epi16(s, load(below + x - 1))));
    sum = _mm_add_epi16(sum, DivideBy6(_mm_sub_epi16(s, load(below + x))));
    sum = _mm_add_epi16(sum, DivideBy6(_mm_sub_epi16(s, load(below + x + 1))));
    return DivideBy9(sum);
}
#endif

#if QUENVALE_SSE2
// The sums of the three channels of 16 pixels, as 16-bit lanes: pixels 0..7
// in lo, 8..15 in hi.
inline void ChannelSums16(const std::uint8_t* pixels, __m128i& lo, __m128i& hi)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i a, b, c;
    Deinterleave16(pixels, a, b, c);
    // Widening to 16 bits comes before adding, since three channels can reach 765.
    lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)),
                       _mm_unpacklo_epi8(c, zero));
    hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)),
                       _mm_unpackhi_epi8(c, zero));
}
#endif

// Compares a pixel's channel sum with its eight neighbours, giving -112 to 112. Each difference is
// truncated on its own before the sum, so the divisions cannot be merged into one by 54: eight
// differences of 11 give 8 / 9 = 0, but 88 / 54 would give 1.
int MapValue(const std::int16_t* above, const std::int16_t* row, const std::int16_t* below,
             int x)
{
    const int s = row[x];
    const int sum = (s - above[x - 1]) / 6 + (s - above[x]) / 6 + (s - above[x + 1]) / 6
                    + (s - row[x - 1]) / 6 + (s - row[x + 1]) / 6 + (s - below[x - 1]) / 6
                    + (s - below[x]) / 6 + (s - below[x + 1]) / 6;
    return sum / 9;
}

}  // namespace

// The margins start as zeros and Fill writes only the w sums between them, so one object can be
// refilled row after row.
ChannelSumRow::ChannelSumRow(int w) : m_w(w), m_sums(std::size_t(w) + 2 * kMargin, 0) {}

void ChannelSumRow::Fill(const std::uint8_t* row)
{
    std::int16_t* sums = m_sums.data() + kMargin;
    int x = 0;
#if QUENVALE_SSE2
    // Stops while a full block still fits, because the 48-byte load must not run past the end of
    // the pixel row.
    for (; x + 16 <= m_w; x += 16) {
        __m128i lo, hi;
        ChannelSums16(row + 3 * x, lo, hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + x), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + x + 8), hi);
    }
#endif
    for (; x < m_w; ++x)
        sums[x] = static_cast<std::int16_t>(row[3 * x] + row[3 * x + 1] + row[3 * x + 2]);
}

// Bit k of flags[c] stands for pixel 16 * c + k, so flags needs room for w / 16 entries, rounded
// up. SSE2 has no "at least" comparison for these lanes, hence the shifted limit: g >= 5 is tested
// as g > 4, and g <= -5 as -4 > g.
void BrightnessDiffFlags(const ChannelSumRow& aboveRow, const ChannelSumRow& midRow,
                         const ChannelSumRow& belowRow, int w, int bound, bool atLeast,
                         std::uint16_t* flags)
{
    const std::int16_t* above = aboveRow.Sums();
    const std::int16_t* row = midRow.Sums();
    const std::int16_t* below = belowRow.Sums();
    const int chunks = (w + 15) / 16;
    int chunk = 0;
#if QUENVALE_SSE2
    // The margins make every load of a chunk valid; the bits of x = 0 and
    // x >= w - 1 come out of the margins' zeros and have no meaning.
    const __m128i limit = _mm_set1_epi16(static_cast<std::int16_t>(atLeast ? bound - 1
                                                                            : bound + 1));
    // Covers the partial last chunk too, leaving the scalar loop nothing to do. For w = 17 the
    // second chunk reads sums up to index 32, which is w + 15, so at least 16 margin entries are
    // needed on the right and one on the left.
    for (; chunk < chunks; ++chunk) {
        const int x = 16 * chunk;
        const __m128i g0 = MapValues8(above, row, below, x);
        const __m128i g1 = MapValues8(above, row, below, x + 8);
        // Packing keeps the lanes in order, g0 in the low eight bytes, so the mask's bit k belongs
        // to pixel x + k.
        const __m128i hit = atLeast ? _mm_packs_epi16(_mm_cmpgt_epi16(g0, limit),
                                                      _mm_cmpgt_epi16(g1, limit))
                                    : _mm_packs_epi16(_mm_cmpgt_epi16(limit, g0),
                                                      _mm_cmpgt_epi16(limit, g1));
        flags[chunk] = static_cast<std::uint16_t>(_mm_movemask_epi8(hit));
    }
#endif
    for (; chunk < chunks; ++chunk) {
        std::uint16_t bits = 0;
        for (int k = 0; k < 16; ++k) {
            const int x = 16 * chunk + k;
            // The first and last pixel lack a neighbour on one side. Their bits stay 0 here but
            // not necessarily in the vector loop, so callers must ignore them.
            if (x < 1 || x > w - 2)
                continue;
            const int g = MapValue(above, row, below, x);
            if (atLeast ? g >= bound : g <= bound)
                bits = static_cast<std::uint16_t>(bits | (1u << k));
        }
        flags[chunk] = bits;
    }
}

// Lists, in rising order and once each, the inner pixels where some channel differs by more than
// limit from the pixel above and to the left. candidates needs room for w - 2 entries.
int FarFromAboveLeft(const std::uint8_t* above, const std::uint8_t* row, int w, int limit,
                     int* candidates)
{
    int count = 0;
    // No difference is below 0, so a negative limit selects each inner pixel; it also could not be
    // held in the unsigned byte used below.
    if (limit < 0) {
        for (int x = 1; x <= w - 2; ++x)
            candidates[count++] = x;
        return count;
    }
    // Byte i of the row (pixel i / 3) against byte i - 3 of the row above.
    const int first = 3, last = 3 * w - 4;
    // For w = 10 the bytes run from 3 to 26, which are pixels 1 to 8.
    int i = first;
    int lastPixel = 0;
    // Bytes 6, 7 and 8 all belong to pixel 2, which must be listed once. Comparing with the last
    // pixel is enough because bytes arrive in rising order, and 0 is a free starting value as
    // pixel 0 is not visited.
    auto add = [&](int byte) {
        const int x = byte / 3;
        if (x > lastPixel) {
            candidates[count++] = x;
            lastPixel = x;
        }
    };
#if QUENVALE_SSE2
    const __m128i k = _mm_set1_epi8(static_cast<char>(limit));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 15 <= last; i += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i - 3));
        // One of the two saturating differences is 0, so OR gives the absolute difference: 10
        // against 14 gives 0 | 4 = 4.
        const __m128i diff = _mm_or_si128(_mm_subs_epu8(c, n), _mm_subs_epu8(n, c));
        // SSE2 compares bytes as signed only; subtracting k with saturation leaves 0 exactly when
        // diff <= k.
        const __m128i within = _mm_cmpeq_epi8(_mm_subs_epu8(diff, k), zero);
        unsigned far = ~unsigned(_mm_movemask_epi8(within)) & 0xFFFFu;
        while (far) {
            // Taking the lowest set bit first keeps the rising order that add relies on; the next
            // line clears that bit.
            add(i + __builtin_ctz(far));
            far &= far - 1;
        }
    }
#endif
    for (; i <= last; ++i) {
        const int d = row[i] > above[i - 3] ? row[i] - above[i - 3] : above[i - 3] - row[i];
        if (d > limit)
            add(i);
    }
    return count;
}

// Lists the pixels from first to last, both included, whose squared distance from (255, 0, 255) is
// strictly below limitSq. A pixel (200, 60, 210) has 55² + 60² + 45² = 8650, so it is listed from
// a limitSq of 8651 upwards. candidates needs room for the whole range.
int NearPurple(const std::uint8_t* row, int first, int last, int limitSq, int* candidates)
{
    int count = 0;
    int x = first;
#if QUENVALE_SSE2
    // Sixteen pixels at a time: the three squares of each as 16-bit lanes,
    // summed in 32 bits by multiply-add.
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi8(static_cast<char>(255));
    const __m128i limit = _mm_set1_epi32(limitSq);
    for (; x + 15 <= last; x += 16) {
        __m128i a, b, c;
        Deinterleave16(row + 3 * x, a, b, c);
        const __m128i d0 = _mm_subs_epu8(full, a);
        const __m128i d2 = _mm_subs_epu8(full, c);
        unsigned near = 0;
        for (int half = 0; half < 2; ++half) {
            const __m128i e0 = half ? _mm_unpackhi_epi8(d0, zero) : _mm_unpacklo_epi8(d0, zero);
            const __m128i e1 = half ? _mm_unpackhi_epi8(b, zero) : _mm_unpacklo_epi8(b, zero);
            const __m128i e2 = half ? _mm_unpackhi_epi8(d2, zero) : _mm_unpacklo_epi8(d2, zero);
            // Lanes (e0, e1) pairwise and e2 alone, for pixels 0..3 and 4..7.
            const __m128i pairLo = _mm_unpacklo_epi16(e0, e1);
            const __m128i pairHi = _mm_unpackhi_epi16(e0, e1);
            const __m128i aloneLo = _mm_unpacklo_epi16(e2, zero);
            const __m128i aloneHi = _mm_unpackhi_epi16(e2, zero);
            // The sum can reach 3 * 65025 = 195075, too much for 16 bits.
            const __m128i sqLo = _mm_add_epi32(_mm_madd_epi16(pairLo, pairLo),
                                               _mm_madd_epi16(aloneLo, aloneLo));
            const __m128i sqHi = _mm_add_epi32(_mm_madd_epi16(pairHi, pairHi),
                                               _mm_madd_epi16(aloneHi, aloneHi));
            const __m128i hit = _mm_packs_epi32(_mm_cmplt_epi32(sqLo, limit),
                                                _mm_cmplt_epi32(sqHi, limit));
            // The zeros fill the upper half of the pack, so only the low 8 bits count; the shift
            // puts pixels 8 to 15 into bits 8 to 15.
            near |= unsigned(_mm_movemask_epi8(_mm_packs_epi16(hit, zero)) & 0xFF) << (8 * half);
        }
        while (near) {
            candidates[count++] = x + __builtin_ctz(near);
            near &= near - 1;
        }
    }
#endif
    for (; x <= last; ++x) {
        const int d0 = 255 - row[3 * x];
        const int d1 = row[3 * x + 1];
        const int d2 = 255 - row[3 * x + 2];
        if (d0 * d0 + d1 * d1 + d2 * d2 < limitSq)
            candidates[count++] = x;
    }
    return count;
}

// Writes the mean of the three channels, rounded down, one byte per pixel; the largest is 765 / 3
// = 255, so it fits.
void PixelBrightnessRow(const std::uint8_t* row, int w, std::uint8_t* brightness)
{
    int x = 0;
#if QUENVALE_SSE2
    // sum / 3 for sums up to 765: the high half of sum x 21846.
    const __m128i third = _mm_set1_epi16(21846);
    for (; x + 16 <= w; x += 16) {
        __m128i lo, hi;
        ChannelSums16(row + 3 * x, lo, hi);
        // The factor is 65536 / 3 rounded up: a sum of 3 gives 65538, high half 1, where 21845
        // would give 65535 and so 0.
        const __m128i result =
            _mm_packus_epi16(_mm_mulhi_epu16(lo, third), _mm_mulhi_epu16(hi, third));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(brightness + x), result);
    }
#endif
    for (; x < w; ++x) {
        const unsigned sum = row[3 * x] + row[3 * x + 1] + row[3 * x + 2];
        brightness[x] = static_cast<std::uint8_t>(sum / 3);
    }
}

}  // namespace quenvale::filters
