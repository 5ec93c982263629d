/*
 * Rebuilds the pixels of a single MCU from DCT coefficients, following libjpeg's integer
 * arithmetic step by step so that the result can be compared with a full decode. Prepare takes the
 * picture's size, sampling, colours and quantization tables from a decompressor and refuses
 * layouts not reproduced here. Decode works from that stored state alone, so Prepare must have
 * returned true first. It asks the caller's blockAt for the blocks it needs, some from
 * neighbouring MCUs, transforms them into a window of samples per component, then upsamples and
 * converts row by row into blue, green, red bytes.
 */
#include "core/jpeg/mcu_decoding.h"

#include "core/jpeg/ycc_colours.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace quenvale {

namespace {

// libjpeg's integer inverse transform (its "slow" one, the default), in its
// own fixed point and order of operations, with its own clamping: the value
// wrapped to ten bits, then limited to 0..255 around the centre.
constexpr int kConstBits = 13, kPass1Bits = 2;
// Each constant is the number in its name times 2^13, rounded: 0.541196100 * 8192 = 4433.48 gives
// 4433. A more exact value would change the rounding of some pixels and break the match with
// libjpeg.
constexpr std::int64_t kFix0_298631336 = 2446, kFix0_390180644 = 3196, kFix0_541196100 = 4433,
                       kFix0_765366865 = 6270, kFix0_899976223 = 7373, kFix1_175875602 = 9633,
                       kFix1_501321110 = 12299, kFix1_847759065 = 15137,
                       kFix1_961570560 = 16069, kFix2_053119869 = 16819,
                       kFix2_562915447 = 20995, kFix3_072711026 = 25172;

// Adding half the divisor first rounds to nearest, with halves going up: Descale(7, 1) is 4 and
// Descale(-7, 1) is -3.
inline std::int64_t Descale(std::int64_t x, int n) { return (x + (std::int64_t(1) << (n - 1))) >> n; }

// The wrap shows only on extreme input. 130 becomes 258 and is limited to 255, and -200 becomes
// -72 and is limited to 0, but 600 wraps to -424 and so comes out as 0, not 255. Clamping without
// the wrap would differ from libjpeg on such blocks.
inline std::uint8_t RangeLimit(std::int64_t x)
{
    int wrapped = int(x & 1023);
    if (wrapped >= 512)
        wrapped -= 1024;
    return std::uint8_t(std::clamp(wrapped + 128, 0, 255));
}

// One pass of the transform over eight inputs (already dequantized, or the
// first pass's results), as libjpeg computes it: the eight sums in output
// order, before their descaling.
inline void Pass(std::int64_t in0, std::int64_t in1, std::int64_t in2, std::int64_t in3,
                 std::int64_t in4, std::int64_t in5, std::int64_t in6, std::int64_t in7,
                 std::int64_t out[8])
{
    // The even part.
    const std::int64_t z1 = (in2 + in6) * kFix0_541196100;
    const std::int64_t even2 = z1 + in6 * -kFix1_847759065;
    const std::int64_t even3 = z1 + in2 * kFix0_765366865;
    // A multiplication stands in for a left shift, which is undefined on a negative value before
    // C++20. It brings the two unmultiplied inputs to the same 2^13 scale as the products.
    const std::int64_t even0 = (in0 + in4) * (std::int64_t(1) << kConstBits);
    const std::int64_t even1 = (in0 - in4) * (std::int64_t(1) << kConstBits);
    const std::int64_t tmp10 = even0 + even3, tmp13 = even0 - even3;
    const std::int64_t tmp11 = even1 + even2, tmp12 = even1 - even2;
    // The odd part.
    std::int64_t tmp0 = in7, tmp1 = in5, tmp2 = in3, tmp3 = in1;
    // These sums need the plain inputs, so they are taken before tmp0 to tmp3 are scaled in place
    // below.
    std::int64_t o1 = tmp0 + tmp3, o2 = tmp1 + tmp2, o3 = tmp0 + tmp2, o4 = tmp1 + tmp3;
    const std::int64_t o5 = (o3 + o4) * kFix1_175875602;
    tmp0 *= kFix0_298631336;
    tmp1 *= kFix2_053119869;
    tmp2 *= kFix3_072711026;
    tmp3 *= kFix1_501321110;
    o1 *= -kFix0_899976223;
    o2 *= -kFix2_562915447;
    o3 *= -kFix1_961570560;
    o4 *= -kFix0_390180644;
    o3 += o5;
    o4 += o5;
    tmp0 += o1 + o3;
    tmp1 += o2 + o4;
    tmp2 += o2 + o3;
    tmp3 += o1 + o4;
    // Outputs n and 7 - n share the same even part and differ only in the sign of the odd part, so
    // four values of each give all eight sums.
    out[0] = tmp10 + tmp3;
    out[7] = tmp10 - tmp3;
    out[1] = tmp11 + tmp2;
    out[6] = tmp11 - tmp2;
    out[2] = tmp12 + tmp1;
    out[5] = tmp12 - tmp1;
    out[3] = tmp13 + tmp0;
    out[4] = tmp13 - tmp0;
}

// Transforms the columns into workspace, then the rows of workspace into samples. Both block and
// quant are in natural order, row by row, not zigzag. The order of the passes matters because each
// one rounds: rows first could give slightly different samples.
void InverseTransform(const JCOEF* block, const int* quant, std::uint8_t out[DCTSIZE2])
{
    int workspace[DCTSIZE2];
    for (int col = 0; col < 8; ++col) {
        const JCOEF* in = block + col;
        const int* q = quant + col;
        int* ws = workspace + col;
        bool acZero = true;
        for (int r = 1; r < 8 && acZero; ++r)
            acZero = in[8 * r] == 0;
        // With only the first coefficient set, Pass would give in0 * 2^13 for every output, and
        // descaling by 11 leaves exactly in0 * 4. The shortcut therefore saves time without
        // changing a value.
        if (acZero) {
            const int dc = int(std::int64_t(in[0]) * q[0] * (1 << kPass1Bits));
            for (int r = 0; r < 8; ++r)
                ws[8 * r] = dc;
            continue;
        }
        std::int64_t sums[8];
        // The products are formed in 64 bits, since a coefficient times its quantizer can nearly
        // fill 32 bits before Pass scales it by another 2^13.
        Pass(std::int64_t(in[0]) * q[0], std::int64_t(in[8]) * q[8], std::int64_t(in[16]) * q[16],
             std::int64_t(in[24]) * q[24], std::int64_t(in[32]) * q[32],
             std::int64_t(in[40]) * q[40], std::int64_t(in[48]) * q[48],
             std::int64_t(in[56]) * q[56], sums);
        for (int r = 0; r < 8; ++r)
            ws[8 * r] = int(Descale(sums[r], kConstBits - kPass1Bits));
    }
    for (int row = 0; row < 8; ++row) {
        const int* ws = workspace + 8 * row;
        std::uint8_t* o = out + 8 * row;
        // The same shortcut for rows. A block with DC 10 and quantizer 16 has 640 in workspace,
        // and (640 + 16) >> 5 = 20 gives samples of 148.
        if (ws[1] == 0 && ws[2] == 0 && ws[3] == 0 && ws[4] == 0 && ws[5] == 0 && ws[6] == 0
            && ws[7] == 0) {
            std::fill(o, o + 8, RangeLimit(Descale(ws[0], kPass1Bits + 3)));
            continue;
        }
        std::int64_t sums[8];
        Pass(ws[0], ws[1], ws[2], ws[3], ws[4], ws[5], ws[6], ws[7], sums);
        // The shift removes the constants' 13 bits, the 2 extra bits kept by the first pass, and 3
        // more for the transform's division by 8.
        for (int x = 0; x < 8; ++x)
            o[x] = RangeLimit(Descale(sums[x], kConstBits + kPass1Bits + 3));
    }
}

}  // namespace

// Returns false for any layout Decode does not reproduce. Members may be partly filled by then, so
// Decode must not be called until a later Prepare succeeds.
bool McuDecoder::Prepare(const jpeg_decompress_struct& src)
{
    m_count = src.num_components;
    if (src.data_precision != 8 || (m_count != 1 && m_count != 3))
        return false;
    if (m_count == 1 && src.jpeg_color_space == JCS_GRAYSCALE)
        m_colour = Colour::Grey;
    else if (m_count == 3 && src.jpeg_color_space == JCS_YCbCr)
        m_colour = Colour::YCbCr;
    else if (m_count == 3 && src.jpeg_color_space == JCS_RGB)
        m_colour = Colour::Rgb;
    else
        return false;
    // A grey file's MCU is one block; one whose frame gives it larger factors
    // would be cut into MCUs other than the save's.
    if (m_count == 1 && (src.max_h_samp_factor != 1 || src.max_v_samp_factor != 1))
        return false;
    m_width = int(src.image_width);
    m_height = int(src.image_height);
    m_maxH = m_count == 1 ? 1 : src.max_h_samp_factor;
    m_maxV = m_count == 1 ? 1 : src.max_v_samp_factor;
    m_reachAcross = m_reachDown = 0;
    for (int c = 0; c < m_count; ++c) {
        const jpeg_component_info& info = src.comp_info[c];
        Component& comp = m_components[c];
        comp.h = m_count == 1 ? 1 : info.h_samp_factor;
        comp.v = m_count == 1 ? 1 : info.v_samp_factor;
        comp.upH = m_maxH / comp.h;
        comp.upV = m_maxV / comp.v;
        // Only whole ratios pass: a factor of 2 under a maximum of 3 gives 3 / 2 = 1, and 1 * 2 is
        // not 3.
        if (comp.upH * comp.h != m_maxH || comp.upV * comp.v != m_maxV)
            return false;
        // Rounded up, so a partly covered last sample counts: 17 pixels at half width have (17 +
        // 1) / 2 = 9 samples. Decode clamps to these sizes, not to the padded block sizes, because
        // the padding may hold anything.
        comp.samplesAcross = (m_width * comp.h + m_maxH - 1) / m_maxH;
        comp.samplesDown = (m_height * comp.v + m_maxV - 1) / m_maxV;
        const bool whole = comp.upH == 1 && comp.upV == 1;
        // The decoder's fancy upsampling, which it uses for 2 x 1 and 2 x 2
        // only on rows of more than two samples (others are boxes).
        const bool fancy = comp.upH == 2 && (comp.upV == 1 || comp.upV == 2)
                           && comp.samplesAcross > 2;
        if (!whole && !fancy)
            return false;
        // Becomes 1 along an axis where some component is upsampled, since a pixel at the MCU's
        // border then also depends on a sample of the next MCU.
        m_reachAcross = std::max(m_reachAcross, comp.upH - 1);
        m_reachDown = std::max(m_reachDown, comp.upV - 1);
        const int table = info.quant_tbl_no;
        if (table < 0 || table >= NUM_QUANT_TBLS || !src.quant_tbl_ptrs[table])
            return false;
        // The table is copied, so Decode does not depend on src staying alive.
        for (int k = 0; k < DCTSIZE2; ++k)
            comp.quant[k] = src.quant_tbl_ptrs[table]->quantval[k];
    }
    return true;
}

// Writes the part of MCU (mx, my) that lies inside the picture, with pixels pointing at its top
// left corner and stride in bytes between rows. On false nothing has been written, because every
// block is fetched before the first pixel is stored.
bool McuDecoder::Decode(int mx, int my, const BlockAt& blockAt, std::uint8_t* pixels,
                        std::size_t stride) const
{
    const int mcuWidth = 8 * m_maxH, mcuHeight = 8 * m_maxV;
    const int x0 = mx * mcuWidth, y0 = my * mcuHeight;
    const int x1 = std::min(x0 + mcuWidth, m_width), y1 = std::min(y0 + mcuHeight, m_height);
    if (x0 >= x1 || y0 >= y1)
        return false;
    // Each component's samples over the MCU and one more on each side along
    // an axis it is upsampled on; past the picture's edge the edge sample,
    // as the decoder's upsampling repeats it.
    constexpr int kMax = 2 * 8 + 2;
    std::uint8_t samples[3][kMax][kMax];
    for (int c = 0; c < m_count; ++c) {
        const Component& comp = m_components[c];
        const int marginX = comp.upH - 1, marginY = comp.upV - 1;
        // For a half-width component with h = 1, MCU 1 starts at sample 8, so its window covers
        // samples 7 to 16 and touches blocks 0 to 2.
        const int sx0 = mx * comp.h * 8 - marginX, sy0 = my * comp.v * 8 - marginY;
        const int across = comp.h * 8 + 2 * marginX, down = comp.v * 8 + 2 * marginY;
        int columns[kMax], rows[kMax];
        for (int i = 0; i < across; ++i)
            columns[i] = std::clamp(sx0 + i, 0, comp.samplesAcross - 1);
        for (int j = 0; j < down; ++j)
            rows[j] = std::clamp(sy0 + j, 0, comp.samplesDown - 1);
        // The blocks those samples lie in (at most 4 x 4), each transformed once.
        const int bx0 = columns[0] / 8, by0 = rows[0] / 8;
        const int bx1 = columns[across - 1] / 8, by1 = rows[down - 1] / 8;
        if (bx1 - bx0 >= 4 || by1 - by0 >= 4)
            return false;
        std::uint8_t decoded[4][4][DCTSIZE2];
        for (int by = by0; by <= by1; ++by)
            for (int bx = bx0; bx <= bx1; ++bx) {
                // The arguments are component, block row, block column, counted over the whole
                // component and not within the MCU. The coefficients are used up before the next
                // call.
                const JCOEF* coefficients = blockAt(c, by, bx);
                if (!coefficients)
                    return false;
                InverseTransform(coefficients, comp.quant, decoded[by - by0][bx - bx0]);
            }
        // Each sample column's block and place in it, worked out once.
        int columnBlock[kMax], columnPlace[kMax];
        for (int i = 0; i < across; ++i) {
            columnBlock[i] = columns[i] / 8 - bx0;
            columnPlace[i] = columns[i] % 8;
        }
        for (int j = 0; j < down; ++j) {
            const int sy = rows[j];
            const std::uint8_t(*row)[DCTSIZE2] = decoded[sy / 8 - by0];
            const int place = (sy % 8) * 8;
            for (int i = 0; i < across; ++i)
                samples[c][j][i] = row[columnBlock[i]][place + columnPlace[i]];
        }
    }
    const YccColours& colours = LibjpegYccColours();
    const int width = x1 - x0;
    for (int y = y0; y < y1; ++y) {
        // The row's samples of each component, upsampled as the decoder does.
        int value[3][kMax];
        for (int c = 0; c < m_count; ++c) {
            const Component& comp = m_components[c];
            int* row = value[c];
            if (comp.upH == 1 && comp.upV == 1) {
                const std::uint8_t* s = samples[c][y - y0];
                for (int x = 0; x < width; ++x)
                    row[x] = s[x];
                continue;
            }
            // Sample column i of the window (a margin of one along each
            // upsampled axis), the pixel even or odd within it.
            if (comp.upV == 1) {
                const std::uint8_t* s = samples[c][y - y0];
                for (int x = 0; x < width; ++x) {
                    // The + 1 skips the left margin, so pixels 0 and 1 both use sample 1 as the
                    // nearer one.
                    const int i = x / 2 + 1;
                    const int near = s[i] * 3;
                    // Three parts of the nearer sample to one of the neighbour, left for even
                    // pixels and right for odd. The differing 1 and 2 settle halves in turn: 100
                    // beside 102 gives 403 >> 2 = 100 on an even pixel and 404 >> 2 = 101 on an
                    // odd one. At the picture's edge the repeated sample gives itself back.
                    row[x] = x % 2 == 0 ? (near + s[i - 1] + 1) >> 2 : (near + s[i + 1] + 2) >> 2;
                }
                continue;
            }
            const int r = (y - y0) / 2 + 1;
            const std::uint8_t* s = samples[c][r];
            // Even pixel rows lean on the sample row above, odd ones on the row below. MCUs here
            // start on an even picture row, so counting from y0 keeps the parity.
            const std::uint8_t* t = samples[c][(y - y0) % 2 == 0 ? r - 1 : r + 1];
            auto colsum = [&](int k) { return s[k] * 3 + t[k]; };
            for (int x = 0; x < width; ++x) {
                const int i = x / 2 + 1;
                // The column sums stay unrounded until this one shift, giving weights of 9, 3, 3
                // and 1 out of 16. With 100 nearest and 60 elsewhere the sums are 360 and 240: an
                // even pixel gets 1328 >> 4 = 83, an odd one 1327 >> 4 = 82.
                row[x] = x % 2 == 0 ? (colsum(i) * 3 + colsum(i - 1) + 8) >> 4
                                    : (colsum(i) * 3 + colsum(i + 1) + 7) >> 4;
            }
        }
        std::uint8_t* out = pixels + std::size_t(y - y0) * stride;
        switch (m_colour) {
        case Colour::Grey:
            for (int x = 0; x < width; ++x, out += 3)
                out[0] = out[1] = out[2] = std::uint8_t(value[0][x]);
            break;
        case Colour::Rgb:
            for (int x = 0; x < width; ++x, out += 3) {
                // Component 0 is red and goes last, as the output is in blue, green, red order.
                out[0] = std::uint8_t(value[2][x]);
                out[1] = std::uint8_t(value[1][x]);
                out[2] = std::uint8_t(value[0][x]);
            }
            break;
        case Colour::YCbCr:
            for (int x = 0; x < width; ++x, out += 3)
                colours.ToBgr(value[0][x], value[1][x], value[2][x], out);
            break;
        }
    }
    return true;
}

}  // namespace quenvale
