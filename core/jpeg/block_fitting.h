#pragma once
// Choosing a changed block's new coefficients for what the decoder will show:
// the change the cleaning made, taken to the file's colour space, transformed
// and quantized with the file's own table, each step then moved where that
// brings the changed pixels nearer (the untouched ones weighing less); a
// subsampled chroma block fitted through the decoder's upsampling against
// the blocks fitted before it.
#include "core/jpeg/bitmap.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <cstdio>
#include <jpeglib.h>

namespace quenvale {

// The forward DCT of one 8 x 8 block of level-shifted samples (row-major),
// giving coefficients in natural order, as a JPEG decoder's inverse expects.
void ForwardDct8x8(const float samples[64], float coefficients[64]);

namespace fitting {

// The three components of a pixel in the file's colour space, unrounded:
// every rounding is left to the quantization.
enum class Space { Grey, YCbCr, Rgb };

// The picture's frame: its colour space, size and MCUs.
struct Layout {
    Space space = Space::YCbCr;
    int width = 0, height = 0;
    int maxH = 1, maxV = 1;
    int mcusAcross = 0, mcusDown = 0;
    int McuHeight() const { return 8 * maxV; }
};

// The rows of the picture as its file decodes: a whole grid, or the last
// rows of a second output pass, held in a ring (row y at y modulo its size).
struct PixelRows {
    const std::uint8_t* base = nullptr;
    std::size_t stride = 0;
    int ring = 1;
    const std::uint8_t* Row(int y) const { return base + std::size_t(y % ring) * stride; }
};

// What a fit works out from which pixels changed alone: the same for every
// component encoded at one block position (a 4:4:4 file's three, a 4:2:0
// file's two chroma blocks).
struct ShapeMemo;
struct ShapeMemoDeleter {
    void operator()(ShapeMemo* memo) const;
};

// What the chroma blocks fitted so far changed in their samples, for the
// blocks fitted after them: a pixel by a block's edge is upsampled from the
// block beside it too, and a blob across the edge would otherwise be taken
// away by both blocks, each holding the other as it was. Only the block rows
// a fit can still reach are kept, each slot knowing the row it holds.
// The last position's shapes are kept for the next component there.
class FittedChanges {
public:
    // rows: how many block rows of a component are live at once.
    void Prepare(int components, int rows);
    ShapeMemo& Shapes();
    // The change block bx, by of component c decoded to, or null when it was
    // not fitted (or lies outside the picture).
    const float* At(int c, int bx, int by) const
    {
        const auto& slots = m_slots[std::size_t(c)];
        if (slots.empty() || bx < 0 || by < 0)
            return nullptr;
        const Slot& slot = slots[std::size_t(by % m_rows)];
        if (slot.row != by || bx >= int(slot.fitted.size()) || !slot.fitted[std::size_t(bx)])
            return nullptr;
        return slot.samples.data() + std::size_t(bx) * 64;
    }
    float* Store(int c, int bx, int by, int widthInBlocks)
    {
        auto& slots = m_slots[std::size_t(c)];
        if (slots.empty())
            slots.resize(std::size_t(m_rows));
        Slot& slot = slots[std::size_t(by % m_rows)];
        if (slot.row != by) {
            slot.row = by;
            slot.fitted.assign(std::size_t(widthInBlocks), 0);
            slot.samples.resize(std::size_t(widthInBlocks) * 64);
        }
        slot.fitted[std::size_t(bx)] = 1;
        return slot.samples.data() + std::size_t(bx) * 64;
    }

private:
    struct Slot {
        int row = -1;
        std::vector<std::uint8_t> fitted;
        std::vector<float> samples;
    };
    int m_rows = 1;
    std::vector<std::vector<Slot>> m_slots;
    std::unique_ptr<ShapeMemo, ShapeMemoDeleter> m_shapes;
};

// Encodes one block of component c again from the cleaned pixels. What the
// cleaning changed is taken to the file's colour space, averaged over the
// sampling ratio (pixels past the edge repeat the last row and column, as
// libjpeg's encoder pads), transformed and quantized with the file's own
// table, and added to the block's own coefficients: what the cleaning left
// alone keeps exactly what the file held, with no second rounding of it.
// False, the block left as it was, when none of its own pixels changed.
// fitted is prepared once for each pass over one original and its cleaned
// picture: what it keeps of the last block position is taken from them.
bool EncodeBlock(const PixelRows& original, const CBitmap& working, const Layout& layout, int c,
                 int rx, int ry, int px0, int py0, const float* inverseQuant,
                 FittedChanges& fitted, JCOEF* block);

}  // namespace fitting
}  // namespace quenvale
