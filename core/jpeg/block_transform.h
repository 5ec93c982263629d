#pragma once
// The floating-point 8 x 8 transforms a changed block's fit runs on, and the
// components of a pixel in the file's colour space: shared by the fit of a
// full-resolution block and that of a subsampled one.
#include "core/jpeg/block_fitting.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace quenvale {
namespace fitting {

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

inline const DctBasis& Basis()
{
    static const DctBasis basis;
    return basis;
}

// out = m in m', block rows first: the forward transform with m the basis,
// the inverse with its transpose. Each sum runs in the order of its terms.
inline void Separable8x8(const Separable& t, const float in[64], float out[64])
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

// A coefficient in whole steps of the file's table, rounded to the nearest by
// adding and taking away 1.5 * 2^23 (|step| < 2^22 always).
inline int RoundToStep(float coefficient, float inverseQuant)
{
    constexpr float kRound = 12582912.0f;
    return int((coefficient * inverseQuant + kRound) - kRound);
}

// The inverse of ForwardDct8x8 (the basis is orthonormal), unrounded.
inline void InverseDct8x8(const float coefficients[64], float samples[64])
{
    Separable8x8(Basis().inverse, coefficients, samples);
}

// The block as the decoder computes it before any clamping: the inverse
// transform of its dequantized coefficients, level shift added back. Where
// the decoded pixels were clipped (a stuck photosite's blob, the ringing of
// an edge against a clipped sky), the change a cleaning asks for must be
// taken from these values, not from the clipped pixels, or the clipped part
// shows again once the block is decoded.
inline void DecodeUnclamped(const JCOEF* block, const float* inverseQuant, float exact[64])
{
    float coefficients[64];
    for (int k = 0; k < 64; ++k)
        coefficients[k] = float(block[k]) / inverseQuant[k];
    InverseDct8x8(coefficients, exact);
    for (int k = 0; k < 64; ++k)
        exact[k] += 128.0f;
}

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

// Whether a pixel was clipped in any channel: its decoded value is not the
// block's own.
inline bool Clipped(const std::uint8_t* bgr)
{
    return std::min({bgr[0], bgr[1], bgr[2]}) == 0 || std::max({bgr[0], bgr[1], bgr[2]}) == 255;
}

}  // namespace fitting
}  // namespace quenvale
