/*
 * Decodes one JPEG with libjpeg into a buffer that is kept from photo to photo, and reports how
 * far it got. DecodeFrameRows makes the decompressor and the result, and Decode fills both in
 * after checking colour space and size. An error inside libjpeg jumps back to the setjmp, so the
 * row count lives in the caller's result, where it keeps its value across the jump.
 */
#include "core/clean/frame_rows.h"

#include "core/jpeg/jpeg_errors.h"

#include <csetjmp>
#include <new>

namespace quenvale::defects {
namespace {

// Everything that may longjmp lives here; the buffer is sized by the caller's object.
void Decode(Decompressor& d, const std::uint8_t* data, std::size_t size, int expectedWidth,
            int expectedHeight, FrameBuffer& buffer, FrameRows& frame)
{
    jpeg_decompress_struct& cinfo = d.cinfo;
    if (setjmp(d.errors.recovery)) {
        frame.status = frame.rows > 0 ? FrameStatus::Broken : FrameStatus::Refused;
        return;
    }
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    frame.width = int(cinfo.image_width);
    frame.height = int(cinfo.image_height);
    // Returns with the status still Refused, as the frame began; running out of memory below ends
    // the same way.
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK)
        return;
    if (frame.width != expectedWidth || frame.height != expectedHeight) {
        frame.status = FrameStatus::OtherSize;
        return;
    }
    // Has to come after jpeg_read_header, which sets the default output format, and before
    // decoding starts.
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    const std::size_t stride = 3 * std::size_t(frame.width);
    if (!buffer.Fit(stride * std::size_t(frame.height))) {
        jpeg_abort_decompress(&cinfo);
        return;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = buffer.Data() + stride * cinfo.output_scanline;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1)
            break;
        // libjpeg has already moved output_scanline on, so this is a count: 1 after row 0.
        frame.rows = int(cinfo.output_scanline);
    }
    jpeg_abort_decompress(&cinfo);
    frame.status = frame.rows == frame.height ? FrameStatus::Whole : FrameStatus::Broken;
}

}  // namespace

bool FrameBuffer::Fit(std::size_t size)
{
    if (size <= m_size)
        return true;
    // The old memory goes first, so the two blocks are never held together. With the size at 0, a
    // failed allocation makes the next call try again.
    m_bytes.reset();
    m_size = 0;
    try {
        m_bytes = AllocateGrid(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_size = size;
    return true;
}

FrameRows DecodeFrameRows(const std::uint8_t* data, std::size_t size, int expectedWidth,
                          int expectedHeight, FrameBuffer& buffer)
{
    FrameRows frame;
    if (!data || size == 0)
        return frame;
    Decompressor decompressor;
    Decode(decompressor, data, size, expectedWidth, expectedHeight, buffer, frame);
    return frame;
}

}  // namespace quenvale::defects
