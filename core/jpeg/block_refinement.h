#pragma once
// Refining a changed block's quantization steps for the pixels the cleaning
// changed: the weighted squared error of what the decoder will show, lowered
// a step at a time.
#include "core/jpeg/block_transform.h"

namespace quenvale {
namespace fitting {

// From whole steps already chosen, each coefficient in turn is moved a step
// up or down while that lowers the weighted squared error of the pixels it
// reaches, three sweeps at most; the changed pixels weigh 1, the others
// `untouched`. A step of coefficient (v, u) changes the error of pixel (y, x)
// by q * down[v][y] * across[u][x] (the basis, or what the decoder's
// upsampling shows of it, is a product of one function per axis), so each
// pixel row's weighted error is kept as its eight sums across (sums[y][u])
// and a coefficient is judged, and a step taken, in a few dozen operations
// instead of a pass over every pixel of the span.
//
// What that needs of the span's shape alone (which of its pixels changed,
// what the basis shows along each axis) is worked out once per block
// position: every component fitted there shares it.
template <int kSpan>
struct RefineShape {
    int rows = 0, cols = 0;
    // Rows of eight as two vectors of four; every sum runs in the order of its terms.
    Four at[kSpan][2];  // at[x] = across[0..7][x]
    // pair[y][u][t] = sum over x of weight * across[u][x] * across[t][x]: the
    // untouched weight over the whole row, the rest of a changed pixel's
    // weight added for the few changed ones.
    Four pair[kSpan][8][2];
    // What a step of (v, u) adds to the error by itself: it does not change.
    float square[8][8];
};

template <int kSpan>
void ShapeRefinement(int rows, int cols, const float (&down)[8][kSpan],
                     const float (&across)[8][kSpan], const bool (&changed)[kSpan][kSpan],
                     float untouched, RefineShape<kSpan>& shape)
{
    shape.rows = rows;
    shape.cols = cols;
    auto& at = shape.at;
    auto& pair = shape.pair;
    for (int x = 0; x < cols; ++x)
        for (int u = 0; u < 8; ++u)
            at[x][u / 4][u % 4] = across[u][x];
    Four all[8][2] = {};
    for (int x = 0; x < cols; ++x)
        for (int u = 0; u < 8; ++u) {
            const float a = at[x][u / 4][u % 4];
            all[u][0] += a * at[x][0];
            all[u][1] += a * at[x][1];
        }
    for (int y = 0; y < rows; ++y) {
        for (int u = 0; u < 8; ++u) {
            pair[y][u][0] = untouched * all[u][0];
            pair[y][u][1] = untouched * all[u][1];
        }
        for (int x = 0; x < cols; ++x) {
            if (!changed[y][x])
                continue;
            for (int u = 0; u < 8; ++u) {
                const float f = (1.0f - untouched) * at[x][u / 4][u % 4];
                pair[y][u][0] += f * at[x][0];
                pair[y][u][1] += f * at[x][1];
            }
        }
    }
    // Each row's own products of (u, u), four to a vector, summed over the
    // rows for every v.
    Four diagonal[kSpan][2];
    for (int y = 0; y < rows; ++y)
        for (int u = 0; u < 4; ++u) {
            diagonal[y][0][u] = pair[y][u][0][u];
            diagonal[y][1][u] = pair[y][u + 4][1][u];
        }
    for (int v = 0; v < 8; ++v) {
        Four low = {}, high = {};
        for (int y = 0; y < rows; ++y) {
            const float d = down[v][y] * down[v][y];
            low += d * diagonal[y][0];
            high += d * diagonal[y][1];
        }
        std::memcpy(shape.square[v], &low, sizeof low);
        std::memcpy(shape.square[v] + 4, &high, sizeof high);
    }
}

template <int kSpan>
void RefineSteps(const RefineShape<kSpan>& shape, const float (&down)[8][kSpan],
                 const bool (&changed)[kSpan][kSpan], float untouched,
                 const float (&error)[kSpan][kSpan], const float q[64], int steps[64])
{
    const int rows = shape.rows, cols = shape.cols;
    const auto& at = shape.at;
    const auto& pair = shape.pair;
    Four sums[kSpan][2];
    for (int y = 0; y < rows; ++y) {
        Four low = {}, high = {};
        for (int x = 0; x < cols; ++x) {
            const float weighted = (changed[y][x] ? 1.0f : untouched) * error[y][x];
            low += weighted * at[x][0];
            high += weighted * at[x][1];
        }
        sums[y][0] = low;
        sums[y][1] = high;
    }
    for (int sweep = 0; sweep < 3; ++sweep) {
        bool moved = false;
        for (int v = 0; v < 8; ++v) {
            float cross[8];
            auto judge = [&] {
                Four low = {}, high = {};
                for (int y = 0; y < rows; ++y) {
                    low += down[v][y] * sums[y][0];
                    high += down[v][y] * sums[y][1];
                }
                std::memcpy(cross, &low, sizeof low);
                std::memcpy(cross + 4, &high, sizeof high);
            };
            judge();
            for (int u = 0; u < 8; ++u) {
                const int k = v * 8 + u;
                const float c = cross[u] * q[k];
                // The change of the error for a step of s: 2 s c + q^2 square,
                // at best q^2 square - 2 |c|, with s against the sign of c.
                if (q[k] * q[k] * shape.square[v][u] >= 2.0f * std::fabs(c))
                    continue;
                const int s = c > 0 ? -1 : 1;
                steps[k] += s;
                for (int y = 0; y < rows; ++y) {
                    const float f = float(s) * q[k] * down[v][y];
                    sums[y][0] += f * pair[y][u][0];
                    sums[y][1] += f * pair[y][u][1];
                }
                moved = true;
                judge();
            }
        }
        if (!moved)
            break;
    }
}

// What a pixel the cleaning left alone weighs, against a changed one, when a
// re-encoded block's steps are refined. Rounding each coefficient alone lands
// nearest to the change over the whole block, the untouched pixels counting
// as much as the repaired ones; a repaired blob is nearer when the repaired
// pixels count most. Measured on cameras' defect blobs (4:2:0, quality 90):
// a quarter repairs 90.8-92.6% of them where a half repaired 87.3-89.0% and
// the same weight 84%. The pixels left alone in a re-encoded block move
// more: on four real photos cleaned of hot pixels, 16-72% more of them by
// over 4 levels than at a half, within what the file's quantization allows.
inline constexpr float kUntouchedWeight = 0.25f;

}  // namespace fitting
}  // namespace quenvale
