#include "core/jpeg/upsampled_fitting.h"

#include <algorithm>
#include <cstring>

namespace quenvale {
namespace fitting {
namespace {

// The taps of pixel (a column or a row) with ratio pixels a sample.
AxisTaps Taps(int pixel, int ratio, int samples)
{
    if (ratio == 1)
        return {{pixel, 0}, {1.0f, 0.0f}, 1};
    const int n = pixel / 2;
    const int side = std::clamp(pixel % 2 == 0 ? n - 1 : n + 1, 0, samples - 1);
    return {{n, side}, {0.75f, 0.25f}, 2};
}

bool Own(int at, int first) { return at >= first && at < first + 8; }

// The taps counted from the block's first sample.
AxisTaps Relative(const AxisTaps& taps, int first)
{
    AxisTaps relative = {{taps.at[0] - first, 0}, {taps.weight[0], 0.0f}, taps.count};
    if (taps.count == 2) {
        relative.at[1] = taps.at[1] - first;
        relative.weight[1] = taps.weight[1];
    }
    return relative;
}

bool SameTaps(const AxisTaps& a, const AxisTaps& b)
{
    return a.count == b.count && a.at[0] == b.at[0] && a.at[1] == b.at[1]
           && a.weight[0] == b.weight[0] && a.weight[1] == b.weight[1];
}

// How the decoder's upsampling reaches the span's pixels from the block's own
// samples, and what the fit's descent and refinement need of that alone.
void ShapeUpsampling(UpsampledShape& shape)
{
    const int x0 = shape.x0, y0 = shape.y0, x1 = shape.x1, y1 = shape.y1;
    const int sx0 = shape.sx0, sy0 = shape.sy0, spanW = shape.spanW, spanH = shape.spanH;
    const auto& across = shape.across;
    const auto& down = shape.down;
    for (int y = y0; y < y1; ++y) {
        shape.rowReaches[y - y0] = false;
        for (int a = 0; a < down[y - y0].count; ++a)
            shape.rowReaches[y - y0] = shape.rowReaches[y - y0] || !Own(down[y - y0].at[a], sy0);
    }
    for (int x = x0; x < x1; ++x) {
        shape.columnReaches[x - x0] = false;
        for (int b = 0; b < across[x - x0].count; ++b)
            shape.columnReaches[x - x0] =
                shape.columnReaches[x - x0] || !Own(across[x - x0].at[b], sx0);
    }
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const AxisTaps& v = down[y - y0];
            const AxisTaps& h = across[x - x0];
            UpsampledShape::PixelTaps& taps = shape.shows[y - y0][x - x0];
            taps.count = 0;
            for (int a = 0; a < v.count; ++a)
                for (int b = 0; b < h.count; ++b)
                    if (Own(v.at[a], sy0) && Own(h.at[b], sx0)) {
                        taps.at[taps.count] = (v.at[a] - sy0) * 8 + h.at[b] - sx0;
                        taps.weight[taps.count++] = v.weight[a] * h.weight[b];
                    }
        }

    // The upsampling is one matrix per axis (pixel row or column by own
    // sample; the neighbours' samples are held), so the descent runs on 8 x 8
    // products: the gradient is B - Ay S Ax with B the change taken back
    // through both axes and Ay, Ax each axis's matrix times itself.
    float upY[kSpan][8] = {}, upX[kSpan][8] = {};
    for (int y = y0; y < y1; ++y) {
        const AxisTaps& v = down[y - y0];
        for (int a = 0; a < v.count; ++a)
            if (Own(v.at[a], sy0))
                upY[y - y0][v.at[a] - sy0] += v.weight[a];
    }
    for (int x = x0; x < x1; ++x) {
        const AxisTaps& h = across[x - x0];
        for (int b = 0; b < h.count; ++b)
            if (Own(h.at[b], sx0))
                upX[x - x0][h.at[b] - sx0] += h.weight[b];
    }
    // The products below skip the zeros, each sum in the order of its terms.
    auto compact = [](const float (&up)[kSpan][8], int count,
                      UpsampledShape::OwnTaps (&taps)[kSpan]) {
        for (int i = 0; i < count; ++i) {
            taps[i] = {};
            for (int s = 0; s < 8; ++s)
                if (up[i][s] != 0.0f && taps[i].count < 2) {
                    taps[i].at[taps[i].count] = s;
                    taps[i].weight[taps[i].count++] = up[i][s];
                }
        }
    };
    compact(upY, spanH, shape.tapsY);
    compact(upX, spanW, shape.tapsX);
    // An axis's matrix times itself: what each sample's step does to each.
    auto product = [](const UpsampledShape::OwnTaps (&taps)[kSpan], int count,
                      float (&out)[8][8]) {
        for (int i = 0; i < 8; ++i)
            std::fill(out[i], out[i] + 8, 0.0f);
        for (int i = 0; i < count; ++i)
            for (int a = 0; a < taps[i].count; ++a)
                for (int b = 0; b < taps[i].count; ++b)
                    out[taps[i].at[a]][taps[i].at[b]] += taps[i].weight[a] * taps[i].weight[b];
    };
    product(shape.tapsY, spanH, shape.ay);
    product(shape.tapsX, spanW, shape.ax);
    for (int half = 0; half < 2; ++half)
        shape.axCount[half] = 0;
    for (int r = 0; r < 8; ++r)
        for (int half = 0; half < 2; ++half) {
            std::memcpy(&shape.axRows[r][half], &shape.ax[r][4 * half], sizeof(Four));
            if (std::any_of(&shape.ax[r][4 * half], &shape.ax[r][4 * half + 4],
                            [](float a) { return a != 0.0f; }))
                shape.axAt[half][shape.axCount[half]++] = r;
        }
    for (int s = 0; s < 8; ++s) {
        shape.ayCount[s] = 0;
        for (int r = 0; r < 8; ++r)
            if (shape.ay[s][r] != 0.0f)
                shape.ayAt[s][shape.ayCount[s]++] = r;
    }
    // What one step of coefficient (v, u) shows along each axis through the
    // upsampling: the basis functions' taps on the block's own samples.
    const auto& basis = Basis().c;
    for (int f = 0; f < 8; ++f) {
        for (int y = 0; y < spanH; ++y) {
            shape.stepDown[f][y] = 0.0f;
            for (int a = 0; a < shape.tapsY[y].count; ++a)
                shape.stepDown[f][y] += shape.tapsY[y].weight[a] * basis[f][shape.tapsY[y].at[a]];
        }
        for (int x = 0; x < spanW; ++x) {
            shape.stepAcross[f][x] = 0.0f;
            for (int b = 0; b < shape.tapsX[x].count; ++b)
                shape.stepAcross[f][x] +=
                    shape.tapsX[x].weight[b] * basis[f][shape.tapsX[x].at[b]];
        }
    }
}

}  // namespace

void ShapeUpsampled(const PixelRows& original, const CBitmap& working, const Layout& layout,
                    int rx, int ry, int px0, int py0, UpsampledShape& shape)
{
    shape.px0 = px0;
    shape.py0 = py0;
    shape.rx = rx;
    shape.ry = ry;
    shape.count = 0;
    shape.any = shape.deferred = false;
    const int sampleWidth = (layout.width + rx - 1) / rx;
    const int sampleHeight = (layout.height + ry - 1) / ry;
    const int sx0 = shape.sx0 = px0 / rx, sy0 = shape.sy0 = py0 / ry;
    const int x0 = shape.x0 = std::max(px0 - (rx - 1), 0);
    const int y0 = shape.y0 = std::max(py0 - (ry - 1), 0);
    const int x1 = shape.x1 = std::min(px0 + 8 * rx + (rx - 1), layout.width);
    const int y1 = shape.y1 = std::min(py0 + 8 * ry + (ry - 1), layout.height);
    if (x0 >= x1 || y0 >= y1)
        return;
    const int spanW = shape.spanW = x1 - x0, spanH = shape.spanH = y1 - y0;
    auto& across = shape.across;
    auto& down = shape.down;
    for (int x = x0; x < x1; ++x)
        across[x - x0] = Taps(x, rx, sampleWidth);
    for (int y = y0; y < y1; ++y)
        down[y - y0] = Taps(y, ry, sampleHeight);

    const int components = layout.space == Space::Grey ? 1 : 3;
    const std::size_t stride = std::size_t(layout.width) * 3;
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* originalRow = original.Row(y);
        const std::uint8_t* workingRow = working.Bits() + std::size_t(y) * stride;
        bool* changedRow = shape.changedPixel[y - y0];
        std::fill(changedRow, changedRow + spanW, false);
        // Most rows of a span are untouched: one comparison each.
        if (std::memcmp(originalRow + std::size_t(x0) * 3, workingRow + std::size_t(x0) * 3,
                        std::size_t(spanW) * 3) == 0)
            continue;
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* was = originalRow + std::size_t(x) * 3;
            const std::uint8_t* now = workingRow + std::size_t(x) * 3;
            if (was[0] == now[0] && was[1] == now[1] && was[2] == now[2])
                continue;
            changedRow[x - x0] = true;
            UpsampledShape::Changed& entry = shape.changed[shape.count++];
            entry.x = x;
            entry.y = y;
            entry.inside = y >= py0 && y < py0 + 8 * ry && x >= px0 && x < px0 + 8 * rx;
            entry.clipped = entry.inside && Clipped(was);
            for (int c = 0; c < components; ++c) {
                entry.now[c] = PixelComponent(layout.space, c, now);
                entry.was[c] = PixelComponent(layout.space, c, was);
            }
            shape.any = shape.any || entry.inside;
            shape.deferred = shape.deferred || !entry.inside;
        }
    }
    if (!shape.any)
        return;

    bool sameGeometry = shape.geometryKnown && shape.geometryW == spanW && shape.geometryH == spanH;
    for (int x = 0; x < spanW; ++x) {
        const AxisTaps relative = Relative(across[x], sx0);
        sameGeometry = sameGeometry && SameTaps(relative, shape.relativeAcross[x]);
        shape.relativeAcross[x] = relative;
    }
    for (int y = 0; y < spanH; ++y) {
        const AxisTaps relative = Relative(down[y], sy0);
        sameGeometry = sameGeometry && SameTaps(relative, shape.relativeDown[y]);
        shape.relativeDown[y] = relative;
    }
    shape.geometryW = spanW;
    shape.geometryH = spanH;
    shape.geometryKnown = true;
    if (!sameGeometry)
        ShapeUpsampling(shape);
    ShapeRefinement<kSpan>(spanH, spanW, shape.stepDown, shape.stepAcross, shape.changedPixel,
                           kUntouchedWeight, shape.refine);
}

bool FitUpsampledChange(const UpsampledShape& shape, const Layout& layout, int c,
                        UnclampedBlock& exact, const float* inverseQuant, FittedChanges& fitted,
                        int steps[64])
{
    if (!shape.any)
        return false;
    const int rx = shape.rx, ry = shape.ry, px0 = shape.px0, py0 = shape.py0;
    const int x0 = shape.x0, y0 = shape.y0, x1 = shape.x1, y1 = shape.y1;
    const int sx0 = shape.sx0, sy0 = shape.sy0;
    const int spanW = shape.spanW, spanH = shape.spanH;
    const int sampleWidth = (layout.width + rx - 1) / rx;
    const auto& across = shape.across;
    const auto& down = shape.down;
    // A clipped pixel of the block's own area was, before clipping, its own
    // samples upsampled (the neighbours' taps stood in for by the nearest own one).
    auto unclipped = [&](int x, int y) {
        const AxisTaps& v = down[y - y0];
        const AxisTaps& h = across[x - x0];
        float value = 0.0f;
        for (int a = 0; a < v.count; ++a)
            for (int b = 0; b < h.count; ++b)
                value += v.weight[a] * h.weight[b] *
                         exact[std::clamp(v.at[a] - sy0, 0, 7) * 8 +
                               std::clamp(h.at[b] - sx0, 0, 7)];
        return value;
    };

    // What the blocks around, as fitted before this one, already show in
    // the pixels by the edges: the rest is this block's to bring.
    const int bx0 = sx0 / 8, by0 = sy0 / 8;
    const float* around[3][3];
    bool fittedAround = false;
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
            around[j + 1][i + 1] = i || j ? fitted.At(c, bx0 + i, by0 + j) : nullptr;
            fittedAround = fittedAround || around[j + 1][i + 1];
        }
    auto shownAround = [&](int x, int y) {
        const AxisTaps& v = down[y - y0];
        const AxisTaps& h = across[x - x0];
        float shown = 0.0f;
        for (int a = 0; a < v.count; ++a)
            for (int b = 0; b < h.count; ++b) {
                const int sy = v.at[a], sx = h.at[b];
                const float* block = around[sy / 8 - by0 + 1][sx / 8 - bx0 + 1];
                if (block && !(Own(sy, sy0) && Own(sx, sx0)))
                    shown += v.weight[a] * h.weight[b] * block[(sy % 8) * 8 + sx % 8];
            }
        return shown;
    };

    float change[kSpan][kSpan];
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            change[y - y0][x - x0] =
                fittedAround && (shape.rowReaches[y - y0] || shape.columnReaches[x - x0])
                    ? -shownAround(x, y)
                    : 0.0f;
    for (int n = 0; n < shape.count; ++n) {
        const UpsampledShape::Changed& p = shape.changed[n];
        change[p.y - y0][p.x - x0] +=
            p.now[c] - (p.clipped ? unclipped(p.x, p.y) : p.was[c]);
    }
    // A changed pixel past the block's edge whose own block is still to be
    // fitted is that block's to bring: asking this block for it through the
    // quarter its samples weigh there overshoots its own pixels (a blob
    // across the edge). Such a pixel asks for what the nearest pixel of the
    // block does, as if the block's change went on past its edge.
    if (shape.deferred)
        for (int n = 0; n < shape.count; ++n) {
            const UpsampledShape::Changed& p = shape.changed[n];
            if (p.inside || fitted.At(c, p.x / rx / 8, p.y / ry / 8))
                continue;
            const int ny = std::clamp(p.y, py0, py0 + 8 * ry - 1);
            const int nx = std::clamp(p.x, px0, px0 + 8 * rx - 1);
            change[p.y - y0][p.x - x0] = change[ny - y0][nx - x0];
        }

    // Start from the box average, as a plain encoder would.
    float samples[64];
    for (int sy = 0; sy < 8; ++sy)
        for (int sx = 0; sx < 8; ++sx) {
            float sum = 0.0f;
            int n = 0;
            for (int j = 0; j < ry; ++j)
                for (int i = 0; i < rx; ++i) {
                    const int x = px0 + sx * rx + i, y = py0 + sy * ry + j;
                    if (x < x1 && y < y1) {
                        sum += change[y - y0][x - x0];
                        ++n;
                    }
                }
            samples[sy * 8 + sx] = n ? sum / float(n) : 0.0f;
        }
    // What the samples show in each pixel, through the decoder's upsampling.
    auto upsample = [&](const float (&values)[64], float (&out)[kSpan][kSpan]) {
        for (int y = 0; y < spanH; ++y)
            for (int x = 0; x < spanW; ++x) {
                const UpsampledShape::PixelTaps& taps = shape.shows[y][x];
                float shown = 0.0f;
                for (int t = 0; t < taps.count; ++t)
                    shown += taps.weight[t] * values[taps.at[t]];
                out[y][x] = shown;
            }
    };
    const auto& tapsY = shape.tapsY;
    const auto& tapsX = shape.tapsX;
    float back[kSpan][8] = {}, target[8][8] = {};
    for (int y = 0; y < spanH; ++y)
        for (int x = 0; x < spanW; ++x)
            for (int b = 0; b < tapsX[x].count; ++b)
                back[y][tapsX[x].at[b]] += change[y][x] * tapsX[x].weight[b];
    for (int y = 0; y < spanH; ++y)
        for (int a = 0; a < tapsY[y].count; ++a)
            for (int t = 0; t < 8; ++t)
                target[tapsY[y].at[a]][t] += tapsY[y].weight[a] * back[y][t];
    // Under half of 2 / |U|^2 keeps the steps from overshooting.
    const float step = 1.6f / float(rx * ry);
    // Rows of eight held as two vectors of four, each sum in the order of its terms.
    Four sampleRows[8][2], targetRows[8][2];
    for (int r = 0; r < 8; ++r)
        for (int half = 0; half < 2; ++half) {
            std::memcpy(&sampleRows[r][half], samples + r * 8 + 4 * half, sizeof(Four));
            std::memcpy(&targetRows[r][half], &target[r][4 * half], sizeof(Four));
        }
    const auto& ay = shape.ay;
    const auto& axRows = shape.axRows;
    for (int iteration = 0; iteration < 6; ++iteration) {
        Four left[8][2], both[8][2];
        for (int s = 0; s < 8; ++s) {
            Four low = {}, high = {};
            for (int n = 0; n < shape.ayCount[s]; ++n) {
                const int r = shape.ayAt[s][n];
                low += ay[s][r] * sampleRows[r][0];
                high += ay[s][r] * sampleRows[r][1];
            }
            left[s][0] = low;
            left[s][1] = high;
        }
        for (int s = 0; s < 8; ++s)
            for (int half = 0; half < 2; ++half) {
                Four sum = {};
                for (int n = 0; n < shape.axCount[half]; ++n) {
                    const int r = shape.axAt[half][n];
                    sum += left[s][r / 4][r % 4] * axRows[r][half];
                }
                both[s][half] = sum;
            }
        for (int s = 0; s < 8; ++s)
            for (int half = 0; half < 2; ++half)
                sampleRows[s][half] += step * (targetRows[s][half] - both[s][half]);
    }
    for (int r = 0; r < 8; ++r)
        for (int half = 0; half < 2; ++half)
            std::memcpy(samples + r * 8 + 4 * half, &sampleRows[r][half], sizeof(Four));

    // Whole steps: rounded, then each coefficient moved a step where that
    // brings what the pixels show nearer, the others weighing against the
    // changed ones as for a full-resolution block.
    float coefficients[64];
    ForwardDct8x8(samples, coefficients);
    for (int k = 0; k < 64; ++k) {
        steps[k] = RoundToStep(coefficients[k], inverseQuant[k]);
        coefficients[k] = float(steps[k]) / inverseQuant[k];
    }
    float decoded[64];
    InverseDct8x8(coefficients, decoded);
    float error[kSpan][kSpan];
    upsample(decoded, error);
    for (int y = 0; y < spanH; ++y)
        for (int x = 0; x < spanW; ++x)
            error[y][x] -= change[y][x];
    float q[64];
    for (int k = 0; k < 64; ++k)
        q[k] = 1.0f / inverseQuant[k];
    RefineSteps<kSpan>(shape.refine, shape.stepDown, shape.changedPixel, kUntouchedWeight, error,
                       q, steps);
    for (int k = 0; k < 64; ++k)
        coefficients[k] = float(steps[k]) * q[k];
    InverseDct8x8(coefficients, fitted.Store(c, bx0, by0, (sampleWidth + 7) / 8));
    return true;
}

}  // namespace fitting
}  // namespace quenvale
