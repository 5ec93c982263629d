#include "core/jpeg/block_fitting.h"

#include "core/jpeg/block_refinement.h"
#include "core/jpeg/block_transform.h"
#include "core/jpeg/upsampled_fitting.h"

#include <algorithm>
#include <cstring>

namespace quenvale {
namespace fitting {
namespace {

// A full-resolution block position's changed pixels, gathered once for all
// the components encoded there (a 4:4:4 file's three): which samples
// changed, each one's components before and after in the file's colour
// space, and what refining the steps needs of the changed ones' places.
struct FullResolutionShape {
    int px0 = -1, py0 = -1;
    int count = 0;
    int at[64];             // the changed samples, in order
    bool changed[8][8];
    bool clipped[64];       // a sample of the block itself whose original was clipped
    float now[3][64], was[3][64];
    RefineShape<8> refine;
};

void ShapeFullResolution(const PixelRows& original, const CBitmap& working,
                         const Layout& layout, int px0, int py0, FullResolutionShape& shape)
{
    shape.px0 = px0;
    shape.py0 = py0;
    shape.count = 0;
    const int components = layout.space == Space::Grey ? 1 : 3;
    const std::size_t stride = std::size_t(layout.width) * 3;
    // Samples past the picture's edge repeat its last row and column, as
    // libjpeg's encoder pads.
    const bool wholeRows = px0 + 8 <= layout.width;
    for (int sy = 0; sy < 8; ++sy) {
        const int y = std::min(py0 + sy, layout.height - 1);
        const std::uint8_t* originalRow = original.Row(y);
        const std::uint8_t* workingRow = working.Bits() + std::size_t(y) * stride;
        std::fill(shape.changed[sy], shape.changed[sy] + 8, false);
        // Most rows of a re-encoded block are untouched: one comparison each.
        if (wholeRows && std::memcmp(originalRow + std::size_t(px0) * 3,
                                     workingRow + std::size_t(px0) * 3, 24) == 0)
            continue;
        for (int sx = 0; sx < 8; ++sx) {
            const int x = std::min(px0 + sx, layout.width - 1);
            const std::uint8_t* was = originalRow + std::size_t(x) * 3;
            const std::uint8_t* now = workingRow + std::size_t(x) * 3;
            if (was[0] == now[0] && was[1] == now[1] && was[2] == now[2])
                continue;
            const int p = sy * 8 + sx;
            shape.changed[sy][sx] = true;
            shape.at[shape.count++] = p;
            // Only the block's own samples (not the padding past the edge)
            // can be taken from its unclipped values.
            shape.clipped[p] = x == px0 + sx && y == py0 + sy && Clipped(was);
            for (int c = 0; c < components; ++c) {
                shape.now[c][p] = PixelComponent(layout.space, c, now);
                shape.was[c][p] = PixelComponent(layout.space, c, was);
            }
        }
    }
    if (shape.count)
        ShapeRefinement<8>(8, 8, Basis().c, Basis().c, shape.changed, kUntouchedWeight,
                           shape.refine);
}

// A full-resolution block's change in whole quantization steps: rounded, then
// refined with the untouched pixels weighing kUntouchedWeight.
void QuantizeForChangedPixels(const float change[64], const FullResolutionShape& shape,
                              const float* inverseQuant, int steps[64])
{
    float coefficients[64], shown[64], q[64];
    ForwardDct8x8(change, coefficients);
    for (int k = 0; k < 64; ++k) {
        steps[k] = RoundToStep(coefficients[k], inverseQuant[k]);
        coefficients[k] = float(steps[k]) / inverseQuant[k];
        q[k] = 1.0f / inverseQuant[k];
    }
    InverseDct8x8(coefficients, shown);
    float error[8][8];
    for (int p = 0; p < 64; ++p)
        error[p / 8][p % 8] = shown[p] - change[p];
    RefineSteps<8>(shape.refine, Basis().c, shape.changed, kUntouchedWeight, error, q, steps);
}

}  // namespace

// What a fit works out from which pixels changed alone, kept for the next
// component encoded at the same block position.
struct ShapeMemo {
    FullResolutionShape full;
    UpsampledShape upsampled;
};

void ShapeMemoDeleter::operator()(ShapeMemo* memo) const { delete memo; }

void FittedChanges::Prepare(int components, int rows)
{
    m_rows = rows;
    m_slots.assign(std::size_t(components), {});
    m_shapes.reset(new ShapeMemo);
}

ShapeMemo& FittedChanges::Shapes()
{
    if (!m_shapes)
        m_shapes.reset(new ShapeMemo);
    return *m_shapes;
}

bool EncodeBlock(const PixelRows& original, const CBitmap& working, const Layout& layout, int c,
                 int rx, int ry, int px0, int py0, const float* inverseQuant,
                 FittedChanges& fitted, JCOEF* block)
{
    UnclampedBlock exact(block, inverseQuant);
    ShapeMemo& memo = fitted.Shapes();
    auto addSteps = [&](const int (&steps)[64]) {
        // The range of an 8-bit file's coefficients.
        for (int k = 0; k < 64; ++k)
            block[k] = JCOEF(std::clamp(int(block[k]) + steps[k], -1024, 1023));
    };
    const bool fit = rx == 2 && (ry == 1 || ry == 2) && layout.space == Space::YCbCr;
    if (fit) {
        UpsampledShape& shape = memo.upsampled;
        if (shape.px0 != px0 || shape.py0 != py0 || shape.rx != rx || shape.ry != ry)
            ShapeUpsampled(original, working, layout, rx, ry, px0, py0, shape);
        int steps[64];
        if (!FitUpsampledChange(shape, layout, c, exact, inverseQuant, fitted, steps))
            return false;
        addSteps(steps);
        return true;
    }
    if (rx == 1 && ry == 1) {
        FullResolutionShape& shape = memo.full;
        if (shape.px0 != px0 || shape.py0 != py0)
            ShapeFullResolution(original, working, layout, px0, py0, shape);
        if (shape.count == 0)
            return false;
        float samples[64] = {};
        for (int n = 0; n < shape.count; ++n) {
            const int p = shape.at[n];
            samples[p] = shape.now[c][p] - (shape.clipped[p] ? exact[p] : shape.was[c][p]);
        }
        int steps[64];
        QuantizeForChangedPixels(samples, shape, inverseQuant, steps);
        addSteps(steps);
        return true;
    }
    // Other samplings (or colour spaces) take the box average of the change.
    float samples[64];
    int changedAt[64];
    int changedCount = 0;
    const float scale = 1.0f / float(rx * ry);
    const std::size_t stride = std::size_t(layout.width) * 3;
    for (int sy = 0; sy < 8; ++sy) {
        for (int sx = 0; sx < 8; ++sx) {
            float sum = 0.0f;
            bool changed = false;
            for (int j = 0; j < ry; ++j) {
                const int y = std::min(py0 + sy * ry + j, layout.height - 1);
                const std::uint8_t* originalRow = original.Row(y);
                for (int i = 0; i < rx; ++i) {
                    const int x = std::min(px0 + sx * rx + i, layout.width - 1);
                    const std::size_t at = std::size_t(y) * stride + std::size_t(x) * 3;
                    const std::uint8_t* was = originalRow + std::size_t(x) * 3;
                    const std::uint8_t* now = working.Bits() + at;
                    if (was[0] == now[0] && was[1] == now[1] && was[2] == now[2])
                        continue;
                    changed = true;
                    sum += PixelComponent(layout.space, c, now)
                           - PixelComponent(layout.space, c, was);
                }
            }
            samples[sy * 8 + sx] = sum * scale;
            if (changed)
                changedAt[changedCount++] = sy * 8 + sx;
        }
    }
    if (changedCount == 0)
        return false;
    float coefficients[64];
    if (changedCount <= 16) {
        // A few cleaned pixels: only their terms of the transform.
        const auto& weights = Basis().at;
        std::fill(coefficients, coefficients + 64, 0.0f);
        for (int n = 0; n < changedCount; ++n) {
            const int at = changedAt[n];
            const float value = samples[at];
            const float* down = weights[at / 8];
            const float* across = weights[at % 8];
            for (int v = 0; v < 8; ++v) {
                const float row = value * down[v];
                float* out = coefficients + v * 8;
                for (int u = 0; u < 8; ++u)
                    out[u] += row * across[u];
            }
        }
    } else {
        ForwardDct8x8(samples, coefficients);
    }
    // Rounded to the nearest whole step. No dead zone: leaving out the
    // changes of under 0.65 of a step saved a few bytes on single pixels but
    // left a third of a repaired blob's colour behind.
    int steps[64];
    for (int k = 0; k < 64; ++k)
        steps[k] = RoundToStep(coefficients[k], inverseQuant[k]);
    addSteps(steps);
    return true;
}

}  // namespace fitting

void ForwardDct8x8(const float samples[64], float coefficients[64])
{
    fitting::Separable8x8(fitting::Basis().forward, samples, coefficients);
}

}  // namespace quenvale
