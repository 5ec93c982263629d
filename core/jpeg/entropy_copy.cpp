/*
 * Rewrites the entropy-coded scan of a JPEG in which some MCUs changed, copying the coded bits of
 * those that can stay and Huffman-coding the others. ReadScanLayout takes the frame and tables
 * from libjpeg; SourceScan::Read strips the stuffing and notes where MCUs begin and the DC values
 * after them. ScanBitWriter works from those notes: WriteMcuRow is called for the rows in order
 * from the top, then Finish. Symbols that a table has no code for are collected as missing, and
 * the table functions at the end can give them codes.
 */
#include "core/jpeg/entropy_copy.h"

#include "core/jpeg/jpeg_segments.h"
#include "core/jpeg/jpeg_zigzag.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace quenvale {
namespace {

// Room past the unstuffed data, so that a reader may look 8 bytes ahead and a
// damaged block may run a little past its interval before it is caught.
constexpr std::size_t kSlack = 1024;

inline std::uint64_t LoadBe64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// The bits from bit position pos on, first at the top.
inline std::uint64_t Peek(const std::uint8_t* data, std::uint64_t pos)
{
    // The shift drops the bits of the first byte already used, so at least 57 of the 64 are real:
    // more than a 16-bit code or a 32-bit copy needs.
    return LoadBe64(data + (pos >> 3)) << (pos & 7);
}

// The value that bits bits code as JPEG codes them: the lower half stands
// for the negative values.
inline int Extended(int coded, int bits)
{
    // Of 3 bits, 5 is in the upper half and stands for itself; 2 is below 4 and gives 2 + 1 - 8 =
    // -5. bits must be at least 1.
    return coded < (1 << (bits - 1)) ? coded + 1 - (1 << bits) : coded;
}

// A value of bits bits at pos, moving pos past it.
inline int ReadValue(const std::uint8_t* data, std::uint64_t& pos, int bits)
{
    const int value = Extended(int(Peek(data, pos) >> (64 - bits)), bits);
    pos += std::uint64_t(bits);
    return value;
}

// How many bits JPEG's coding of a value takes: the length of its magnitude, 3 for 5 and for -5.
// Zero is set apart, as __builtin_clz is undefined for it.
inline int Category(int value)
{
    const unsigned magnitude = unsigned(value < 0 ? -value : value);
    return magnitude ? 32 - __builtin_clz(magnitude) : 0;
}

constexpr int kSkipBits = 11;

// A Huffman table turned round for decoding, at three speeds: runs takes several AC symbols at one
// look, skip and value one symbol with its value, and Decode a symbol by itself. Where a faster
// table cannot tell, the caller falls back to a slower one. It points into the source table's
// symbols, so that table must outlive it.
struct DecodeTable {
    std::uint16_t look[512] = {};  // 9 bits ahead: length << 8 | symbol, 0 for a longer code
    std::int32_t maxcode[17] = {};
    std::int32_t offset[17] = {};
    const std::uint8_t* huffval = nullptr;
    bool valid = false;
    // For an AC table, 11 bits ahead: the bits of a code and of the value it
    // announces, and how far along the block it moves (0 for the end of the
    // block), so that a value never needs reading: 1 << 15 | k << 6 | bits.
    std::vector<std::uint16_t> skip;
    // Beside each of those, the value itself, for a decode that keeps the
    // coefficients: 0 for a run of sixteen zeros or the end of the block,
    // kValueBeyond where the value's bits reach past the 11 looked at.
    std::vector<std::int16_t> value;
    static constexpr std::int16_t kValueBeyond = -32768;

    explicit DecodeTable(const HuffmanTable& table, bool acSkips = false)
    {
        std::uint16_t code[256];
        std::uint8_t size[256];
        int count = 0;
        if (!table.defined || !CanonicalCodes(table, code, size, count))
            return;
        huffval = table.huffval;
        int p = 0;
        for (int l = 1; l <= 16; ++l) {
            maxcode[l] = -1;
            if (table.bits[l]) {
                // Codes of one length are consecutive, so a code plus this offset is the index of
                // its symbol. With one code of 2 bits and five of 3, the 3-bit codes are 2 to 6 at
                // indices 1 to 5: the offset is -1 and maxcode 6.
                offset[l] = p - code[p];
                p += table.bits[l];
                maxcode[l] = code[p - 1];
            }
        }
        for (int i = 0; i < count; ++i)
            if (size[i] <= 9) {
                // A short code fills each entry that begins with it: the 3-bit code 010 fills 128
                // to 191. The length in the high byte keeps an entry from being 0 even for symbol
                // 0.
                const int shift = 9 - size[i];
                for (int k = code[i] << shift; k < (code[i] + 1) << shift; ++k)
                    look[k] = std::uint16_t(size[i] << 8 | table.huffval[i]);
            }
        if (acSkips) {
            skip.assign(1u << kSkipBits, 0);
            value.assign(1u << kSkipBits, 0);
            for (int i = 0; i < count; ++i) {
                const int run = table.huffval[i] >> 4, bits = table.huffval[i] & 15;
                // A value past an 8-bit file's range is left to the slow path,
                // which refuses it as libjpeg's encoder does.
                if (size[i] > kSkipBits || bits > 10)
                    continue;
                // A symbol of run 2 and size 3 moves 3 places, past two zeros and the value. One
                // of size 0 means sixteen zeros when its run is 15 and ends the block otherwise.
                const int along = bits ? run + 1 : run == 15 ? 16 : 0;
                const int shift = kSkipBits - size[i];
                for (int k = code[i] << shift; k < (code[i] + 1) << shift; ++k) {
                    skip[std::size_t(k)] = std::uint16_t(1 << 15 | along << 6 | (size[i] + bits));
                    if (bits == 0)
                        continue;
                    if (size[i] + bits > kSkipBits) {
                        value[std::size_t(k)] = kValueBeyond;
                        continue;
                    }
                    // The value's bits follow the code within the 11 looked at.
                    value[std::size_t(k)] =
                        std::int16_t(Extended((k >> (shift - bits)) & ((1 << bits) - 1), bits));
                }
            }
        }
        if (acSkips)
            BuildRuns(code, size, count, table.huffval);
        valid = true;
    }

    // 12 bits ahead for an AC table: as many whole symbols (code and value)
    // as the bits hold, up to an end of block: 1 << 31 | end of block << 30
    // | how far along the block << 8 | bits. Most blocks take a few steps.
    std::vector<std::uint32_t> runs;
    static constexpr int kRunBits = 12;
    static constexpr std::uint32_t kRunValid = 1u << 31, kRunEnds = 1u << 30;

    // Plays the decoder over each possible 12 bits ahead. With the codes 00 for 0x01, 01 for 0x02
    // and 1010 for 0x00, the bits 001 0111 1010 hold a value, a second value and the end of the
    // block: 11 bits, 2 places along, the end flag set.
    void BuildRuns(const std::uint16_t code[], const std::uint8_t size[], int count,
                   const std::uint8_t* values)
    {
        std::vector<std::uint16_t> one(1u << kRunBits, 0);
        for (int i = 0; i < count; ++i) {
            if (size[i] > kRunBits)
                continue;
            const int shift = kRunBits - size[i];
            for (int k = code[i] << shift; k < (code[i] + 1) << shift; ++k)
                one[std::size_t(k)] = std::uint16_t(size[i] << 8 | values[i]);
        }
        runs.assign(1u << kRunBits, 0);
        for (std::uint32_t index = 0; index < (1u << kRunBits); ++index) {
            int used = 0, along = 0;
            bool ends = false;
            for (;;) {
                const int left = kRunBits - used;
                if (left <= 0)
                    break;
                const std::uint16_t hit = one[(index << used) & ((1u << kRunBits) - 1)];
                if (!hit)
                    break;
                const int length = hit >> 8, run = (hit & 0xFF) >> 4, bits = hit & 15;
                // The shift above brings in zeros from the right, which may pass for a code; a
                // symbol therefore counts only when its code and value fit in the bits left.
                if (length + bits > left || bits > 10)
                    break;
                used += length + bits;
                if (bits == 0 && run != 15) {
                    ends = true;
                    break;
                }
                along += bits ? run + 1 : 16;
            }
            if (used)
                runs[index] = kRunValid | (ends ? kRunEnds : 0) | std::uint32_t(along) << 8
                              | std::uint32_t(used);
        }
    }

    // The symbol at pos, moving past its code; -1 for no code of the table.
    int Decode(const std::uint8_t* data, std::uint64_t& pos) const
    {
        const std::uint64_t bits = Peek(data, pos);
        const std::uint16_t hit = look[bits >> 55];
        if (hit) {
            pos += hit >> 8;
            return hit & 0xFF;
        }
        // The table ahead covers codes up to 9 bits, so the search starts at 10. No shorter code
        // matches by then, so being no greater than the last code of a length is enough to be one
        // of that length; maxcode is -1 where a length has none.
        for (int l = 10; l <= 16; ++l) {
            const std::int32_t c = std::int32_t(bits >> (64 - l));
            if (c <= maxcode[l]) {
                pos += std::uint64_t(l);
                return huffval[c + offset[l]];
            }
        }
        return -1;
    }
};

}  // namespace

// Gives the symbols their codes in table order: codes of one length count upwards, and the next
// length starts from the following number doubled. One code of 2 bits and five of 3 give 00, then
// 010 to 110. False when there are over 256 symbols or the lengths cannot form a prefix code, as
// with three codes of 1 bit.
bool CanonicalCodes(const HuffmanTable& table, std::uint16_t code[256], std::uint8_t size[256],
                    int& count)
{
    count = 0;
    std::uint32_t next = 0;
    for (int l = 1; l <= 16; ++l) {
        for (int i = 0; i < table.bits[l]; ++i) {
            if (count >= 256)
                return false;
            code[count] = std::uint16_t(next);
            size[count] = std::uint8_t(l);
            ++count;
            ++next;
        }
        if (next > (1u << l))
            return false;
        next <<= 1;
    }
    return true;
}

int HuffmanTable::Count() const
{
    int count = 0;
    for (int l = 1; l <= 16; ++l)
        count += bits[l];
    return count;
}

namespace {

// Decodes MCU (mx, my) whole into held, moving pos past it and the
// predictions on: each block's DC value and AC values in natural order.
bool DecodeMcu(const ScanLayout& layout, const std::vector<DecodeTable>& dc,
               const std::vector<DecodeTable>& ac, const std::uint8_t* data, std::uint64_t& pos,
               std::uint64_t end, int my, int mx, std::int32_t* predictor, HeldMcus& held)
{
    for (std::size_t c = 0; c < layout.components.size(); ++c) {
        const ScanComponent& comp = layout.components[c];
        for (int j = 0; j < comp.v; ++j) {
            for (int i = 0; i < comp.h; ++i) {
                JCOEF* block = held.Block(int(c), my * comp.v + j, mx * comp.h + i);
                std::fill(block, block + DCTSIZE2, JCOEF(0));
                const int s = dc[c].Decode(data, pos);
                if (s < 0 || s > 11)
                    return false;
                if (s)
                    predictor[c] += ReadValue(data, pos, s);
                block[0] = JCOEF(predictor[c]);
                const DecodeTable& table = ac[c];
                int k = 1;
                while (k < 64) {
                    if (!table.skip.empty()) [[likely]] {
                        // A code and its value within the next 11 bits: one look.
                        const std::size_t look = Peek(data, pos) >> (64 - kSkipBits);
                        const std::uint16_t step = table.skip[look];
                        const int value = table.value[look];
                        if (step && value != DecodeTable::kValueBeyond) {
                            pos += step & 63;
                            const int along = (step >> 6) & 31;
                            if (along == 0)
                                break;
                            if (value == 0) {  // sixteen zeros
                                k += 16;
                                continue;
                            }
                            // From k = 5 a run of 2 has along 3: the value lands at 7 and k ends
                            // at 8.
                            k += along - 1;
                            if (k > 63)
                                return false;
                            block[kNaturalOrder[k]] = JCOEF(value);
                            ++k;
                            continue;
                        }
                    }
                    const int symbol = table.Decode(data, pos);
                    if (symbol < 0)
                        return false;
                    const int run = symbol >> 4, bits = symbol & 15;
                    if (bits > 10)
                        return false;
                    if (bits == 0) {
                        if (run != 15)
                            break;
                        k += 16;
                        continue;
                    }
                    k += run;
                    if (k > 63)
                        return false;
                    block[kNaturalOrder[k]] = JCOEF(ReadValue(data, pos, bits));
                    ++k;
                }
                // A run of sixteen zeros may carry k to exactly 64 but not past it. The interval's
                // end is tested only once a block, since a block takes some 210 bytes at most and
                // kSlack covers that.
                if (k > 64 || pos > end)
                    return false;
            }
        }
    }
    return true;
}

}  // namespace

// Gives each marked MCU the next slot and the rest -1, so marks of 0 1 0 1 make slots -1 0 -1 1
// and memory is taken for two MCUs only. MCUs past the end of a short list of marks are not held.
void HeldMcus::Hold(const ScanLayout& layout, const std::vector<std::uint8_t>& mcus)
{
    components_.clear();
    blocksPerMcu_ = 0;
    for (const ScanComponent& comp : layout.components) {
        components_.push_back({comp.h, comp.v, blocksPerMcu_});
        blocksPerMcu_ += comp.h * comp.v;
    }
    mcusAcross_ = layout.mcusAcross;
    slot_.assign(layout.McuCount(), -1);
    std::int32_t held = 0;
    for (std::size_t m = 0; m < slot_.size() && m < mcus.size(); ++m)
        if (mcus[m])
            slot_[m] = held++;
    blocks_ = AllocateGrid(std::size_t(held) * std::size_t(blocksPerMcu_) * DCTSIZE2 * sizeof(JCOEF));
}

// Finds a block by its row and column among the component's blocks, or null when its MCU is not
// held. With 2 by 2 luma blocks in an MCU and 10 MCUs across, row 5, column 3 is in MCU 2 * 10 + 1
// = 21, at place 1 * 2 + 1 = 3 of its component.
JCOEF* HeldMcus::Block(int c, int blockRow, int blockColumn)
{
    if (c < 0 || std::size_t(c) >= components_.size() || blockRow < 0 || blockColumn < 0)
        return nullptr;
    const Component& comp = components_[std::size_t(c)];
    const std::size_t mcu =
        std::size_t(blockRow / comp.v) * std::size_t(mcusAcross_) + std::size_t(blockColumn / comp.h);
    if (!Holds(mcu))
        return nullptr;
    const std::size_t block = std::size_t(slot_[mcu]) * std::size_t(blocksPerMcu_) + comp.first
                              + std::size_t(blockRow % comp.v) * comp.h + blockColumn % comp.h;
    return Blocks() + block * DCTSIZE2;
}

// Copies the MCUs that both hold, each side by its own slot numbers; the others keep what they
// had.
void HeldMcus::TakeFrom(const HeldMcus& other)
{
    const std::size_t blockBytes = std::size_t(blocksPerMcu_) * DCTSIZE2 * sizeof(JCOEF);
    for (std::size_t m = 0; m < slot_.size() && m < other.slot_.size(); ++m)
        if (Holds(m) && other.Holds(m) && blocksPerMcu_ == other.blocksPerMcu_)
            std::memcpy(Blocks() + std::size_t(slot_[m]) * blocksPerMcu_ * DCTSIZE2,
                        other.Blocks() + std::size_t(other.slot_[m]) * blocksPerMcu_ * DCTSIZE2,
                        blockBytes);
}

// Checks that the file is a single sequential Huffman scan with the components and tables of
// layout, then removes the stuffing into data_ and decodes the intervals. With dirtyMcus null,
// each interval is decoded. The file pointer is kept, and EndInterval copies from it, so the file
// must stay in memory while a writer uses this scan.
bool SourceScan::Read(const std::uint8_t* file, std::size_t size, const ScanLayout& layout,
                      const std::vector<std::uint8_t>* dirtyMcus, HeldMcus* held)
{
    file_ = file;
    data_.clear();
    intervals_.clear();
    const std::size_t n = layout.components.size();
    if (!file || size < 4 || file[0] != 0xFF || file[1] != 0xD8 || n == 0 || n > 4
        || layout.McuCount() == 0)
        return false;
    // The segments up to the scan: only a baseline or extended Huffman frame.
    std::size_t at = 0;
    bool frame = false;
    JpegSegmentWalker walker(file, size);
    for (;;) {
        const JpegSegment* segment = walker.Next();
        if (!segment || IsStandaloneMarker(segment->code))
            return false;
        const int marker = segment->code;
        const std::uint8_t* payload = walker.Payload();
        if (IsFrameMarker(marker)) {
            if (marker != 0xC0 && marker != 0xC1)
                return false;
            frame = true;
        }
        if (marker == kSosMarker) {
            if (!frame || segment->payloadSize != 4 + 2 * n || payload[0] != n)
                return false;
            for (std::size_t i = 0; i < n; ++i) {
                const ScanComponent& comp = layout.components[i];
                if (payload[1 + 2 * i] != comp.id
                    || payload[2 + 2 * i] != (comp.dcTable << 4 | comp.acTable))
                    return false;
            }
            const std::uint8_t* tail = payload + 1 + 2 * n;
            if (tail[0] != 0 || tail[1] != 63 || tail[2] != 0)
                return false;
            at = segment->end;
            break;
        }
    }
    // The coded bytes without their stuffing, interval by interval.
    data_.reserve(size - at + kSlack);
    Interval interval;
    interval.fileBegin = at;
    std::size_t p = at;
    for (;;) {
        const void* found = std::memchr(file + p, 0xFF, size - p);
        if (!found)
            return false;  // no end of image
        const std::size_t ff = std::size_t(static_cast<const std::uint8_t*>(found) - file);
        data_.insert(data_.end(), file + p, file + ff);
        std::size_t q = ff + 1;
        while (q < size && file[q] == 0xFF)
            ++q;
        if (q >= size)
            return false;
        const int b = file[q];
        if (b == 0x00) {
            data_.push_back(0xFF);
            p = q + 1;
            continue;
        }
        interval.fileEnd = ff;
        interval.dataEnd = std::uint64_t(data_.size()) * 8;
        if (b >= 0xD0 && b <= 0xD7) {
            // Restart markers count from 0 to 7 and round again: the one after the tenth interval
            // must be number 1, as nine are stored by then. A gap means that part of the scan is
            // lost.
            if (b - 0xD0 != int(intervals_.size() % 8))
                return false;
            intervals_.push_back(interval);
            interval = Interval{};
            interval.fileBegin = q + 1;
            p = q + 1;
            continue;
        }
        if (b != 0xD9)
            return false;  // another scan, or a marker inside this one
        intervals_.push_back(interval);
        break;
    }
    const std::size_t mcus = layout.McuCount();
    // Rounded up for a shorter last interval: 100 MCUs at 30 each make 4.
    const std::size_t expected =
        layout.restartInterval ? (mcus + layout.restartInterval - 1) / layout.restartInterval : 1;
    if (intervals_.size() != expected)
        return false;
    data_.resize(data_.size() + kSlack, 0);
    if (dirtyMcus && dirtyMcus->size() != mcus)
        return false;
    return DecodeIntervals(layout, dirtyMcus, held);
}

// Walks the intervals that need decoding and notes, for each MCU there, the bit it begins at and
// every component's DC value after it: what lets the writer start or stop copying between two
// MCUs, and DecodeMcus return to one. MCUs that held has room for are decoded in full, the others
// only measured.
bool SourceScan::DecodeIntervals(const ScanLayout& layout,
                                 const std::vector<std::uint8_t>* dirtyMcus, HeldMcus* held)
{
    const std::size_t n = layout.components.size();
    std::vector<DecodeTable> dc, ac;
    int blocksPerMcu = 0;
    for (const ScanComponent& comp : layout.components) {
        if (comp.dcTable < 0 || comp.dcTable > 3 || comp.acTable < 0 || comp.acTable > 3)
            return false;
        dc.emplace_back(layout.dc[comp.dcTable]);
        ac.emplace_back(layout.ac[comp.acTable], true);
        if (!dc.back().valid || !ac.back().valid)
            return false;
        blocksPerMcu += comp.h * comp.v;
    }
    if (blocksPerMcu > 10)
        return false;
    const std::size_t mcus = layout.McuCount();
    mcuBit_.assign(mcus, 0);
    dcAfter_.assign(mcus * n, 0);
    const std::uint8_t* data = data_.data();
    const std::size_t perInterval = layout.restartInterval ? layout.restartInterval : mcus;
    perInterval_ = perInterval;
    std::uint64_t start = 0;
    std::int32_t predictor[4];
    for (std::size_t i = 0; i < intervals_.size(); ++i) {
        const std::uint64_t end = intervals_[i].dataEnd;
        std::uint64_t pos = start;
        std::fill(predictor, predictor + 4, 0);
        const std::size_t last = std::min(mcus, (i + 1) * perInterval);
        // An interval between restart markers with nothing to change can go out as the file's own
        // bytes. Its MCUs keep zeros for position and DC, so decoded must be looked at before
        // those are used. Without restart markers the one interval is decoded whatever the marks.
        if (dirtyMcus && layout.restartInterval
            && std::none_of(dirtyMcus->begin() + std::ptrdiff_t(i * perInterval),
                            dirtyMcus->begin() + std::ptrdiff_t(last),
                            [](std::uint8_t d) { return d != 0; })) {
            intervals_[i].decoded = false;
            start = end;
            continue;
        }
        for (std::size_t m = i * perInterval; m < last; ++m) {
            mcuBit_[m] = pos;
            const int my = int(m / std::size_t(layout.mcusAcross));
            const int mx = int(m % std::size_t(layout.mcusAcross));
            if (held && held->Holds(m)) {
                if (!DecodeMcu(layout, dc, ac, data, pos, end, my, mx, predictor, *held))
                    return false;
                for (std::size_t c = 0; c < n; ++c)
                    dcAfter_[m * n + c] = predictor[c];
                continue;
            }
            for (std::size_t c = 0; c < n; ++c) {
                const int blocks = layout.components[c].h * layout.components[c].v;
                for (int b = 0; b < blocks; ++b) {
                    const int s = dc[c].Decode(data, pos);
                    if (s < 0 || s > 11)
                        return false;
                    if (s)
                        predictor[c] += ReadValue(data, pos, s);
                    const std::uint16_t* skip = ac[c].skip.data();
                    const std::uint32_t* runs = ac[c].runs.data();
                    int k = 1;
                    while (k < 64) {
                        // From k = 60 an entry that moves 5 places is passed over: its first
                        // symbols may end this block at 64, and what follows would be the next
                        // block's DC code read as AC.
                        const std::uint32_t many =
                            runs[Peek(data, pos) >> (64 - DecodeTable::kRunBits)];
                        // Whole symbols that cannot reach the block's end.
                        if (many && k + int((many >> 8) & 0xFF) < 64) [[likely]] {
                            pos += many & 63;
                            if (many & DecodeTable::kRunEnds)
                                break;
                            k += int((many >> 8) & 0xFF);
                            continue;
                        }
                        const std::uint16_t step = skip[Peek(data, pos) >> (64 - kSkipBits)];
                        if (step) [[likely]] {
                            pos += step & 63;
                            const int along = (step >> 6) & 31;
                            if (along == 0)
                                break;
                            k += along;
                            continue;
                        }
                        const int symbol = ac[c].Decode(data, pos);
                        if (symbol < 0)
                            return false;
                        const int run = symbol >> 4, bits = symbol & 15;
                        if (bits > 10)
                            return false;
                        if (bits == 0 && run != 15)
                            break;
                        k += bits ? run + 1 : 16;
                        pos += std::uint64_t(bits);
                    }
                    if (k > 64)
                        return false;
                    if (pos > end)
                        return false;
                }
                dcAfter_[m * n + c] = predictor[c];
            }
        }
        // Where the last MCU ends; past it, padding, and in a damaged file
        // bytes a decoder skips.
        intervals_[i].exact = end - pos < 8;
        // pos is not past end, as each block checked, so the difference above cannot wrap. The
        // writer now copies up to the last MCU's final bit and adds its own padding.
        intervals_[i].dataEnd = pos;
        // From end, not pos: the next interval's data begins on the byte after this one's padding.
        start = end;
    }
    return true;
}

// Decodes the marked MCUs after a Read with the same layout, going straight to each by its noted
// position. It fails for an MCU in an interval that was not decoded, which has no position, and
// for one that held has no room for.
bool SourceScan::DecodeMcus(const ScanLayout& layout, const std::vector<std::uint8_t>& which,
                            HeldMcus& held) const
{
    const std::size_t n = layout.components.size();
    std::vector<DecodeTable> dc, ac;
    for (const ScanComponent& comp : layout.components) {
        dc.emplace_back(layout.dc[comp.dcTable]);
        ac.emplace_back(layout.ac[comp.acTable], true);
        if (!dc.back().valid || !ac.back().valid)
            return false;
    }
    const std::size_t mcus = layout.McuCount();
    if (which.size() != mcus || mcuBit_.size() != mcus || n > 4)
        return false;
    for (std::size_t m = 0; m < mcus; ++m) {
        if (!which[m])
            continue;
        const std::size_t interval = m / perInterval_;
        if (!intervals_[interval].decoded || !held.Holds(m))
            return false;
        // The predictions the decoder holds on arriving: none at an
        // interval's start.
        std::int32_t predictor[4] = {};
        if (m % perInterval_ != 0)
            for (std::size_t c = 0; c < n; ++c)
                predictor[c] = dcAfter_[(m - 1) * n + c];
        std::uint64_t pos = mcuBit_[m];
        if (!DecodeMcu(layout, dc, ac, data_.data(), pos, intervals_[interval].dataEnd,
                       int(m / std::size_t(layout.mcusAcross)),
                       int(m % std::size_t(layout.mcusAcross)), predictor, held))
            return false;
    }
    return true;
}

// Sets the flag of each MCU whose code uses one of the given symbols; flags already set stay set.
// Lists 0 to 3 are for the DC tables and 4 to 7 for the AC ones. MCUs of intervals that were not
// decoded have no noted position, so their flags stay as given.
bool SourceScan::FlagMcusUsing(const ScanLayout& layout, const std::vector<int> (&symbols)[8],
                               std::vector<std::uint8_t>& flags) const
{
    const std::size_t n = layout.components.size();
    std::vector<DecodeTable> dc, ac;
    std::vector<std::array<bool, 256>> dcWanted(n), acWanted(n);
    for (std::size_t c = 0; c < n; ++c) {
        const ScanComponent& comp = layout.components[c];
        dc.emplace_back(layout.dc[comp.dcTable]);
        ac.emplace_back(layout.ac[comp.acTable]);
        if (!dc.back().valid || !ac.back().valid)
            return false;
        dcWanted[c].fill(false);
        acWanted[c].fill(false);
        for (int symbol : symbols[comp.dcTable])
            dcWanted[c][std::size_t(symbol & 0xFF)] = true;
        for (int symbol : symbols[4 + comp.acTable])
            acWanted[c][std::size_t(symbol & 0xFF)] = true;
    }
    const std::size_t mcus = layout.McuCount();
    if (flags.size() != mcus || mcuBit_.size() != mcus)
        return false;
    const std::uint8_t* data = data_.data();
    for (std::size_t i = 0; i < intervals_.size(); ++i) {
        if (!intervals_[i].decoded)
            continue;
        const std::size_t last = std::min(mcus, (i + 1) * perInterval_);
        for (std::size_t m = i * perInterval_; m < last; ++m) {
            std::uint64_t pos = mcuBit_[m];
            bool uses = false;
            for (std::size_t c = 0; c < n; ++c) {
                const int blocks = layout.components[c].h * layout.components[c].v;
                for (int b = 0; b < blocks; ++b) {
                    const int s = dc[c].Decode(data, pos);
                    if (s < 0 || s > 11)
                        return false;
                    uses = uses || dcWanted[c][std::size_t(s)];
                    pos += std::uint64_t(s);
                    for (int k = 1; k < 64;) {
                        const int symbol = ac[c].Decode(data, pos);
                        if (symbol < 0)
                            return false;
                        uses = uses || acWanted[c][std::size_t(symbol)];
                        const int run = symbol >> 4, bits = symbol & 15;
                        if (bits == 0 && run != 15)
                            break;
                        k += bits ? run + 1 : 16;
                        pos += std::uint64_t(bits);
                    }
                }
            }
            if (uses)
                flags[m] = 1;
        }
    }
    return true;
}

std::vector<std::uint8_t> SourceScan::McuBits(std::size_t mcu) const
{
    std::vector<std::uint8_t> bits;
    if (mcu >= mcuBit_.size())
        return bits;
    const std::size_t next = mcu + 1;
    // The last MCU of an interval stops at the interval's noted end: up to the next MCU's start
    // there would be padding as well.
    const std::uint64_t end = next == mcuBit_.size() || next % perInterval_ == 0
                                  ? intervals_[mcu / perInterval_].dataEnd
                                  : mcuBit_[next];
    for (std::uint64_t at = mcuBit_[mcu]; at < end; ++at)
        bits.push_back(std::uint8_t(data_[at >> 3] >> (7 - (at & 7)) & 1));
    return bits;
}

ScanBitWriter::ScanBitWriter(const SourceScan& source, const ScanLayout& layout,
                             const std::vector<std::uint8_t>& dirtyMcus,
                             std::vector<std::uint8_t>& out)
    : source_(source), layout_(layout), dirty_(dirtyMcus), out_(out),
      predictor_(layout.components.size(), 0)
{
    out_.clear();
    // out_ is a buffer larger than what is written; used_ counts the bytes in use and Finish cuts
    // off the rest.
    out_.resize(source.data_.size() + (1u << 16));
    for (int t = 0; t < 8; ++t) {
        // Tables 0 to 3 are the DC ones, 4 to 7 the AC ones. Codes are laid out by symbol here,
        // the reverse of a decoding table.
        const HuffmanTable& table = t < 4 ? layout.dc[t] : layout.ac[t - 4];
        std::uint16_t code[256];
        std::uint8_t size[256];
        int count = 0;
        if (!table.defined || !CanonicalCodes(table, code, size, count))
            continue;
        for (int i = 0; i < count; ++i) {
            codes_[t].code[table.huffval[i]] = code[i];
            codes_[t].size[table.huffval[i]] = size[i];
        }
    }
}

// Adds count bits, which must be clear above count, since they are joined with an or. Fewer than
// 32 bits wait between calls, so up to 32 more make 63 at most and one Flush brings the number
// below 32 again.
inline void ScanBitWriter::Put(std::uint32_t bits, int count)
{
    acc_ = (acc_ << count) | bits;
    pending_ += count;
    if (pending_ >= 32)
        Flush();
}

// Needs at least 32 bits waiting. Bits already written stay in acc_ above the ones waiting; the
// narrowing to 32 bits cuts them off.
void ScanBitWriter::Flush()
{
    pending_ -= 32;
    const std::uint32_t word = std::uint32_t(acc_ >> pending_);
    // No byte of 0xFF: the four go out as they are.
    if (!HasFfByte(word)) {
        Room(4);
        const std::uint32_t big = __builtin_bswap32(word);
        std::memcpy(out_.data() + used_, &big, 4);
        used_ += 4;
        return;
    }
    for (int shift = 24; shift >= 0; shift -= 8)
        Byte(std::uint8_t(word >> shift));
}

inline void ScanBitWriter::Room(std::size_t bytes)
{
    // A scan grows past its source's size by a few percent at most: a
    // quarter more, not twice the memory.
    if (used_ + bytes > out_.size())
        out_.resize(std::max(out_.size() + out_.size() / 4, used_ + bytes + (1u << 16)));
}

// For data bytes only: a 0xFF gets its stuffed zero here, which would spoil a marker, so
// EndInterval writes markers directly.
inline void ScanBitWriter::Byte(std::uint8_t byte)
{
    Room(2);
    out_[used_++] = byte;
    if (byte == 0xFF)
        out_[used_++] = 0x00;
}

// Copies source bits by their position in the unstuffed data. They need not fall on the same byte
// boundaries in the output, so the stuffing is worked out anew as they are flushed.
void ScanBitWriter::CopyBits(std::uint64_t from, std::uint64_t to)
{
    const std::uint8_t* data = source_.data_.data();
    while (from < to) {
        const int take = int(std::min<std::uint64_t>(32, to - from));
        Put(std::uint32_t(Peek(data, from) >> (64 - take)), take);
        from += std::uint64_t(take);
    }
}

void ScanBitWriter::Lacks(int table, int symbol)
{
    const std::pair<int, int> lack(table, symbol);
    if (std::find(missing_.begin(), missing_.end(), lack) == missing_.end())
        missing_.push_back(lack);
}

// A symbol's code and the value bits after it, in one write.
inline void ScanBitWriter::Symbol(int table, int symbol, std::uint32_t value, int valueBits)
{
    const int size = codes_[table].size[symbol];
    // Nothing is written for the symbol and encoding goes on, so a single pass gathers the missing
    // symbols instead of stopping at the first.
    if (size == 0) [[unlikely]] {
        Lacks(table, symbol);
        return;
    }
    Put(std::uint32_t(codes_[table].code[symbol]) << valueBits | value, size + valueBits);
}

void ScanBitWriter::EncodeBlock(int c, const JCOEF* block)
{
    const ScanComponent& comp = layout_.components[std::size_t(c)];
    const int dcTable = comp.dcTable, acTable = 4 + comp.acTable;
    int difference = 0;
    if (block) {
        difference = block[0] - predictor_[std::size_t(c)];
        predictor_[std::size_t(c)] = block[0];
    }
    int s = Category(difference);
    // Taking 1 from a negative value gives JPEG's form of it: -5 becomes -6, whose low 3 bits are
    // 010, and Extended turns that 2 back into -5.
    Symbol(dcTable, s,
           std::uint32_t(difference < 0 ? difference - 1 : difference) & ((1u << s) - 1), s);
    if (!block) {
        // A block that fills the MCU past the picture's edge: the previous
        // block's DC and no AC, as libjpeg writes it.
        Symbol(acTable, 0x00, 0, 0);
        return;
    }
    // Which coefficients are not zero, in zigzag order, without a branch
    // each: the runs between them then come from the bit positions.
    std::uint64_t nonzero = 0;
    for (int k = 1; k < 64; ++k)
        nonzero |= std::uint64_t(block[kNaturalOrder[k]] != 0) << k;
    int last = 0;
    while (nonzero) {
        const int k = __builtin_ctzll(nonzero);
        nonzero &= nonzero - 1;
        int run = k - last - 1;
        last = k;
        // A symbol holds a run of 15 at most. Between nonzero coefficients 5 and 40 there are 34
        // zeros: two symbols of sixteen, then a run of 2.
        for (; run > 15; run -= 16)
            Symbol(acTable, 0xF0, 0, 0);
        const int value = block[kNaturalOrder[k]];
        s = Category(value);
        Symbol(acTable, run << 4 | s,
               std::uint32_t(value < 0 ? value - 1 : value) & ((1u << s) - 1), s);
    }
    // A nonzero coefficient 63 ends the block by itself; an end-of-block code after it would be
    // read as the next block's DC.
    if (last < 63)
        Symbol(acTable, 0x00, 0, 0);
}

// Closes the interval just finished: either the file's bytes in one piece or the pending run with
// fresh padding, then the marker. The predictions are reset with it, as a decoder resets its own
// at a restart.
void ScanBitWriter::EndInterval(bool last)
{
    const std::size_t index = (mcu_ - 1) / (layout_.restartInterval ? layout_.restartInterval
                                                                      : layout_.McuCount());
    const SourceScan::Interval& interval = source_.intervals_[index];
    // The bytes can be taken only at a byte boundary and when no MCU was encoded again. A decoded
    // interval with spare bytes after its last MCU takes the other way, which leaves those bytes
    // out.
    if (wholeInterval_ && pending_ == 0 && (interval.exact || !interval.decoded)) {
        // Nothing in it changed: the file's own bytes, padding and all.
        const std::size_t bytes = interval.fileEnd - interval.fileBegin;
        Room(bytes);
        std::memcpy(out_.data() + used_, source_.file_ + interval.fileBegin, bytes);
        used_ += bytes;
    } else {
        CopyBits(runBegin_, runEnd_);
        // 13 bits waiting take 3 more, set to ones as JPEG pads.
        const int pad = (8 - pending_ % 8) % 8;
        if (pad)
            Put((1u << pad) - 1, pad);
        while (pending_ >= 32)
            Flush();
        while (pending_ > 0) {
            pending_ -= 8;
            Byte(std::uint8_t(acc_ >> pending_));
        }
    }
    runBegin_ = runEnd_ = 0;
    wholeInterval_ = true;
    std::fill(predictor_.begin(), predictor_.end(), 0);
    Room(2);
    out_[used_++] = 0xFF;
    out_[used_++] = std::uint8_t(last ? 0xD9 : 0xD0 + index % 8);
}

// Writes one row of MCUs, copying where it can and encoding the others from blockAt. A copied MCU
// only moves the run's end; its bits go out later together with its neighbours', which is what
// lets an untouched interval go out whole. Rows must come from the top, each once.
void ScanBitWriter::WriteMcuRow(int mcuRow, const BlockAt& blockAt)
{
    const std::size_t n = layout_.components.size();
    const unsigned restart = layout_.restartInterval;
    for (int mx = 0; mx < layout_.mcusAcross; ++mx) {
        const std::size_t m = std::size_t(mcuRow) * layout_.mcusAcross + mx;
        if (m != mcu_)
            return;  // rows out of order: Finish() will see the count short
        if (restart && m > 0 && m % restart == 0)
            EndInterval(false);
        if (restart && !source_.intervals_[m / restart].decoded) {
            ++mcu_;  // the interval goes out as its bytes
            ++copied_;
            continue;
        }
        const bool first = m == 0 || (restart && m % restart == 0);
        // The decoder arrives here holding the file's predictions when every
        // component's last DC so far is the file's: then the bits still mean
        // the same coefficients.
        bool copy = !dirty_[m];
        // Copied bits hold DC differences. If the file's values run 10, 12, 15 and the first
        // becomes 11, copying the second's +2 would give 13; it is encoded again as +1, ends on
        // the file's 12, and the third can be copied.
        for (std::size_t c = 0; copy && c < n; ++c)
            copy = predictor_[c] == (first ? 0 : source_.dcAfter_[(m - 1) * n + c]);
        ++mcu_;
        if (copy) {
            const std::size_t index = restart ? m / restart : 0;
            const bool endsInterval = mcu_ == layout_.McuCount() || (restart && mcu_ % restart == 0);
            const std::uint64_t end =
                endsInterval ? source_.intervals_[index].dataEnd : source_.mcuBit_[mcu_];
            if (runEnd_ != source_.mcuBit_[m] || runBegin_ == runEnd_) {
                CopyBits(runBegin_, runEnd_);
                runBegin_ = source_.mcuBit_[m];
            }
            runEnd_ = end;
            for (std::size_t c = 0; c < n; ++c)
                predictor_[c] = source_.dcAfter_[m * n + c];
            ++copied_;
            continue;
        }
        // The run before this MCU goes out first, to keep the bits in order.
        CopyBits(runBegin_, runEnd_);
        runBegin_ = runEnd_ = 0;
        wholeInterval_ = false;
        for (std::size_t c = 0; c < n; ++c) {
            const ScanComponent& comp = layout_.components[c];
            for (int j = 0; j < comp.v; ++j)
                for (int i = 0; i < comp.h; ++i) {
                    const int bx = mx * comp.h + i;
                    // Only the right edge is tested: block rows below the picture are still asked
                    // of blockAt, and a null from it is coded as a filling block.
                    EncodeBlock(int(c), bx < comp.widthInBlocks
                                            ? blockAt(int(c), mcuRow * comp.v + j, bx)
                                            : nullptr);
                }
        }
    }
}

// Closes the last interval with the end-of-image marker and cuts the buffer to what was written.
// When rows were left out or came in the wrong order, the pair -1, -1 in missing_ marks the output
// as unusable.
void ScanBitWriter::Finish()
{
    if (mcu_ != layout_.McuCount()) {
        missing_.emplace_back(-1, -1);  // nothing of use was written
        return;
    }
    EndInterval(true);
    out_.resize(used_);
}

// Takes from an opened libjpeg source what the copy needs. Only an 8-bit sequential Huffman file
// of one or three components, all in its first scan, is accepted; on false layout may be partly
// filled.
bool ReadScanLayout(const jpeg_decompress_struct& src, ScanLayout& layout)
{
    if (src.progressive_mode || src.arith_code || src.data_precision != 8
        || (src.num_components != 1 && src.num_components != 3) || src.input_scan_number != 1
        || src.comps_in_scan != src.num_components)
        return false;
    const int n = src.num_components;
    layout.components.clear();
    for (int c = 0; c < n; ++c) {
        const jpeg_component_info& info = src.comp_info[c];
        if (src.cur_comp_info[c] != &src.comp_info[c])
            return false;  // the scan names the components in another order
        ScanComponent comp;
        comp.id = info.component_id;
        // A scan of one component has MCUs of a single block, whatever sampling factors the frame
        // gives.
        comp.h = n == 1 ? 1 : info.h_samp_factor;
        comp.v = n == 1 ? 1 : info.v_samp_factor;
        comp.widthInBlocks = int(info.width_in_blocks);
        comp.heightInBlocks = int(info.height_in_blocks);
        comp.dcTable = info.dc_tbl_no;
        comp.acTable = info.ac_tbl_no;
        if (comp.dcTable < 0 || comp.dcTable > 3 || comp.acTable < 0 || comp.acTable > 3)
            return false;
        layout.components.push_back(comp);
    }
    if (n == 1) {
        layout.mcusAcross = layout.components[0].widthInBlocks;
        layout.mcusDown = layout.components[0].heightInBlocks;
    } else {
        // Rounded up: 1000 pixels with a largest factor of 2 make 1015 / 16 = 63 MCUs.
        layout.mcusAcross = int((src.image_width + 8 * src.max_h_samp_factor - 1)
                                / (8 * src.max_h_samp_factor));
        layout.mcusDown = int((src.image_height + 8 * src.max_v_samp_factor - 1)
                              / (8 * src.max_v_samp_factor));
    }
    layout.restartInterval = src.restart_interval;
    auto take = [](const JHUFF_TBL* from, HuffmanTable& to) {
        to = HuffmanTable{};
        if (!from)
            return;
        std::memcpy(to.bits, from->bits, sizeof to.bits);
        std::memcpy(to.huffval, from->huffval, sizeof to.huffval);
        to.defined = true;
    };
    for (int t = 0; t < 4; ++t) {
        take(src.dc_huff_tbl_ptrs[t], layout.dc[t]);
        take(src.ac_huff_tbl_ptrs[t], layout.ac[t]);
    }
    return true;
}

// Gives new symbols 16-bit codes after the last code in use, so existing codes stay as they are
// and bits already coded with the table keep their meaning. The symbols must not be in the table
// yet. On false the table is unchanged.
bool ExtendHuffmanTable(HuffmanTable& table, const std::vector<int>& symbols)
{
    if (symbols.empty())
        return true;
    std::uint16_t code[256];
    std::uint8_t size[256];
    int count = 0;
    if (!table.defined || !CanonicalCodes(table, code, size, count))
        return false;
    // Ends as the first free 16-bit code: one code of 2 bits and five of 3 use up to 110, which
    // leaves 7 * 2^13 = 57344.
    std::uint32_t next = 0;
    for (int l = 1; l <= 16; ++l) {
        next += table.bits[l];
        if (l < 16)
            next <<= 1;
    }
    const std::size_t k = symbols.size();
    // The last new code is next + k - 1, so 0xFFFF is never given out: JPEG keeps the code of all
    // ones free. The count of a length is stored in a byte, hence the 255.
    if (count + k > 256 || table.bits[16] + k > 255 || next + k > 0xFFFF)
        return false;
    for (std::size_t i = 0; i < k; ++i)
        table.huffval[std::size_t(count) + i] = std::uint8_t(symbols[i]);
    table.bits[16] = std::uint8_t(table.bits[16] + k);
    return true;
}

// Adds symbols even to a table with too few free codes, at the price of changing some existing
// ones. moved receives the symbols whose code changed: MCUs that use them can no longer be copied
// bit for bit, and FlagMcusUsing can find them. It is empty when ExtendHuffmanTable was enough.
// The table changes only on success.
bool MakeRoomInHuffmanTable(HuffmanTable& table, const std::vector<int>& symbols, bool dc,
                            std::vector<int>& moved)
{
    moved.clear();
    if (ExtendHuffmanTable(table, symbols))
        return true;
    std::uint16_t code[256];
    std::uint8_t size[256];
    int count = 0;
    if (!table.defined || !CanonicalCodes(table, code, size, count))
        return false;
    // Codes are moved to 16 bits from the last one short of 16 backwards, so
    // that every code before them stays. The space they held, counted in
    // 16-bit codes, takes them, the new symbols and, for what is left over,
    // symbols that never occur: every 16-bit code after it stays as well.
    const int k = int(symbols.size());
    const int shorter = count - table.bits[16];
    int first = shorter;  // the first symbol moved
    int space = 0;
    while (first > 0 && space - (shorter - first) < k) {
        --first;
        // A code of l bits covers 2^(16 - l) codes of 16 bits and needs one back for its own
        // symbol. Moving one of 14 bits for one new symbol gives 4: one for the moved symbol, one
        // for the new, two of padding.
        space += 1 << (16 - size[first]);
    }
    const int movedCount = shorter - first;
    const int padding = space - movedCount - k;
    if (padding < 0 || count + k + padding > 256 || table.bits[16] + movedCount + k + padding > 255)
        return false;
    bool taken[256] = {};
    for (int i = 0; i < count; ++i)
        taken[table.huffval[i]] = true;
    for (int symbol : symbols)
        taken[symbol] = true;
    std::vector<int> unused;
    // DC symbols stop at 15, as libjpeg refuses a DC table with a larger one.
    for (int symbol = 0; symbol < (dc ? 16 : 256) && int(unused.size()) < padding; ++symbol)
        if (!taken[symbol])
            unused.push_back(symbol);
    if (int(unused.size()) < padding)
        return false;
    HuffmanTable grown = table;
    // The order settles the codes: moved, new and unused symbols fill exactly the space given up,
    // so the old 16-bit symbols after them come out with the codes they had.
    int at = first;
    for (int i = first; i < shorter; ++i) {
        moved.push_back(table.huffval[i]);
        --grown.bits[size[i]];
        grown.huffval[at++] = table.huffval[i];
    }
    for (int symbol : symbols)
        grown.huffval[at++] = std::uint8_t(symbol);
    for (int symbol : unused)
        grown.huffval[at++] = std::uint8_t(symbol);
    for (int i = shorter; i < count; ++i)
        grown.huffval[at++] = table.huffval[i];
    grown.bits[16] = std::uint8_t(table.bits[16] + movedCount + k + padding);
    int grownCount = 0;
    if (!CanonicalCodes(grown, code, size, grownCount))
        return false;
    table = grown;
    return true;
}

}  // namespace quenvale
