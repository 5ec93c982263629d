/*
 * Makes JPEG files in memory for tests. GradientJpeg compresses a computed picture with libjpeg,
 * and WithExif takes JPEG bytes and returns a copy carrying the chosen Exif fields.
 */
#include "exif_fixture.h"

#include <exiv2/exiv2.hpp>

#include <cstdio>
#include <jpeglib.h>

namespace quenvale::testing {

std::vector<std::uint8_t> WithExif(const std::vector<std::uint8_t>& jpeg, const ExifFields& fields)
{
    Exiv2::BasicIo::AutoPtr io(new Exiv2::MemIo(jpeg.data(), long(jpeg.size())));
    auto image = Exiv2::ImageFactory::open(io);
    image->readMetadata();
    // Starts empty instead of from the image's own tags, so the result carries just the fields
    // given here; an empty string or orientation 0 leaves its tag out.
    Exiv2::ExifData exif;
    if (!fields.make.empty()) exif["Exif.Image.Make"] = fields.make;
    if (!fields.model.empty()) exif["Exif.Image.Model"] = fields.model;
    if (!fields.serial.empty()) exif["Exif.Photo.BodySerialNumber"] = fields.serial;
    if (!fields.dateTimeOriginal.empty())
        exif["Exif.Photo.DateTimeOriginal"] = fields.dateTimeOriginal;
    if (fields.orientation != 0) exif["Exif.Image.Orientation"] = uint16_t(fields.orientation);
    if (!fields.thumbnail.empty()) {
        // ExifThumb writes into exif, so this has to come before setExifData copies it.
        Exiv2::ExifThumb thumb(exif);
        thumb.setJpegThumbnail(fields.thumbnail.data(), long(fields.thumbnail.size()));
    }
    image->setExifData(exif);
    image->writeMetadata();
    Exiv2::BasicIo& out = image->io();
    // read starts at the current position, so go back to the first byte.
    out.seek(0, Exiv2::BasicIo::beg);
    const Exiv2::DataBuf all = out.read(long(out.size()));
    return std::vector<std::uint8_t>(all.pData_, all.pData_ + all.size_);
}

std::vector<std::uint8_t> GradientJpeg(int width, int height, int quality)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the memory itself and enlarges it as needed; the caller
    // must free it.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first, and the quality afterwards or
    // it would be overwritten.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(std::size_t(width) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = int(cinfo.next_scanline);
        for (int x = 0; x < width; ++x) {
            // Red runs from 0 to 255 across: width 5 gives 0, 63, 127, 191, 255. A width of 1
            // divides by 1, not 0.
            row[3 * x] = JSAMPLE(x * 255 / (width > 1 ? width - 1 : 1));
            row[3 * x + 1] = JSAMPLE(y * 255 / (height > 1 ? height - 1 : 1));
            row[3 * x + 2] = JSAMPLE(128);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // buffer and size are final only after jpeg_finish_compress.
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

}  // namespace quenvale::testing
