#include "core/clean/defect_cleaning.h"

#include <algorithm>
#include <cstdlib>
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
// eight directions through it (across, down, the two diagonals and the four
// between them at two steps to one): along each, the nearest pixel outside the
// footprint on either side, weighed by distance. The directions along which the
// picture around the footprint changes least weigh most, so an edge or a line
// through a defect is continued along itself instead of being blurred across.
struct Direction {
    int dx, dy;
};
constexpr Direction kDirections[16] = {{1, 0}, {0, 1}, {1, 1}, {1, -1},
                                     {2, 1}, {1, 2}, {2, -1}, {1, -2},
                                     {3, 1}, {1, 3}, {3, -1}, {1, -3}, {3, 2}, {2, 3}, {3, -2}, {2, -3}};
constexpr int kDirectionCount = 16;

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

        std::vector<std::pair<int, int>> pixels;  // local coordinates
        for (int ly = kLocal - kFootprintReach; ly <= kLocal + kFootprintReach; ++ly)
            for (int lx = kLocal - kFootprintReach; lx <= kLocal + kFootprintReach; ++lx) {
                const int x = d.x + lx - kLocal, y = d.y + ly - kLocal;
                if (state[ly][lx] == kOwn && x >= 0 && y >= 0 && x < w && y < h)
                    pixels.push_back({lx, ly});
            }
        if (pixels.empty())
            return;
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
        double cost[16] = {};
        bool usable[16] = {};
        for (int k = 0; k < kDirectionCount; ++k) {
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
                for (int c = 0; c < 3; ++c)
                    ends += std::abs(int(a[c]) - int(b[c]));
            }
            if (!usable[k])
                continue;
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
        }
        double weight[16] = {};
        double total = 0;
        for (int k = 0; k < kDirectionCount; ++k) {
            if (!usable[k])
                continue;
            // Slanted ends lie farther apart, which costs them a little more.
            const double c = cost[k] * (k >= 8 ? 1.05 : k >= 4 ? 1.1 : k >= 2 ? 1.2 : 1.0) + 1.0;
            const double c2 = c * c, c4 = c2 * c2; weight[k] = 1.0 / (c4 * c4);
            total += weight[k];
        }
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
                    const std::uint8_t* a = local(ax, ay);
                    const std::uint8_t* b = local(bx, by);
                    for (int c = 0; c < 3; ++c)
                        value[c] += weight[k] * (a[c] * double(bs) + b[c] * double(as)) /
                                    double(as + bs) / total;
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

}  // namespace

int CleanCameraDefects(std::uint8_t* block, int w, int h, const DefectMap& map,
                       const ProgressCallback& progress)
{
    if (progress)
        progress(0.0f);
    // Every pixel some footprint covers, as sorted numbers: a few kilobytes
    // that stay in the cache while every neighbourhood is looked up in them.
    std::vector<std::uint64_t> keys;
    keys.reserve(map.defects.size());
    bool footprints = false;
    for (const Defect& d : map.defects) {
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
    const std::size_t stride = 3 * std::size_t(std::max(w, 0));
    const FootprintRepair repair{block, w, h, stride, &keys};
    int repaired = 0;
    for (const Defect& d : map.defects) {
        if (d.x < 0 || d.y < 0 || d.x >= w || d.y >= h)
            continue;
        ++repaired;
        if (d.footprint.any()) {
            repair.Repair(d, [&](std::size_t offset, const std::uint8_t* bgr) {
                replacements.push_back({offset, {bgr[0], bgr[1], bgr[2]}});
            });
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
