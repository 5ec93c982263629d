#include "defects/defect_cleaning.h"

#include <algorithm>

namespace quenvale::defects {
namespace {

bool Before(const Defect& a, int x, int y)
{
    return a.y != y ? a.y < y : a.x < x;
}

// The median of count values; for an even count the mean of the two middle ones.
std::uint8_t Median(std::uint8_t* values, int count)
{
    std::nth_element(values, values + count / 2, values + count);
    const int upper = values[count / 2];
    if (count % 2 == 1)
        return std::uint8_t(upper);
    return std::uint8_t((*std::max_element(values, values + count / 2) + upper + 1) / 2);
}

}  // namespace

int CleanCameraDefects(std::uint8_t* block, int w, int h, const DefectMap& map,
                       const ProgressCallback& progress)
{
    if (progress)
        progress(0.0f);
    // The map is kept sorted by row and column; one that is not is sorted here.
    std::vector<Defect> copy;
    const bool inOrder = std::is_sorted(map.defects.begin(), map.defects.end(),
                                        [](const Defect& a, const Defect& b) {
                                            return Before(a, b.x, b.y);
                                        });
    if (!inOrder) {
        copy = map.defects;
        Normalise(copy);
    }
    const std::vector<Defect>& sorted = inOrder ? map.defects : copy;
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
            // The mapped pixels of this row of the neighbourhood, found by bisection.
            const int x0 = std::max(d.x - 2, 0);
            auto mapped = std::lower_bound(sorted.begin(), sorted.end(), 0,
                                           [x0, y](const Defect& m, int) {
                                               return Before(m, x0, y);
                                           });
            for (int x = x0; x <= std::min(d.x + 2, w - 1); ++x) {
                while (mapped != sorted.end() && Before(*mapped, x, y))
                    ++mapped;
                if (mapped != sorted.end() && mapped->x == x && mapped->y == y)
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
