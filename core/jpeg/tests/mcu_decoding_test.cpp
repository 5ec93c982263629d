// Decoding single MCUs from their coefficients gives the very pixels libjpeg
// gives for them when it decodes the whole picture, whatever the sampling
// and at the picture's edges: a kept save takes the original of a changed
// MCU from it.
#include "core/jpeg/bitmap.h"
#include "core/jpeg/mcu_decoding.h"
#include "core/jpeg/picture_loading.h"
#include "core/testing/jpeg_fixtures.h"
#include "core/testing/test_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace quenvale;
using namespace quenvale::testing;

namespace {

// Every MCU of the file decoded alone, compared with the whole decode; the
// number of MCUs that differ (-1 when the decoder does not take the file).
int McusDecodedOtherwise(const std::vector<std::uint8_t>& bytes)
{
    CBitmap whole;
    if (DecodePictureMemory(bytes.data(), bytes.size(), whole) != DecodeStatus::Ok)
        return -1;
    const FileCoefficients file = ReadCoefficients(bytes);
    jpeg_decompress_struct src{};
    jpeg_error_mgr errors{};
    src.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&src);
    jpeg_mem_src(&src, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&src, TRUE);
    McuDecoder decoder;
    const bool prepared = decoder.Prepare(src);
    const int maxH = src.num_components == 1 ? 1 : src.max_h_samp_factor;
    const int maxV = src.num_components == 1 ? 1 : src.max_v_samp_factor;
    jpeg_destroy_decompress(&src);
    if (!prepared || !file.ok)
        return -1;
    const McuDecoder::BlockAt blocks = [&](int c, int by, int bx) -> const JCOEF* {
        const ComponentCoefficients& comp = file.components[std::size_t(c)];
        if (by >= comp.heightInBlocks || bx >= comp.widthInBlocks)
            return nullptr;
        return comp.Block(bx, by);
    };
    const std::size_t stride = std::size_t(whole.Width()) * 3;
    std::vector<std::uint8_t> alone(whole.ByteCount(), 0);
    const int across = (whole.Width() + 8 * maxH - 1) / (8 * maxH);
    const int down = (whole.Height() + 8 * maxV - 1) / (8 * maxV);
    int differ = 0;
    for (int my = 0; my < down; ++my)
        for (int mx = 0; mx < across; ++mx) {
            if (!decoder.Decode(mx, my, blocks,
                                alone.data() + std::size_t(my) * 8 * maxV * stride
                                    + std::size_t(mx) * 8 * maxH * 3,
                                stride)) {
                ++differ;
                continue;
            }
            const int x0 = mx * 8 * maxH, x1 = std::min(x0 + 8 * maxH, whole.Width());
            for (int y = my * 8 * maxV; y < std::min((my + 1) * 8 * maxV, whole.Height()); ++y)
                if (std::memcmp(alone.data() + y * stride + x0 * 3,
                                whole.Bits() + y * stride + x0 * 3, std::size_t(x1 - x0) * 3)
                    != 0) {
                    ++differ;
                    break;
                }
        }
    return differ;
}

TEST(McuDecoding, EveryMcuAloneIsAsTheWholePictureDecodes)
{
    struct Case {
        const char* name;
        J_COLOR_SPACE space;
        int h, v, width, height, quality;
    };
    const Case cases[] = {
        {"4:2:0", JCS_YCbCr, 2, 2, 61, 45, 85},   {"4:2:2", JCS_YCbCr, 2, 1, 61, 45, 85},
        {"4:4:4", JCS_YCbCr, 1, 1, 61, 45, 85},   {"grey", JCS_GRAYSCALE, 1, 1, 61, 45, 85},
        {"RGB", JCS_RGB, 1, 1, 61, 45, 85},       {"4:2:0 fine", JCS_YCbCr, 2, 2, 100, 37, 98},
        {"4:2:0 narrow", JCS_YCbCr, 2, 2, 17, 40, 90},
        {"4:2:2 one MCU row", JCS_YCbCr, 2, 1, 130, 5, 75},
    };
    for (const Case& c : cases) {
        FixtureOptions options;
        options.space = c.space;
        options.hSamp = c.h;
        options.vSamp = c.v;
        options.width = c.width;
        options.height = c.height;
        options.quality = c.quality;
        EXPECT_EQ(McusDecodedOtherwise(MakeJpeg(options)), 0) << c.name;
    }
    // Cameras' files: 4:2:2, 4:4:4 and grey.
    for (const char* name : {"Dune.jpg", "Path.jpg", "Grey.jpg", "Shell.jpg"})
        EXPECT_EQ(McusDecodedOtherwise(ReadBytes(Photo(name))), 0) << name;
}

// Sampling the decoder's upsampling does not follow is left to a decoder of
// the whole file: 4:4:0 (1 x 2) here.
TEST(McuDecoding, OtherSamplingIsRefused)
{
    FixtureOptions options;
    options.hSamp = 1;
    options.vSamp = 2;
    EXPECT_EQ(McusDecodedOtherwise(MakeJpeg(options)), -1);
}

}  // namespace
