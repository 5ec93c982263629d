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
constexpr float kUntouchedWeight = 0.25f;

bool Clipped(const std::uint8_t* bgr)
{
    return std::min({bgr[0], bgr[1], bgr[2]}) == 0 || std::max({bgr[0], bgr[1], bgr[2]}) == 255;
}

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
    for (int p = 0; p < 64; ++p)
        error[p / 8][p % 8] = shown[p] - change[p];
    RefineSteps<8>(shape.refine, Basis().c, shape.changed, kUntouchedWeight, error, q, steps);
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

// The pixels a subsampled block's samples reach: its own and, where
// upsampling blends, one more on each side.
constexpr int kSpan = 18;

// A subsampled block position's span, worked out once for both chroma
// components: which pixels changed (and their components before and after),
// how the decoder's upsampling reaches them from the block's own samples, and
// what the fit's descent and refinement need of that alone.
struct UpsampledShape {
    int px0 = -1, py0 = -1, rx = 0, ry = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0, sx0 = 0, sy0 = 0, spanW = 0, spanH = 0;
    AxisTaps across[kSpan], down[kSpan];
    // Everything below the changed pixels depends only on where the taps fall
    // relative to the block's own samples: the same for every block away from
    // the picture's edges, so it is worked out again only when these differ.
    bool geometryKnown = false;
    int geometryW = 0, geometryH = 0;
    AxisTaps relativeAcross[kSpan], relativeDown[kSpan];
    // Only the rows and columns by the edges take samples of the blocks around.
    bool rowReaches[kSpan], columnReaches[kSpan];
    bool changedPixel[kSpan][kSpan];
    struct Changed {
        int x, y;
        bool inside;   // a pixel of the block's own area
        bool clipped;  // its original was clipped
        float now[3], was[3];
    };
    int count = 0;
    Changed changed[kSpan * kSpan];
    bool any = false, deferred = false;
    // Each pixel's own samples, in the order the decoder's sum takes them,
    // with the product of their weights along both axes.
    struct PixelTaps {
        int count;
        int at[4];
        float weight[4];
    };
    PixelTaps shows[kSpan][kSpan];
    // Each pixel row or column takes at most two of the block's own samples.
    struct OwnTaps {
        int count = 0;
        int at[2] = {};
        float weight[2] = {};
    };
    OwnTaps tapsY[kSpan], tapsX[kSpan];
    float ay[8][8], ax[8][8];
    Four axRows[8][2];
    int ayCount[8], ayAt[8][8];  // ay is banded (the identity for 4:2:2): its non-zeros
    float stepDown[8][kSpan], stepAcross[8][kSpan];
    RefineShape<kSpan> refine;
};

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
    for (int r = 0; r < 8; ++r)
        for (int half = 0; half < 2; ++half)
            std::memcpy(&shape.axRows[r][half], &shape.ax[r][4 * half], sizeof(Four));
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

// The change of a 4:2:0 or 4:2:2 chroma block chosen for what the decoder
// shows: the box average of the cleaned pixels' change, upsampled again,
// blurs a small repaired blob and leaves much of its colour behind. Instead
// the block's samples are fitted (a few steps of gradient descent on the
// squared error) so that their upsampling, with the samples of the blocks
// around held as they are (as fitted, for those fitted before), comes
// nearest to the change of every pixel of the block and of the pixels just
// around it; fitted then holds what the block's samples change by. False
// when no pixel of the block changed.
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
