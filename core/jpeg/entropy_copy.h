#pragma once
// Writing a baseline sequential scan again without decoding it: the bits of
// every MCU whose coefficients stayed as the file had them are copied from the
// file's own entropy-coded data, and only the MCUs that changed (or whose DC
// prediction changed with them) are coded again, with the file's own Huffman
// tables. A table that lacks a code a changed block needs is extended at its
// longest length, where the codes it already has stay as they were; a table
// with no room left gets it by lengthening a few of its rarest codes, and
// then the MCUs that use those are coded again too.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include <cstdio>
#include <jpeglib.h>

#include "core/jpeg/bitmap.h"

namespace quenvale {

// A Huffman table as a DHT segment gives it.
struct HuffmanTable {
    std::uint8_t bits[17] = {};  // bits[l]: how many codes of length l
    std::uint8_t huffval[256] = {};
    bool defined = false;
    int Count() const;
};

struct ScanComponent {
    int id = 0;
    int h = 1, v = 1;  // blocks of an MCU across and down (1 x 1 in a scan of one)
    int widthInBlocks = 0, heightInBlocks = 0;
    int dcTable = 0, acTable = 0;
};

// Whether any of the four bytes of word is 0xFF (and needs a zero stuffed
// after it in entropy-coded data).
inline bool HasFfByte(std::uint32_t word)
{
    const std::uint32_t inverse = ~word;
    return ((inverse - 0x01010101u) & ~inverse & 0x80808080u) != 0;
}

// The codes a table gives its symbols, in the order of huffval; count is how
// many. False when the table's lengths do not fit in their code space.
bool CanonicalCodes(const HuffmanTable& table, std::uint16_t code[256], std::uint8_t size[256],
                    int& count);

// One scan holding every component of the frame, as the source codes it.
struct ScanLayout {
    std::vector<ScanComponent> components;  // in the scan's order
    int mcusAcross = 0, mcusDown = 0;
    unsigned restartInterval = 0;  // in MCUs; 0 for none
    HuffmanTable dc[4], ac[4];
    std::size_t McuCount() const { return std::size_t(mcusAcross) * mcusDown; }
};

// The layout of a file whose coefficients src has read: false unless it is one
// baseline Huffman scan of one or three components in the frame's order.
bool ReadScanLayout(const jpeg_decompress_struct& src, ScanLayout& layout);

// The coefficients of some MCUs of a scan, as libjpeg's arrays hold them (the
// DC value whole, in natural order). A save that changed a few MCUs needs only
// theirs, not arrays of the whole picture.
class HeldMcus {
public:
    // mcus: one flag an MCU of layout, set for those to hold.
    void Hold(const ScanLayout& layout, const std::vector<std::uint8_t>& mcus);
    bool Holds(std::size_t mcu) const { return mcu < slot_.size() && slot_[mcu] >= 0; }
    // The block of component c at blockRow, blockColumn; null when its MCU is
    // not held.
    JCOEF* Block(int c, int blockRow, int blockColumn);
    // Takes the blocks of every MCU other holds (as it holds them now).
    void TakeFrom(const HeldMcus& other);

private:
    struct Component {
        int h = 1, v = 1, first = 0;  // its blocks in an MCU, and where they begin
    };
    std::vector<Component> components_;
    int mcusAcross_ = 0, blocksPerMcu_ = 0;
    std::vector<std::int32_t> slot_;  // an MCU's place among those held, or -1
    // 64 coefficients a block, MCU after MCU; filled only by the decoding.
    // On large pages, as the grids are: all of a busy picture's MCUs may be held.
    GridBuffer blocks_;
    JCOEF* Blocks() const { return reinterpret_cast<JCOEF*>(blocks_.get()); }
};

// Where each MCU of a file's only scan lies in its entropy-coded data, and the
// DC predictions the decoder holds after it.
class SourceScan {
public:
    // False when the file is not one baseline Huffman scan of this layout, or
    // its data do not decode to the MCUs the layout counts.
    // With dirtyMcus (one flag an MCU to be coded again), a restart interval
    // without one is not decoded at all: it can only be copied as its bytes.
    // Give them only for a file that decoded without losing data.
    // held: the MCUs whose coefficients are wanted, decoded into it.
    bool Read(const std::uint8_t* file, std::size_t size, const ScanLayout& layout,
              const std::vector<std::uint8_t>* dirtyMcus = nullptr,
              HeldMcus* held = nullptr);
    // Flags (one an MCU, set here, never cleared) the MCUs of the intervals
    // Read decoded whose blocks use one of the symbols: symbols[t] for table
    // t (0..3 DC, 4..7 AC) of layout. False when the data do not decode.
    bool FlagMcusUsing(const ScanLayout& layout, const std::vector<int> (&symbols)[8],
                       std::vector<std::uint8_t>& flags) const;
    // Decodes the MCUs flagged in which (of intervals Read decoded) into
    // held, from where Read found them. False when the data do not decode.
    bool DecodeMcus(const ScanLayout& layout, const std::vector<std::uint8_t>& which,
                    HeldMcus& held) const;
    // The coded bits of one MCU, one a byte, as the file holds them.
    std::vector<std::uint8_t> McuBits(std::size_t mcu) const;

private:
    friend class ScanBitWriter;
    bool DecodeIntervals(const ScanLayout& layout, const std::vector<std::uint8_t>* dirtyMcus,
                         HeldMcus* held);

    const std::uint8_t* file_ = nullptr;
    std::vector<std::uint8_t> data_;    // the data without stuffed zeros or markers
    std::vector<std::uint64_t> mcuBit_;  // each MCU's first bit in data_, and the end
    std::vector<std::int32_t> dcAfter_;  // components x MCUs: prediction after it
    struct Interval {
        std::size_t fileBegin = 0, fileEnd = 0;  // the coded bytes in the file
        std::uint64_t dataEnd = 0;               // in bits, in data_
        // Its bytes hold its MCUs and their padding, nothing more: it may be
        // copied as bytes.
        bool exact = false;
        bool decoded = true;  // false: left whole, its MCUs never looked at
    };
    std::vector<Interval> intervals_;
    std::size_t perInterval_ = 0;
};

// Writes the scan again, one row of MCUs at a time.
class ScanBitWriter {
public:
    // dirtyMcus: one flag an MCU whose blocks hold new coefficients.
    ScanBitWriter(const SourceScan& source, const ScanLayout& layout,
                  const std::vector<std::uint8_t>& dirtyMcus, std::vector<std::uint8_t>& out);

    // A block by component, block row and block column; null past the
    // component's last row. Asked for only for the MCUs coded again.
    using BlockAt = std::function<const JCOEF*(int c, int blockRow, int blockColumn)>;
    void WriteMcuRow(int mcuRow, const BlockAt& blockAt);
    // Pads the last byte and writes the end of image marker.
    void Finish();

    // The symbols a changed block needed that its table lacks: table (0..3 DC,
    // 4..7 AC) and symbol. The output is of no use while there are any.
    const std::vector<std::pair<int, int>>& Missing() const { return missing_; }
    std::uint64_t McusCopied() const { return copied_; }

private:
    struct Codes {
        std::uint16_t code[256] = {};
        std::uint8_t size[256] = {};
    };
    void Put(std::uint32_t bits, int count);
    void Flush();
    void Room(std::size_t bytes);
    void Byte(std::uint8_t byte);
    void CopyBits(std::uint64_t from, std::uint64_t to);
    void EndInterval(bool last);
    void Symbol(int table, int symbol, std::uint32_t value, int valueBits);
    void Lacks(int table, int symbol);
    void EncodeBlock(int c, const JCOEF* block);

    const SourceScan& source_;
    const ScanLayout& layout_;
    const std::vector<std::uint8_t>& dirty_;
    std::vector<std::uint8_t>& out_;
    std::size_t used_ = 0;  // bytes of out_ written; the rest is room
    Codes codes_[8];
    std::uint64_t acc_ = 0;
    int pending_ = 0;  // bits in acc_
    std::vector<int> predictor_;
    std::size_t mcu_ = 0;             // the next MCU to write
    std::uint64_t runBegin_ = 0;      // a run of MCUs to copy, in source bits
    std::uint64_t runEnd_ = 0;
    bool wholeInterval_ = true;  // every MCU of the interval so far was copied
    std::vector<std::pair<int, int>> missing_;
    std::uint64_t copied_ = 0;
};

// Appends the symbols to the table at its longest length, past the codes it
// has, so that no code already in use changes. False when the code space
// holds no room for them (the all-ones code stays unused).
bool ExtendHuffmanTable(HuffmanTable& table, const std::vector<int>& symbols);

// As ExtendHuffmanTable, and where the code space is full, room is made at
// 16 bits by moving the last codes shorter than that there: moved says
// which symbols then have new codes (every other code stays as it was).
// dc: a DC table, whose symbols are 0 to 15. False when even that fails.
bool MakeRoomInHuffmanTable(HuffmanTable& table, const std::vector<int>& symbols, bool dc,
                            std::vector<int>& moved);

}  // namespace quenvale
