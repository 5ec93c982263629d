#pragma once
// The pixels of single MCUs as libjpeg's decoder gives them in a whole
// picture (its integer inverse transform, fancy upsampling and colour
// conversion to BGR), from the MCU's coefficients and, for the upsampling,
// the samples of the blocks around it. A save that changed a few MCUs needs
// only their original pixels: the others are the cleaned picture's own. The
// caller checks what comes out against the MCU's fingerprint as decoded.
#include <cstddef>
#include <cstdint>
#include <functional>

#include <cstdio>
#include <jpeglib.h>

namespace quenvale {

class McuDecoder {
public:
    // Takes the frame of src (after jpeg_read_header). False for a file whose
    // decoding this does not repeat: other sampling than whole, 2 x 1 or
    // 2 x 2, other colour spaces than grey, YCbCr and RGB, a missing table.
    bool Prepare(const jpeg_decompress_struct& src);

    // A block of component c by block row and column; null when not at hand.
    using BlockAt = std::function<const JCOEF*(int c, int blockRow, int blockColumn)>;
    // Writes the pixels of MCU (mx, my) inside the picture, its top left one
    // at out, each row stride bytes after the one before. False when a block
    // it needs is not at hand.
    bool Decode(int mx, int my, const BlockAt& blockAt, std::uint8_t* out,
                std::size_t stride) const;

    // Which blocks Decode reads around an MCU: those of the MCUs this many
    // MCUs to the left and right, and above and below (0 or 1).
    int ReachAcross() const { return m_reachAcross; }
    int ReachDown() const { return m_reachDown; }

private:
    struct Component {
        int h = 1, v = 1;                  // blocks of an MCU
        int upH = 1, upV = 1;              // 2 where the decoder upsamples along an axis
        int samplesAcross = 0, samplesDown = 0;  // downsampled size
        int quant[DCTSIZE2] = {};          // natural order
    };
    enum class Colour { Grey, YCbCr, Rgb };

    Component m_components[3];
    int m_count = 0;
    int m_maxH = 1, m_maxV = 1;
    int m_width = 0, m_height = 0;
    int m_reachAcross = 0, m_reachDown = 0;
    Colour m_colour = Colour::YCbCr;
};

}  // namespace quenvale
