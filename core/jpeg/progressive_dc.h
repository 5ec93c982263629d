#pragma once
// An eighth-size picture of a progressive JPEG file made from its DC scans
// alone. libjpeg keeps every coefficient of a progressive file in memory (two
// bytes a sample: more than the full picture in colour) before it can show
// any of it; at an eighth only one coefficient a block matters, so this
// decoder keeps that one and stops reading once it is complete.
// Plain C++: no Qt; libjpeg only reads the header the result is checked against.
#include "core/jpeg/bitmap.h"

#include <cstddef>
#include <cstdint>

namespace quenvale {

// Decodes data, a progressive Huffman-coded JPEG file with one (grey) or
// three (YCbCr) components of 8 bits and sampling factors of 1 or 2, into
// target at libjpeg's eighth size (ceil(width / 8) x ceil(height / 8)).
// Each pixel is the block's mean, as libjpeg's 1 x 1 inverse transform gives
// it. Returns false, leaving target alone, for anything else or a file it
// cannot follow; the caller then hands the file to libjpeg.
bool DecodeProgressiveEighth(const std::uint8_t* data, std::size_t size, CBitmap& target);

// The same for data whose frame libjpeg has read already as width x height:
// a result of another size is refused.
bool DecodeProgressiveEighth(const std::uint8_t* data, std::size_t size, int width, int height,
                             CBitmap& target);

}  // namespace quenvale
