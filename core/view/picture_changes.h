#pragma once
// Where the cleaned copy differs from the original: the count of changed
// pixels, the groups they form (clusters, in reading order), and reduced
// masks and differences for painting them at any zoom. A pixel counts as
// changed when any of its three bytes differs; an operation may count a pixel
// it replaced with the value it already had, so this count is its own.
#include "core/view/view_pyramid.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace quenvale {

// How much the difference view amplifies |cleaned - original|.
inline constexpr int kDifferenceGain = 8;

// A group of changed pixels that touch each other, sides or corners.
struct ChangeCluster {
    int left = 0;    // bounding box, inclusive
    int top = 0;
    int right = 0;
    int bottom = 0;
    int firstX = 0;  // the group's first pixel in reading order
    int firstY = 0;
    std::int64_t pixels = 0;
};

struct PictureChanges {
    std::int64_t changed = 0;
    std::vector<ChangeCluster> clusters;  // ordered by their first pixel, rows first
    ViewPyramid maskLevels;        // one byte a pixel, 1 where a pixel of the cell changed
    ViewPyramid differenceLevels;  // amplified differences, the largest of each cell
};

// Compares two grids of width x height pixels (3 bytes each). stop is asked
// now and then; when it answers true the comparison ends early and returns false.
bool ComparePictures(const std::uint8_t* original, const std::uint8_t* cleaned, int width,
                     int height, PictureChanges& changes,
                     const std::function<bool()>& stop = {});

// The change mask of a rectangle at full size (one byte a pixel, 1 where
// changed), rows of `w` bytes, for painting at 100% and above.
void MaskOfRegion(const std::uint8_t* original, const std::uint8_t* cleaned, int width, int x,
                  int y, int w, int h, std::uint8_t* out);

// The amplified difference of a rectangle at full size, 3 bytes a pixel.
void DifferenceOfRegion(const std::uint8_t* original, const std::uint8_t* cleaned, int width,
                        int x, int y, int w, int h, std::uint8_t* out);

}  // namespace quenvale
