#include "core/jpeg/block_fitting.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quenvale {
namespace fitting {
namespace {

using Four = float __attribute__((vector_size(16)));

// A matrix m of a separable 8 x 8 transform, with its transpose's rows held
// four to a vector: out = m in m' runs as sums of rows, eight lanes at once.
struct Separable {
    float m[8][8];
    Four lowT[8], highT[8];  // lowT[x][u] = m[u][x] for u < 4; highT the rest
    void Prepare()
    {
        for (int x = 0; x < 8; ++x)
            for (int u = 0; u < 4; ++u) {
                lowT[x][u] = m[u][x];
                highT[x][u] = m[u + 4][x];
            }
    }
};

// c[u][x] = C(u) / 2 * cos((2x + 1) u pi / 16), so that a block's coefficient
// F(v, u) = sum over y, x of c[v][y] c[u][x] s(y, x): the JPEG forward DCT.
struct DctBasis {
    float c[8][8];
    float at[8][8];  // at[x][u] = c[u][x]: one sample's weights, frequency by frequency
    Separable forward, inverse;  // c, and its transpose
    DctBasis()
    {
        const double pi = std::acos(-1.0);
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x) {
                c[u][x] = float((u == 0 ? std::sqrt(0.5) : 1.0) / 2.0
                                * std::cos((2 * x + 1) * u * pi / 16.0));
                at[x][u] = c[u][x];
            }
        std::memcpy(forward.m, c, sizeof c);
        std::memcpy(inverse.m, at, sizeof at);
        forward.Prepare();
        inverse.Prepare();
    }
};

const DctBasis& Basis()
{
    static const DctBasis basis;
    return basis;
}

// out = m in m', block rows first: the forward transform with m the basis,
// the inverse with its transpose. Each sum runs in the order of its terms.
void Separable8x8(const Separable& t, const float in[64], float out[64])
{
    Four rowsLow[8], rowsHigh[8];  // each row of in taken across
    for (int y = 0; y < 8; ++y) {
        Four low = {}, high = {};
        for (int x = 0; x < 8; ++x) {
            const float sample = in[y * 8 + x];
            low += t.lowT[x] * sample;
            high += t.highT[x] * sample;
        }
        rowsLow[y] = low;
        rowsHigh[y] = high;
    }
    for (int v = 0; v < 8; ++v) {
        Four low = {}, high = {};
        for (int y = 0; y < 8; ++y) {
            const float weight = t.m[v][y];
            low += weight * rowsLow[y];
            high += weight * rowsHigh[y];
        }
        std::memcpy(out + v * 8, &low, sizeof low);
        std::memcpy(out + v * 8 + 4, &high, sizeof high);
    }
}

// Component c of a pixel (bytes blue, green, red) in the file's colour space,
// unrounded: every rounding is left to the quantization.
inline float PixelComponent(Space space, int c, const std::uint8_t* bgr)
{
    const float b = bgr[0], g = bgr[1], r = bgr[2];
    if (space == Space::Rgb)
        return c == 0 ? r : c == 1 ? g : b;
    switch (c) {
    case 0: return 0.299f * r + 0.587f * g + 0.114f * b;
    case 1: return -0.168735892f * r - 0.331264108f * g + 0.5f * b + 128.0f;
    default: return 0.5f * r - 0.418687589f * g - 0.081312411f * b + 128.0f;
    }
}

// The block as the decoder computes it before any clamping: the inverse
// transform of its dequantized coefficients, level shift added back. Where
// the decoded pixels were clipped (a stuck photosite's blob, the ringing of
// an edge against a clipped sky), the change a cleaning asks for must be
// taken from these values, not from the clipped pixels, or the clipped part
// shows again once the block is decoded.
// The inverse of ForwardDct8x8 (the basis is orthonormal), unrounded.
void InverseDct8x8(const float coefficients[64], float samples[64])
{
    Separable8x8(Basis().inverse, coefficients, samples);
}

void DecodeUnclamped(const JCOEF* block, const float* inverseQuant, float exact[64]);

// A block's own samples before clipping, decoded the first time a clipped
// pixel asks for them: most re-encoded blocks have none.
class UnclampedBlock {
public:
    UnclampedBlock(const JCOEF* block, const float* inverseQuant)
        : m_block(block), m_inverseQuant(inverseQuant)
    {
    }
    float operator[](int at)
    {
        if (!m_decoded) {
            DecodeUnclamped(m_block, m_inverseQuant, m_samples);
            m_decoded = true;
        }
        return m_samples[at];
    }

private:
    const JCOEF* m_block;
    const float* m_inverseQuant;
    float m_samples[64];
    bool m_decoded = false;
};

void DecodeUnclamped(const JCOEF* block, const float* inverseQuant, float exact[64])
{
    float coefficients[64];
    for (int k = 0; k < 64; ++k)
        coefficients[k] = float(block[k]) / inverseQuant[k];
    InverseDct8x8(coefficients, exact);
    for (int k = 0; k < 64; ++k)
        exact[k] += 128.0f;
}

// From whole steps already chosen, each coefficient in turn is moved a step
// up or down while that lowers the weighted squared error of the pixels it
// reaches, three sweeps at most; the changed pixels weigh 1, the others
// `untouched`. A step of coefficient (v, u) changes the error of pixel (y, x)
// by q * down[v][y] * across[u][x] (the basis, or what the decoder's
// upsampling shows of it, is a product of one function per axis), so each
// pixel row's weighted error is kept as its eight sums across (sums[y][u])
// and a coefficient is judged, and a step taken, in a few dozen operations
// instead of a pass over every pixel of the span.
template <int kSpan>
void RefineSteps(int rows, int cols, const float (&down)[8][kSpan], const float (&across)[8][kSpan],
                 const bool (&changed)[kSpan][kSpan], float untouched,
                 const float (&error)[kSpan][kSpan], const float q[64], int steps[64])
{
    // Rows of eight as two vectors of four; every sum runs in the order of its terms.
    Four at[kSpan][2];  // at[x] = across[0..7][x]
    for (int x = 0; x < cols; ++x)
        for (int u = 0; u < 8; ++u)
            at[x][u / 4][u % 4] = across[u][x];
    // pair[y][u][t] = sum over x of weight * across[u][x] * across[t][x]: the
    // untouched weight over the whole row, the rest of a changed pixel's
    // weight added for the few changed ones.
    Four all[8][2] = {};
    for (int x = 0; x < cols; ++x)
        for (int u = 0; u < 8; ++u) {
            const float a = at[x][u / 4][u % 4];
            all[u][0] += a * at[x][0];
            all[u][1] += a * at[x][1];
        }
    Four pair[kSpan][8][2];
    Four sums[kSpan][2];
    for (int y = 0; y < rows; ++y) {
        for (int u = 0; u < 8; ++u) {
            pair[y][u][0] = untouched * all[u][0];
            pair[y][u][1] = untouched * all[u][1];
        }
        Four low = {}, high = {};
        for (int x = 0; x < cols; ++x) {
            const float weighted = (changed[y][x] ? 1.0f : untouched) * error[y][x];
            low += weighted * at[x][0];
            high += weighted * at[x][1];
            if (!changed[y][x])
                continue;
            for (int u = 0; u < 8; ++u) {
                const float f = (1.0f - untouched) * at[x][u / 4][u % 4];
                pair[y][u][0] += f * at[x][0];
                pair[y][u][1] += f * at[x][1];
            }
        }
        sums[y][0] = low;
        sums[y][1] = high;
    }
    // What a step of (v, u) adds to the error by itself does not change.
    float square[8][8];
    for (int v = 0; v < 8; ++v) {
        float low[4] = {}, high[4] = {};
        for (int y = 0; y < rows; ++y) {
            const float d = down[v][y] * down[v][y];
            for (int u = 0; u < 4; ++u) {
                low[u] += d * pair[y][u][0][u];
                high[u] += d * pair[y][u + 4][1][u];
            }
        }
        for (int u = 0; u < 4; ++u) {
            square[v][u] = low[u];
            square[v][u + 4] = high[u];
        }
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
                if (q[k] * q[k] * square[v][u] >= 2.0f * std::fabs(c))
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
constexpr float kUntouchedWeight = 0.25f;

// A full-resolution block's change in whole quantization steps: rounded, then
// refined with the untouched pixels weighing kUntouchedWeight.
void QuantizeForChangedPixels(const float change[64], const bool changed[64],
                              const float* inverseQuant, int steps[64])
{
    constexpr float kRound = 12582912.0f;  // 1.5 * 2^23: adding and taking away rounds
    float coefficients[64], shown[64], q[64];
    ForwardDct8x8(change, coefficients);
    for (int k = 0; k < 64; ++k) {
        steps[k] = int((coefficients[k] * inverseQuant[k] + kRound) - kRound);
        coefficients[k] = float(steps[k]) / inverseQuant[k];
        q[k] = 1.0f / inverseQuant[k];
    }
    InverseDct8x8(coefficients, shown);
    float error[8][8];
    bool changedAt[8][8];
    for (int p = 0; p < 64; ++p) {
        error[p / 8][p % 8] = shown[p] - change[p];
        changedAt[p / 8][p % 8] = changed[p];
    }
    const auto& basis = Basis().c;
    RefineSteps<8>(8, 8, basis, basis, changedAt, kUntouchedWeight, error, q, steps);
}

bool Clipped(const std::uint8_t* bgr)
{
    return std::min({bgr[0], bgr[1], bgr[2]}) == 0 || std::max({bgr[0], bgr[1], bgr[2]}) == 255;
}

// Along one axis of a subsampled component, the samples a decoded pixel is
// made of and their weights: with two pixels a sample, libjpeg's fancy
// upsampling takes 3/4 of the nearest sample and 1/4 of the next one on the
// pixel's side, the edge sample standing in for those past the edge.
struct AxisTaps {
    int at[2];
    float weight[2];
    int count;
};
AxisTaps Taps(int pixel, int ratio, int samples)
{
    if (ratio == 1)
        return {{pixel, 0}, {1.0f, 0.0f}, 1};
    const int n = pixel / 2;
    const int side = std::clamp(pixel % 2 == 0 ? n - 1 : n + 1, 0, samples - 1);
    return {{n, side}, {0.75f, 0.25f}, 2};
}

// The change of a 4:2:0 or 4:2:2 chroma block chosen for what the decoder
// shows: the box average of the cleaned pixels' change, upsampled again,
// blurs a small repaired blob and leaves much of its colour behind. Instead
// the block's samples are fitted (a few steps of gradient descent on the
// squared error) so that their upsampling, with the samples of the blocks
// around held as they are (as fitted, for those fitted before), comes
// nearest to the change of every pixel of the block and of the pixels just
// around it; fitted then holds what the block's samples change by. False
// when no pixel of the block changed.
bool FitUpsampledChange(const PixelRows& original, const CBitmap& working, const Layout& layout,
                        int c, int rx, int ry, int px0, int py0, UnclampedBlock& exact,
                        const float* inverseQuant, FittedChanges& fitted, int steps[64])
{
    float samples[64];
    const int sampleWidth = (layout.width + rx - 1) / rx;
    const int sampleHeight = (layout.height + ry - 1) / ry;
    const int sx0 = px0 / rx, sy0 = py0 / ry;
    // The pixels the block's samples reach: its own and, where upsampling
    // blends, one more on each side.
    const int x0 = std::max(px0 - (rx - 1), 0), y0 = std::max(py0 - (ry - 1), 0);
    const int x1 = std::min(px0 + 8 * rx + (rx - 1), layout.width);
    const int y1 = std::min(py0 + 8 * ry + (ry - 1), layout.height);
    if (x0 >= x1 || y0 >= y1)
        return false;
    constexpr int kSpan = 18;
    AxisTaps across[kSpan], down[kSpan];
    for (int x = x0; x < x1; ++x)
        across[x - x0] = Taps(x, rx, sampleWidth);
    for (int y = y0; y < y1; ++y)
        down[y - y0] = Taps(y, ry, sampleHeight);
    auto own = [](int at, int first) { return at >= first && at < first + 8; };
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
    // Only the rows and columns by the edges take samples of the blocks around.
    bool rowReaches[kSpan] = {}, columnReaches[kSpan] = {};
    for (int y = y0; y < y1; ++y)
        for (int a = 0; a < down[y - y0].count; ++a)
            rowReaches[y - y0] = rowReaches[y - y0] || !own(down[y - y0].at[a], sy0);
    for (int x = x0; x < x1; ++x)
        for (int b = 0; b < across[x - x0].count; ++b)
            columnReaches[x - x0] = columnReaches[x - x0] || !own(across[x - x0].at[b], sx0);
    auto shownAround = [&](int x, int y) {
        const AxisTaps& v = down[y - y0];
        const AxisTaps& h = across[x - x0];
        float shown = 0.0f;
        for (int a = 0; a < v.count; ++a)
            for (int b = 0; b < h.count; ++b) {
                const int sy = v.at[a], sx = h.at[b];
                const float* block = around[sy / 8 - by0 + 1][sx / 8 - bx0 + 1];
                if (block && !(own(sy, sy0) && own(sx, sx0)))
                    shown += v.weight[a] * h.weight[b] * block[(sy % 8) * 8 + sx % 8];
            }
        return shown;
    };

    float change[kSpan][kSpan];
    bool changedPixel[kSpan][kSpan] = {};
    bool any = false, deferred = false;
    const std::size_t stride = std::size_t(layout.width) * 3;
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* originalRow = original.Row(y);
        for (int x = x0; x < x1; ++x) {
            const std::size_t at = std::size_t(y) * stride + std::size_t(x) * 3;
            const std::uint8_t* was = originalRow + std::size_t(x) * 3;
            const std::uint8_t* now = working.Bits() + at;
            float& d = change[y - y0][x - x0];
            d = fittedAround && (rowReaches[y - y0] || columnReaches[x - x0]) ? -shownAround(x, y)
                                                                              : 0.0f;
            if (was[0] == now[0] && was[1] == now[1] && was[2] == now[2])
                continue;
            changedPixel[y - y0][x - x0] = true;
            const bool inside = y >= py0 && y < py0 + 8 * ry && x >= px0 && x < px0 + 8 * rx;
            d += PixelComponent(layout.space, c, now) -
                 (inside && Clipped(was) ? unclipped(x, y) : PixelComponent(layout.space, c, was));
            any = any || inside;
            deferred = deferred || !inside;
        }
    }
    if (!any)
        return false;
    // A changed pixel past the block's edge whose own block is still to be
    // fitted is that block's to bring: asking this block for it through the
    // quarter its samples weigh there overshoots its own pixels (a blob
    // across the edge). Such a pixel asks for what the nearest pixel of the
    // block does, as if the block's change went on past its edge.
    if (deferred)
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const int ny = std::clamp(y, py0, py0 + 8 * ry - 1);
                const int nx = std::clamp(x, px0, px0 + 8 * rx - 1);
                if ((nx == x && ny == y) || !changedPixel[y - y0][x - x0] ||
                    fitted.At(c, x / rx / 8, y / ry / 8))
                    continue;
                change[y - y0][x - x0] = change[ny - y0][nx - x0];
            }

    // Start from the box average, as a plain encoder would.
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
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const AxisTaps& v = down[y - y0];
                const AxisTaps& h = across[x - x0];
                float shown = 0.0f;
                for (int a = 0; a < v.count; ++a)
                    for (int b = 0; b < h.count; ++b)
                        if (own(v.at[a], sy0) && own(h.at[b], sx0))
                            shown += v.weight[a] * h.weight[b] *
                                     values[(v.at[a] - sy0) * 8 + h.at[b] - sx0];
                out[y - y0][x - x0] = shown;
            }
    };
    // The upsampling is one matrix per axis (pixel row or column by own
    // sample; the neighbours' samples are held), so the descent runs on 8 x 8
    // products: the gradient is B - Ay S Ax with B the change taken back
    // through both axes and Ay, Ax each axis's matrix times itself.
    float upY[kSpan][8] = {}, upX[kSpan][8] = {};
    for (int y = y0; y < y1; ++y) {
        const AxisTaps& v = down[y - y0];
        for (int a = 0; a < v.count; ++a)
            if (own(v.at[a], sy0))
                upY[y - y0][v.at[a] - sy0] += v.weight[a];
    }
    for (int x = x0; x < x1; ++x) {
        const AxisTaps& h = across[x - x0];
        for (int b = 0; b < h.count; ++b)
            if (own(h.at[b], sx0))
                upX[x - x0][h.at[b] - sx0] += h.weight[b];
    }
    const int spanW = x1 - x0, spanH = y1 - y0;
    // Each pixel row or column takes at most two of the block's own samples:
    // the products below skip the zeros, each sum in the order of its terms.
    struct OwnTaps {
        int count = 0;
        int at[2] = {};
        float weight[2] = {};
    };
    OwnTaps tapsY[kSpan], tapsX[kSpan];
    auto compact = [](const float (&up)[kSpan][8], int count, OwnTaps (&taps)[kSpan]) {
        for (int i = 0; i < count; ++i)
            for (int s = 0; s < 8; ++s)
                if (up[i][s] != 0.0f && taps[i].count < 2) {
                    taps[i].at[taps[i].count] = s;
                    taps[i].weight[taps[i].count++] = up[i][s];
                }
    };
    compact(upY, spanH, tapsY);
    compact(upX, spanW, tapsX);
    float ay[8][8] = {}, ax[8][8] = {}, back[kSpan][8] = {}, target[8][8] = {};
    // An axis's matrix times itself: what each sample's step does to each.
    auto product = [](const OwnTaps (&taps)[kSpan], int count, float (&out)[8][8]) {
        for (int i = 0; i < count; ++i)
            for (int a = 0; a < taps[i].count; ++a)
                for (int b = 0; b < taps[i].count; ++b)
                    out[taps[i].at[a]][taps[i].at[b]] += taps[i].weight[a] * taps[i].weight[b];
    };
    product(tapsY, spanH, ay);
    product(tapsX, spanW, ax);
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
    Four sampleRows[8][2], axRows[8][2], targetRows[8][2];
    for (int r = 0; r < 8; ++r)
        for (int half = 0; half < 2; ++half) {
            std::memcpy(&sampleRows[r][half], samples + r * 8 + 4 * half, sizeof(Four));
            std::memcpy(&axRows[r][half], &ax[r][4 * half], sizeof(Four));
            std::memcpy(&targetRows[r][half], &target[r][4 * half], sizeof(Four));
        }
    // ay is banded (the identity for 4:2:2): its zeros are skipped.
    int ayCount[8] = {}, ayAt[8][8];
    for (int s = 0; s < 8; ++s)
        for (int r = 0; r < 8; ++r)
            if (ay[s][r] != 0.0f)
                ayAt[s][ayCount[s]++] = r;
    for (int iteration = 0; iteration < 6; ++iteration) {
        Four left[8][2], both[8][2];
        for (int s = 0; s < 8; ++s) {
            Four low = {}, high = {};
            for (int n = 0; n < ayCount[s]; ++n) {
                const int r = ayAt[s][n];
                low += ay[s][r] * sampleRows[r][0];
                high += ay[s][r] * sampleRows[r][1];
            }
            left[s][0] = low;
            left[s][1] = high;
        }
        for (int s = 0; s < 8; ++s) {
            Four low = {}, high = {};
            for (int r = 0; r < 8; ++r) {
                low += left[s][r / 4][r % 4] * axRows[r][0];
                high += left[s][r / 4][r % 4] * axRows[r][1];
            }
            both[s][0] = low;
            both[s][1] = high;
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
    constexpr float kRound = 12582912.0f;  // 1.5 * 2^23: adding and taking away rounds
    float coefficients[64];
    ForwardDct8x8(samples, coefficients);
    for (int k = 0; k < 64; ++k) {
        steps[k] = int((coefficients[k] * inverseQuant[k] + kRound) - kRound);
        coefficients[k] = float(steps[k]) / inverseQuant[k];
    }
    float decoded[64];
    InverseDct8x8(coefficients, decoded);
    float error[kSpan][kSpan];
    upsample(decoded, error);
    for (int y = 0; y < spanH; ++y)
        for (int x = 0; x < spanW; ++x)
            error[y][x] -= change[y][x];
    // What one step of coefficient (v, u) shows along each axis through the
    // upsampling: the basis functions' taps on the block's own samples.
    const auto& basis = Basis().c;
    float stepDown[8][kSpan] = {}, stepAcross[8][kSpan] = {};
    for (int f = 0; f < 8; ++f) {
        for (int y = 0; y < spanH; ++y)
            for (int a = 0; a < tapsY[y].count; ++a)
                stepDown[f][y] += tapsY[y].weight[a] * basis[f][tapsY[y].at[a]];
        for (int x = 0; x < spanW; ++x)
            for (int b = 0; b < tapsX[x].count; ++b)
                stepAcross[f][x] += tapsX[x].weight[b] * basis[f][tapsX[x].at[b]];
    }
    float q[64];
    for (int k = 0; k < 64; ++k)
        q[k] = 1.0f / inverseQuant[k];
    RefineSteps<kSpan>(spanH, spanW, stepDown, stepAcross, changedPixel, kUntouchedWeight,
                       error, q, steps);
    for (int k = 0; k < 64; ++k)
        coefficients[k] = float(steps[k]) * q[k];
    InverseDct8x8(coefficients,
                  fitted.Store(c, bx0, by0, (sampleWidth + 7) / 8));
    return true;
}

}  // namespace

bool EncodeBlock(const PixelRows& original, const CBitmap& working, const Layout& layout, int c,
                 int rx, int ry, int px0, int py0, const float* inverseQuant,
                 FittedChanges& fitted, JCOEF* block)
{
    float samples[64];
    int changedAt[64];
    int changedCount = 0;
    UnclampedBlock exact(block, inverseQuant);
    const bool fit = rx == 2 && (ry == 1 || ry == 2) && layout.space == Space::YCbCr;
    if (fit) {
        int steps[64];
        if (!FitUpsampledChange(original, working, layout, c, rx, ry, px0, py0, exact,
                                inverseQuant, fitted, steps))
            return false;
        for (int k = 0; k < 64; ++k)
            block[k] = JCOEF(std::clamp(int(block[k]) + steps[k], -1024, 1023));
        return true;
    }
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
                    // A full-resolution sample of the block itself (not the
                    // padding past the edge) that was clipped: from the block's
                    // own unclipped value.
                    const bool own = rx == 1 && ry == 1 && x == px0 + sx && y == py0 + sy;
                    sum += PixelComponent(layout.space, c, now)
                           - (own && Clipped(was) ? exact[sy * 8 + sx]
                                                  : PixelComponent(layout.space, c, was));
                }
            }
            samples[sy * 8 + sx] = sum * scale;
            if (changed)
                changedAt[changedCount++] = sy * 8 + sx;
        }
    }
    if (changedCount == 0)
        return false;
    if (rx == 1 && ry == 1) {
        bool changed[64] = {};
        for (int n = 0; n < changedCount; ++n)
            changed[changedAt[n]] = true;
        int steps[64];
        QuantizeForChangedPixels(samples, changed, inverseQuant, steps);
        for (int k = 0; k < 64; ++k)
            block[k] = JCOEF(std::clamp(int(block[k]) + steps[k], -1024, 1023));
        return true;
    }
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
    // Rounded to the nearest whole step, adding and taking away 1.5 * 2^23
    // (|step| < 2^22 always). No dead zone: leaving out the changes of under
    // 0.65 of a step saved a few bytes on single pixels but left a third of a
    // repaired blob's colour behind.
    constexpr float kRound = 12582912.0f;
    for (int k = 0; k < 64; ++k) {
        const float step = coefficients[k] * inverseQuant[k];
        const int rounded = int((step + kRound) - kRound);
        // The range of an 8-bit file's coefficients.
        block[k] = JCOEF(std::clamp(int(block[k]) + rounded, -1024, 1023));
    }
    return true;
}

}  // namespace fitting

void ForwardDct8x8(const float samples[64], float coefficients[64])
{
    fitting::Separable8x8(fitting::Basis().forward, samples, coefficients);
}

}  // namespace quenvale
