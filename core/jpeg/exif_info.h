#pragma once
// What a camera wrote about a picture: who took it, when, which way up, and the
// small preview it embedded. Read through Exiv2; the bytes of the file are
// never changed here, and a damaged or foreign block simply reads as absent.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quenvale {

struct ExifInfo {
    bool found = false;            // the file holds EXIF data that could be read
    std::string make;              // Exif.Image.Make, trimmed
    std::string model;             // Exif.Image.Model, trimmed
    std::string serial;            // body serial number; empty when the camera wrote none
    std::string dateTimeOriginal;  // "YYYY:MM:DD HH:MM:SS" as written, or empty
    int orientation = 1;           // the TIFF orientation 1..8; 1 when absent or invalid
    std::vector<std::uint8_t> thumbnail;  // the embedded JPEG preview, when asked for
};

// Reads the EXIF block of a JPEG file held in memory. withThumbnail also copies
// the embedded preview (a few kilobytes; left out when only the camera matters).
ExifInfo ReadExifInfo(const std::uint8_t* data, std::size_t size, bool withThumbnail = false);

// The camera, the date and the orientation read straight from the TIFF
// structure of the file's EXIF block, without the maker notes and the rest
// Exiv2 decodes (most of the time of reading a camera's file). sure: the block
// was plain enough to tell the same as ReadExifInfo, but for a serial number
// only a maker note holds (serial is then empty); false otherwise (anything
// out of bounds or of an unexpected type), when ReadExifInfo is to be asked.
ExifInfo ReadExifBasics(const std::uint8_t* data, std::size_t size, bool& sure);

// The same from a file; only the parts of the file that hold metadata are read.
ExifInfo ReadExifInfoFile(const std::filesystem::path& path, bool withThumbnail = false);

// True when orientation turns the picture by 90 or 270 degrees, so that it shows
// with width and height exchanged.
inline bool OrientationSwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

}  // namespace quenvale
