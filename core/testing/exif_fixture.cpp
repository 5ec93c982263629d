/*
 * Makes JPEG files in memory: WithExif has Exiv2 replace a file's EXIF data, while GradientJpeg
 * paints an RGB buffer and passes it to EncodeJpeg, which compresses it through libjpeg. Both
 * libraries work on memory buffers, and the results are copied into vectors before those buffers
 * go.
 */
#include "exif_fixture.h"

#include <exiv2/exiv2.hpp>

#include <cstdlib>

namespace quenvale::testing {

std::vector<std::uint8_t> WithExif(const std::vector<std::uint8_t>& jpeg, const ExifFields& fields)
{
    Exiv2::BasicIo::AutoPtr io(new Exiv2::MemIo(jpeg.data(), long(jpeg.size())));
    // open takes ownership and leaves io null, which is why the result is fetched through
    // image->io() below.
    auto image = Exiv2::ImageFactory::open(io);
    // Loads what the file already holds, so that writing keeps its other metadata, such as XMP;
    // only the EXIF data is replaced, as a whole.
    image->readMetadata();
    Exiv2::ExifData exif;
    if (!fields.make.empty()) exif["Exif.Image.Make"] = fields.make;
    if (!fields.model.empty()) exif["Exif.Image.Model"] = fields.model;
    if (!fields.serial.empty()) exif["Exif.Photo.BodySerialNumber"] = fields.serial;
    if (!fields.dateTimeOriginal.empty())
        exif["Exif.Photo.DateTimeOriginal"] = fields.dateTimeOriginal;
    // The cast picks Exiv2's unsigned short type, the one EXIF gives orientation.
    if (fields.orientation != 0) exif["Exif.Image.Orientation"] = uint16_t(fields.orientation);
    if (!fields.thumbnail.empty()) {
        Exiv2::ExifThumb thumb(exif);
        thumb.setJpegThumbnail(fields.thumbnail.data(), long(fields.thumbnail.size()));
    }
    image->setExifData(exif);
    image->writeMetadata();
    Exiv2::BasicIo& out = image->io();
    out.seek(0, Exiv2::BasicIo::beg);
    const Exiv2::DataBuf all = out.read(long(out.size()));
    return std::vector<std::uint8_t>(all.pData_, all.pData_ + all.size_);
}

std::vector<std::uint8_t> EncodeJpeg(const std::uint8_t* pixels, int width, int height,
                                     J_COLOR_SPACE space, int quality, bool progressive)
{
    const int components = space == JCS_GRAYSCALE ? 1 : 3;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // libjpeg's standard error_exit ends the process, so a refused picture gives no empty result
    // here, unlike in MakeJpeg.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    // The defaults follow from in_color_space, so it must be set before; quality and progression
    // change the defaults and come after.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(
            pixels + std::size_t(components) * width * cinfo.next_scanline);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // buffer and size are final only once jpeg_finish_compress has run; libjpeg allocated the
    // memory, and the caller frees it.
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

std::vector<std::uint8_t> GradientJpeg(int width, int height, int quality)
{
    std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = rgb.data() + (std::size_t(y) * width + x) * 3;
            // Dividing by width - 1 makes the last column reach 255: a width of 5 gives 0, 63,
            // 127, 191, 255. A width of 1 divides by 1 instead of zero.
            p[0] = std::uint8_t(x * 255 / (width > 1 ? width - 1 : 1));
            p[1] = std::uint8_t(y * 255 / (height > 1 ? height - 1 : 1));
            p[2] = 128;
        }
    return EncodeJpeg(rgb.data(), width, height, JCS_RGB, quality);
}

}  // namespace quenvale::testing
