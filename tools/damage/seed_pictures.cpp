/*
 * Makes the undamaged JPEG files that the damage starts from. Each entry of a fixed table of
 * layouts is filled with a computed pattern and compressed in memory by libjpeg, so no picture
 * files are needed for these seeds. Photos from a folder can be read in addition, unchanged. Both
 * lists keep the order of their tables, which matters because callers pick seeds by index.
 */
#include "tools/damage/seed_pictures.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <jpeglib.h>

namespace quenvale::damage {
namespace {

struct Layout {
    const char* name;
    int width, height;
    J_COLOR_SPACE space;  // of the samples handed in
    int components;
    bool progressive;
    bool fullColourResolution;  // 4:4:4 instead of libjpeg's 4:2:0
    int restartRows;            // restart marker every so many MCU rows; 0: none
};

// Sizes that are no multiple of 8 or 16, so partial blocks and MCUs are in play.
constexpr Layout kLayouts[] = {
    {"baseline-420", 131, 97, JCS_RGB, 3, false, false, 0},
    {"baseline-444", 77, 61, JCS_RGB, 3, false, true, 0},
    {"progressive-420", 150, 101, JCS_RGB, 3, true, false, 0},
    {"progressive-444", 63, 90, JCS_RGB, 3, true, true, 0},
    {"grey", 99, 67, JCS_GRAYSCALE, 1, false, false, 0},
    {"progressive-grey", 85, 53, JCS_GRAYSCALE, 1, true, false, 0},
    {"cmyk-adobe", 64, 47, JCS_CMYK, 4, false, false, 0},
    {"restarts-420", 120, 83, JCS_RGB, 3, false, false, 1},
    {"restarts-progressive", 96, 70, JCS_RGB, 3, true, false, 2},
};

// A picture with smooth areas, edges, and the lone bright, dark and purple
// pixels the cleaners look for.
std::vector<std::uint8_t> Samples(const Layout& l)
{
    std::vector<std::uint8_t> s(std::size_t(l.width) * l.height * l.components);
    for (int y = 0; y < l.height; ++y) {
        for (int x = 0; x < l.width; ++x) {
            std::uint8_t* p = &s[(std::size_t(y) * l.width + x) * l.components];
            // The right half is flat, 200, 160, 120 for the first three components, and the left
            // half a gradient that wraps at 256; the step between them is the hard edge.
            const bool edge = x > l.width / 2;
            for (int c = 0; c < l.components; ++c)
                p[c] = std::uint8_t(edge ? 200 - c * 40 : (x * 3 + y * 2 + c * 50) & 0xFF);
            // In row 0 this gives 0 at x = 0, 1 at x = 14 (98 % 97) and 2 at x = 28 (196 % 97): a
            // bright, a dark and a purple pixel. Neighbours differ by 6, 7, 13 or 20, so two spots
            // never touch.
            const unsigned spot = unsigned(x * 7 + y * 13) % 97;
            if (spot == 0)
                for (int c = 0; c < l.components; ++c)
                    p[c] = 255;
            else if (spot == 1)
                for (int c = 0; c < l.components; ++c)
                    p[c] = 0;
            else if (spot == 2 && l.components == 3)
                p[0] = 180, p[1] = 40, p[2] = 220;
        }
    }
    return s;
}

// The order of the settings matters: jpeg_set_defaults reads the input colour space and resets the
// rest, so every choice of the layout's own comes after it.
std::vector<std::uint8_t> Compress(const Layout& l)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);  // a fault here is the program's own: exit is right
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = JDIMENSION(l.width);
    cinfo.image_height = JDIMENSION(l.height);
    cinfo.input_components = l.components;
    cinfo.in_color_space = l.space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    if (l.space == JCS_CMYK)
        jpeg_set_colorspace(&cinfo, JCS_YCCK);  // written with an Adobe marker
    // Has to follow the colour space calls, which set the sampling factors themselves. With every
    // factor at 1 no component is subsampled.
    if (l.fullColourResolution)
        for (int c = 0; c < cinfo.num_components; ++c)
            cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    // The scan script is built from the components and colour space as they stand now, so those
    // must be final.
    if (l.progressive)
        jpeg_simple_progression(&cinfo);
    cinfo.restart_in_rows = l.restartRows;
    jpeg_start_compress(&cinfo, TRUE);
    const std::vector<std::uint8_t> samples = Samples(l);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&samples[std::size_t(cinfo.next_scanline) * l.width * l.components]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Finishing flushes the last data and sets out and outSize; before this they do not describe
    // the whole file.
    jpeg_finish_compress(&cinfo);
    std::vector<std::uint8_t> bytes(out, out + outSize);
    jpeg_destroy_compress(&cinfo);
    // jpeg_mem_dest allocated this buffer with malloc and jpeg_destroy_compress does not release
    // it, so it is freed here, after the copy.
    std::free(out);
    return bytes;
}

}  // namespace

std::vector<SeedPicture> MakeSeedPictures()
{
    std::vector<SeedPicture> seeds;
    for (const Layout& l : kLayouts)
        seeds.push_back({l.name, Compress(l)});
    return seeds;
}

std::vector<SeedPicture> LoadSeedPhotos(const std::string& folder, std::vector<std::string>& missing)
{
    static constexpr const char* kSmallPhotos[] = {"ColorfulCups.jpg", "StormCmyk.jpg", "Shell.jpg",
                                                   "GreenMeadow.jpg", "FreshFlower.jpg"};
    std::vector<SeedPicture> seeds;
    for (const char* name : kSmallPhotos) {
        std::ifstream in(folder + "/" + name, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        // A file that cannot be opened yields no bytes, so absent and empty files are both
        // reported as missing.
        if (bytes.empty())
            missing.push_back(name);
        else
            seeds.push_back({name, std::move(bytes)});
    }
    return seeds;
}

}  // namespace quenvale::damage
