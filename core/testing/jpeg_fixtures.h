#pragma once
// Small JPEG files made by the tests themselves through libjpeg: any layout
// (grey, 4:4:4, 4:2:0, RGB, CMYK, progressive, restart markers, arithmetic
// coding) with a camera's set of metadata markers, and a reader of a file's
// DCT coefficients to compare two files block by block.
#include "core/jpeg/jpeg_markers.h"

#include <cstdint>
#include <string>
#include <vector>

#include <cstdio>
#include <jpeglib.h>

namespace quenvale::testing {

struct FixtureOptions {
    int width = 61;   // not a multiple of 8 or 16: edge blocks are partial
    int height = 45;
    J_COLOR_SPACE space = JCS_YCbCr;  // JCS_GRAYSCALE, JCS_RGB (kept as RGB), JCS_CMYK
    int hSamp = 2;  // of the first component; the others are 1 x 1
    int vSamp = 2;
    bool progressive = false;
    int restartInterval = 0;  // in MCUs
    bool arithmetic = false;
    bool optimize = false;  // Huffman tables made for the picture: codes it lacks are missing
    int quality = 85;
    bool metadata = true;  // FixtureMarkers() after the JFIF marker, and an Adobe marker
};

// EXIF (orientation 6), XMP, an ICC profile in three chunks, IPTC, a comment
// and a JFIF extension APP0, in the order written.
JpegMarkers FixtureMarkers();

// The file's bytes; empty when libjpeg refused the layout.
std::vector<std::uint8_t> MakeJpeg(const FixtureOptions& options);

// A picture of gradients and edges, so every block has coefficients.
void FixturePixel(int x, int y, std::uint8_t rgb[3]);

struct ComponentCoefficients {
    int id = 0, h = 1, v = 1;
    int widthInBlocks = 0, heightInBlocks = 0;
    std::vector<int> quant;        // 64, natural order
    std::vector<JCOEF> blocks;     // 64 a block, row by row
    const JCOEF* Block(int bx, int by) const
    {
        return blocks.data() + (std::size_t(by) * widthInBlocks + bx) * 64;
    }
};

struct FileCoefficients {
    bool ok = false;
    int width = 0, height = 0;
    J_COLOR_SPACE space = JCS_UNKNOWN;
    bool progressive = false;
    bool arithmetic = false;
    int acConditioning = 0;  // of AC table 0, when arithmetic
    int restartInterval = 0;
    int scans = 0;
    std::vector<ComponentCoefficients> components;
};

FileCoefficients ReadCoefficients(const std::vector<std::uint8_t>& bytes);

// A camera's file as an archiving tool turns it arithmetic-coded: the same
// coefficients, tables of quantization, sampling, form and metadata, coded by
// libjpeg's arithmetic coder with its AC conditioning set to acConditioning
// (1..63; encoders use 5). Empty when libjpeg refused the file.
std::vector<std::uint8_t> ArithmeticCoded(const std::vector<std::uint8_t>& jpeg,
                                          int acConditioning);

}  // namespace quenvale::testing
