#include "core/clean/defect_cleaning.h"

#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>
#include <random>

namespace quenvale::defects {
namespace {

// The plain form: every mapped pixel from the untouched block, neighbours
// that are mapped themselves left out, an even count meaning the two middle values.
std::vector<std::uint8_t> Reference(const std::vector<std::uint8_t>& block, int w, int h,
                                    const std::vector<Defect>& defects)
{
    auto mapped = [&](int x, int y) {
        return std::any_of(defects.begin(), defects.end(),
                           [&](const Defect& d) { return d.x == x && d.y == y; });
    };
    std::vector<std::uint8_t> out = block;
    for (const Defect& d : defects) {
        if (d.x < 0 || d.y < 0 || d.x >= w || d.y >= h)
            continue;
        for (int c = 0; c < 3; ++c) {
            std::vector<int> values;
            for (int y = d.y - 2; y <= d.y + 2; ++y)
                for (int x = d.x - 2; x <= d.x + 2; ++x)
                    if (x >= 0 && y >= 0 && x < w && y < h && !mapped(x, y))
                        values.push_back(block[(std::size_t(y) * w + x) * 3 + c]);
            if (values.empty())
                continue;
            std::sort(values.begin(), values.end());
            const std::size_t n = values.size();
            out[(std::size_t(d.y) * w + d.x) * 3 + c] = std::uint8_t(
                n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2] + 1) / 2);
        }
    }
    return out;
}

TEST(DefectCleaning, MedianOfTheUnmappedNeighbourhood)
{
    std::mt19937 random(5);
    for (const auto& [w, h] : {std::pair{9, 7}, {1, 1}, {3, 40}, {64, 2}}) {
        std::vector<std::uint8_t> block(std::size_t(w) * h * 3);
        for (auto& v : block)
            v = std::uint8_t(random() % 256);
        DefectMap map;
        // Corners, a cluster of neighbours, a position outside the picture.
        map.defects = {{0, 0, "2026-01-01", DefectKind::Hot},
                       {w - 1, h - 1, "2026-01-01", DefectKind::Dark},
                       {w / 2, h / 2, "2026-01-01", DefectKind::Hot},
                       {w / 2 + 1, h / 2, "2026-01-01", DefectKind::Stuck},
                       {w / 2, h / 2 + 1, "2026-01-01", DefectKind::Hot},
                       {w + 3, 0, "2026-01-01", DefectKind::Hot}};
        Normalise(map.defects);
        const auto expected = Reference(block, w, h, map.defects);
        int inside = 0;
        for (const Defect& d : map.defects)
            inside += d.x < w && d.y < h;
        std::vector<float> progress;
        EXPECT_EQ(CleanCameraDefects(block.data(), w, h, map,
                                     [&](float f) { progress.push_back(f); }),
                  inside);
        EXPECT_EQ(block, expected) << w << " x " << h;
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), 1.0f);
    }
}

TEST(DefectCleaning, OnlyMappedPixelsChange)
{
    const int w = 12, h = 10;
    std::vector<std::uint8_t> block(std::size_t(w) * h * 3, 90);
    block[(5 * w + 6) * 3 + 2] = 255;  // a stuck red pixel
    const auto before = block;
    DefectMap map;
    map.defects = {{6, 5, "2026-01-01", DefectKind::Stuck}};
    EXPECT_EQ(CleanCameraDefects(block.data(), w, h, map, {}), 1);
    for (std::size_t i = 0; i < block.size(); ++i)
        EXPECT_EQ(block[i], i / 3 == 5 * w + 6 ? 90 : before[i]) << i;
}

// A 5 x 5 blob on a straight edge or line, at each of the slopes a repair can
// follow: the footprint comes back as the scene was, pixels outside it never
// change, and a blob hemmed in by another footprint and the picture's edge
// still gets a value from what ring it has.
TEST(DefectCleaning, FootprintsAreRepairedAlongTheLinesThroughThem)
{
    const int w = 32, h = 32;
    Footprint square;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            square |= FootprintBit(dx, dy);
    struct Case {
        const char* name;
        // The scene: a value for each pixel.
        int (*scene)(int x, int y);
    };
    const Case cases[] = {
        {"vertical edge", [](int x, int) { return x < 16 ? 40 : 200; }},
        {"horizontal line", [](int, int y) { return y == 15 ? 220 : 60; }},
        {"diagonal line", [](int x, int y) { return x == y ? 230 : 50; }},
        {"line at two to one", [](int x, int y) { return x == 2 * y - 15 ? 210 : 70; }},
        {"gradient", [](int x, int y) { return 20 + 3 * x + 2 * y; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> truth(std::size_t(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    truth[(std::size_t(y) * w + x) * 3 + ch] = std::uint8_t(c.scene(x, y) + ch);
        auto block = truth;
        // A tinted blob with a dark halo, as a demosaiced, sharpened photosite.
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                std::uint8_t* p = &block[(std::size_t(15 + dy) * w + 15 + dx) * 3];
                const int add = std::max(std::abs(dx), std::abs(dy)) == 2 ? -15 : 90;
                p[2] = std::uint8_t(std::clamp(p[2] + add, 0, 255));
            }
        DefectMap map;
        map.defects = {{15, 15, "2026-01-01", DefectKind::Hot, square}};
        EXPECT_EQ(CleanCameraDefects(block.data(), w, h, map, {}), 1);
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    const std::size_t i = (std::size_t(y) * w + x) * 3 + ch;
                    if (std::abs(x - 15) > 2 || std::abs(y - 15) > 2)
                        ASSERT_EQ(block[i], truth[i]) << x << "," << y;
                    else
                        worst = std::max(worst, std::abs(block[i] - truth[i]));
                }
        EXPECT_LE(worst, 2);
    }

    // Hemmed in: a footprint at the corner whose every direction meets another
    // footprint or the picture's edge.
    std::vector<std::uint8_t> block(std::size_t(w) * h * 3, 100);
    Footprint cross = FootprintBit(0, 0) | FootprintBit(1, 0) | FootprintBit(0, 1);
    DefectMap map;
    map.defects = {{0, 0, "2026-01-01", DefectKind::Hot, cross},
                   {2, 1, "2026-01-01", DefectKind::Hot, square}};
    block[0] = 250;
    EXPECT_EQ(CleanCameraDefects(block.data(), w, h, map, {}), 2);
    EXPECT_EQ(block[0], 100);
}

// A defect far from the picture's edge and from other defects is repaired
// from lists worked out once per footprint shape; one near the edge by the
// general repair. Both must give the same pixels wherever the edge is not in
// the way: the same textured scene and blob, once 9 pixels from the left edge
// and once 15, for shapes with and without notches.
TEST(DefectCleaning, TheRepairIsTheSameNearTheEdgeAndAwayFromIt)
{
    auto shape = [](std::initializer_list<const char*> rows) {
        Footprint f;
        const int reach = int(rows.size()) / 2;
        int dy = -reach;
        for (const char* row : rows) {
            for (int dx = -reach; dx <= reach; ++dx)
                if (row[dx + reach] == '#')
                    f |= FootprintBit(dx, dy);
            ++dy;
        }
        return f;
    };
    const Footprint shapes[] = {
        shape({"#####", "#####", "#####", "#####", "#####"}),
        shape({"..#..", ".###.", "#####", ".###.", "..#.."}),
        shape({"##...", "##...", "#####", "..###", "..#.."}),  // notched: ends re-enter it
    };
    const int w = 48, h = 40, y0 = 20;
    for (const bool withPattern : {false, true})
    for (const Footprint& footprint : shapes) {
        SCOPED_TRACE(withPattern ? "with a pattern" : "without");
        // A pattern that fits the blob only roughly, so that its fit and the
        // blend with the interpolation both take part.
        std::vector<std::int16_t> pattern;
        for (int dy = -2; dy <= 2 && withPattern; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                if (footprint.test(std::size_t(FootprintIndex(dx, dy))))
                    pattern.insert(pattern.end(), {std::int16_t(dx), std::int16_t(2 * dy),
                                                   std::int16_t(90 + 10 * dx)});
        std::vector<std::vector<std::uint8_t>> repaired;
        for (const int x0 : {9, 15}) {
            std::vector<std::uint8_t> block(std::size_t(w) * h * 3);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 3; ++c) {
                        // The scene moves with the defect.
                        const int sx = x - x0, sy = y - y0;
                        const double v = 120 + 50 * std::sin(0.9 * sx + 0.4 * sy + c) + 2 * sy;
                        block[(std::size_t(y) * w + x) * 3 + c] = std::uint8_t(v);
                    }
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    if (footprint.test(std::size_t(FootprintIndex(dx, dy))))
                        block[(std::size_t(y0 + dy) * w + x0 + dx) * 3 + 2] = 250;
            DefectMap map;
            map.defects = {{x0, y0, "2026-01-01", DefectKind::Hot, footprint, pattern}};
            ASSERT_EQ(CleanCameraDefects(block.data(), w, h, map, {}), 1);
            std::vector<std::uint8_t> around;
            for (int dy = -4; dy <= 4; ++dy)
                for (int dx = -4; dx <= 4; ++dx)
                    for (int c = 0; c < 3; ++c)
                        around.push_back(block[(std::size_t(y0 + dy) * w + x0 + dx) * 3 + c]);
            repaired.push_back(around);
        }
        for (std::size_t i = 0; i < repaired[0].size(); ++i)
            EXPECT_NEAR(repaired[0][i], repaired[1][i], 1) << "byte " << i;
    }
}

// A learned pattern over texture no interpolation can know: the photo less the
// pattern, at the strength this photo shows it, gives the texture back, on the
// fast path and on the general one (by the picture's edge); pixels outside the
// footprints never change. Over a flat scene the interpolation is kept as it
// would be without a pattern.
TEST(DefectCleaning, APatternIsTakenAwayAndTheTextureUnderItKept)
{
    const int w = 40, h = 30;
    Footprint square;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            square |= FootprintBit(dx, dy);
    // Lopsided, so a pattern read in the wrong order cannot fit.
    std::vector<std::int16_t> pattern;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const int r = 60 / (1 + dx * dx + dy * dy) + 4 * (dx + 2);
            pattern.insert(pattern.end(), {std::int16_t(-r / 4), std::int16_t(r / 3 - dy),
                                           std::int16_t(r)});
        }
    std::mt19937 random(3);
    for (const bool textured : {true, false}) {
        SCOPED_TRACE(textured ? "textured" : "flat");
        std::vector<std::uint8_t> scene(std::size_t(w) * h * 3);
        for (std::uint8_t& v : scene)
            v = std::uint8_t(textured ? 40 + random() % 80 : 100 + random() % 3);
        DefectMap map;
        map.defects = {{20, 15, "2026-01-01", DefectKind::Hot, square, pattern},
                       {2, 2, "2026-01-01", DefectKind::PartlyStuck, square, pattern}};
        std::vector<std::uint8_t> block = scene;
        for (const Defect& d : map.defects) {
            std::size_t at = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    for (int c = 0; c < 3; ++c, ++at) {
                        std::uint8_t& v = block[(std::size_t(d.y + dy) * w + d.x + dx) * 3 + c];
                        v = std::uint8_t(v + std::lround(1.5 * pattern[at]));
                    }
        }
        const auto observed = block;
        ASSERT_EQ(CleanCameraDefects(block.data(), w, h, map, {}), 2);
        DefectMap without = map;
        for (Defect& d : without.defects)
            d.pattern.clear();
        auto interpolated = observed;
        CleanCameraDefects(interpolated.data(), w, h, without, {});

        int inFootprint = 0, interpolationOff = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    const std::size_t i = (std::size_t(y) * w + x) * 3 + c;
                    const bool mapped = std::any_of(
                        map.defects.begin(), map.defects.end(), [&](const Defect& d) {
                            return std::abs(x - d.x) <= 2 && std::abs(y - d.y) <= 2;
                        });
                    if (!mapped) {
                        EXPECT_EQ(block[i], observed[i]) << x << "," << y;
                        continue;
                    }
                    if (textured) {
                        inFootprint = std::max(inFootprint, std::abs(block[i] - scene[i]));
                        interpolationOff =
                            std::max(interpolationOff, std::abs(interpolated[i] - scene[i]));
                    } else {
                        EXPECT_EQ(block[i], interpolated[i]) << x << "," << y;
                    }
                }
        if (textured) {
            // What is left is the strength's fit, swayed by the texture itself.
            EXPECT_GE(interpolationOff, 30);
            EXPECT_LE(inFootprint * 3, interpolationOff);
        }
    }
}

// A weak hot defect over a dark detail the ring around it does not show: the
// interpolation would fill the detail in, brighter than the photo is; the
// repair with a pattern never brightens what a hot defect brightened beyond
// the JPEG's noise, and reads no negative strength into the dip.
TEST(DefectCleaning, AWeakDefectOverADarkDetailIsNotMadeWorse)
{
    const int w = 32, h = 32, x0 = 16, y0 = 16;
    Footprint square;
    std::vector<std::int16_t> pattern;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            square |= FootprintBit(dx, dy);
            const int r = 24 / (1 + dx * dx + dy * dy);
            pattern.insert(pattern.end(), {std::int16_t(r / 2), std::int16_t(r), std::int16_t(r)});
        }
    std::vector<std::uint8_t> truth(std::size_t(w) * h * 3, 110);
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            for (int c = 0; c < 3; ++c)
                truth[(std::size_t(y0 + dy) * w + x0 + dx) * 3 + c] = 40;
    std::vector<std::uint8_t> block = truth;
    std::size_t at = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            for (int c = 0; c < 3; ++c, ++at)
                block[(std::size_t(y0 + dy) * w + x0 + dx) * 3 + c] += std::uint8_t(pattern[at]);
    const auto observed = block;
    DefectMap map;
    map.defects = {{x0, y0, "2026-01-01", DefectKind::Hot, square, pattern}};
    CleanCameraDefects(block.data(), w, h, map, {});
    int before = 0, after = 0;
    for (std::size_t i = 0; i < block.size(); ++i) {
        before = std::max(before, std::abs(observed[i] - truth[i]));
        after = std::max(after, std::abs(block[i] - truth[i]));
    }
    EXPECT_LE(after, before);
    // Without the pattern the interpolation fills the detail in.
    DefectMap without = map;
    without.defects[0].pattern.clear();
    auto interpolated = observed;
    CleanCameraDefects(interpolated.data(), w, h, without, {});
    int filled = 0;
    for (std::size_t i = 0; i < block.size(); ++i)
        filled = std::max(filled, std::abs(interpolated[i] - truth[i]));
    EXPECT_GT(filled, before + 20);
}

}  // namespace
}  // namespace quenvale::defects
