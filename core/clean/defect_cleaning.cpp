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
// footprint on either side, weighed by distance. The directions whose two ends differ least across the whole
// footprint weigh most, so an edge or a line through a defect is continued
// along itself instead of being blurred across.
struct Direction {
    int dx, dy;
};
constexpr Direction kDirections[8] = {{1, 0}, {0, 1}, {1, 1}, {1, -1},
                                     {2, 1}, {1, 2}, {2, -1}, {1, -2}};
constexpr int kDirectionCount = 8;



struct FootprintRepair {
    const std::uint8_t* block;
    int w, h;
    std::size_t stride;
    const std::vector<std::uint64_t>* mapped;  // every footprint pixel of the map, sorted

    bool Mapped(int x, int y) const
    {
        return std::binary_search(mapped->begin(), mapped->end(), Key(x, y));
    }
    const std::uint8_t* At(int x, int y) const { return block + stride * y + 3 * std::size_t(x); }

    // From (x, y) inside defect d's footprint, the first pixel along (dx, dy)
    // outside it; false when that pixel is off the picture or part of another
    // footprint (whose values are no better).
    bool End(const Defect& d, int x, int y, int dx, int dy, int& ex, int& ey, int& steps) const
    {
        steps = 0;
        do {
            x += dx;
            y += dy;
            ++steps;
        } while (InFootprint(d, x - d.x, y - d.y));
        ex = x;
        ey = y;
        return x >= 0 && y >= 0 && x < w && y < h && !Mapped(x, y);
    }

    // Appends the replaced values of d's footprint pixels to out.
    template <typename Out>
    void Repair(const Defect& d, Out&& out) const
    {
        std::vector<std::pair<int, int>> pixels;
        for (int dy = -kFootprintReach; dy <= kFootprintReach; ++dy)
            for (int dx = -kFootprintReach; dx <= kFootprintReach; ++dx) {
                const int x = d.x + dx, y = d.y + dy;
                if (InFootprint(d, dx, dy) && x >= 0 && y >= 0 && x < w && y < h)
                    pixels.push_back({x, y});
            }
        // How much the picture changes along each direction in the band of
        // pixels just outside the footprint: nothing along an edge or a line,
        // much across it. (How much a direction's two ends differ cannot tell
        // alone: across a thin line both ends lie beside it and agree.)
        auto usableAt = [&](int x, int y) {
            return x >= 0 && y >= 0 && x < w && y < h && !InFootprint(d, x - d.x, y - d.y) &&
                   !Mapped(x, y);
        };
        double cost[8] = {};
        bool usable[8] = {};
        for (int k = 0; k < kDirectionCount; ++k) {
            // And how much its two ends differ, over the footprint.
            usable[k] = true;
            double ends = 0;
            for (const auto& [x, y] : pixels) {
                int ax, ay, as, bx, by, bs;
                if (!End(d, x, y, kDirections[k].dx, kDirections[k].dy, ax, ay, as) ||
                    !End(d, x, y, -kDirections[k].dx, -kDirections[k].dy, bx, by, bs)) {
                    usable[k] = false;
                    break;
                }
                const std::uint8_t* a = At(ax, ay);
                const std::uint8_t* b = At(bx, by);
                for (int c = 0; c < 3; ++c)
                    ends += std::abs(int(a[c]) - int(b[c]));
            }
            if (!usable[k])
                continue;
            ends /= 3.0 * double(pixels.size());
            double sum = 0;
            int count = 0;
            constexpr int kBand = kFootprintReach + 3;
            for (int y = d.y - kBand; y <= d.y + kBand; ++y)
                for (int x = d.x - kBand; x <= d.x + kBand; ++x) {
                    const int nx = x + kDirections[k].dx, ny = y + kDirections[k].dy;
                    if (!usableAt(x, y) || !usableAt(nx, ny))
                        continue;
                    // Only the band within two pixels of the footprint.
                    bool near = false;
                    for (int fy = -2; fy <= 2 && !near; ++fy)
                        for (int fx = -2; fx <= 2 && !near; ++fx)
                            near = InFootprint(d, x + fx - d.x, y + fy - d.y);
                    if (!near)
                        continue;
                    const std::uint8_t* a = At(x, y);
                    const std::uint8_t* b = At(nx, ny);
                    for (int c = 0; c < 3; ++c)
                        sum += std::abs(int(a[c]) - int(b[c]));
                    ++count;
                }
            cost[k] = (count > 0 ? sum / (3.0 * count) : 0.0) + ends;
        }
        double weight[8] = {};
        double total = 0;
        for (int k = 0; k < kDirectionCount; ++k) {
            if (!usable[k])
                continue;
            // Slanted ends lie farther apart, which costs them a little more.
            const double c = cost[k] * (k >= 4 ? 1.1 : k >= 2 ? 1.2 : 1.0) + 1.0;
            weight[k] = 1.0 / (c * c * c * c);
            total += weight[k];
        }
        for (const auto& [x, y] : pixels) {
            double value[3] = {0, 0, 0};
            if (total > 0) {
                for (int k = 0; k < kDirectionCount; ++k) {
                    if (weight[k] == 0)
                        continue;
                    int ax, ay, as, bx, by, bs;
                    End(d, x, y, kDirections[k].dx, kDirections[k].dy, ax, ay, as);
                    End(d, x, y, -kDirections[k].dx, -kDirections[k].dy, bx, by, bs);
                    const std::uint8_t* a = At(ax, ay);
                    const std::uint8_t* b = At(bx, by);
                    for (int c = 0; c < 3; ++c)
                        value[c] += weight[k] * (a[c] * double(bs) + b[c] * double(as)) /
                                    double(as + bs) / total;
                }
            } else {
                // Hemmed in by other footprints or the picture's edge: the mean
                // of whatever ring pixels there are.
                int n = 0;
                for (int dy = -kFootprintReach - 1; dy <= kFootprintReach + 1; ++dy)
                    for (int dx = -kFootprintReach - 1; dx <= kFootprintReach + 1; ++dx) {
                        const int rx = d.x + dx, ry = d.y + dy;
                        if (InFootprint(d, dx, dy) || rx < 0 || ry < 0 || rx >= w || ry >= h ||
                            Mapped(rx, ry))
                            continue;
                        const std::uint8_t* r = At(rx, ry);
                        for (int c = 0; c < 3; ++c)
                            value[c] += r[c];
                        ++n;
                    }
                if (n == 0)
                    continue;
                for (double& v : value)
                    v /= n;
            }
            std::uint8_t bgr[3];
            for (int c = 0; c < 3; ++c)
                bgr[c] = std::uint8_t(std::clamp(int(value[c] + 0.5), 0, 255));
            out(stride * y + 3 * std::size_t(x), bgr);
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
