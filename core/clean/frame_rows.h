#pragma once
// Decoding a photo to be learned from into a buffer that is used again for the
// next one: learning reads twenty photos of tens of megapixels twice, and a
// fresh picture for each would spend a good part of the time having the system
// hand over and clear new memory.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quenvale::defects {

enum class FrameStatus {
    Whole,      // every row was decoded
    OtherSize,  // not the expected size: nothing was decoded
    Refused,    // libjpeg refused the header, or it is a CMYK file: nothing was decoded
    Broken,     // libjpeg stopped part way: the rows before are there
};

struct FrameRows {
    FrameStatus status = FrameStatus::Refused;
    int width = 0;  // the size the file gives, whatever the status
    int height = 0;
    int rows = 0;   // rows decoded, from the top
};

// Decodes the JPEG data[0..size) as blue, green, red rows of 3 x width bytes
// into buffer (grown when needed, never shrunk), the same pixels the loader's
// whole-picture decode gives.
FrameRows DecodeFrameRows(const std::uint8_t* data, std::size_t size, int expectedWidth,
                          int expectedHeight, std::vector<std::uint8_t>& buffer);

}  // namespace quenvale::defects
