#include "core/clean/defect_cleaning.h"
#include "core/clean/simd.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

namespace quenvale::defects {
namespace {

// A position as one number that orders like (row, column); any int fits.
std::uint64_t Key(int x, int y)
{
    return (std::uint64_t(std::uint32_t(y) ^ 0x80000000u) << 32) |
           (std::uint32_t(x) ^ 0x80000000u);
}

// The k-th smallest of the 24 values (those beyond the real ones are 255),
// found bit by bit from the top: the largest r with at most k values below it.
// Fixed-length counting loops, which the compiler does sixteen at a time.
std::uint8_t KthSmallest(const std::uint8_t (&values)[24], int k)
{
    int result = 0;
    for (int bit = 128; bit != 0; bit >>= 1) {
        const int candidate = result | bit;
        int below = 0;
        for (int i = 0; i < 24; ++i)
            below += values[i] < candidate;
        if (below <= k)
            result = candidate;
    }
    return std::uint8_t(result);
}

// The median of the first count values; for an even count the mean of the
// two middle ones.
std::uint8_t Median(const std::uint8_t (&values)[24], int count)
{
    const int upper = KthSmallest(values, count / 2);
    if (count % 2 == 1)
        return std::uint8_t(upper);
    return std::uint8_t((KthSmallest(values, count / 2 - 1) + upper + 1) / 2);
}

// The value of one footprint pixel from the ring around the footprint, along
// sixteen directions through it (across, down, the two diagonals, and those
// between them at two, three and three to two steps to one): along each, the
// nearest pixel outside the footprint on either side, weighed by distance. The directions along which the
// picture around the footprint changes least weigh most, so an edge or a line
// through a defect is continued along itself instead of being blurred across.
struct Direction {
    int dx, dy;
};
constexpr Direction kDirections[16] = {{1, 0}, {0, 1}, {1, 1}, {1, -1},
                                     {2, 1}, {1, 2}, {2, -1}, {1, -2},
                                     {3, 1}, {1, 3}, {3, -1}, {1, -3}, {3, 2}, {2, 3}, {3, -2}, {2, -3}};
constexpr int kDirectionCount = 16;

// Each direction's weight from its cost: steeply falling, so that the one or
// two directions along an edge or a grating decide. Returns their sum.
double DirectionWeights(const double (&cost)[kDirectionCount],
                        const bool (&usable)[kDirectionCount], double (&weight)[kDirectionCount])
{
    // Slanted ends lie farther apart, which costs them a little more.
    double scaled[kDirectionCount];
    for (int k = 0; k < kDirectionCount; ++k) {
        weight[k] = 0;
        scaled[k] = usable[k] ? cost[k] * (k >= 8 ? 1.05 : k >= 4 ? 1.1 : k >= 2 ? 1.2 : 1.0) + 1.0
                              : 0.0;
    }
    // Only the few best directions: the rest weigh little once the picture
    // has any direction at all, and in flat areas any few give the same.
    // The weight falls as the cost grows, so the cheapest are the ones kept
    // (ties in the order of the directions).
    constexpr int kKept = 4;
    double best[kKept];
    int found = 0;
    for (int k = 0; k < kDirectionCount; ++k) {
        if (!usable[k])
            continue;
        int n = std::min(found, kKept - 1);
        if (found == kKept && scaled[k] >= best[n])
            continue;
        while (n > 0 && best[n - 1] > scaled[k]) {
            best[n] = best[n - 1];
            --n;
        }
        best[n] = scaled[k];
        found = std::min(found + 1, kKept);
    }
    if (found == 0)
        return 0;
    auto weightOf = [](double c) {
        const double c2 = c * c, c4 = c2 * c2;
        return 1.0 / (c4 * c4);
    };
    const double heaviest = weightOf(best[0]);
    double total = 0;
    int taken = 0;
    for (int k = 0; k < kDirectionCount && taken < kKept; ++k) {
        if (!usable[k] || scaled[k] > best[found - 1])
            continue;
        const double w = weightOf(scaled[k]);
        if (w < heaviest * 1e-3)
            continue;
        ++taken;
        weight[k] = w;
        total += w;
    }
    return total;
}

// The directions around the half circle, in order of their angle.
constexpr int kAround[kDirectionCount] = {0, 8, 4, 12, 2, 13, 5, 9, 1, 11, 7, 14, 3, 15, 6, 10};

// Evaluates the costs coarse to fine: the eight directions a step apart,
// then the two beside the best of them. The others stay unusable: beside a
// worse direction, they would weigh next to nothing.
template <typename Evaluate>
void EvaluateDirections(Evaluate&& evaluate, double (&cost)[kDirectionCount],
                        bool (&usable)[kDirectionCount])
{
    std::fill(usable, usable + kDirectionCount, false);
    int best = -1;
    for (int r = 0; r < kDirectionCount; r += 2) {
        const int k = kAround[r];
        evaluate(k);
        if (usable[k] && (best < 0 || cost[k] < cost[kAround[best]]))
            best = r;
    }
    if (best < 0)
        return;
    evaluate(kAround[(best + 1) % kDirectionCount]);
    evaluate(kAround[(best + kDirectionCount - 1) % kDirectionCount]);
}

// A defect with a learned pattern: what the photo shows over its footprint,
// less the pattern at this photo's strength, keeps the texture under the blob
// that an interpolation cannot know. The strength: least squares of how far
// the photo lies from the interpolation onto the pattern. A clipped sample
// tells nothing of the strength. count pixels, of a defect of kind; observed
// and repaired hold three bytes each, repaired the interpolation when called.
void TakeAwayPattern(const std::int16_t* pattern, std::size_t count,
                     const std::uint8_t* observed, std::uint8_t* repaired, DefectKind kind)
{
    const std::size_t n = 3 * count;
    // One pass of whole-number sums: how far the photo lies from the
    // interpolation (e), the pattern (k), over the samples not clipped.
    int ee = 0, ek = 0, kk = 0, samples = 0;
    std::size_t i = 0;
#if QUENVALE_SSE2
    {
        const __m128i zero = _mm_setzero_si128();
        __m128i sumEe = zero, sumEk = zero, sumKk = zero, used = zero;
        for (; i + 8 <= n; i += 8) {
            const __m128i o = _mm_unpacklo_epi8(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(observed + i)), zero);
            const __m128i r = _mm_unpacklo_epi8(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(repaired + i)), zero);
            const __m128i use = _mm_andnot_si128(
                _mm_or_si128(_mm_cmpeq_epi16(o, zero), _mm_cmpeq_epi16(o, _mm_set1_epi16(255))),
                _mm_set1_epi16(-1));
            const __m128i e = _mm_and_si128(_mm_sub_epi16(o, r), use);
            const __m128i k = _mm_and_si128(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern + i)), use);
            sumEe = _mm_add_epi32(sumEe, _mm_madd_epi16(e, e));
            sumEk = _mm_add_epi32(sumEk, _mm_madd_epi16(e, k));
            sumKk = _mm_add_epi32(sumKk, _mm_madd_epi16(k, k));
            used = _mm_sub_epi16(used, use);
        }
        auto total = [](__m128i v) {
            v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
            v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
            return _mm_cvtsi128_si32(v);
        };
        ee = total(sumEe);
        ek = total(sumEk);
        kk = total(sumKk);
        samples = total(_mm_madd_epi16(used, _mm_set1_epi16(1)));
    }
#endif
    for (; i < n; ++i) {
        const int o = observed[i];
        const int use = o != 0 && o != 255;
        const int e = (o - repaired[i]) * use, k = pattern[i] * use;
        ee += e * e;
        ek += e * k;
        kk += k * k;
        samples += use;
    }
    if (kk <= 0 || samples == 0)
        return;
    // Only a stuck photosite can fall below the scene (one brighter than
    // where it is pinned); a hot or partly stuck one only adds light and a
    // dead one only takes it: the other way the fit reads texture, and the
    // defect does not show in this photo.
    const double strength =
        std::clamp(double(ek) / kk, kind == DefectKind::Stuck ? -64.0 : 0.0, 64.0);
    // What the two disagree by, and what the defect adds, root mean square:
    // the sums left after taking strength times the pattern away.
    // Where they agree within a few times the JPEG's own noise, or within
    // half of what the defect adds, the interpolation is kept: it carries none
    // of the noise the defect brought into its JPEG blocks, which the photo
    // less the pattern still holds. Beyond that the picture under the blob
    // has texture that only the photo itself holds: the photo less the
    // pattern is taken, at twice the bar wholly, in between a blend. Chosen by
    // measuring on two series (both saves): a bar of 3 or 6 levels lost 1 to
    // 9 points in flat scenes; 12 or 15 gained less than 10; half of the
    // defect gained up to a point more on both, a quarter lost 1 to 2.
    constexpr double kNoiseBar = 10.0, kShareOfDefect = 0.5;
    const double own = strength * strength * kk / samples;
    const double apart =
        std::max(double(ee) - 2 * strength * ek + strength * strength * kk, 0.0) / samples;
    const double bar = std::min(kNoiseBar, kShareOfDefect * std::sqrt(own));
    const double share =
        apart <= bar * bar ? 0.0 : bar > 0 ? std::min((std::sqrt(apart) - bar) / bar, 1.0) : 1.0;
    // Whatever the blend, a pixel ends within what the defect can explain:
    // no farther from the photo less the pattern than the JPEG's noise and
    // the pattern's own size at this strength. A repair never brightens a
    // pixel a hot defect brightened beyond that noise (texture darker than
    // the ring under it stays), nor lifts a black the defect left black.
    // 6, 8 and 12 levels measured alike; 4 cut into the repair of texture.
    constexpr int kPixelNoise = 8;
    // In whole numbers of 16 bits: the strength in 256ths, the share in
    // 32nds, what the photo less the pattern may be held to [-256, 511].
    const int a = int(std::lround(strength * 256.0));
    const int blend = int(std::lround(share * 32.0));
    i = 0;
#if QUENVALE_SSE2
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i strength16 = _mm_set1_epi16(std::int16_t(a));
        const __m128i blend16 = _mm_set1_epi16(std::int16_t(blend));
        for (; i + 8 <= n; i += 8) {
            const __m128i o = _mm_unpacklo_epi8(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(observed + i)), zero);
            const __m128i r = _mm_unpacklo_epi8(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(repaired + i)), zero);
            const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern + i));
            const __m128i low = _mm_mullo_epi16(k, strength16);
            const __m128i high = _mm_mulhi_epi16(k, strength16);
            const __m128i round = _mm_set1_epi32(128);
            const __m128i defect = _mm_packs_epi32(
                _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(low, high), round), 8),
                _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(low, high), round), 8));
            const __m128i kept = _mm_max_epi16(
                _mm_min_epi16(_mm_sub_epi16(o, defect), _mm_set1_epi16(511)),
                _mm_set1_epi16(-256));
            const __m128i use = _mm_andnot_si128(
                _mm_or_si128(_mm_cmpeq_epi16(o, zero), _mm_cmpeq_epi16(o, _mm_set1_epi16(255))),
                blend16);
            const __m128i value = _mm_add_epi16(
                r, _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(use, _mm_sub_epi16(kept, r)),
                                                _mm_set1_epi16(16)),
                                  5));
            const __m128i reach = _mm_add_epi16(
                _mm_set1_epi16(kPixelNoise),
                _mm_min_epi16(_mm_max_epi16(defect, _mm_sub_epi16(zero, defect)),
                              _mm_set1_epi16(1024)));
            const __m128i held = _mm_max_epi16(_mm_min_epi16(value, _mm_add_epi16(kept, reach)),
                                               _mm_sub_epi16(kept, reach));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(repaired + i),
                             _mm_packus_epi16(held, zero));
        }
    }
#endif
    for (; i < n; ++i) {
        const int o = observed[i];
        const int defect = std::clamp((a * pattern[i] + 128) >> 8, -32768, 32767);
        const int kept = std::clamp(o - defect, -256, 511);
        const int interpolated = repaired[i];
        const int towards = o != 0 && o != 255 ? blend : 0;
        const int value = interpolated + ((towards * (kept - interpolated) + 16) >> 5);
        const int reach = kPixelNoise + std::min(std::abs(defect), 1024);
        const int held = std::clamp(value, kept - reach, kept + reach);
        repaired[i] = std::uint8_t(std::clamp(held, 0, 255));
    }
}

// The general repair, for a defect hemmed in by other footprints or the
// picture's edge: what is free to read is worked out pixel by pixel.
struct FootprintRepair {
    const std::uint8_t* block;
    int w, h;
    std::size_t stride;
    const std::vector<std::uint64_t>* mapped;  // every footprint pixel of the map, sorted

    // The neighbourhood of one defect: wide enough for the band around the
    // largest footprint and a step of two beyond it.
    static constexpr int kLocal = kFootprintReach + 6;
    static constexpr int kSide = 2 * kLocal + 1;
    enum : std::uint8_t { kFree = 0, kOwn = 1, kBlocked = 2 };

    const std::uint8_t* At(int x, int y) const { return block + stride * y + 3 * std::size_t(x); }

    // Appends the replaced values of d's footprint pixels to out.
    template <typename Out>
    void Repair(const Defect& d, Out&& out) const
    {
        // What each pixel around is: the footprint's own, free to read, or
        // blocked (off the picture, or part of another footprint, whose values
        // are no better).
        std::uint8_t state[kSide][kSide];
        for (int ly = 0; ly < kSide; ++ly) {
            const int y = d.y + ly - kLocal;
            // The mapped pixels of this row, found by bisection.
            auto next = std::lower_bound(mapped->begin(), mapped->end(), Key(d.x - kLocal, y));
            for (int lx = 0; lx < kSide; ++lx) {
                const int x = d.x + lx - kLocal;
                const std::uint64_t key = Key(x, y);
                while (next != mapped->end() && *next < key)
                    ++next;
                const bool isMapped = next != mapped->end() && *next == key;
                if (InFootprint(d, lx - kLocal, ly - kLocal))
                    state[ly][lx] = kOwn;
                else if (x < 0 || y < 0 || x >= w || y >= h || isMapped)
                    state[ly][lx] = kBlocked;
                else
                    state[ly][lx] = kFree;
            }
        }
        // The band: free pixels within two of the footprint.
        bool band[kSide][kSide] = {};
        for (int ly = 0; ly < kSide; ++ly)
            for (int lx = 0; lx < kSide; ++lx) {
                if (state[ly][lx] != kOwn)
                    continue;
                for (int ny = std::max(ly - 2, 0); ny <= std::min(ly + 2, kSide - 1); ++ny)
                    for (int nx = std::max(lx - 2, 0); nx <= std::min(lx + 2, kSide - 1); ++nx)
                        band[ny][nx] = band[ny][nx] || state[ny][nx] == kFree;
            }
        // From a footprint pixel, the first pixel along a direction outside
        // the footprint; false when it is blocked.
        auto end = [&](int lx, int ly, int dx, int dy, int& ex, int& ey, int& steps) {
            steps = 0;
            do {
                lx += dx;
                ly += dy;
                ++steps;
            } while (state[ly][lx] == kOwn);
            ex = lx;
            ey = ly;
            return state[ly][lx] == kFree;
        };
        auto local = [&](int lx, int ly) { return At(d.x + lx - kLocal, d.y + ly - kLocal); };

        struct Local {
            int lx, ly;
        };
        Local pixelsAt[kFootprintSide * kFootprintSide];  // local coordinates
        std::size_t pixelCount = 0;
        for (int ly = kLocal - kFootprintReach; ly <= kLocal + kFootprintReach; ++ly)
            for (int lx = kLocal - kFootprintReach; lx <= kLocal + kFootprintReach; ++lx) {
                const int x = d.x + lx - kLocal, y = d.y + ly - kLocal;
                if (state[ly][lx] == kOwn && x >= 0 && y >= 0 && x < w && y < h)
                    pixelsAt[pixelCount++] = {lx, ly};
            }
        if (pixelCount == 0)
            return;
        const std::span<const Local> pixels(pixelsAt, pixelCount);
        // The band lies within two of the footprint's bounds.
        int low = kSide, high = 0;
        for (const auto& [lx, ly] : pixels)
            low = std::min({low, lx, ly}), high = std::max({high, lx, ly});
        low = std::max(low - 2, 2);
        high = std::min(high + 2, kSide - 3);

        // How much the picture changes along each direction in the band just
        // outside the footprint (nothing along an edge or a line, much across
        // it), and how much the direction's two ends differ over the footprint
        // (which alone cannot tell: across a thin line both ends lie beside it
        // and agree).
        double cost[kDirectionCount] = {};
        bool usable[kDirectionCount] = {};
        EvaluateDirections([&](int k) {
            const int dx = kDirections[k].dx, dy = kDirections[k].dy;
            usable[k] = true;
            double ends = 0;
            for (const auto& [lx, ly] : pixels) {
                int ax, ay, as, bx, by, bs;
                if (!end(lx, ly, dx, dy, ax, ay, as) || !end(lx, ly, -dx, -dy, bx, by, bs)) {
                    usable[k] = false;
                    break;
                }
                const std::uint8_t* a = local(ax, ay);
                const std::uint8_t* b = local(bx, by);
                const std::uint8_t* a2 =
                    state[ay + dy][ax + dx] == kFree ? local(ax + dx, ay + dy) : a;
                const std::uint8_t* b2 =
                    state[by - dy][bx - dx] == kFree ? local(bx - dx, by - dy) : b;
                for (int c = 0; c < 3; ++c)
                    ends += std::abs(int(a[c]) + a2[c] - b[c] - b2[c]) / 2;
            }
            if (!usable[k])
                return;
            double along = 0;
            int count = 0;
            for (int ly = low; ly <= high; ++ly)
                for (int lx = low; lx <= high; ++lx) {
                    if (!band[ly][lx] || state[ly + dy][lx + dx] != kFree)
                        continue;
                    const std::uint8_t* a = local(lx, ly);
                    const std::uint8_t* b = local(lx + dx, ly + dy);
                    for (int c = 0; c < 3; ++c)
                        along += std::abs(int(a[c]) - int(b[c]));
                    ++count;
                }
            cost[k] = (count > 0 ? along / (3.0 * count) : 0.0) +
                      ends / (3.0 * double(pixels.size()));
        }, cost, usable);
        double weight[kDirectionCount] = {};
        const double total = DirectionWeights(cost, usable, weight);
        // Hemmed in by other footprints or the picture's edge: the mean of
        // whatever free pixels touch the footprint.
        double fallback[3] = {0, 0, 0};
        if (total == 0) {
            int n = 0;
            for (int ly = 1; ly < kSide - 1; ++ly)
                for (int lx = 1; lx < kSide - 1; ++lx) {
                    bool touches = false;
                    for (int ny = ly - 1; ny <= ly + 1; ++ny)
                        for (int nx = lx - 1; nx <= lx + 1; ++nx)
                            touches = touches || state[ny][nx] == kOwn;
                    if (state[ly][lx] != kFree || !touches)
                        continue;
                    const std::uint8_t* r = local(lx, ly);
                    for (int c = 0; c < 3; ++c)
                        fallback[c] += r[c];
                    ++n;
                }
            if (n == 0)
                return;
            for (double& v : fallback)
                v /= n;
        }
        for (const auto& [lx, ly] : pixels) {
            double value[3] = {fallback[0], fallback[1], fallback[2]};
            if (total > 0) {
                value[0] = value[1] = value[2] = 0;
                for (int k = 0; k < kDirectionCount; ++k) {
                    if (weight[k] == 0)
                        continue;
                    int ax, ay, as, bx, by, bs;
                    end(lx, ly, kDirections[k].dx, kDirections[k].dy, ax, ay, as);
                    end(lx, ly, -kDirections[k].dx, -kDirections[k].dy, bx, by, bs);
                    const int dx = kDirections[k].dx, dy = kDirections[k].dy;
                    // Each end with the pixel one step farther out, where that is free.
                    const std::uint8_t* a = local(ax, ay);
                    const std::uint8_t* b = local(bx, by);
                    const std::uint8_t* a2 =
                        state[ay + dy][ax + dx] == kFree ? local(ax + dx, ay + dy) : a;
                    const std::uint8_t* b2 =
                        state[by - dy][bx - dx] == kFree ? local(bx - dx, by - dy) : b;
                    const double share = weight[k] * 0.5 / (double(as + bs) * total);
                    for (int c = 0; c < 3; ++c)
                        value[c] += share * ((a[c] + a2[c]) * double(bs) +
                                             (b[c] + b2[c]) * double(as));
                }
            }
            std::uint8_t bgr[3];
            for (int c = 0; c < 3; ++c)
                bgr[c] = std::uint8_t(std::clamp(int(value[c] + 0.5), 0, 255));
            out(stride * std::size_t(d.y + ly - kLocal) + 3 * std::size_t(d.x + lx - kLocal),
                bgr);
        }
    }
};

// What repairing one footprint shape reads and writes, worked out once per
// shape (a map holds few): the footprint pixels, for each direction the two
// ends of every pixel with its weights, and the pairs of the band compared
// along it, all as byte offsets from the defect's own pixel. A defect with
// nothing mapped within reach of its band and away from the picture's edge
// (nearly all of them) is then repaired by sums over these lists alone.
struct ShapeGeometry {
    struct End {
        std::ptrdiff_t a, b;
        std::ptrdiff_t a2, b2;  // one step farther out (or a and b again, where that is the footprint's)
        int towardA;            // the share of end a in 256ths: nearer ends weigh more
        std::uint32_t scaled;   // towardA and the share of end b (both below 256), each times 256, in two halves
    };
    // Sixteen bytes of band rows, compared with the bytes one step along the
    // direction; the mask keeps the bytes of band pixels whose partner is not
    // the footprint's.
    struct Chunk {
        std::ptrdiff_t at;
        alignas(16) std::uint8_t mask[16];
    };
    // Two ends (each with the pixel one step farther out) shared by several
    // pixels (all of one row, across) are compared once.
    struct EndPair {
        std::ptrdiff_t a, b, a2, b2;
        int pixels;
        std::int16_t weight[4];  // pixels for each channel, none for the fourth byte
    };
    std::vector<std::ptrdiff_t> pixels;
    std::vector<End> ends[kDirectionCount];  // one per pixel, in the order of pixels
    std::vector<EndPair> endPairs[kDirectionCount];
    std::vector<Chunk> band[kDirectionCount];
    std::ptrdiff_t step[kDirectionCount];
    int bandPairs[kDirectionCount];
    // Every pixel read, over the defect's neighbourhood.
    static constexpr int kLocal = FootprintRepair::kLocal;
    static constexpr int kSide = 2 * kLocal + 1;
    std::bitset<kSide * kSide> reads;

    // Whether the pixel at dx, dy from the defect is one its repair reads.
    bool Reads(int dx, int dy) const
    {
        return std::abs(dx) <= kLocal && std::abs(dy) <= kLocal &&
               reads.test(std::size_t((dy + kLocal) * kSide + dx + kLocal));
    }

    ShapeGeometry(const Footprint& footprint, std::ptrdiff_t stride)
    {
        auto inside = [&](int dx, int dy) {
            return std::abs(dx) <= kFootprintReach && std::abs(dy) <= kFootprintReach &&
                   footprint.test(std::size_t(FootprintIndex(dx, dy)));
        };
        auto offset = [&](int dx, int dy) {
            reads.set(std::size_t((dy + kLocal) * kSide + dx + kLocal));
            return stride * dy + 3 * std::ptrdiff_t(dx);
        };
        std::vector<std::pair<int, int>> own;
        for (int dy = -kFootprintReach; dy <= kFootprintReach; ++dy)
            for (int dx = -kFootprintReach; dx <= kFootprintReach; ++dx)
                if (inside(dx, dy)) {
                    own.push_back({dx, dy});
                    pixels.push_back(stride * dy + 3 * std::ptrdiff_t(dx));
                }
        // The band: the pixels outside within two of the footprint.
        constexpr int kBand = 2;
        constexpr int kBandReach = kFootprintReach + kBand;
        bool inBand[2 * kBandReach + 1][2 * kBandReach + 1] = {};
        for (const auto& [ox, oy] : own)
            for (int dy = oy - kBand; dy <= oy + kBand; ++dy)
                for (int dx = ox - kBand; dx <= ox + kBand; ++dx)
                    inBand[dy + kBandReach][dx + kBandReach] = !inside(dx, dy);
        auto banded = [&](int dx, int dy) {
            return std::abs(dx) <= kBandReach && std::abs(dy) <= kBandReach &&
                   inBand[dy + kBandReach][dx + kBandReach];
        };
        int left = kBandReach, right = -kBandReach;
        for (int dy = -kBandReach; dy <= kBandReach; ++dy)
            for (int dx = -kBandReach; dx <= kBandReach; ++dx)
                if (banded(dx, dy))
                    left = std::min(left, dx), right = std::max(right, dx);
        for (int k = 0; k < kDirectionCount; ++k) {
            const int sx = kDirections[k].dx, sy = kDirections[k].dy;
            for (const auto& [px, py] : own) {
                int ax = px, ay = py, as = 0, bx = px, by = py, bs = 0;
                do {
                    ax += sx, ay += sy, ++as;
                } while (inside(ax, ay));
                do {
                    bx -= sx, by -= sy, ++bs;
                } while (inside(bx, by));
                const std::ptrdiff_t a = offset(ax, ay), b = offset(bx, by);
                End e{a, b, inside(ax + sx, ay + sy) ? a : offset(ax + sx, ay + sy),
                            inside(bx - sx, by - sy) ? b : offset(bx - sx, by - sy),
                            (256 * bs + (as + bs) / 2) / (as + bs), 0};
                e.scaled = std::uint32_t(e.towardA << 8) | (std::uint32_t(256 - e.towardA) << 24);
                ends[k].push_back(e);
                endPairs[k].push_back({e.a, e.b, e.a2, e.b2, 1, {}});
            }
            std::sort(endPairs[k].begin(), endPairs[k].end(), [](const EndPair& p, const EndPair& q) {
                return p.a != q.a ? p.a < q.a : p.b < q.b;
            });
            std::size_t merged = 0;
            for (std::size_t n = 0; n < endPairs[k].size(); ++n) {
                if (merged > 0 && endPairs[k][merged - 1].a == endPairs[k][n].a &&
                    endPairs[k][merged - 1].b == endPairs[k][n].b)
                    ++endPairs[k][merged - 1].pixels;
                else
                    endPairs[k][merged++] = endPairs[k][n];
            }
            endPairs[k].resize(merged);
            // An even count, for the pairs are compared two at a time; the
            // one added weighs nothing.
            if (merged % 2 == 1)
                endPairs[k].push_back({0, 0, 0, 0, 0, {}});
            for (EndPair& e : endPairs[k])
                e.weight[0] = e.weight[1] = e.weight[2] = std::int16_t(e.pixels);
            step[k] = stride * sy + 3 * std::ptrdiff_t(sx);
            bandPairs[k] = 0;
            for (int py = -kBandReach; py <= kBandReach; ++py)
                for (int from = left; from <= right; from += 5) {
                    // Five pixels a chunk (15 of its bytes), so a pixel never straddles two.
                    Chunk chunk{stride * py + 3 * std::ptrdiff_t(from), {}};
                    bool any = false;
                    for (int px = from; px < from + 5 && px <= right; ++px) {
                        if (!banded(px, py) || inside(px + sx, py + sy))
                            continue;
                        offset(px, py);
                        offset(px + sx, py + sy);
                        std::fill(chunk.mask + 3 * (px - from), chunk.mask + 3 * (px - from) + 3,
                                  std::uint8_t(255));
                        ++bandPairs[k];
                        any = true;
                    }
                    if (any)
                        band[k].push_back(chunk);
                }
        }
    }

    // Repairs the defect whose own pixel is at centre, reading the block and
    // writing it in place (nothing it reads is another footprint's), or, given
    // into, three bytes per footprint pixel there in their order.
    void Repair(std::uint8_t* centre, std::uint8_t* into = nullptr) const
    {
        double cost[kDirectionCount];
        bool usable[kDirectionCount];
        const double perPixel = 1.0 / (3.0 * double(pixels.size()));
        EvaluateDirections([&](int k) {
            const int along = MaskedDifference(centre, band[k], step[k]);
            const int apart = EndsApart(centre, endPairs[k]);
            cost[k] = (bandPairs[k] == 0 ? 0.0 : along / (3.0 * double(bandPairs[k]))) +
                      apart * perPixel;
            usable[k] = true;
        }, cost, usable);
        double weight[kDirectionCount];
        const double total = DirectionWeights(cost, usable, weight);
        // In whole numbers: each direction's share in 4096ths, each end's in
        // 256ths, the two pixels of an end added.
        int share[kDirectionCount];
        int chosen[kDirectionCount];
        int count = 0;
        for (int k = 0; k < kDirectionCount; ++k)
            if (weight[k] > 0) {
                share[count] = int(weight[k] / total * 4096.0 + 0.5);
                chosen[count++] = k;
            }
        // Written at once: every pixel read lies outside the footprint.
#if QUENVALE_SSE2
        // Each end's weight in 32768ths: a direction's share (in 32768ths)
        // times the end's (in 65536ths), kept to the upper half; a pixel's four bytes (the fourth is the next pixel's,
        // and falls away) at once. Direction by direction, so that a
        // direction's share and its list of ends stay at hand.
        const __m128i zero = _mm_setzero_si128();
        __m128i sums[kFootprintSide * kFootprintSide];
        for (std::size_t i = 0; i < pixels.size(); ++i)
            sums[i] = zero;
        for (int n = 0; n < count; ++n) {
            const __m128i directionShare = _mm_set1_epi16(std::int16_t(share[n] << 3));
            const End* e = ends[chosen[n]].data();
            for (std::size_t i = 0; i < pixels.size(); ++i, ++e) {
                const __m128i weight = _mm_shuffle_epi32(
                    _mm_mulhi_epu16(_mm_cvtsi32_si128(std::int32_t(e->scaled)), directionShare), 0);
                const __m128i a = _mm_add_epi16(_mm_unpacklo_epi8(Load4(centre + e->a), zero),
                                                _mm_unpacklo_epi8(Load4(centre + e->a2), zero));
                const __m128i b = _mm_add_epi16(_mm_unpacklo_epi8(Load4(centre + e->b), zero),
                                                _mm_unpacklo_epi8(Load4(centre + e->b2), zero));
                sums[i] = _mm_add_epi32(sums[i], _mm_madd_epi16(_mm_unpacklo_epi16(a, b), weight));
            }
        }
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            const __m128i sum = _mm_srai_epi32(_mm_add_epi32(sums[i], _mm_set1_epi32(1 << 15)), 16);
            const std::uint32_t bgr = std::uint32_t(
                _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(sum, zero), zero)));
            std::uint8_t* out = into ? into + 3 * i : centre + pixels[i];
            out[0] = std::uint8_t(bgr);
            out[1] = std::uint8_t(bgr >> 8);
            out[2] = std::uint8_t(bgr >> 16);
        }
#else
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            int v[3] = {0, 0, 0};
            for (int n = 0; n < count; ++n) {
                const End& e = ends[chosen[n]][i];
                const std::uint8_t* a = centre + e.a;
                const std::uint8_t* b = centre + e.b;
                const std::uint8_t* a2 = centre + e.a2;
                const std::uint8_t* b2 = centre + e.b2;
                const int wa = share[n] * e.towardA, wb = share[n] * 256 - wa;
                for (int c = 0; c < 3; ++c)
                    v[c] += wa * (a[c] + a2[c]) + wb * (b[c] + b2[c]);
            }
            std::uint8_t* out = into ? into + 3 * i : centre + pixels[i];
            for (int c = 0; c < 3; ++c)
                out[c] = std::uint8_t(std::clamp((v[c] + (1 << 20)) >> 21, 0, 255));
        }
#endif
    }

#if QUENVALE_SSE2
    // Four bytes from p: a pixel and the first byte of the next.
    static __m128i Load4(const std::uint8_t* p)
    {
        std::int32_t v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(v);
    }
#endif

    // How far apart the ends of a direction are, over the footprint: per
    // channel half the difference of the two ends' sums, each pair of ends
    // counted for every pixel it serves.
    static int EndsApart(const std::uint8_t* centre, const std::vector<EndPair>& pairs)
    {
#if QUENVALE_SSE2
        const __m128i zero = _mm_setzero_si128();
        __m128i sum = zero;
        for (std::size_t n = 0; n < pairs.size(); n += 2) {
            const EndPair& p = pairs[n];
            const EndPair& q = pairs[n + 1];
            auto two = [&](std::ptrdiff_t EndPair::*at) {
                return _mm_unpacklo_epi8(_mm_unpacklo_epi32(Load4(centre + p.*at),
                                                            Load4(centre + q.*at)),
                                         zero);
            };
            const __m128i difference = _mm_sub_epi16(_mm_add_epi16(two(&EndPair::a), two(&EndPair::a2)),
                                                     _mm_add_epi16(two(&EndPair::b), two(&EndPair::b2)));
            const __m128i half = _mm_srli_epi16(
                _mm_max_epi16(difference, _mm_sub_epi16(zero, difference)), 1);
            const __m128i weight = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p.weight)),
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q.weight)));
            sum = _mm_add_epi32(sum, _mm_madd_epi16(half, weight));
        }
        sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 8));
        sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 4));
        return _mm_cvtsi128_si32(sum);
#else
        int apart = 0;
        for (const EndPair& e : pairs)
            for (int c = 0; c < 3; ++c)
                apart += e.pixels * (std::abs(int(centre[e.a + c]) + centre[e.a2 + c] -
                                              centre[e.b + c] - centre[e.b2 + c]) /
                                     2);
        return apart;
#endif
    }

    // The sum of the masked bytes' differences from those one step on.
    static int MaskedDifference(const std::uint8_t* centre, const std::vector<Chunk>& chunks,
                                std::ptrdiff_t step)
    {
#if QUENVALE_SSE2
        __m128i sum = _mm_setzero_si128();
        for (const Chunk& c : chunks) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(centre + c.at));
            const __m128i b =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(centre + c.at + step));
            const __m128i difference = _mm_and_si128(
                _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)),
                _mm_load_si128(reinterpret_cast<const __m128i*>(c.mask)));
            sum = _mm_add_epi64(sum, _mm_sad_epu8(difference, _mm_setzero_si128()));
        }
        return _mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8));
#else
        int sum = 0;
        for (const Chunk& c : chunks)
            for (int i = 0; i < 15; ++i)
                if (c.mask[i])
                    sum += std::abs(int(centre[c.at + i]) - int(centre[c.at + step + i]));
        return sum;
#endif
    }
};

}  // namespace

int CleanCameraDefects(std::uint8_t* block, int w, int h, const DefectMap& map,
                       const ProgressCallback& progress)
{
    if (progress)
        progress(0.0f);
    const std::size_t stride = 3 * std::size_t(std::max(w, 0));
    // Footprints far from the picture's edge and from every other footprint
    // are repaired at once from their shape's lists; the rest below. Two
    // footprints interfere when one lies within another's band or ends: their
    // centres within twice the reach and the local margin of each other.
    constexpr int kApart = 2 * kFootprintReach + FootprintRepair::kLocal - kFootprintReach;
    std::vector<std::pair<Footprint, ShapeGeometry>> shapes;
    std::vector<bool> done(map.defects.size(), false);
    // Repaired here with another defect near: the rest must not read its footprint.
    std::vector<bool> crowded(map.defects.size(), false);
    bool sorted = true;
    for (std::size_t i = 1; i < map.defects.size() && sorted; ++i)
        sorted = map.defects[i - 1].y < map.defects[i].y ||
                 (map.defects[i - 1].y == map.defects[i].y &&
                  map.defects[i - 1].x <= map.defects[i].x);
    int repaired = 0;
    // The rows around a defect lie a picture's width apart, each a miss of the
    // cache: those of the defect four on are asked for while this one is repaired.
    // A map holds few shapes, mostly one after another: their bounds are kept.
    Footprint boundedShape;
    FootprintBounds shapeBounds;
    auto prefetch = [&](std::size_t i) {
        if (i >= map.defects.size())
            return;
        const Defect& d = map.defects[i];
        constexpr int kLocal = FootprintRepair::kLocal;
        if (d.x < kLocal || d.y < kLocal || d.x >= w - kLocal || d.y >= h - kLocal)
            return;
        if (d.footprint != boundedShape) {
            boundedShape = d.footprint;
            shapeBounds = BoundsOf(d);
        }
        const int top = shapeBounds.top, bottom = shapeBounds.bottom;
        // The band and the longest step beyond it.
        constexpr int kBeyond = 6;
        const std::uint8_t* p = block + stride * std::size_t(d.y + top - kBeyond) +
                                3 * std::size_t(d.x - kLocal);
        for (int row = top - kBeyond; row <= bottom + kBeyond; ++row, p += stride) {
            __builtin_prefetch(p);
            __builtin_prefetch(p + 6 * kLocal + 2);
        }
    };
    prefetch(0);
    prefetch(1);
    prefetch(2);
    prefetch(3);
    for (std::size_t i = 0; i < map.defects.size() && sorted; ++i) {
        const Defect& d = map.defects[i];
        prefetch(i + 4);
        if (d.footprint.none() || d.x < FootprintRepair::kLocal || d.y < FootprintRepair::kLocal ||
            d.x >= w - FootprintRepair::kLocal || d.y >= h - FootprintRepair::kLocal)
            continue;
        auto shape = std::find_if(shapes.begin(), shapes.end(),
                                  [&](const auto& s) { return s.first == d.footprint; });
        if (shape == shapes.end()) {
            shapes.emplace_back(d.footprint, ShapeGeometry(d.footprint, std::ptrdiff_t(stride)));
            shape = std::prev(shapes.end());
        }
        // Sorted by row: the neighbours that may interfere are next to it.
        // One whose footprint this repair would read leaves it to the general
        // one (which also keeps it from reading this footprint).
        bool alone = true;
        auto against = [&](const Defect& other) {
            if (std::abs(other.x - d.x) > kApart)
                return;
            crowded[i] = true;
            if (other.footprint.none()) {
                alone = alone && !shape->second.Reads(other.x - d.x, other.y - d.y);
                return;
            }
            for (int dy = -kFootprintReach; dy <= kFootprintReach && alone; ++dy)
                for (int dx = -kFootprintReach; dx <= kFootprintReach; ++dx)
                    if (other.footprint.test(std::size_t(FootprintIndex(dx, dy))) &&
                        shape->second.Reads(other.x + dx - d.x, other.y + dy - d.y))
                        alone = false;
        };
        for (std::size_t j = i; j-- > 0 && d.y - map.defects[j].y <= kApart;)
            against(map.defects[j]);
        for (std::size_t j = i + 1; j < map.defects.size() && map.defects[j].y - d.y <= kApart;
             ++j)
            against(map.defects[j]);
        if (!alone)
            continue;
        std::uint8_t* centre = block + stride * std::size_t(d.y) + 3 * std::size_t(d.x);
        if (HasPattern(d)) {
            const std::vector<std::ptrdiff_t>& pixels = shape->second.pixels;
            std::uint8_t observed[3 * kFootprintSide * kFootprintSide];
            std::uint8_t value[3 * kFootprintSide * kFootprintSide];
            for (std::size_t p = 0; p < pixels.size(); ++p)
                std::copy_n(centre + pixels[p], 3, observed + 3 * p);
            shape->second.Repair(centre, value);
            TakeAwayPattern(d.pattern.data(), pixels.size(), observed, value, d.kind);
            for (std::size_t p = 0; p < pixels.size(); ++p)
                std::copy_n(value + 3 * p, 3, centre + pixels[p]);
        } else {
            shape->second.Repair(centre);
        }
        done[i] = true;
        ++repaired;
    }
    if (repaired == int(map.defects.size())) {
        if (progress)
            progress(1.0f);
        return repaired;
    }

    // Every pixel the footprints left cover, as sorted numbers: a few kilobytes
    // that stay in the cache while every neighbourhood is looked up in them.
    // Those repaired above with no defect near lie beyond the reach of every
    // one left.
    std::vector<std::uint64_t> keys;
    keys.reserve(map.defects.size());
    bool footprints = false;
    for (std::size_t i = 0; i < map.defects.size(); ++i) {
        const Defect& d = map.defects[i];
        if (done[i] && !crowded[i])
            continue;
        if (d.footprint.none()) {
            keys.push_back(Key(d.x, d.y));
            continue;
        }
        footprints = true;
        for (int dy = -kFootprintReach; dy <= kFootprintReach; ++dy)
            for (int dx = -kFootprintReach; dx <= kFootprintReach; ++dx)
                if (d.footprint.test(std::size_t(FootprintIndex(dx, dy))))
                    keys.push_back(Key(d.x + dx, d.y + dy));
    }
    if (footprints || !std::is_sorted(keys.begin(), keys.end()))
        std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

    // Every value is computed from the block as it came, so the order of
    // replacement never matters: mapped neighbours are left out anyway.
    struct Replacement {
        std::size_t offset;
        std::uint8_t bgr[3];
    };
    std::vector<Replacement> replacements;
    replacements.reserve(keys.size());
    const FootprintRepair repair{block, w, h, stride, &keys};
    for (std::size_t i = 0; i < map.defects.size(); ++i) {
        const Defect& d = map.defects[i];
        if (done[i] || d.x < 0 || d.y < 0 || d.x >= w || d.y >= h)
            continue;
        ++repaired;
        if (d.footprint.any()) {
            const std::size_t first = replacements.size();
            repair.Repair(d, [&](std::size_t offset, const std::uint8_t* bgr) {
                replacements.push_back({offset, {bgr[0], bgr[1], bgr[2]}});
            });
            // Off the picture's edge a footprint pixel has no value: the
            // pattern is fitted over those on it.
            if (HasPattern(d) && replacements.size() > first) {
                std::int16_t pattern[3 * kFootprintSide * kFootprintSide];
                std::uint8_t observed[3 * kFootprintSide * kFootprintSide];
                std::uint8_t value[3 * kFootprintSide * kFootprintSide];
                std::size_t n = 0, at = 0;
                std::size_t next = first;
                for (int dy = -kFootprintReach; dy <= kFootprintReach; ++dy)
                    for (int dx = -kFootprintReach; dx <= kFootprintReach; ++dx) {
                        if (!d.footprint.test(std::size_t(FootprintIndex(dx, dy))))
                            continue;
                        const std::size_t offset =
                            stride * std::size_t(d.y + dy) + 3 * std::size_t(d.x + dx);
                        if (next < replacements.size() && replacements[next].offset == offset &&
                            d.x + dx >= 0 && d.y + dy >= 0 && d.x + dx < w && d.y + dy < h) {
                            std::copy_n(d.pattern.data() + 3 * at, 3, pattern + 3 * n);
                            std::copy_n(block + offset, 3, observed + 3 * n);
                            std::copy_n(replacements[next].bgr, 3, value + 3 * n);
                            ++n;
                            ++next;
                        }
                        ++at;
                    }
                TakeAwayPattern(pattern, n, observed, value, d.kind);
                for (std::size_t p = 0; p < n; ++p)
                    std::copy_n(value + 3 * p, 3, replacements[first + p].bgr);
            }
            continue;
        }
        // A defect known by its own pixel alone (a map from before footprints,
        // or one a person added): the median of its 5 x 5 neighbourhood,
        // which JPEG's smear of it in the nearest pixels cannot sway.
        const int dx = d.x, dy = d.y;
        std::uint8_t values[3][24];
        std::fill(&values[0][0], &values[0][0] + 3 * 24, std::uint8_t(255));
        int count = 0;
        const int x0 = std::max(dx - 2, 0), x1 = std::min(dx + 2, w - 1);
        for (int y = std::max(dy - 2, 0); y <= std::min(dy + 2, h - 1); ++y) {
            // The mapped pixels of this row of the neighbourhood, found by bisection.
            auto mapped = std::lower_bound(keys.begin(), keys.end(), Key(x0, y));
            const std::uint8_t* p = block + stride * y + 3 * std::size_t(x0);
            for (int x = x0; x <= x1; ++x, p += 3) {
                if (mapped != keys.end() && *mapped == Key(x, y)) {
                    ++mapped;
                    continue;
                }
                values[0][count] = p[0];
                values[1][count] = p[1];
                values[2][count] = p[2];
                ++count;
            }
        }
        Replacement r{stride * dy + 3 * std::size_t(dx), {}};
        const std::uint8_t* self = block + r.offset;
        for (int c = 0; c < 3; ++c)
            r.bgr[c] = count > 0 ? Median(values[c], count) : self[c];
        replacements.push_back(r);
    }
    for (const Replacement& r : replacements)
        std::copy(r.bgr, r.bgr + 3, block + r.offset);
    if (progress)
        progress(1.0f);
    return repaired;
}

}  // namespace quenvale::defects
