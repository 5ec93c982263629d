#pragma once
// Device-independent bitmaps in the memory layout of BMP files: a 40-byte
// header, a colour table, then the pixel rows bottom row first, each padded
// to a multiple of 4 bytes. Thumbnails of any display depth reach the JPEG
// writer in this form.
#include <cstdint>
#include <vector>

class CBitmap;

namespace quenvale {

inline constexpr std::uint32_t BI_RGB = 0;
inline constexpr std::uint32_t BI_BITFIELDS = 3;

#pragma pack(push, 1)
struct BitmapInfoHeader {
    std::uint32_t biSize = 40;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;
    std::uint16_t biPlanes = 1;
    std::uint16_t biBitCount = 0;
    std::uint32_t biCompression = BI_RGB;
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;
};
#pragma pack(pop)
static_assert(sizeof(BitmapInfoHeader) == 40);

using Dib = std::vector<std::uint8_t>;

// Entries of the colour table: 2, 16 or 256 for 1, 4 and 8 bits a pixel, else 0.
int DibColourTableEntries(int bitCount);
// Bytes of one stored row: ((width x bitCount + 31) with the low five bits cleared) / 8.
std::size_t DibRowStride(int width, int bitCount);

// A DIB of the given size and depth with a zeroed colour table and zeroed rows.
Dib MakeDib(int width, int height, int bitCount);
BitmapInfoHeader& DibHeader(Dib& dib);
const BitmapInfoHeader& DibHeader(const Dib& dib);
// Colour table entry i: blue, green, red, reserved.
std::uint8_t* DibColourTable(Dib& dib);
// Stored row of picture row y (0 = top): the block holds the bottom row first.
std::uint8_t* DibRow(Dib& dib, int y);

// The 24-bit DIB of a grid. Empty on failure: BI_BITFIELDS asked for, or a
// bitmap without pixels.
Dib BitmapToDib(const CBitmap& bitmap, std::uint32_t compression = BI_RGB);

}  // namespace quenvale
