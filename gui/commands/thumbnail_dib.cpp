/*
 * Turns a QImage into a Dib by choosing a row copier from the image's pixel format. Formats
 * without a copier of their own are first converted by Qt to one that has. Each copier gets its
 * Dib from MakeDib, then fills it a row at a time through DibRow and constScanLine, so the padding
 * at the end of a row may differ between the two.
 */
#include "gui/commands/thumbnail_dib.h"

#include <QImage>

#include <cstring>

namespace quenvale {
namespace {

void FillColourTable(Dib& dib, const QList<QRgb>& colours, int entries)
{
    std::uint8_t* table = DibColourTable(dib);
    // Both limits count: an 8-bit image with 16 colours fills 16 entries and leaves the rest as
    // MakeDib gave them.
    for (int i = 0; i < entries && i < int(colours.size()); ++i) {
        // An entry takes four bytes, blue first. Entry 2 with red 10, green 20, blue 30 puts 30,
        // 20, 10 at bytes 8 to 10; byte 11 is not written.
        table[4 * i] = std::uint8_t(qBlue(colours[i]));
        table[4 * i + 1] = std::uint8_t(qGreen(colours[i]));
        table[4 * i + 2] = std::uint8_t(qRed(colours[i]));
    }
}

Dib Indexed(const QImage& image, int bitCount, const QList<QRgb>& colours)
{
    Dib dib = MakeDib(image.width(), image.height(), bitCount);
    FillColourTable(dib, colours, DibColourTableEntries(bitCount));
    // Only the bytes that hold pixels are copied, with a part byte rounded up: 10 pixels of 1 bit
    // take 17 / 8 = 2 bytes.
    const std::size_t bytes = bitCount == 1 ? std::size_t(image.width() + 7) / 8
                                            : std::size_t(image.width());
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(DibRow(dib, y), image.constScanLine(y), bytes);
    return dib;
}

Dib Rgb555(const QImage& image)
{
    Dib dib = MakeDib(image.width(), image.height(), 16);
    for (int y = 0; y < image.height(); ++y) {
        const auto* src = reinterpret_cast<const quint16*>(image.constScanLine(y));
        std::uint8_t* dst = DibRow(dib, y);
        for (int x = 0; x < image.width(); ++x) {
            // Splitting the value puts the low byte first whatever the machine's byte order:
            // 0x7C1F is stored as 1F, 7C.
            dst[2 * x] = std::uint8_t(src[x] & 0xFF);
            dst[2 * x + 1] = std::uint8_t(src[x] >> 8);
        }
    }
    return dib;
}

// 24 bits a pixel stores blue, green, red; the image holds them in byteOrder.
Dib Rgb888(const QImage& image, bool blueFirst)
{
    Dib dib = MakeDib(image.width(), image.height(), 24);
    for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* src = image.constScanLine(y);
        std::uint8_t* dst = DibRow(dib, y);
        for (int x = 0; x < image.width(); ++x, src += 3, dst += 3) {
            dst[0] = blueFirst ? src[0] : src[2];
            dst[1] = src[1];
            dst[2] = blueFirst ? src[2] : src[0];
        }
    }
    return dib;
}

Dib Rgb32(const QImage& image)
{
    Dib dib = MakeDib(image.width(), image.height(), 32);
    for (int y = 0; y < image.height(); ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        std::uint8_t* dst = DibRow(dib, y);
        for (int x = 0; x < image.width(); ++x, dst += 4) {
            dst[0] = std::uint8_t(qBlue(src[x]));
            dst[1] = std::uint8_t(qGreen(src[x]));
            dst[2] = std::uint8_t(qRed(src[x]));
            // Alpha is dropped, and the fourth byte is written as zero.
            dst[3] = 0;
        }
    }
    return dib;
}

// Grayscale8 pixels are brightness values with no colour table in the image. Here entry i is grey
// i, so the pixel bytes can be copied unchanged as indices: 128 shows as (128, 128, 128).
QList<QRgb> GreyTable()
{
    QList<QRgb> grey;
    for (int i = 0; i < 256; ++i)
        grey.append(qRgb(i, i, i));
    return grey;
}

}  // namespace

Dib ThumbnailToDib(const QImage& thumbnail)
{
    if (thumbnail.isNull() || thumbnail.width() <= 0 || thumbnail.height() <= 0)
        return {};
    switch (thumbnail.format()) {
    case QImage::Format_Mono:
        return Indexed(thumbnail, 1, thumbnail.colorTable());
    case QImage::Format_MonoLSB: {
        // MonoLSB keeps the leftmost pixel in the lowest bit, a bitmap in the highest, so the bits
        // are reordered before the plain copy. The colours come from the converted image, whose
        // indices they belong to.
        const QImage mono = thumbnail.convertToFormat(QImage::Format_Mono);
        return Indexed(mono, 1, mono.colorTable());
    }
    case QImage::Format_Indexed8:
        return Indexed(thumbnail, 8, thumbnail.colorTable());
    case QImage::Format_Grayscale8:
        return Indexed(thumbnail, 8, GreyTable());
    case QImage::Format_RGB555:
        return Rgb555(thumbnail);
    case QImage::Format_RGB16:
    case QImage::Format_RGB444:
        return Rgb555(thumbnail.convertToFormat(QImage::Format_RGB555));
    case QImage::Format_RGB888:
        return Rgb888(thumbnail, false);
    case QImage::Format_BGR888:
        return Rgb888(thumbnail, true);
    case QImage::Format_RGB32:
        return Rgb32(thumbnail);
    default:
        // Alpha and wide formats: a display shows them opaque, as 32 bits a pixel.
        return Rgb32(thumbnail.convertToFormat(QImage::Format_RGB32));
    }
}

}  // namespace quenvale
