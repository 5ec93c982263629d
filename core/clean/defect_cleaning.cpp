#include "core/clean/defect_cleaning.h"

#include <algorithm>

namespace quenvale::defects {
namespace {

// A position as one number that orders like (row, column); any int fits.
std::uint64_t Key(int x, int y)
{
    return (std::uint64_t(std::uint32_t(y) ^ 0x80000000u) << 32) |
           (std::uint32_t(x) ^ 0x80000000u);
}
int KeyX(std::uint64_t key) { return int(std::uint32_t(key) ^ 0x80000000u); }
int KeyY(std::uint64_t key) { return int(std::uint32_t(key >> 32) ^ 0x80000000u); }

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

}  // namespace

int CleanCameraDefects(std::uint8_t* block, int w, int h, const DefectMap& map,
                       const ProgressCallback& progress)
{
    if (progress)
        progress(0.0f);
    // The positions as sorted numbers: a few kilobytes that stay in the cache
    // while every neighbourhood is looked up in them.
    std::vector<std::uint64_t> keys;
    keys.reserve(map.defects.size());
    for (const Defect& d : map.defects)
        keys.push_back(Key(d.x, d.y));
    if (!std::is_sorted(keys.begin(), keys.end())) {
        std::sort(keys.begin(), keys.end());
    }
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

    // The medians read the block as it came, so the order of replacement never
    // matters: neighbours that are mapped themselves are left out anyway.
    struct Replacement {
        std::size_t offset;
        std::uint8_t bgr[3];
    };
    std::vector<Replacement> replacements;
    replacements.reserve(keys.size());
    const std::size_t stride = 3 * std::size_t(std::max(w, 0));
    for (const std::uint64_t key : keys) {
        const int dx = KeyX(key), dy = KeyY(key);
        if (dx < 0 || dy < 0 || dx >= w || dy >= h)
            continue;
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
    return int(replacements.size());
}

}  // namespace quenvale::defects
