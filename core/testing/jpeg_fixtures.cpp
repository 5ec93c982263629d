/*
 * Writes JPEG files of chosen layouts and reads DCT coefficients back for comparison. MakeJpeg
 * compresses FixturePixel's picture row by row, with FixtureMarkers' segments ahead of the image
 * data; ReadCoefficients copies a file's blocks and header facts into plain vectors;
 * ArithmeticCoded hands coefficients straight from a decompressor to a compressor, so no pixel
 * rounding changes them. In all three a libjpeg error jumps back to a setjmp point, which returns
 * an empty or not-ok result.
 */
#include "jpeg_fixtures.h"

#include "core/jpeg/jpeg_errors.h"
#include "core/jpeg/jpeg_markers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quenvale::testing {
namespace {

std::vector<std::uint8_t> Bytes(const char* text, std::size_t length)
{
    // The length is explicit because the literals hold zero bytes, where a search for the string's
    // end would stop.
    return std::vector<std::uint8_t>(text, text + length);
}

JpegMarker Marker(int code, std::vector<std::uint8_t> data)
{
    return JpegMarker{code, std::move(data)};
}

}  // namespace

JpegMarkers FixtureMarkers()
{
    JpegMarkers markers;
    // EXIF: a little-endian TIFF header and one IFD holding orientation 6.
    std::vector<std::uint8_t> exif = Bytes("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0"
                                           "\x06\0\0\0\0\0\0\0",
                                           6 + 8 + 2 + 12 + 4);
    markers.push_back(Marker(0xE1, exif));
    markers.push_back(Marker(0xE0, Bytes("JFXX\0\x13thumbnail-ish", 19)));
    // The zero is added as a char: within the literal it would end the text that std::string
    // takes.
    const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/") + '\0'
                            + "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF/></x:xmpmeta>";
    markers.push_back(Marker(0xE1, Bytes(xmp.data(), xmp.size())));
    for (int chunk = 1; chunk <= 3; ++chunk) {
        // A chunk is the 12-byte identifier, its number from 1, the total of 3, then data. The
        // largest has 12 + 2 + 60000 = 60014 bytes, below the 65533 a segment can carry.
        std::vector<std::uint8_t> icc = Bytes("ICC_PROFILE\0", 12);
        icc.push_back(std::uint8_t(chunk));
        icc.push_back(3);
        // The middle chunk is large, as real profiles split near 64 KiB are.
        const std::size_t size = chunk == 2 ? 60000 : 300;
        // Adding chunk makes the data start with 1, 2 or 3, so chunks in the wrong order show in a
        // comparison.
        for (std::size_t i = 0; i < size; ++i)
            icc.push_back(std::uint8_t((i * 7 + chunk) & 0xFF));
        markers.push_back(Marker(0xE2, icc));
    }
    // The resource size 7 is the 5-byte dataset header plus the two letters of text. A longer text
    // changes that size, the dataset's own length and the sum passed to Bytes.
    markers.push_back(Marker(0xED, Bytes("Photoshop 3.0\08BIM\x04\x04\0\0\0\0\0\x07\x1c\x02"
                                         "\x05\0\x02Hi",
                                         14 + 4 + 2 + 2 + 4 + 5 + 2)));
    // Within a segment 0xFF 0x00 is plain data, not stuffing, so a copy must keep both bytes.
    markers.push_back(Marker(0xFE, Bytes("A comment \xff\x00 with bytes", 23)));
    return markers;
}

void FixturePixel(int x, int y, std::uint8_t rgb[3])
{
    // Wraps past 255, which makes a sharp edge: at y = 0, x = 63 gives 252 and x = 64 gives 0.
    rgb[0] = std::uint8_t((x * 4 + y * 2) & 0xFF);
    rgb[1] = std::uint8_t(128 + 100 * std::sin(x * 0.3) * std::cos(y * 0.2));
    // Tiles of 5 x 7 pixels do not line up with 8 x 8 blocks, so their edges fall inside blocks.
    rgb[2] = std::uint8_t(((x / 5 + y / 7) % 2) ? 220 : 30);
}

std::vector<std::uint8_t> MakeJpeg(const FixtureOptions& o)
{
    jpeg_compress_struct cinfo{};
    JpegErrorManager errors;
    cinfo.err = errors.Install();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> result;
    const bool grey = o.space == JCS_GRAYSCALE;
    const bool cmyk = o.space == JCS_CMYK;
    const int components = grey ? 1 : cmyk ? 4 : 3;
    std::vector<std::uint8_t> row(std::size_t(o.width) * components);
    jpeg_create_compress(&cinfo);
    if (setjmp(errors.recovery)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        return {};
    }
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(o.width);
    cinfo.image_height = JDIMENSION(o.height);
    cinfo.input_components = components;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // Overrides the defaults' choice, which would turn RGB input into YCbCr. It also sets the
    // sampling factors, so ours must come after it.
    jpeg_set_colorspace(&cinfo, o.space);
    jpeg_set_quality(&cinfo, o.quality, TRUE);
    cinfo.comp_info[0].h_samp_factor = o.hSamp;
    cinfo.comp_info[0].v_samp_factor = o.vSamp;
    for (int c = 1; c < cinfo.num_components; ++c)
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    cinfo.restart_interval = JDIMENSION(o.restartInterval);
    cinfo.arith_code = o.arithmetic;
    cinfo.optimize_coding = o.optimize;
    // The scan script depends on the component count and colour space, so both must be settled by
    // now.
    if (o.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // Extra markers are allowed only between jpeg_start_compress and the first scanline.
    if (o.metadata) {
        WriteMarkers(cinfo, FixtureMarkers());
        // libjpeg writes its own Adobe marker for CMYK and RGB files, which one saying YCbCr would
        // contradict.
        if (!cmyk && o.space != JCS_RGB) {
            // An Adobe marker that says YCbCr: the encoding's own, never copied.
            const std::vector<std::uint8_t> adobe =
                Bytes("Adobe\0\x64\0\0\0\0\x01", 12);
            jpeg_write_marker(&cinfo, 0xEE, adobe.data(), unsigned(adobe.size()));
        }
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = int(cinfo.next_scanline);
        for (int x = 0; x < o.width; ++x) {
            std::uint8_t rgb[3];
            FixturePixel(x, y, rgb);
            std::uint8_t* p = row.data() + std::size_t(x) * cinfo.input_components;
            if (grey) {
                p[0] = rgb[1];
            } else if (cmyk) {
                p[0] = rgb[0];
                p[1] = rgb[1];
                p[2] = rgb[2];
                p[3] = 40;
            } else {
                std::memcpy(p, rgb, 3);
            }
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    result.assign(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return result;
}

FileCoefficients ReadCoefficients(const std::vector<std::uint8_t>& bytes)
{
    FileCoefficients file;
    jpeg_decompress_struct cinfo{};
    JpegErrorManager errors;
    cinfo.err = errors.Install();
    jpeg_create_decompress(&cinfo);
    if (setjmp(errors.recovery)) {
        jpeg_destroy_decompress(&cinfo);
        return FileCoefficients{};
    }
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
    file.width = int(cinfo.image_width);
    file.height = int(cinfo.image_height);
    file.space = cinfo.jpeg_color_space;
    file.progressive = cinfo.progressive_mode;
    file.arithmetic = cinfo.arith_code;
    file.acConditioning = cinfo.arith_ac_K[0];
    file.restartInterval = int(cinfo.restart_interval);
    // This is the file's full scan count because jpeg_read_coefficients has already read every
    // scan.
    file.scans = cinfo.input_scan_number;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& comp = cinfo.comp_info[c];
        ComponentCoefficients out;
        out.id = comp.component_id;
        out.h = comp.h_samp_factor;
        out.v = comp.v_samp_factor;
        // Leaves out the padding blocks that fill up the last MCU: at 4:2:0, a picture 40 pixels
        // wide has 5 luma blocks across, though its 3 MCUs code 6.
        out.widthInBlocks = int(comp.width_in_blocks);
        out.heightInBlocks = int(comp.height_in_blocks);
        for (int k = 0; k < 64; ++k)
            out.quant.push_back(comp.quant_table ? comp.quant_table->quantval[k] : -1);
        for (int by = 0; by < out.heightInBlocks; ++by) {
            // The row pointer holds only until the next access to the array, so the blocks are
            // copied at once.
            JBLOCKARRAY row = (*cinfo.mem->access_virt_barray)(
                reinterpret_cast<j_common_ptr>(&cinfo), arrays[c], JDIMENSION(by), 1, FALSE);
            for (int bx = 0; bx < out.widthInBlocks; ++bx)
                out.blocks.insert(out.blocks.end(), row[0][bx], row[0][bx] + 64);
        }
        file.components.push_back(std::move(out));
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    file.ok = true;
    return file;
}

std::vector<std::uint8_t> ArithmeticCoded(const std::vector<std::uint8_t>& jpeg,
                                          int acConditioning)
{
    Decompressor source;
    jpeg_decompress_struct& src = source.cinfo;
    jpeg_compress_struct dst{};
    dst.err = src.err;  // one manager: either side's error returns here
    jpeg_create_compress(&dst);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> result;
    if (setjmp(source.errors.recovery)) {
        jpeg_destroy_compress(&dst);
        std::free(buffer);
        return {};
    }
    jpeg_mem_src(&src, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&src, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&src);
    jpeg_mem_dest(&dst, &buffer, &size);
    jpeg_copy_critical_parameters(&src, &dst);
    // Must follow jpeg_copy_critical_parameters, which resets the coding settings to libjpeg's
    // defaults.
    dst.arith_code = TRUE;
    for (int t = 0; t < NUM_ARITH_TBLS; ++t)
        dst.arith_ac_K[t] = UINT8(acConditioning);
    // The source's scan script is not carried over: a progressive file gets libjpeg's standard
    // one.
    if (src.progressive_mode)
        jpeg_simple_progression(&dst);
    // Only starts the file; the blocks are coded in jpeg_finish_compress. So the markers still go
    // ahead of the image data, and src, which owns arrays, must live until then.
    jpeg_write_coefficients(&dst, arrays);
    WriteMarkers(dst, ReadMetadataMarkers(jpeg.data(), jpeg.size()));
    jpeg_finish_compress(&dst);
    result.assign(buffer, buffer + size);
    jpeg_destroy_compress(&dst);
    std::free(buffer);
    return result;
}

}  // namespace quenvale::testing
