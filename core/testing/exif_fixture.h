#pragma once
// Camera metadata written into test pictures, so tests never depend on a
// particular camera's file.
#include <cstdint>
#include <string>
#include <vector>

#include <cstdio>
#include <jpeglib.h>

namespace quenvale::testing {

struct ExifFields {
    std::string make;
    std::string model;
    std::string serial;            // written as Exif.Photo.BodySerialNumber when not empty
    std::string dateTimeOriginal;  // "YYYY:MM:DD HH:MM:SS" when not empty
    int orientation = 0;           // written when 1..8 (other values too, to test refusals)
    std::vector<std::uint8_t> thumbnail;  // a JPEG preview, when not empty
};

// A copy of the JPEG file jpeg with an EXIF block holding fields (Exiv2 writes it).
std::vector<std::uint8_t> WithExif(const std::vector<std::uint8_t>& jpeg, const ExifFields& fields);

// Pixels held in memory, rows of width x components bytes top row first, as a
// JPEG file made by libjpeg: space is JCS_GRAYSCALE (one byte a pixel), or a
// three-byte order such as JCS_RGB or JCS_EXT_BGR. Progressive uses libjpeg's
// own scan script.
std::vector<std::uint8_t> EncodeJpeg(const std::uint8_t* pixels, int width, int height,
                                     J_COLOR_SPACE space, int quality, bool progressive = false);

// A small baseline colour JPEG of the given size (a smooth gradient), made by libjpeg.
std::vector<std::uint8_t> GradientJpeg(int width, int height, int quality = 90);

}  // namespace quenvale::testing
