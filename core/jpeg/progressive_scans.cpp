#include "core/jpeg/progressive_scans.h"

#include "core/jpeg/entropy_copy.h"
#include "core/jpeg/jpeg_segments.h"
#include "core/jpeg/jpeg_zigzag.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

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

// Bits to bytes, a zero stuffed after every 0xFF.
class BitSink {
public:
    explicit BitSink(std::vector<std::uint8_t>& out) : m_out(out) {}
    void Put(std::uint32_t bits, int count)
    {
        m_acc = (m_acc << count) | (bits & ((std::uint32_t(1) << count) - 1));
        m_pending += count;
        while (m_pending >= 8) {
            m_pending -= 8;
            const auto byte = std::uint8_t(m_acc >> m_pending);
            m_out.push_back(byte);
            if (byte == 0xFF)
                m_out.push_back(0);
        }
    }
    // Pads the last byte with ones, as the format asks before a marker.
    void Pad()
    {
        if (const int pad = (8 - m_pending % 8) % 8)
            Put((1u << pad) - 1, pad);
    }
    void Marker(int code)
    {
        m_out.push_back(0xFF);
        m_out.push_back(std::uint8_t(code));
    }

private:
    std::vector<std::uint8_t>& m_out;
    std::uint64_t m_acc = 0;
    int m_pending = 0;
};

int BitCount(unsigned value)
{
    int bits = 0;
    for (; value; value >>= 1)
        ++bits;
    return bits;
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
    bool Lacking() const { return !m_missing.empty(); }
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

    void AcFirst(const JCOEF* block, const Codes& table, int tableIndex)
    {
        int run = 0;
        for (int k = m_ss; k <= m_se; ++k) {
            int value = block[kNaturalOrder[k]];
            int bitsOut;
            if (value < 0) {
                value = -value >> m_al;
                bitsOut = ~value;
            } else {
                value >>= m_al;
                bitsOut = value;
            }
            if (value == 0) {
                ++run;
                continue;
            }
            EndOfBands(table, tableIndex);
            for (; run > 15; run -= 16)
                Symbol(table, tableIndex, 0xF0);
            const int bits = BitCount(unsigned(value));
            Symbol(table, tableIndex, (run << 4) + bits);
            m_sink.Put(std::uint32_t(bitsOut), bits);
            run = 0;
        }
        if (run > 0 && ++m_bands == 0x7FFF)
            EndOfBands(table, tableIndex);
    }

    void AcRefine(const JCOEF* block, const Codes& table, int tableIndex)
    {
        int magnitude[64];
        int lastNew = 0;  // the last coefficient that becomes nonzero in this scan
        for (int k = m_ss; k <= m_se; ++k) {
            const int value = block[kNaturalOrder[k]];
            magnitude[k] = (value < 0 ? -value : value) >> m_al;
            if (magnitude[k] == 1)
                lastNew = k;
        }
        int run = 0;
        // This block's correction bits not yet sent: they follow the next
        // symbol coded in it, or join the end-of-band run's.
        std::uint8_t held[64];
        int heldCount = 0;
        auto sendHeld = [&] {
            for (int i = 0; i < heldCount; ++i)
                m_sink.Put(held[i], 1);
            heldCount = 0;
        };
        for (int k = m_ss; k <= m_se; ++k) {
            if (magnitude[k] == 0) {
                ++run;
                continue;
            }
            while (run > 15 && k <= lastNew) {
                EndOfBands(table, tableIndex);
                Symbol(table, tableIndex, 0xF0);
                run -= 16;
                sendHeld();
            }
            if (magnitude[k] > 1) {
                // Nonzero before this scan: one more bit of it.
                held[heldCount++] = std::uint8_t(magnitude[k] & 1);
                continue;
            }
            EndOfBands(table, tableIndex);
            Symbol(table, tableIndex, (run << 4) + 1);
            m_sink.Put(block[kNaturalOrder[k]] < 0 ? 0 : 1, 1);
            sendHeld();
            run = 0;
        }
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
        for (std::uint8_t bit : m_corrections)
            m_sink.Put(bit, 1);
        m_corrections.clear();
    }

private:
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
    if (n < 1)
        return false;
    scan.count = p[0];
    if (scan.count < 1 || scan.count > 4 || n < std::size_t(1 + 2 * scan.count + 3))
        return false;
    for (int i = 0; i < scan.count; ++i) {
        const int id = p[1 + 2 * i];
        scan.component[i] = -1;
        for (int c = 0; c < src.num_components; ++c)
            if (src.comp_info[c].component_id == id)
                scan.component[i] = c;
        if (scan.component[i] < 0)
            return false;
        scan.dc[i] = p[2 + 2 * i] >> 4;
        scan.ac[i] = p[2 + 2 * i] & 15;
        if (scan.dc[i] > 3 || scan.ac[i] > 3)
            return false;
    }
    const std::uint8_t* tail = p + 1 + 2 * scan.count;
    scan.ss = tail[0];
    scan.se = tail[1];
    scan.ah = tail[2] >> 4;
    scan.al = tail[2] & 15;
    const bool dc = scan.ss == 0;
    // A DC scan may hold several components; a band of AC coefficients one.
    return scan.se <= 63 && scan.ss <= scan.se && (dc ? scan.se == 0 : scan.count == 1)
           && scan.al <= 13;
}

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
                    for (int v = 0; v < comp.v_samp_factor; ++v)
                        for (int h = 0; h < comp.h_samp_factor; ++h)
                            codeBlock(i, rows[std::size_t(i)][v][mx * comp.h_samp_factor + h]);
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
                   TableGrowth& lacking)
{
    std::array<HuffmanTable, 8> tables{};
    std::array<Codes, 8> codes{};
    std::array<std::size_t, 8> definedAt{};
    unsigned restartInterval = 0;
    bool sawScan = false;
    std::vector<int> slots;
    JpegSegmentWalker walker(file, size);
    while (const JpegSegment* segment = walker.Next()) {
        const std::uint8_t* payload = file + segment->payload;
        if (segment->code == kEoiMarker)
            break;
        if (segment->code == 0xC4) {  // DHT
            if (!ReadTables(payload, segment->payloadSize, tables, slots))
                return Written::Failed;
            bool grown = false;
            for (int slot : slots) {
                definedAt[std::size_t(slot)] = segment->start;
                const auto more = growth.find({segment->start, slot});
                if (more != growth.end()) {
                    std::vector<int> moved;
                    if (!MakeRoomInHuffmanTable(tables[std::size_t(slot)], more->second, slot < 4,
                                                moved))
                        return Written::Failed;
                    grown = true;
                }
                if (!MakeCodes(tables[std::size_t(slot)], codes[std::size_t(slot)]))
                    return Written::Failed;
            }
            if (grown) {
                AppendTables(tables, slots, out);
                continue;
            }
        } else if (segment->code == 0xDD) {  // DRI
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
        if (!ReadScanHeader(src, payload, segment->end - segment->payload, scan))
            return Written::Failed;
        BitSink sink(out);
        ScanCoder coder(sink, scan.ss, scan.se, scan.al);
        if (!CodeScan(src, arrays, scan, codes, restartInterval, sink, coder))
            return Written::Failed;
        // The scans after one that lacks codes are still coded, to learn
        // what they lack too: one more try then writes the file.
        for (const auto& [table, symbol] : coder.Missing())
            lacking[{definedAt[std::size_t(table)], table}].push_back(symbol);
        sawScan = true;
    }
    if (!sawScan || walker.Damaged())
        return Written::Failed;
    return lacking.empty() ? Written::Done : Written::Lacking;
}

}  // namespace

bool AppendProgressiveScans(jpeg_decompress_struct& src, jvirt_barray_ptr* arrays,
                            const std::uint8_t* file, std::size_t size,
                            std::vector<std::uint8_t>& out, bool* tablesGrown)
{
    const std::size_t kept = out.size();
    TableGrowth growth;
    // A first try learns the codes the scans lack; a second, with them,
    // writes the file.
    for (int attempt = 0; attempt < 2; ++attempt) {
        TableGrowth lacking;
        switch (WriteScans(src, arrays, file, size, growth, out, lacking)) {
        case Written::Done:
            out.push_back(0xFF);
            out.push_back(std::uint8_t(kEoiMarker));
            if (tablesGrown)
                *tablesGrown = !growth.empty();
            return true;
        case Written::Failed:
            out.resize(kept);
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
    return false;
}

}  // namespace quenvale
