/*
 * Decodes a JPEG row by row and feeds a defect learner on the way, holding only five rows at a
 * time. LearnWhileDecoding owns the decompressor, the ring and the begun flag, and Stream works on
 * them by reference. BeginFrame is called once, after the size and colour checks and before the
 * first SearchRow, so a photo turned down by those checks never reaches the learner.
 */
#include "core/clean/frame_stream.h"

#include "core/jpeg/jpeg_errors.h"

#include <csetjmp>
#include <vector>

namespace quenvale::defects {
namespace {

// Everything that may longjmp lives here; the ring of rows is made by the caller.
StreamStatus Stream(Decompressor& d, const std::uint8_t* data, std::size_t size,
                    DefectLearner& learner, int expectedWidth, int expectedHeight,
                    const std::string& date, std::vector<std::uint8_t>& ring, int& width,
                    int& height, bool& begun)
{
    jpeg_decompress_struct& cinfo = d.cinfo;
    // begun belongs to the caller, so it can be relied on after the jump: it tells an error before
    // the learner was started from one after.
    if (setjmp(d.errors.recovery))
        return begun ? StreamStatus::Broken : StreamStatus::Refused;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    width = int(cinfo.image_width);
    height = int(cinfo.image_height);
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK)
        return StreamStatus::Refused;
    if (width != expectedWidth || height != expectedHeight)
        return StreamStatus::OtherSize;
    // The same pixels the loader's whole-picture decode gives.
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    const std::size_t stride = 3 * std::size_t(width);
    // Row y overwrites row y - 5, so rows y - 4 to y are there when row y has come. At y = 7 the
    // rows passed on, 3, 5 and 7, sit in slots 3, 0 and 2.
    ring.resize(5 * stride);
    if (!learner.BeginFrame(date))
        return StreamStatus::Refused;
    begun = true;
    auto slot = [&](int y) { return ring.data() + stride * std::size_t(y % 5); };
    while (cinfo.output_scanline < cinfo.output_height) {
        const int y = int(cinfo.output_scanline);
        JSAMPROW row = slot(y);
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1)
            break;
        // The row searched lies two behind the one just decoded. With 10 rows, y runs from 4 to 9
        // here and rows 2 to 7 are searched; the two at either edge are only neighbours.
        if (y >= 4)
            learner.SearchRow(y - 2, slot(y - 4), slot(y - 2), slot(y));
    }
    jpeg_abort_decompress(&cinfo);
    return StreamStatus::Learned;
}

}  // namespace

StreamStatus LearnWhileDecoding(const std::uint8_t* data, std::size_t size,
                                DefectLearner& learner, int expectedWidth, int expectedHeight,
                                const std::string& date, int& width, int& height)
{
    width = height = 0;
    if (!data || size == 0)
        return StreamStatus::Refused;
    Decompressor decompressor;
    std::vector<std::uint8_t> ring;
    bool begun = false;
    return Stream(decompressor, data, size, learner, expectedWidth, expectedHeight, date, ring,
                  width, height, begun);
}

}  // namespace quenvale::defects
