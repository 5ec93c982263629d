/*
 * Builds and addresses packed bitmaps kept in one byte vector: a 40-byte header, a colour table,
 * then the pixel rows. MakeDib fixes the layout, DibRow finds its place again from the header's
 * fields, and BitmapToDib fills a 24-bit one.
 */
#include "core/jpeg/dib.h"

#include "core/jpeg/bitmap.h"

#include <cstring>

namespace quenvale {

int DibColourTableEntries(int bitCount)
{
    return (bitCount == 1 || bitCount == 4 || bitCount == 8) ? (1 << bitCount) : 0;
}

std::size_t DibRowStride(int width, int bitCount)
{
    // At 24 bits a width of 5 gives 120 bits, rounded up to 128: 16 bytes, one of them padding.
    return ((std::size_t(width) * bitCount + 31) & ~std::size_t(31)) / 8;
}

Dib MakeDib(int width, int height, int bitCount)
{
    BitmapInfoHeader header;
    header.biWidth = width;
    header.biHeight = height;
    header.biBitCount = std::uint16_t(bitCount);
    header.biSizeImage = std::uint32_t(DibRowStride(width, bitCount) * height);
    Dib dib(sizeof header + 4 * std::size_t(DibColourTableEntries(bitCount)) + header.biSizeImage);
    std::memcpy(dib.data(), &header, sizeof header);
    return dib;
}

BitmapInfoHeader& DibHeader(Dib& dib) { return *reinterpret_cast<BitmapInfoHeader*>(dib.data()); }

const BitmapInfoHeader& DibHeader(const Dib& dib)
{
    return *reinterpret_cast<const BitmapInfoHeader*>(dib.data());
}

std::uint8_t* DibColourTable(Dib& dib) { return dib.data() + sizeof(BitmapInfoHeader); }

std::uint8_t* DibRow(Dib& dib, int y)
{
    const BitmapInfoHeader& h = DibHeader(dib);
    std::uint8_t* rows = DibColourTable(dib) + 4 * DibColourTableEntries(h.biBitCount);
    // Of 10 rows, picture row 0 is stored row 9, the last; y must lie within the height.
    return rows + DibRowStride(h.biWidth, h.biBitCount) * std::size_t(h.biHeight - 1 - y);
}

Dib BitmapToDib(const CBitmap& bitmap, std::uint32_t compression)
{
    if (compression == BI_BITFIELDS || bitmap.IsEmpty() || bitmap.Width() <= 0 ||
        bitmap.Height() <= 0)
        return {};
    Dib dib = MakeDib(bitmap.Width(), bitmap.Height(), 24);
    const std::size_t rowBytes = std::size_t(bitmap.Width()) * 3;
    // Only pixel bytes are copied; the padding keeps MakeDib's zeros.
    for (int y = 0; y < bitmap.Height(); ++y)
        std::memcpy(DibRow(dib, y), bitmap.Bits() + rowBytes * y, rowBytes);
    return dib;
}

}  // namespace quenvale
