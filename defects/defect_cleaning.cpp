#include "defects/defect_cleaning.h"

#include <algorithm>

namespace quenvale::defects {
namespace {

bool Before(const Defect& a, int x, int y)
{
    return a.y != y ? a.y < y : a.x < x;
}

// The map is sorted by row and column, so a position is looked up by bisection.
bool Mapped(const std::vector<Defect>& defects, int x, int y)
{
    const auto at = std::lower_bound(defects.begin(), defects.end(), 0,
                                     [x, y](const Defect& d, int) { return Before(d, x, y); });
    return at != defects.end() && at->x == x && at->y == y;
}

// The median of count values; for an even count the mean of the two middle ones.
std::uint8_t Median(std::uint8_t* values, int count)
{
    std::sort(values, values + count);
    const int upper = values[count / 2];
    if (count % 2 == 1)
        return std::uint8_t(upper);
    return std::uint8_t((values[count / 2 - 1] + upper + 1) / 2);
}

}  // namespace

int CleanCameraDefects(std::uint8_t* block, int w, int h, const DefectMap& map,
                       const ProgressCallback& progress)
{
    if (progress)
        progress(0.0f);
    std::vector<Defect> sorted = map.defects;
    Normalise(sorted);
    // The medians read the block as it came, so the order of replacement never
    // matters: neighbours that are mapped themselves are left out anyway.
    struct Replacement {
        std::size_t offset;
        std::uint8_t bgr[3];
    };
    std::vector<Replacement> replacements;
    replacements.reserve(sorted.size());
    const std::size_t stride = 3 * std::size_t(std::max(w, 0));
    for (const Defect& d : sorted) {
        if (d.x < 0 || d.y < 0 || d.x >= w || d.y >= h)
            continue;
        std::uint8_t values[3][24];
        int count = 0;
        for (int y = std::max(d.y - 2, 0); y <= std::min(d.y + 2, h - 1); ++y) {
            for (int x = std::max(d.x - 2, 0); x <= std::min(d.x + 2, w - 1); ++x) {
                if ((x == d.x && y == d.y) || Mapped(sorted, x, y))
                    continue;
                const std::uint8_t* p = block + stride * y + 3 * std::size_t(x);
                for (int c = 0; c < 3; ++c)
                    values[c][count] = p[c];
                ++count;
            }
        }
        Replacement r{stride * d.y + 3 * std::size_t(d.x), {}};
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
