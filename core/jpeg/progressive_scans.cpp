#include "core/jpeg/progressive_scans.h"

#include "core/jpeg/entropy_copy.h"
#include "core/jpeg/jpeg_markers.h"
#include "core/jpeg/jpeg_segments.h"
#include "core/jpeg/jpeg_zigzag.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#if defined(__SSE2__) && !defined(QUENVALE_NO_SIMD)
#define QUENVALE_SCAN_SSE2 1
#include <emmintrin.h>
#else
#define QUENVALE_SCAN_SSE2 0
#endif

namespace quenvale {
namespace {

// A table's codes by symbol; size 0 for a symbol it lacks.
struct Codes {
    std::uint16_t code[256] = {};
    std::uint8_t size[256] = {};
    bool defined = false;
};

bool MakeCodes(const HuffmanTable& table, Codes& codes)
{
    std::uint16_t code[256];
    std::uint8_t size[256];
    int count = 0;
    codes = Codes{};
    if (!CanonicalCodes(table, code, size, count))
        return false;
    for (int i = 0; i < count; ++i) {
        codes.code[table.huffval[i]] = code[i];
        codes.size[table.huffval[i]] = size[i];
    }
    codes.defined = true;
    return true;
}

// Bits to bytes, a zero stuffed after every 0xFF, written into out's room
// four bytes at a time where none of them is 0xFF.
class BitSink {
public:
    explicit BitSink(std::vector<std::uint8_t>& out) : m_out(out), m_used(out.size()) {}
    ~BitSink() { m_out.resize(m_used); }
    void Put(std::uint32_t bits, int count)
    {
        m_acc = (m_acc << count) | (bits & ((std::uint32_t(1) << count) - 1));
        m_pending += count;
        if (m_pending >= 32)
            Flush();
    }
    // Pads the last byte with ones, as the format asks before a marker, and
    // writes out every whole byte.
    void Pad()
    {
        if (const int pad = (8 - m_pending % 8) % 8)
            Put((1u << pad) - 1, pad);
        while (m_pending > 0) {
            m_pending -= 8;
            Byte(std::uint8_t(m_acc >> m_pending));
        }
    }
    void Marker(int code)
    {
        Room(2);
        m_out[m_used++] = 0xFF;
        m_out[m_used++] = std::uint8_t(code);
    }

private:
    void Room(std::size_t bytes)
    {
        if (m_used + bytes > m_out.size())
            m_out.resize(std::max(m_out.size() * 2, m_used + bytes + 4096));
    }
    void Byte(std::uint8_t byte)
    {
        Room(2);
        m_out[m_used++] = byte;
        if (byte == 0xFF)
            m_out[m_used++] = 0;
    }
    void Flush()
    {
        m_pending -= 32;
        const auto word = std::uint32_t(m_acc >> m_pending);
        if (!HasFfByte(word)) {
            Room(4);
            const std::uint32_t big = __builtin_bswap32(word);
            std::memcpy(m_out.data() + m_used, &big, 4);
            m_used += 4;
            return;
        }
        for (int shift = 24; shift >= 0; shift -= 8)
            Byte(std::uint8_t(word >> shift));
    }

    std::vector<std::uint8_t>& m_out;
    std::size_t m_used;
    std::uint64_t m_acc = 0;
    int m_pending = 0;
};

int BitCount(unsigned value) { return value ? 32 - __builtin_clz(value) : 0; }

// A block's 64 bits in its own (row by row) order, put in zigzag order: one
// table a byte.
std::uint64_t ToZigzag(std::uint64_t natural)
{
    static const auto tables = [] {
        std::array<std::array<std::uint64_t, 256>, 8> t{};
        int zigzag[64];
        for (int k = 0; k < 64; ++k)
            zigzag[kNaturalOrder[k]] = k;
        for (int byte = 0; byte < 8; ++byte)
            for (int bits = 0; bits < 256; ++bits)
                for (int j = 0; j < 8; ++j)
                    if (bits >> j & 1)
                        t[std::size_t(byte)][std::size_t(bits)] |= std::uint64_t(1)
                                                                   << zigzag[byte * 8 + j];
        return t;
    }();
    std::uint64_t zig = 0;
    for (int byte = 0; byte < 8; ++byte)
        zig |= tables[std::size_t(byte)][(natural >> (8 * byte)) & 0xFF];
    return zig;
}

// One scan's coding, block by block, as the format defines the four kinds of
// progressive scan: the first bits of the DC coefficients, a further bit of
// them, the first bits of a band of AC coefficients (end-of-band runs across
// blocks), and a further bit of a band.
class ScanCoder {
public:
    ScanCoder(BitSink& sink, int ss, int se, int al) : m_sink(sink), m_ss(ss), m_se(se), m_al(al)
    {
    }
    const std::vector<std::pair<int, int>>& Missing() const { return m_missing; }

    void DcFirst(const JCOEF* block, int& last, const Codes& table, int tableIndex)
    {
        const int value = int(block[0]) >> m_al;
        int diff = value - last;
        last = value;
        int magnitude = diff;
        if (magnitude < 0) {
            magnitude = -magnitude;
            --diff;
        }
        const int bits = BitCount(unsigned(magnitude));
        Symbol(table, tableIndex, bits);
        if (bits)
            m_sink.Put(std::uint32_t(diff), bits);
    }
    void DcRefine(const JCOEF* block) { m_sink.Put(std::uint32_t(int(block[0]) >> m_al) & 1, 1); }

    // The coefficients of the band whose magnitude at this scan's precision
    // is not zero (and, in ones, is exactly one: a refinement's new ones),
    // as bits by zigzag position.
    std::uint64_t Nonzero(const JCOEF* block) const
    {
        std::uint64_t unused;
        return Nonzero<false>(block, unused);
    }
    template <bool kOnes = true>
    std::uint64_t Nonzero(const JCOEF* block, std::uint64_t& ones) const
    {
        std::uint64_t natural = 0, naturalOnes = 0;
#if QUENVALE_SCAN_SSE2
        // Eight coefficients a vector, in the block's own order; the bits
        // are put in zigzag order by table afterwards.
        for (int i = 0; i < 64; i += 16) {
            __m128i a, b;
            std::memcpy(&a, block + i, 16);
            std::memcpy(&b, block + i + 8, 16);
            const __m128i shift = _mm_cvtsi32_si128(m_al);
            auto magnitude = [&](__m128i v) {
                const __m128i sign = _mm_srai_epi16(v, 15);
                return _mm_sra_epi16(_mm_sub_epi16(_mm_xor_si128(v, sign), sign), shift);
            };
            const __m128i ma = magnitude(a), mb = magnitude(b);
            const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
            const __m128i isZero = _mm_packs_epi16(_mm_cmpeq_epi16(ma, zero),
                                                   _mm_cmpeq_epi16(mb, zero));
            natural |= std::uint64_t(~_mm_movemask_epi8(isZero) & 0xFFFF) << i;
            if constexpr (kOnes) {
                const __m128i isOne = _mm_packs_epi16(_mm_cmpeq_epi16(ma, one),
                                                      _mm_cmpeq_epi16(mb, one));
                naturalOnes |= std::uint64_t(_mm_movemask_epi8(isOne) & 0xFFFF) << i;
            }
        }
#else
        for (int i = 0; i < 64; ++i) {
            const int value = block[i];
            const int m = (value < 0 ? -value : value) >> m_al;
            natural |= std::uint64_t(m != 0) << i;
            naturalOnes |= std::uint64_t(m == 1) << i;
        }
#endif
        const std::uint64_t band = (~std::uint64_t(0) >> (63 - m_se)) & (~std::uint64_t(0) << m_ss);
        if constexpr (kOnes)
            ones = ToZigzag(naturalOnes) & band;
        return ToZigzag(natural) & band;
    }

    int Magnitude(const JCOEF* block, int k) const
    {
        const int value = block[kNaturalOrder[k]];
        return (value < 0 ? -value : value) >> m_al;
    }

    void AcFirst(const JCOEF* block, const Codes& table, int tableIndex)
    {
        std::uint64_t nonzero = Nonzero(block);
        int previous = m_ss - 1;
        while (nonzero) {
            const int k = __builtin_ctzll(nonzero);
            nonzero &= nonzero - 1;
            int run = k - previous - 1;
            previous = k;
            EndOfBands(table, tableIndex);
            for (; run > 15; run -= 16)
                Symbol(table, tableIndex, 0xF0);
            const int value = Magnitude(block, k);
            const int bits = BitCount(unsigned(value));
            Symbol(table, tableIndex, (run << 4) + bits);
            m_sink.Put(std::uint32_t(block[kNaturalOrder[k]] < 0 ? ~value : value), bits);
        }
        if (previous < m_se && ++m_bands == 0x7FFF)
            EndOfBands(table, tableIndex);
    }

    void AcRefine(const JCOEF* block, const Codes& table, int tableIndex)
    {
        std::uint64_t ones;
        std::uint64_t nonzero = Nonzero(block, ones);
        // The last coefficient that becomes nonzero in this scan.
        const int lastNew = ones ? 63 - __builtin_clzll(ones) : 0;
        // This block's correction bits not yet sent: they follow the next
        // symbol coded in it, or join the end-of-band run's.
        std::uint8_t held[64];
        int heldCount = 0;
        auto sendHeld = [&] {
            PutEach(held, std::size_t(heldCount));
            heldCount = 0;
        };
        int run = 0;
        int previous = m_ss - 1;
        while (nonzero) {
            const int k = __builtin_ctzll(nonzero);
            nonzero &= nonzero - 1;
            run += k - previous - 1;
            previous = k;
            while (run > 15 && k <= lastNew) {
                EndOfBands(table, tableIndex);
                Symbol(table, tableIndex, 0xF0);
                run -= 16;
                sendHeld();
            }
            if (!(ones >> k & 1)) {
                // Nonzero before this scan: one more bit of it.
                held[heldCount++] = std::uint8_t(Magnitude(block, k) & 1);
                continue;
            }
            EndOfBands(table, tableIndex);
            Symbol(table, tableIndex, (run << 4) + 1);
            m_sink.Put(block[kNaturalOrder[k]] < 0 ? 0 : 1, 1);
            sendHeld();
            run = 0;
        }
        run += m_se - previous;
        if (run > 0 || heldCount > 0) {
            ++m_bands;
            m_corrections.insert(m_corrections.end(), held, held + heldCount);
            // At most 1000 correction bits wait for their symbol, as the
            // format's reference decoders allow.
            if (m_bands == 0x7FFF || m_corrections.size() > 1000 - 64 + 1)
                EndOfBands(table, tableIndex);
        }
    }

    // The end-of-band run so far, and the correction bits waiting for it.
    void EndOfBands(const Codes& table, int tableIndex)
    {
        if (m_bands == 0)
            return;
        const int bits = BitCount(m_bands) - 1;
        Symbol(table, tableIndex, bits << 4);
        if (bits)
            m_sink.Put(m_bands, bits);
        m_bands = 0;
        PutEach(m_corrections.data(), m_corrections.size());
        m_corrections.clear();
    }

private:
    // Bits held a byte each, written in order, up to 24 at a time.
    void PutEach(const std::uint8_t* bits, std::size_t count)
    {
        std::size_t i = 0;
        while (i < count) {
            const std::size_t take = std::min<std::size_t>(24, count - i);
            std::uint32_t word = 0;
            for (std::size_t k = 0; k < take; ++k)
                word = word << 1 | bits[i + k];
            m_sink.Put(word, int(take));
            i += take;
        }
    }

    void Symbol(const Codes& table, int tableIndex, int symbol)
    {
        if (table.size[symbol] == 0) {
            const std::pair<int, int> lack{tableIndex, symbol};
            if (std::find(m_missing.begin(), m_missing.end(), lack) == m_missing.end())
                m_missing.push_back(lack);
            return;
        }
        m_sink.Put(table.code[symbol], table.size[symbol]);
    }

    BitSink& m_sink;
    int m_ss, m_se, m_al;
    unsigned m_bands = 0;  // blocks whose band ended early, not yet sent
    std::vector<std::uint8_t> m_corrections;
    std::vector<std::pair<int, int>> m_missing;
};

struct ScanHeader {
    int count = 0;
    int component[4] = {};  // index into the frame's components
    int dc[4] = {}, ac[4] = {};
    int ss = 0, se = 0, ah = 0, al = 0;
};

bool ReadScanHeader(const jpeg_decompress_struct& src, const std::uint8_t* p, std::size_t n,
                    ScanHeader& scan)
{
    JpegScanHeader header;
    if (!ParseScanHeader(p, n, header))
        return false;
    scan.count = header.componentCount;
    for (int i = 0; i < scan.count; ++i) {
        scan.component[i] = -1;
        for (int c = 0; c < src.num_components; ++c)
            if (src.comp_info[c].component_id == header.componentIds[i])
                scan.component[i] = c;
        scan.dc[i] = header.dcTables[i];
        scan.ac[i] = header.acTables[i];
        if (scan.component[i] < 0 || scan.dc[i] > 3 || scan.ac[i] > 3)
            return false;
    }
    scan.ss = header.ss;
    scan.se = header.se;
    scan.ah = header.ah;
    scan.al = header.al;
    const bool dc = scan.ss == 0;
    // A DC scan may hold several components; a band of AC coefficients one.
    return scan.se <= 63 && scan.ss <= scan.se && (dc ? scan.se == 0 : scan.count == 1)
           && scan.al <= 13;
}

// Whether the scans follow one another as the format asks, the rules
// libjpeg's encoder checks: a band's first scan sends its coefficients' high
// bits (Ah 0), each later one exactly one bit more (Ah the last Al, Al one
// less), no AC band before the component's DC; and, for the file to carry
// whatever a cleaning changed, every bit of every coefficient sent in the
// end. A decoder reads a script that breaks them in its own way (libjpeg
// warns and guesses); coded again from the coefficients, it would not read
// back as they are.
class ScriptCheck {
public:
    explicit ScriptCheck(int components) : m_last(std::size_t(components)) {
        for (auto& bits : m_last)
            bits.fill(-1);
    }
    bool Follows(const ScanHeader& scan)
    {
        if (scan.ah > 10 || scan.al > 10)
            return false;
        for (int i = 0; i < scan.count; ++i) {
            std::array<int, 64>& last = m_last[std::size_t(scan.component[i])];
            if (scan.ss != 0 && last[0] < 0)
                return false;
            for (int k = scan.ss; k <= scan.se; ++k) {
                if (last[std::size_t(k)] < 0 ? scan.ah != 0
                                             : scan.ah != last[std::size_t(k)] || scan.al != scan.ah - 1)
                    return false;
                last[std::size_t(k)] = scan.al;
            }
        }
        return true;
    }
    // Every bit of every coefficient sent: a block coded again keeps all of
    // its change (a file that never sends some may not carry it).
    bool Complete() const
    {
        for (const auto& last : m_last)
            for (int bit : last)
                if (bit != 0)
                    return false;
        return true;
    }

private:
    std::vector<std::array<int, 64>> m_last;
};

bool ReadTables(const std::uint8_t* p, std::size_t n, std::array<HuffmanTable, 8>& tables,
                std::vector<int>& slots)
{
    slots.clear();
    while (n > 0) {
        if (n < 17)
            return false;
        const int kind = p[0] >> 4, id = p[0] & 15;
        if (kind > 1 || id > 3)
            return false;
        HuffmanTable table;
        int count = 0;
        for (int l = 1; l <= 16; ++l) {
            table.bits[l] = p[l];
            count += p[l];
        }
        if (count > 256 || n < std::size_t(17 + count))
            return false;
        std::memcpy(table.huffval, p + 17, std::size_t(count));
        table.defined = true;
        tables[std::size_t(kind * 4 + id)] = table;
        slots.push_back(kind * 4 + id);
        p += 17 + count;
        n -= std::size_t(17 + count);
    }
    return true;
}

// A DHT segment defining the given tables.
void AppendTables(const std::array<HuffmanTable, 8>& tables, const std::vector<int>& slots,
                  std::vector<std::uint8_t>& out)
{
    std::size_t length = 2;
    for (int slot : slots)
        length += 17 + std::size_t(tables[std::size_t(slot)].Count());
    out.push_back(0xFF);
    out.push_back(0xC4);
    out.push_back(std::uint8_t(length >> 8));
    out.push_back(std::uint8_t(length));
    for (int slot : slots) {
        const HuffmanTable& table = tables[std::size_t(slot)];
        out.push_back(std::uint8_t((slot / 4) << 4 | slot % 4));
        out.insert(out.end(), table.bits + 1, table.bits + 17);
        out.insert(out.end(), table.huffval, table.huffval + table.Count());
    }
}

// How many blocks ahead of the one being coded are asked for from memory.
constexpr JDIMENSION kAhead = 8;

// Codes one scan from the arrays; false when a component's table is missing.
bool CodeScan(jpeg_decompress_struct& src, jvirt_barray_ptr* arrays, const ScanHeader& scan,
              const std::array<Codes, 8>& codes, unsigned restartInterval, BitSink& sink,
              ScanCoder& coder)
{
    const bool dcScan = scan.ss == 0;
    for (int i = 0; i < scan.count; ++i) {
        const int table = dcScan ? scan.dc[i] : 4 + scan.ac[i];
        // A DC refinement needs no table.
        if (!(dcScan && scan.ah > 0) && !codes[std::size_t(table)].defined)
            return false;
    }
    auto common = reinterpret_cast<j_common_ptr>(&src);
    int last[4] = {};
    unsigned untilRestart = restartInterval;
    int restart = 0;
    auto beforeUnit = [&] {
        if (restartInterval == 0)
            return;
        if (untilRestart == 0) {
            if (!dcScan)
                coder.EndOfBands(codes[std::size_t(4 + scan.ac[0])], 4 + scan.ac[0]);
            sink.Pad();
            sink.Marker(0xD0 + restart);
            restart = (restart + 1) & 7;
            std::fill(last, last + 4, 0);
            untilRestart = restartInterval;
        }
        --untilRestart;
    };
    auto codeBlock = [&](int i, const JCOEF* block) {
        if (!dcScan) {
            const Codes& table = codes[std::size_t(4 + scan.ac[i])];
            if (scan.ah == 0)
                coder.AcFirst(block, table, 4 + scan.ac[i]);
            else
                coder.AcRefine(block, table, 4 + scan.ac[i]);
        } else if (scan.ah == 0) {
            coder.DcFirst(block, last[i], codes[std::size_t(scan.dc[i])], scan.dc[i]);
        } else {
            coder.DcRefine(block);
        }
    };
    if (scan.count == 1) {
        // One component: its blocks in order, each a unit of its own.
        const jpeg_component_info& comp = src.comp_info[scan.component[0]];
        for (JDIMENSION by = 0; by < comp.height_in_blocks; ++by) {
            JBLOCKARRAY row = (*src.mem->access_virt_barray)(common, arrays[scan.component[0]],
                                                             by, 1, FALSE);
            for (JDIMENSION bx = 0; bx < comp.width_in_blocks; ++bx) {
                // A scan reads a few bytes of each block across the whole
                // picture: the blocks ahead are asked for before they are
                // needed, or each waits on memory.
                if (bx + kAhead < comp.width_in_blocks)
                    __builtin_prefetch(row[0][bx + kAhead]);
                beforeUnit();
                codeBlock(0, row[0][bx]);
            }
        }
    } else {
        // Several: MCUs of each component's sampling, blocks past a
        // component's edge included as the file holds them.
        const int across = int((src.image_width + 8 * src.max_h_samp_factor - 1)
                               / (8 * src.max_h_samp_factor));
        const int down = int((src.image_height + 8 * src.max_v_samp_factor - 1)
                             / (8 * src.max_v_samp_factor));
        std::vector<JBLOCKARRAY> rows(std::size_t(scan.count));
        for (int my = 0; my < down; ++my) {
            for (int i = 0; i < scan.count; ++i) {
                const jpeg_component_info& comp = src.comp_info[scan.component[i]];
                rows[std::size_t(i)] = (*src.mem->access_virt_barray)(
                    common, arrays[scan.component[i]], JDIMENSION(my * comp.v_samp_factor),
                    JDIMENSION(comp.v_samp_factor), FALSE);
            }
            for (int mx = 0; mx < across; ++mx) {
                beforeUnit();
                for (int i = 0; i < scan.count; ++i) {
                    const jpeg_component_info& comp = src.comp_info[scan.component[i]];
                    const JDIMENSION ahead = JDIMENSION((mx + int(kAhead)) * comp.h_samp_factor);
                    for (int v = 0; v < comp.v_samp_factor; ++v) {
                        if (ahead < comp.width_in_blocks)
                            __builtin_prefetch(rows[std::size_t(i)][v][ahead]);
                        for (int h = 0; h < comp.h_samp_factor; ++h)
                            codeBlock(i, rows[std::size_t(i)][v][mx * comp.h_samp_factor + h]);
                    }
                }
            }
        }
    }
    if (!dcScan)
        coder.EndOfBands(codes[std::size_t(4 + scan.ac[0])], 4 + scan.ac[0]);
    sink.Pad();
    return true;
}

// Symbols to add to a table where a DHT segment defines it: by the segment's
// place in the file and the table (0..3 DC, 4..7 AC).
using TableGrowth = std::map<std::pair<std::size_t, int>, std::vector<int>>;

enum class Written { Done, Lacking, Failed };

Written WriteScans(jpeg_decompress_struct& src, jvirt_barray_ptr* arrays, const std::uint8_t* file,
                   std::size_t size, const TableGrowth& growth, std::vector<std::uint8_t>& out,
                   TableGrowth& lacking, bool& grew, std::uint64_t& coded)
{
    std::array<HuffmanTable, 8> tables{};
    std::array<Codes, 8> codes{};
    // Where each DHT segment went in out, and the tables it defines there.
    struct TablesOut {
        std::size_t at = 0, length = 0;
        std::vector<int> slots;
        std::array<HuffmanTable, 8> tables;
        std::size_t sourceAt = 0;
        bool coded = false;  // a scan before the one being coded used these tables
    };
    std::vector<TablesOut> segments;
    std::array<std::size_t, 8> definedBy{};  // index into segments
    unsigned restartInterval = 0;
    bool sawScan = false;
    std::vector<int> slots;
    ScriptCheck script(src.num_components);
    JpegSegmentWalker walker(file, size);
    while (const JpegSegment* segment = walker.Next()) {
        const std::uint8_t* payload = file + segment->payload;
        if (segment->code == kEoiMarker)
            break;
        if (segment->code == 0xC4) {  // DHT
            if (!ReadTables(payload, segment->payloadSize, tables, slots))
                return Written::Failed;
            TablesOut table;
            table.at = out.size();
            table.slots = slots;
            table.sourceAt = segment->start;
            bool grown = false;
            for (int slot : slots) {
                definedBy[std::size_t(slot)] = segments.size();
                const auto more = growth.find({segment->start, slot});
                if (more != growth.end()) {
                    std::vector<int> moved;
                    if (!MakeRoomInHuffmanTable(tables[std::size_t(slot)], more->second, slot < 4,
                                                moved))
                        return Written::Failed;
                    grown = grew = true;
                }
                if (!MakeCodes(tables[std::size_t(slot)], codes[std::size_t(slot)]))
                    return Written::Failed;
                table.tables[std::size_t(slot)] = tables[std::size_t(slot)];
            }
            if (grown)
                AppendTables(tables, slots, out);
            else
                out.insert(out.end(), file + segment->start, file + segment->end);
            table.length = out.size() - table.at;
            segments.push_back(std::move(table));
            continue;
        }
        if (segment->code == 0xDD) {  // DRI
            if (segment->payloadSize < 2)
                return Written::Failed;
            restartInterval = unsigned(payload[0] << 8 | payload[1]);
        } else if (segment->code != kSosMarker) {
            continue;
        }
        out.insert(out.end(), file + segment->start, file + segment->end);
        if (segment->code != kSosMarker)
            continue;
        ScanHeader scan;
        if (!ReadScanHeader(src, payload, segment->payloadSize, scan)
            || !script.Follows(scan))
            return Written::Failed;
        std::size_t dataAt = out.size();
        for (int attempt = 0;; ++attempt) {
            std::vector<std::pair<int, int>> missing;
            {
                BitSink sink(out);
                ScanCoder coder(sink, scan.ss, scan.se, scan.al);
                if (!CodeScan(src, arrays, scan, codes, restartInterval, sink, coder))
                    return Written::Failed;
                ++coded;
                missing = coder.Missing();
            }
            if (missing.empty())
                break;
            out.resize(dataAt);
            // Codes a block needs and its table lacks: appended to the table
            // where the file defines it, which leaves every code the scans
            // before have used as it was; the segment is written anew and
            // only this scan coded again. A table without room left is made
            // room in at once where no scan before this one used it (a file
            // with optimised tables defines each scan's own just before it),
            // else by a second try over the whole file.
            bool extended = attempt == 0;
            for (int slot = 0; slot < 8 && extended; ++slot) {
                std::vector<int> symbols;
                for (const auto& [table, symbol] : missing)
                    if (table == slot)
                        symbols.push_back(symbol);
                if (symbols.empty())
                    continue;
                TablesOut& where = segments[definedBy[std::size_t(slot)]];
                std::sort(symbols.begin(), symbols.end());
                std::vector<int> moved;
                extended = where.coded
                               ? ExtendHuffmanTable(where.tables[std::size_t(slot)], symbols)
                               : MakeRoomInHuffmanTable(where.tables[std::size_t(slot)], symbols,
                                                        slot < 4, moved);
                if (!extended)
                    break;
                tables[std::size_t(slot)] = where.tables[std::size_t(slot)];
                if (!MakeCodes(tables[std::size_t(slot)], codes[std::size_t(slot)]))
                    return Written::Failed;
                std::vector<std::uint8_t> bytes;
                AppendTables(where.tables, where.slots, bytes);
                const std::ptrdiff_t grownBy = std::ptrdiff_t(bytes.size()) - std::ptrdiff_t(where.length);
                out.erase(out.begin() + std::ptrdiff_t(where.at),
                          out.begin() + std::ptrdiff_t(where.at + where.length));
                out.insert(out.begin() + std::ptrdiff_t(where.at), bytes.begin(), bytes.end());
                for (TablesOut& later : segments)
                    if (later.at > where.at)
                        later.at = std::size_t(std::ptrdiff_t(later.at) + grownBy);
                where.length = bytes.size();
                dataAt = std::size_t(std::ptrdiff_t(dataAt) + grownBy);
                grew = true;
            }
            if (!extended) {
                for (const auto& [table, symbol] : missing)
                    lacking[{segments[definedBy[std::size_t(table)]].sourceAt, table}].push_back(symbol);
                return Written::Lacking;
            }
        }
        for (int i = 0; i < scan.count; ++i) {
            const bool dcScan = scan.ss == 0;
            const std::size_t used = definedBy[std::size_t(dcScan ? scan.dc[i] : 4 + scan.ac[i])];
            if (!(dcScan && scan.ah > 0) && used < segments.size())
                segments[used].coded = true;
        }
        sawScan = true;
    }
    if (!sawScan || walker.Damaged() || !script.Complete())
        return Written::Failed;
    return Written::Done;
}

}  // namespace

bool AppendProgressiveScans(jpeg_decompress_struct& src, jvirt_barray_ptr* arrays,
                            const std::uint8_t* file, std::size_t size,
                            std::vector<std::uint8_t>& out, bool* tablesGrown,
                            std::uint64_t* scansCoded)
{
    std::uint64_t coded = 0;
    auto tell = [&] {
        if (scansCoded)
            *scansCoded = coded;
    };
    const std::size_t kept = out.size();
    TableGrowth growth;
    // Tables that lack codes and have no room left are made room in by one
    // more try; a try that needs more than that gives up.
    for (int attempt = 0; attempt < 4; ++attempt) {
        TableGrowth lacking;
        bool grew = false;
        switch (WriteScans(src, arrays, file, size, growth, out, lacking, grew, coded)) {
        case Written::Done:
            out.push_back(0xFF);
            out.push_back(std::uint8_t(kEoiMarker));
            if (tablesGrown)
                *tablesGrown = grew;
            tell();
            return true;
        case Written::Failed:
            out.resize(kept);
            tell();
            return false;
        case Written::Lacking:
            out.resize(kept);
            for (auto& [where, symbols] : lacking) {
                std::vector<int>& more = growth[where];
                more.insert(more.end(), symbols.begin(), symbols.end());
                std::sort(more.begin(), more.end());
                more.erase(std::unique(more.begin(), more.end()), more.end());
            }
            break;
        }
    }
    out.resize(kept);
    tell();
    return false;
}

}  // namespace quenvale
