#include "core/jpeg/progressive_dc.h"

#include "core/jpeg/jpeg_segments.h"
#include "core/jpeg/picture_loading.h"
#include "core/jpeg/ycc_colours.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace quenvale {
namespace {

struct HuffmanTable {
    bool defined = false;
    // The decoding tables of the JPEG standard (F.2.2.3): for each code length,
    // the largest code, and where its values start.
    std::array<int, 18> maxCode{};
    std::array<int, 17> valueOffset{};
    std::array<std::uint8_t, 256> values{};
    // The codes of up to kLookBits bits, by the bits ahead: length << 8 | value,
    // 0 for a longer code.
    static constexpr int kLookBits = 9;
    std::array<std::uint16_t, 1 << kLookBits> look{};
    // A DC code and the difference's bits after it, when together they take
    // at most kWholeBits, by the bits ahead: the bits taken << 16 | the
    // difference as 16 bits; 0 where the code or its difference is longer.
    // Most of a photo's differences are small: one look decodes them.
    static constexpr int kWholeBits = 11;
    std::array<std::int32_t, 1 << kWholeBits> whole{};
};

struct Component {
    int id = 0;
    int h = 1;
    int v = 1;
    int quantTable = 0;
    int quantDc = 0;           // latched at the component's first scan
    int blocksAcross = 0;      // blocks holding picture samples
    int blocksDown = 0;
    int paddedAcross = 0;      // blocks of whole MCUs
    int paddedDown = 0;
    std::vector<std::int32_t> dc;
    int knownBits = -1;        // the Al of the last DC scan; -1 before the first
    int dcTable = 0;
    int predictor = 0;
};

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    std::size_t Position() const { return m_pos; }
    void Seek(std::size_t pos) { m_pos = pos; }
    bool AtEnd() const { return m_pos >= m_size; }
    int Byte() { return m_pos < m_size ? m_data[m_pos++] : -1; }
    int Word()
    {
        const int high = Byte();
        const int low = Byte();
        return (high < 0 || low < 0) ? -1 : (high << 8) | low;
    }
    const std::uint8_t* Data() const { return m_data; }
    std::size_t Size() const { return m_size; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// Reads the bits of one entropy-coded segment, undoing byte stuffing. At a
// marker it stops feeding data and gives zero bits, as libjpeg does. Up to
// eight bytes are held ahead, so that a code and its value are looked at
// whole; where each came from is kept, so that a restart or the scan's end
// is found from the last byte actually read.
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size, std::size_t pos)
        : m_data(data), m_size(size), m_pos(pos)
    {
    }

    // At least count (up to 57) bits held.
    void Ensure(int count)
    {
        if (m_nBits < count)
            Refill();
    }
    // The next count bits (count <= the bits held, at most 32).
    unsigned Peek(int count) const
    {
        return unsigned(m_buffer >> (m_nBits - count)) & ((1u << count) - 1);
    }
    void Skip(int count) { m_nBits -= count; }

    // The next bit, of those held.
    int HeldBit()
    {
        --m_nBits;
        return int(m_buffer >> m_nBits) & 1;
    }

    // Drops what is left of the current byte and steps over a restart marker.
    void Restart()
    {
        m_pos = Position();
        m_nBits = 0;
        m_buffer = 0;
        m_bAtMarker = false;
        while (m_pos + 1 < m_size) {
            if (m_data[m_pos] == 0xFF && m_data[m_pos + 1] >= 0xD0 && m_data[m_pos + 1] <= 0xD7) {
                m_pos += 2;
                return;
            }
            if (m_data[m_pos] == 0xFF && m_data[m_pos + 1] != 0x00 && m_data[m_pos + 1] != 0xFF)
                return;  // another marker: the segment ended early
            ++m_pos;
        }
    }

    // Just past the last byte read from (a byte partly read counts as read).
    std::size_t Position() const
    {
        std::size_t ahead = 0;
        for (int i = 0; i < m_nBits / 8; ++i)
            ahead += m_advance[(m_loaded - 1 - unsigned(i)) & 7];
        return m_pos - ahead;
    }

private:
    // Fills the buffer to more than 56 bits, a byte at a time.
    void Refill()
    {
        while (m_nBits <= 56) {
            int byte = 0;
            std::uint8_t advance = 0;
            if (!m_bAtMarker && m_pos < m_size) {
                if (m_data[m_pos] == 0xFF) {
                    if (m_pos + 1 < m_size && m_data[m_pos + 1] == 0x00) {
                        byte = 0xFF;
                        advance = 2;
                    } else {
                        m_bAtMarker = true;
                    }
                } else {
                    byte = m_data[m_pos];
                    advance = 1;
                }
            }
            m_pos += advance;
            m_advance[m_loaded++ & 7] = advance;
            m_buffer = (m_buffer << 8) | std::uint64_t(byte);
            m_nBits += 8;
        }
    }

    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos;              // just past the last byte loaded
    std::uint64_t m_buffer = 0;     // the bits held, the next one highest of m_nBits
    int m_nBits = 0;
    std::uint8_t m_advance[8] = {};  // bytes of the file each held byte took
    unsigned m_loaded = 0;
    bool m_bAtMarker = false;
};

int Extend(int value, int size)
{
    return value < (1 << (size - 1)) ? value - (1 << size) + 1 : value;
}

bool BuildTable(const std::array<int, 17>& counts, const std::uint8_t* values, int total,
                HuffmanTable& table)
{
    int code = 0;
    int k = 0;
    table.look.fill(0);
    for (int length = 1; length <= 16; ++length) {
        table.valueOffset[std::size_t(length)] = k - code;
        if (code + counts[std::size_t(length)] > (1 << length))
            return false;
        for (int i = 0; i < counts[std::size_t(length)] && length <= HuffmanTable::kLookBits;
             ++i) {
            const int shift = HuffmanTable::kLookBits - length;
            for (int at = (code + i) << shift; at < (code + i + 1) << shift; ++at)
                table.look[std::size_t(at)] =
                    std::uint16_t(length << 8 | values[std::size_t(k + i) & 0xFF]);
        }
        code += counts[std::size_t(length)];
        k += counts[std::size_t(length)];
        table.maxCode[std::size_t(length)] = counts[std::size_t(length)] ? code - 1 : -1;
        code <<= 1;
    }
    table.maxCode[17] = 0x7FFFFFFF;
    std::copy(values, values + total, table.values.begin());
    constexpr int kExtra = HuffmanTable::kWholeBits - HuffmanTable::kLookBits;
    for (int ahead = 0; ahead < (1 << HuffmanTable::kWholeBits); ++ahead) {
        const std::uint16_t hit = table.look[std::size_t(ahead >> kExtra)];
        const int length = hit >> 8, size = hit & 0xFF;
        std::int32_t& entry = table.whole[std::size_t(ahead)];
        entry = 0;
        if (!hit || size > 16 || length + size > HuffmanTable::kWholeBits)
            continue;
        const int rest = HuffmanTable::kWholeBits - length - size;
        const int bits = (ahead >> rest) & ((1 << size) - 1);
        const int difference = size == 0 ? 0 : Extend(bits, size);
        entry = std::int32_t((length + size) << 16) | std::int32_t(difference & 0xFFFF);
    }
    table.defined = true;
    return true;
}

// The next symbol, with at least 16 bits held.
int DecodeHeldSymbol(BitReader& bits, const HuffmanTable& table)
{
    const std::uint16_t hit = table.look[bits.Peek(HuffmanTable::kLookBits)];
    if (hit) {
        bits.Skip(hit >> 8);
        return hit & 0xFF;
    }
    const unsigned ahead = bits.Peek(16);
    for (int length = HuffmanTable::kLookBits + 1; length <= 16; ++length) {
        const int code = int(ahead >> (16 - length));
        if (code <= table.maxCode[std::size_t(length)]) {
            bits.Skip(length);
            return table.values[std::size_t(code + table.valueOffset[std::size_t(length)]) & 0xFF];
        }
    }
    bits.Skip(16);
    return 0;  // a corrupt code: libjpeg also carries on with a zero difference
}

class DcDecoder {
public:
    DcDecoder(const std::uint8_t* data, std::size_t size) : m_reader(data, size) {}

    bool Run(CBitmap& target);

private:
    bool ReadFrame();
    bool ReadHuffmanTables(std::size_t end);
    bool ReadQuantTables(std::size_t end);
    bool ReadScan();
    bool DecodeDcScan(const std::vector<Component*>& members, int ah, int al);
    bool Complete() const;
    void Render(CBitmap& target) const;

    Reader m_reader;
    std::vector<Component> m_components;
    std::array<HuffmanTable, 4> m_dcTables;
    std::array<int, 4> m_quantDc{};
    std::array<bool, 4> m_quantDefined{};
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nMaxH = 1;
    int m_nMaxV = 1;
    int m_nRestartInterval = 0;
    int m_nScans = 0;
    bool m_bFrame = false;
    bool m_bAdobeRgb = false;
    bool m_bAdobeSeen = false;
};

bool DcDecoder::Run(CBitmap& target)
{
    const std::uint8_t* data = m_reader.Data();
    const std::size_t size = m_reader.Size();
    if (size < 2 || data[0] != 0xFF || data[1] != kSoiMarker)
        return false;
    std::size_t pos = 2;
    for (;;) {
        JpegSegment segment;
        if (ReadSegmentAt(data, size, pos, segment) != SegmentStep::Segment || segment.end > size)
            return false;
        const int marker = segment.code;
        if (marker == kEoiMarker)
            return false;  // the end came before the DC scans did
        pos = segment.end;
        // Markers without a length, as libjpeg reads them: restarts and TEM.
        if (IsStandaloneMarker(marker))
            continue;
        const std::size_t start = segment.payload;
        const std::size_t length = segment.payloadSize + 2;
        const std::size_t end = segment.end;
        m_reader.Seek(start);
        switch (marker) {
        case 0xC2:
            if (m_bFrame || !ReadFrame())
                return false;
            break;
        case 0xC4:
            if (!ReadHuffmanTables(end))
                return false;
            break;
        case 0xDB:
            if (!ReadQuantTables(end))
                return false;
            break;
        case 0xDD:
            m_nRestartInterval = m_reader.Word();
            break;
        case 0xEE:
            // Adobe: a transform of 0 means the three components are RGB.
            if (length >= 14 && m_reader.Data()[start] == 'A' && m_reader.Data()[start + 1] == 'd')
            {
                m_bAdobeSeen = true;
                m_bAdobeRgb = m_reader.Data()[start + 11] == 0;
            }
            break;
        case 0xDA:
            // A file of endless scans is refused as libjpeg refuses it.
            if (!m_bFrame || ++m_nScans > kMaxScans || !ReadScan())
                return false;
            if (Complete()) {
                // Without an Adobe marker, components named R, G and B hold RGB.
                if (m_components.size() == 3 && m_components[0].id == 'R'
                    && m_components[1].id == 'G' && m_components[2].id == 'B' && !m_bAdobeSeen)
                    m_bAdobeRgb = true;
                Render(target);
                return true;
            }
            pos = m_reader.Position();  // ReadScan left the reader at the next marker
            continue;
        default:
            // Any other frame type (baseline, arithmetic, lossless, 12-bit
            // hierarchical) is libjpeg's to decode.
            if (IsFrameMarker(marker))
                return false;
            break;
        }
    }
}

bool DcDecoder::ReadFrame()
{
    if (m_reader.Byte() != 8)
        return false;
    m_nHeight = m_reader.Word();
    m_nWidth = m_reader.Word();
    const int count = m_reader.Byte();
    if (m_nHeight <= 0 || m_nWidth <= 0 || (count != 1 && count != 3))
        return false;
    if (std::uint64_t(m_nWidth) * std::uint64_t(m_nHeight) > kMaxPicturePixels)
        return false;  // a damaged or hostile header
    m_components.resize(std::size_t(count));
    for (Component& c : m_components) {
        c.id = m_reader.Byte();
        const int sampling = m_reader.Byte();
        c.h = sampling >> 4;
        c.v = sampling & 15;
        c.quantTable = m_reader.Byte();
        if (c.h < 1 || c.h > 2 || c.v < 1 || c.v > 2 || c.quantTable < 0 || c.quantTable > 3)
            return false;
        m_nMaxH = std::max(m_nMaxH, c.h);
        m_nMaxV = std::max(m_nMaxV, c.v);
    }
    const int mcusAcross = (m_nWidth + 8 * m_nMaxH - 1) / (8 * m_nMaxH);
    const int mcusDown = (m_nHeight + 8 * m_nMaxV - 1) / (8 * m_nMaxV);
    for (Component& c : m_components) {
        const int samplesAcross = (m_nWidth * c.h + m_nMaxH - 1) / m_nMaxH;
        const int samplesDown = (m_nHeight * c.v + m_nMaxV - 1) / m_nMaxV;
        c.blocksAcross = (samplesAcross + 7) / 8;
        c.blocksDown = (samplesDown + 7) / 8;
        c.paddedAcross = mcusAcross * c.h;
        c.paddedDown = mcusDown * c.v;
    }
    std::uint64_t blocks = 0;
    for (const Component& c : m_components)
        blocks += std::uint64_t(c.blocksAcross) * std::uint64_t(c.blocksDown);
    if (m_reader.Size() < MinimumCompressedSize(blocks, false))
        return false;  // far too small for the pixels it claims
    for (Component& c : m_components)
        c.dc.assign(std::size_t(c.paddedAcross) * std::size_t(c.paddedDown), 0);
    m_bFrame = true;
    return true;
}

bool DcDecoder::ReadHuffmanTables(std::size_t end)
{
    while (m_reader.Position() < end) {
        const int info = m_reader.Byte();
        const int tableClass = info >> 4;
        const int index = info & 15;
        std::array<int, 17> counts{};
        int total = 0;
        for (int length = 1; length <= 16; ++length) {
            counts[std::size_t(length)] = m_reader.Byte();
            if (counts[std::size_t(length)] < 0)
                return false;
            total += counts[std::size_t(length)];
        }
        if (info < 0 || index > 3 || total > 256 || m_reader.Position() + std::size_t(total) > end)
            return false;
        const std::uint8_t* values = m_reader.Data() + m_reader.Position();
        if (tableClass == 0 && !BuildTable(counts, values, total, m_dcTables[std::size_t(index)]))
            return false;
        m_reader.Seek(m_reader.Position() + std::size_t(total));
    }
    return true;
}

bool DcDecoder::ReadQuantTables(std::size_t end)
{
    while (m_reader.Position() < end) {
        const int info = m_reader.Byte();
        if (info < 0)
            return false;
        const int precision = info >> 4;
        const int index = info & 15;
        if (index > 3 || precision > 1)
            return false;
        // The first value in zigzag order is the DC quantiser.
        m_quantDc[std::size_t(index)] = precision ? m_reader.Word() : m_reader.Byte();
        m_quantDefined[std::size_t(index)] = true;
        m_reader.Seek(m_reader.Position() + std::size_t(precision ? 126 : 63));
        if (m_reader.Position() > end)
            return false;
    }
    return true;
}

bool DcDecoder::ReadScan()
{
    const int count = m_reader.Byte();
    if (count < 1 || count > 4)
        return false;
    std::vector<Component*> members;
    for (int i = 0; i < count; ++i) {
        const int id = m_reader.Byte();
        const int tables = m_reader.Byte();
        Component* member = nullptr;
        for (Component& c : m_components) {
            if (c.id == id)
                member = &c;
        }
        if (!member)
            return false;
        member->dcTable = tables >> 4;
        if (member->dcTable > 3)
            return false;
        members.push_back(member);
    }
    const int ss = m_reader.Byte();
    m_reader.Byte();  // Se
    const int approximation = m_reader.Byte();
    if (approximation < 0)
        return false;
    const int ah = approximation >> 4;
    const int al = approximation & 15;
    const std::size_t dataStart = m_reader.Position();
    if (ss == 0 && !DecodeDcScan(members, ah, al))
        return false;
    m_reader.Seek(EndOfEntropyData(m_reader.Data(), m_reader.Size(), ss == 0 ? m_reader.Position()
                                                                              : dataStart));
    return true;
}

bool DcDecoder::DecodeDcScan(const std::vector<Component*>& members, int ah, int al)
{
    for (Component* c : members) {
        if (ah == 0) {
            if (c->knownBits != -1 || !m_dcTables[std::size_t(c->dcTable)].defined
                || !m_quantDefined[std::size_t(c->quantTable)])
                return false;
            c->quantDc = m_quantDc[std::size_t(c->quantTable)];
        } else if (c->knownBits != ah) {
            return false;  // a refinement of bits that never came
        }
        c->predictor = 0;
    }
    BitReader bits(m_reader.Data(), m_reader.Size(), m_reader.Position());
    const bool interleaved = members.size() > 1;
    int mcusAcross, mcusDown;
    std::uint64_t blocksPerMcu = 1;
    if (interleaved) {
        mcusAcross = (m_nWidth + 8 * m_nMaxH - 1) / (8 * m_nMaxH);
        mcusDown = (m_nHeight + 8 * m_nMaxV - 1) / (8 * m_nMaxV);
        blocksPerMcu = 0;
        for (const Component* c : members)
            blocksPerMcu += std::uint64_t(c->h * c->v);
    } else {
        mcusAcross = members.front()->blocksAcross;
        mcusDown = members.front()->blocksDown;
    }
    // Every block of a DC scan takes at least one bit (a Huffman code, or the
    // refinement bit). Past a marker the bits read as zeros, so a scan with
    // less data would cost a pass over every block for nothing: such a scan
    // is cut short or forged, and libjpeg decides about the file. The work of
    // this reader thereby stays in proportion to the file's size.
    const std::size_t dataEnd = EndOfEntropyData(m_reader.Data(), m_reader.Size(),
                                                m_reader.Position());
    const std::uint64_t blocks = std::uint64_t(mcusAcross) * std::uint64_t(mcusDown)
                                 * blocksPerMcu;
    if (std::uint64_t(dataEnd - m_reader.Position()) * 8 < blocks)
        return false;
    // The blocks of one unit of the scan (an MCU, or one block of a lone
    // component), in the order they are coded; each walks its row of blocks.
    struct Unit {
        Component* c;
        const HuffmanTable* table;
        int dx, dy;
        std::int32_t* at;  // the unit's block in the MCU being decoded
        int step;          // blocks from one MCU to the next
    };
    std::vector<Unit> units;
    for (Component* c : members)
        for (int y = 0; y < (interleaved ? c->v : 1); ++y)
            for (int x = 0; x < (interleaved ? c->h : 1); ++x)
                units.push_back({c, &m_dcTables[std::size_t(c->dcTable)], x, y, nullptr,
                                 interleaved ? c->h : 1});
    // A predictor that leaves the int range only comes from a damaged file:
    // the scan is refused, and libjpeg decides about the file.
    bool overflow = false;
    int untilRestart = m_nRestartInterval;
    for (int my = 0; my < mcusDown; ++my) {
        for (Unit& unit : units) {
            Component& c = *unit.c;
            const int by = interleaved ? my * c.v + unit.dy : my;
            unit.at = c.dc.data() + std::size_t(by) * std::size_t(c.paddedAcross)
                      + std::size_t(unit.dx);
        }
        for (int mx = 0; mx < mcusAcross; ++mx) {
            if (m_nRestartInterval > 0) {
                if (untilRestart == 0) {
                    bits.Restart();
                    for (Component* c : members)
                        c->predictor = 0;
                    untilRestart = m_nRestartInterval;
                }
                --untilRestart;
            }
            if (ah != 0) {
                // A bit a block, at most ten an MCU.
                bits.Ensure(int(units.size()));
                for (Unit& unit : units) {
                    *unit.at |= bits.HeldBit() << al;
                    unit.at += unit.step;
                }
                continue;
            }
            for (Unit& unit : units) {
                Component& c = *unit.c;
                // The code and the difference's bits after it, at one look.
                bits.Ensure(32);
                int difference = 0;
                if (const std::int32_t whole =
                        unit.table->whole[bits.Peek(HuffmanTable::kWholeBits)]) {
                    bits.Skip(whole >> 16);
                    difference = std::int16_t(whole & 0xFFFF);
                } else {
                    const int size = DecodeHeldSymbol(bits, *unit.table);
                    if (size > 0 && size <= 16) {
                        difference = Extend(int(bits.Peek(size)), size);
                        bits.Skip(size);
                    }
                }
                if (__builtin_add_overflow(c.predictor, difference, &c.predictor))
                    overflow = true;
                *unit.at = std::int32_t(std::uint32_t(c.predictor) << al);
                unit.at += unit.step;
            }
        }
    }
    if (overflow)
        return false;
    for (Component* c : members)
        c->knownBits = al;
    m_reader.Seek(bits.Position());
    return true;
}

bool DcDecoder::Complete() const
{
    for (const Component& c : m_components) {
        if (c.knownBits != 0)
            return false;
    }
    return true;
}

std::uint8_t Clamp(int value)
{
    return std::uint8_t(std::clamp(value, 0, 255));
}

void DcDecoder::Render(CBitmap& target) const
{
    const int width = (m_nWidth + 7) / 8;
    const int height = (m_nHeight + 7) / 8;
    // Each component's blocks as libjpeg's 1 x 1 inverse transform gives
    // them: the dequantised DC, descaled by 3 bits; and for each pixel
    // column of the picture, the block column it takes.
    const std::size_t count = std::min<std::size_t>(m_components.size(), 3);
    std::vector<std::uint8_t> planes[3];
    std::vector<int> columns[3];
    for (std::size_t i = 0; i < count; ++i) {
        const Component& c = m_components[i];
        planes[i].resize(c.dc.size());
        // Beyond +-2048 steps every quantizer gives black or white already;
        // within, the product fits an int.
        const std::int32_t* dc = c.dc.data();
        std::uint8_t* plane = planes[i].data();
        for (std::size_t b = 0; b < c.dc.size(); ++b)
            plane[b] = Clamp(((std::clamp(dc[b], -2048, 2047) * c.quantDc + 4) >> 3) + 128);
        columns[i].resize(std::size_t(width));
        for (int x = 0; x < width; ++x)
            columns[i][std::size_t(x)] = std::min(x * c.h / m_nMaxH, c.paddedAcross - 1);
    }
    GridBuffer grid = AllocateGrid(std::size_t(width) * height * 3);
    if (!grid)
        return;
    std::uint8_t* out = grid.get();
    const YccColours& colours = LibjpegYccColours();
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* rows[3];
        for (std::size_t i = 0; i < count; ++i) {
            const Component& c = m_components[i];
            const int by = std::min(y * c.v / m_nMaxV, c.paddedDown - 1);
            rows[i] = planes[i].data() + std::size_t(by) * std::size_t(c.paddedAcross);
        }
        for (int x = 0; x < width; ++x, out += 3) {
            const int luma = rows[0][columns[0][std::size_t(x)]];
            if (count == 1) {
                out[0] = out[1] = out[2] = std::uint8_t(luma);
                continue;
            }
            const int second = rows[1][columns[1][std::size_t(x)]];
            const int third = rows[2][columns[2][std::size_t(x)]];
            if (m_bAdobeRgb) {
                out[0] = std::uint8_t(third);
                out[1] = std::uint8_t(second);
                out[2] = std::uint8_t(luma);
                continue;
            }
            colours.ToBgr(luma, second, third, out);
        }
    }
    target.Attach(width, height, std::move(grid));
}

}  // namespace

bool DecodeProgressiveEighth(const std::uint8_t* data, std::size_t size, CBitmap& target)
{
    if (!data || size < 4)
        return false;
    PictureHeader header;
    return ReadPictureHeader(data, size, header) == DecodeStatus::Ok
           && DecodeProgressiveEighth(data, size, header.width, header.height, target);
}

bool DecodeProgressiveEighth(const std::uint8_t* data, std::size_t size, int width, int height,
                             CBitmap& target)
{
    if (!data || size < 4)
        return false;
    DcDecoder decoder(data, size);
    CBitmap eighth;
    if (!decoder.Run(eighth))
        return false;
    // In a file whose segments can be read two ways (a length that runs over the
    // next marker, stray bytes between segments), this reader may settle on
    // another frame than libjpeg. The thumbnail must show the picture libjpeg
    // opens, so any disagreement is left to libjpeg.
    if (eighth.Width() != (width + 7) / 8 || eighth.Height() != (height + 7) / 8)
        return false;
    eighth.MoveTo(target);
    return true;
}

}  // namespace quenvale
