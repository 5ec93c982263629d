#pragma once
// Decoding a photo to be learned from into a buffer that is used again for the
// next one: learning reads twenty photos of tens of megapixels twice, and a
// fresh picture for each would spend a good part of the time having the system
// hand over and clear new memory.
#include "core/jpeg/bitmap.h"

#include <cstddef>
#include <cstdint>

namespace quenvale::defects {

enum class FrameStatus {
    Whole,      // every row was decoded
    OtherSize,  // not the expected size: nothing was decoded
    Refused,    // libjpeg refused the header, or it is a CMYK file: nothing was decoded
    Broken,     // libjpeg stopped part way: the rows before are there
};

// Room for one decoded photo, a grid's memory (huge pages where the system
// has them). Never cleared: every byte the search reads has been written by
// the decoder first.
class FrameBuffer {
public:
    // Room for at least size bytes; false, leaving the buffer empty, when
    // there is no memory for them.
    bool Fit(std::size_t size);
    std::uint8_t* Data() { return m_bytes.get(); }

private:
    GridBuffer m_bytes;
    std::size_t m_size = 0;
};

struct FrameRows {
    FrameStatus status = FrameStatus::Refused;
    int width = 0;  // the size the file gives, whatever the status
    int height = 0;
    int rows = 0;   // rows decoded, from the top
};

// Decodes the JPEG data[0..size) as blue, green, red rows of 3 x width bytes
// into buffer, the same pixels the loader's whole-picture decode gives.
FrameRows DecodeFrameRows(const std::uint8_t* data, std::size_t size, int expectedWidth,
                          int expectedHeight, FrameBuffer& buffer);

}  // namespace quenvale::defects
