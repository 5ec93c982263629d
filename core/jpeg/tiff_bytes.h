#pragma once
// Whole numbers inside a TIFF structure (an EXIF block, a multi-picture
// index), in the byte order its header names. The caller checks the bounds.
#include <cstdint>

namespace quenvale {

inline std::uint16_t Get16(const std::uint8_t* p, bool bigEndian)
{
    return bigEndian ? std::uint16_t((p[0] << 8) | p[1]) : std::uint16_t((p[1] << 8) | p[0]);
}

inline std::uint32_t Get32(const std::uint8_t* p, bool bigEndian)
{
    return bigEndian ? std::uint32_t(Get16(p, true)) << 16 | Get16(p + 2, true)
                     : std::uint32_t(Get16(p + 2, false)) << 16 | Get16(p, false);
}

}  // namespace quenvale
