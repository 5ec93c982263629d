#include "core/jpeg/keep_encoding.h"
#include "core/jpeg/jpeg_zigzag.h"

#include "core/jpeg/bitmap.h"
#include "core/jpeg/block_fitting.h"
#include "core/jpeg/entropy_copy.h"
#include "core/jpeg/jpeg_errors.h"
#include "core/jpeg/jpeg_segments.h"
#include "core/jpeg/jpeg_memory.h"
#include "core/jpeg/mcu_decoding.h"
#include "core/jpeg/mcu_fingerprints.h"
#include "core/jpeg/picture_loading.h"
#include "core/jpeg/progressive_scans.h"
#include "core/jpeg/scan_limit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace quenvale {
namespace {

using fitting::FittedChanges;
using fitting::Layout;
using fitting::PixelRows;
using fitting::Space;

// Compressed bytes straight into a vector, in chunks.
struct VectorDestination {
    jpeg_destination_mgr pub{};
    std::vector<std::uint8_t>* out = nullptr;
    JOCTET chunk[1 << 16];

    static VectorDestination& Of(j_compress_ptr cinfo)
    {
        return *reinterpret_cast<VectorDestination*>(cinfo->dest);
    }
    static void Init(j_compress_ptr cinfo)
    {
        VectorDestination& d = Of(cinfo);
        d.pub.next_output_byte = d.chunk;
        d.pub.free_in_buffer = sizeof d.chunk;
    }
    static boolean Empty(j_compress_ptr cinfo)
    {
        VectorDestination& d = Of(cinfo);
        d.out->insert(d.out->end(), d.chunk, d.chunk + sizeof d.chunk);
        Init(cinfo);
        return TRUE;
    }
    static void Term(j_compress_ptr cinfo)
    {
        VectorDestination& d = Of(cinfo);
        d.out->insert(d.out->end(), d.chunk, d.chunk + (sizeof d.chunk - d.pub.free_in_buffer));
    }
    void Attach(jpeg_compress_struct& cinfo, std::vector<std::uint8_t>& target)
    {
        out = &target;
        pub.init_destination = Init;
        pub.empty_output_buffer = Empty;
        pub.term_destination = Term;
        cinfo.dest = &pub;
    }
};

}  // namespace

// A decompression that decoded a file's pixels and keeps its coefficients.
class KeptCoefficients {
public:
    JpegErrorManager errors;
    jpeg_decompress_struct src{};
    bool made = false;
    bool used = false;  // the arrays were changed by a save: never again
    // The caller holds no original grid: a save decodes the original's rows
    // again, in a second output pass, as it moves down the picture.
    bool replays = false;
    jvirt_barray_ptr* arrays = nullptr;
    LargePageArrays pages;
    // A baseline file of one scan decoded without keeping its coefficients:
    // each MCU's fingerprint as decoded tells the save which MCUs changed,
    // and the save reads their coefficients from the file and decodes their
    // originals again.
    bool streamed = false;
    McuFingerprints prints;

    KeptCoefficients() { src.err = errors.Install(); }
    ~KeptCoefficients()
    {
        if (made) {
            src.err = &errors.pub;
            jpeg_destroy_decompress(&src);
        }
    }
};

void KeptCoefficientsDeleter::operator()(KeptCoefficients* kept) const { delete kept; }

namespace {

// The originals of the MCUs whose fingerprints changed, each decoded alone
// from its coefficients and checked against its fingerprint before any block
// is encoded again (the decoding reads the blocks around it too).
class DecodedOriginals {
public:
    // False when an MCU could not be decoded or came out otherwise than the
    // file decoded: the caller then finds the original the whole-picture way.
    bool Decode(const McuDecoder& decoder, const McuDecoder::BlockAt& blocks,
                const Layout& layout, const McuFingerprints& prints,
                const std::vector<std::uint8_t>& candidates)
    {
        m_layout = layout;
        m_mcuBytes = std::size_t(8 * layout.maxH) * 3;
        const std::size_t mcuSize = m_mcuBytes * std::size_t(layout.McuHeight());
        m_slot.assign(candidates.size(), -1);
        std::int32_t count = 0;
        for (std::size_t m = 0; m < candidates.size(); ++m)
            if (candidates[m])
                m_slot[m] = count++;
        m_pixels.assign(std::size_t(count) * mcuSize, 0);
        for (std::size_t m = 0; m < candidates.size(); ++m) {
            if (m_slot[m] < 0)
                continue;
            const int mx = int(m % std::size_t(layout.mcusAcross));
            const int my = int(m / std::size_t(layout.mcusAcross));
            std::uint8_t* pixels = m_pixels.data() + std::size_t(m_slot[m]) * mcuSize;
            if (!decoder.Decode(mx, my, blocks, pixels, m_mcuBytes)
                || prints.McuPrint(mx, my, pixels, m_mcuBytes) != prints.Row(my)[mx])
                return false;
        }
        return true;
    }
    // Writes MCU row my's decoded originals into its rows (row y at rowOf(y)).
    template <typename RowOf>
    void Paste(int my, RowOf rowOf) const
    {
        const int y0 = my * m_layout.McuHeight();
        const int rows = std::min(y0 + m_layout.McuHeight(), m_layout.height) - y0;
        const std::size_t mcuSize = m_mcuBytes * std::size_t(m_layout.McuHeight());
        for (int mx = 0; mx < m_layout.mcusAcross; ++mx) {
            const std::int32_t slot = m_slot[std::size_t(my) * m_layout.mcusAcross + mx];
            if (slot < 0)
                continue;
            const std::size_t x0 = std::size_t(mx) * m_mcuBytes;
            const std::size_t bytes = std::min(m_mcuBytes, std::size_t(m_layout.width) * 3 - x0);
            for (int r = 0; r < rows; ++r)
                std::memcpy(rowOf(y0 + r) + x0,
                            m_pixels.data() + std::size_t(slot) * mcuSize + std::size_t(r) * m_mcuBytes,
                            bytes);
        }
    }

private:
    Layout m_layout;
    std::size_t m_mcuBytes = 0;
    std::vector<std::int32_t> m_slot;  // an MCU's place in m_pixels, or -1
    std::vector<std::uint8_t> m_pixels;
};

struct Codec {
    JpegErrorManager errors;
    jpeg_decompress_struct ownSrc{};
    jpeg_decompress_struct* src = &ownSrc;
    KeptCoefficients* kept = nullptr;
    jpeg_compress_struct dst{};
    bool srcMade = false;
    bool dstMade = false;
    VectorDestination destination;
    LargePageArrays pages;
    std::vector<jpeg_scan_info> script;
    // One flag a block of each component: encoded again.
    std::vector<std::vector<std::uint8_t>> reencoded;
    // One flag an MCU: a pixel in it changed. Kept here, not on the stack of
    // code libjpeg may jump out of, so that it is freed all the same.
    std::vector<std::uint8_t> changedMcus;
    // The original's last rows, when the kept decoder gives them again.
    std::vector<std::uint8_t> originalRing;
    // What the chroma blocks fitted so far changed by.
    FittedChanges fitted;
    // A save from a streamed decode: the file's scan, the coefficients of
    // the MCUs it changes (and of those around them), and, for sampling the
    // MCUs cannot be decoded alone in, a second decoder of the original's
    // rows around them.
    SourceScan scan;
    HeldMcus held;
    // The MCUs whose fingerprints changed, the MCU rows holding them, and
    // their originals decoded again.
    std::vector<std::uint8_t> candidates, changedRows;
    DecodedOriginals originals;
    jpeg_decompress_struct bandSrc{};
    bool bandMade = false;

    Codec() { errors.Install(); }
    // Works on a decompression already done; its errors land here meanwhile.
    explicit Codec(KeptCoefficients& decoded) : src(&decoded.src), kept(&decoded)
    {
        errors.Install();
        decoded.src.err = &errors.pub;
    }
    ~Codec()
    {
        DropOutput();
        if (srcMade)
            jpeg_destroy_decompress(&ownSrc);
        if (bandMade)
            jpeg_destroy_decompress(&bandSrc);
        if (kept)
            kept->src.err = &kept->errors.pub;
    }
    jpeg_decompress_struct& Src() { return *src; }
    void DropOutput()
    {
        if (dstMade)
            jpeg_destroy_compress(&dst);
        dstMade = false;
    }
};

Layout LayoutOf(const jpeg_decompress_struct& src)
{
    Layout layout;
    layout.space = src.num_components == 1          ? Space::Grey
                   : src.jpeg_color_space == JCS_RGB ? Space::Rgb
                                                     : Space::YCbCr;
    layout.width = int(src.image_width);
    layout.height = int(src.image_height);
    layout.maxH = src.max_h_samp_factor;
    layout.maxV = src.max_v_samp_factor;
    layout.mcusAcross = (layout.width + 8 * layout.maxH - 1) / (8 * layout.maxH);
    layout.mcusDown = (layout.height + 8 * layout.maxV - 1) / (8 * layout.maxV);
    return layout;
}

// Where a save finds the file's coefficients: the arrays of a decode that
// kept them all, or the MCUs it read from the file itself.
struct CoefficientRows {
    jpeg_decompress_struct* src = nullptr;
    jvirt_barray_ptr* arrays = nullptr;
    HeldMcus* held = nullptr;
    // A row of the arrays (never of the MCUs held).
    JBLOCKROW Row(int c, int blockRow, bool writable) const
    {
        return (*src->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(src), arrays[c],
                                               JDIMENSION(blockRow), 1,
                                               writable ? TRUE : FALSE)[0];
    }
    // Null when the MCUs held lack it.
    JCOEF* Block(int c, int blockRow, int blockColumn, bool writable) const
    {
        if (held)
            return held->Block(c, blockRow, blockColumn);
        return Row(c, blockRow, writable)[blockColumn];
    }
};

// The reason the file's encoding cannot be kept, or empty when it can.
std::string Refusal(const jpeg_decompress_struct& src, const CBitmap& original,
                    const CBitmap& working, bool replays = false)
{
    if (src.jpeg_color_space == JCS_CMYK || src.jpeg_color_space == JCS_YCCK)
        return "it is a CMYK picture";
    if (src.data_precision != 8)
        return "its file is not an 8-bit JPEG file";
    const bool grey = src.jpeg_color_space == JCS_GRAYSCALE && src.num_components == 1;
    const bool colour = (src.jpeg_color_space == JCS_YCbCr || src.jpeg_color_space == JCS_RGB)
                        && src.num_components == 3;
    if (!grey && !colour)
        return "its file's colour components are of a kind that cannot be kept";
    if (int(src.image_width) != working.Width() || int(src.image_height) != working.Height()
        || working.IsEmpty())
        return "its size differs from its file's";
    if (!replays
        && (original.Width() != working.Width() || original.Height() != working.Height()
            || original.IsEmpty()))
        return "its size differs from its file's";
    for (int c = 0; c < src.num_components; ++c) {
        const jpeg_component_info& comp = src.comp_info[c];
        if (src.max_h_samp_factor % comp.h_samp_factor != 0
            || src.max_v_samp_factor % comp.v_samp_factor != 0)
            return "its file's colour sampling cannot be encoded again";
        // A frame may name any table; only one the file defines can be kept.
        if (comp.quant_tbl_no < 0 || comp.quant_tbl_no >= NUM_QUANT_TBLS
            || !src.quant_tbl_ptrs[comp.quant_tbl_no])
            return "its file lacks a quantization table";
    }
    return {};
}

// Flags the MCUs of MCU row my (flags: that row's) holding a pixel the
// cleaning changed.
void FlagChangedMcus(const PixelRows& original, const CBitmap& working, const Layout& layout,
                     int my, std::uint8_t* flags)
{
    const int mcuWidth = 8 * layout.maxH;
    const int mcuHeight = 8 * layout.maxV;
    const std::size_t stride = std::size_t(layout.width) * 3;
    const int end = std::min((my + 1) * mcuHeight, layout.height);
    for (int y = my * mcuHeight; y < end; ++y) {
        const std::uint8_t* a = original.Row(y);
        const std::uint8_t* b = working.Bits() + std::size_t(y) * stride;
        if (std::memcmp(a, b, stride) == 0)
            continue;
        for (int m = 0; m < layout.mcusAcross; ++m) {
            const std::size_t from = std::size_t(m) * mcuWidth * 3;
            const std::size_t bytes = std::min<std::size_t>(std::size_t(mcuWidth) * 3,
                                                            stride - from);
            if (!flags[m] && std::memcmp(a + from, b + from, bytes) != 0)
                flags[m] = 1;
        }
    }
}

// Where the original's rows come from as the re-encoding moves down the
// picture: a grid that holds them all; the kept decoder's second output pass
// of its final scan into a ring of rows (the pass reads a block row's
// coefficients once, to give its pixels: a row whose pixels came out may be
// encoded again while the pass goes on below it); or, after a streamed
// decode, a second decoder of the file that gives only the MCU rows around
// those whose fingerprints changed, skipping the rest.
class OriginalRows {
public:
    explicit OriginalRows(const CBitmap& grid)
    {
        m_rows.base = grid.Bits();
        m_rows.stride = std::size_t(grid.Width()) * 3;
        m_rows.ring = std::max(grid.Height(), 1);
    }
    // ring: room for the rows, kept where a jump out of libjpeg frees it.
    OriginalRows(jpeg_decompress_struct& src, const Layout& layout,
                 std::vector<std::uint8_t>& ring)
        : m_src(&src), m_ring(&ring), m_layout(layout)
    {
        // An MCU row's own rows and the one just above and below it.
        m_rows.ring = 2 * layout.McuHeight() + 2;
        m_rows.stride = std::size_t(layout.width) * 3;
        ring.resize(m_rows.stride * std::size_t(m_rows.ring));
        m_rows.base = ring.data();
        jpeg_start_output(&src, src.input_scan_number);
    }
    // A decoder of the file started in src (the output space set), the
    // original's fingerprints, and which MCU rows hold a changed one.
    OriginalRows(jpeg_decompress_struct& src, const Layout& layout,
                 std::vector<std::uint8_t>& ring, const McuFingerprints& prints,
                 const std::vector<std::uint8_t>& changedRows)
        : m_src(&src), m_ring(&ring), m_layout(layout), m_prints(&prints),
          m_changedRows(&changedRows)
    {
        // The MCU rows just above and below as well, whole.
        m_rows.ring = 3 * layout.McuHeight();
        m_rows.stride = std::size_t(layout.width) * 3;
        ring.resize(m_rows.stride * std::size_t(m_rows.ring));
        m_rows.base = ring.data();
    }
    // The cleaned picture's own rows, with the originals of the MCUs whose
    // fingerprints changed pasted in: every other MCU is as the file decodes it.
    OriginalRows(const DecodedOriginals& decoded, const CBitmap& working, const Layout& layout,
                 std::vector<std::uint8_t>& ring, const std::vector<std::uint8_t>& changedRows)
        : m_ring(&ring), m_layout(layout), m_changedRows(&changedRows), m_decoded(&decoded),
          m_working(&working)
    {
        m_rows.ring = 3 * layout.McuHeight();
        m_rows.stride = std::size_t(layout.width) * 3;
        ring.resize(m_rows.stride * std::size_t(m_rows.ring));
        m_rows.base = ring.data();
    }
    // Whether MCU row my may hold a changed pixel: false only where its
    // fingerprints tell it holds none.
    bool MayHaveChanged(int my) const
    {
        return !m_changedRows || (*m_changedRows)[std::size_t(my)];
    }
    // Makes the rows MCU row my's re-encoding reads available: its own and
    // the one just above and below. False when the decoder gave none, or
    // gave rows other than the original's.
    bool Around(int my)
    {
        if (m_decoded) {
            PasteAround(my);
            return true;
        }
        if (!m_src)
            return true;
        const int mcuHeight = m_layout.McuHeight();
        if (!m_prints)
            return Through(std::min((my + 1) * mcuHeight, m_layout.height - 1));
        // Whole MCU rows, each checked against its fingerprints.
        const int from = std::max(my - 1, 0) * mcuHeight;
        const int to = std::min((my + 2) * mcuHeight, m_layout.height);
        const int at = int(m_src->output_scanline);
        if (at < from && int(jpeg_skip_scanlines(m_src, JDIMENSION(from - at))) != from - at)
            return false;
        while (int(m_src->output_scanline) < to) {
            const int y = int(m_src->output_scanline);
            JSAMPROW row = m_ring->data() + std::size_t(y % m_rows.ring) * m_rows.stride;
            if (jpeg_read_scanlines(m_src, &row, 1) != 1)
                return false;
            if ((y + 1) % mcuHeight == 0 || y + 1 == m_layout.height) {
                const int done = y / mcuHeight;
                const std::vector<std::uint64_t> prints = m_prints->RowPrints(
                    done, [this](int row) { return m_rows.Row(row); });
                if (std::memcmp(prints.data(), m_prints->Row(done),
                                prints.size() * sizeof(std::uint64_t))
                    != 0)
                    return false;
            }
        }
        return true;
    }
    void Finish()
    {
        if (m_src && !m_prints)
            jpeg_finish_output(m_src);
    }
    const PixelRows& Rows() const { return m_rows; }

private:
    // The MCU rows around my from the cleaned picture, the changed MCUs'
    // originals pasted in.
    void PasteAround(int my)
    {
        const int mcuHeight = m_layout.McuHeight();
        for (int r = std::max(my - 1, 0); r <= std::min(my + 1, m_layout.mcusDown - 1); ++r) {
            if (m_filled[r % 3] == r)
                continue;
            const int end = std::min((r + 1) * mcuHeight, m_layout.height);
            for (int y = r * mcuHeight; y < end; ++y)
                std::memcpy(Writable(y), m_working->Bits() + std::size_t(y) * m_rows.stride,
                            m_rows.stride);
            m_decoded->Paste(r, [this](int y) { return Writable(y); });
            m_filled[r % 3] = r;
        }
    }
    std::uint8_t* Writable(int y) { return m_ring->data() + std::size_t(y % m_rows.ring) * m_rows.stride; }

    // Makes every row up to y readable (from y - ring + 1 on). False when the
    // decoder gave no row.
    bool Through(int y)
    {
        while (int(m_src->output_scanline) <= y && m_src->output_scanline < m_src->output_height) {
            JSAMPROW row = m_ring->data()
                           + std::size_t(int(m_src->output_scanline) % m_rows.ring) * m_rows.stride;
            if (jpeg_read_scanlines(m_src, &row, 1) != 1)
                return false;
        }
        return true;
    }

    jpeg_decompress_struct* m_src = nullptr;
    std::vector<std::uint8_t>* m_ring = nullptr;
    Layout m_layout;
    const McuFingerprints* m_prints = nullptr;
    const std::vector<std::uint8_t>* m_changedRows = nullptr;
    const DecodedOriginals* m_decoded = nullptr;
    const CBitmap* m_working = nullptr;
    int m_filled[3] = {-1, -1, -1};  // the MCU row each third of the ring holds
    PixelRows m_rows;
};

// Goes down the picture an MCU row at a time: flags the MCUs holding a
// changed pixel and encodes their blocks again. False when the original's
// rows could not be had.
bool ReencodeChangedBlocks(Codec& codec, const CoefficientRows& coefficients,
                           OriginalRows& originalRows, const CBitmap& working,
                           const Layout& layout, KeepEncodingStats& stats)
{
    jpeg_decompress_struct& src = codec.Src();
    codec.changedMcus.assign(std::size_t(layout.mcusAcross) * layout.mcusDown, 0);
    codec.reencoded.assign(std::size_t(src.num_components), {});
    for (int c = 0; c < src.num_components; ++c)
        codec.reencoded[c].assign(std::size_t(src.comp_info[c].width_in_blocks)
                                      * src.comp_info[c].height_in_blocks,
                                  0);
    const PixelRows& original = originalRows.Rows();
    // An MCU row's own block rows of a component and the one above.
    FittedChanges& fitted = codec.fitted;
    fitted.Prepare(src.num_components, layout.maxV + 1);
    for (int my = 0; my < layout.mcusDown; ++my) {
        if (!originalRows.MayHaveChanged(my))
            continue;
        // A block's re-encoding looks at the rows just above and below its own.
        if (!originalRows.Around(my))
            return false;
        std::uint8_t* changed = codec.changedMcus.data() + std::size_t(my) * layout.mcusAcross;
        FlagChangedMcus(original, working, layout, my, changed);
        for (int mx = 0; mx < layout.mcusAcross; ++mx) {
            if (!changed[mx])
                continue;
            ++stats.mcusChanged;
            for (int c = 0; c < src.num_components; ++c) {
                jpeg_component_info& comp = src.comp_info[c];
                const int h = comp.h_samp_factor, v = comp.v_samp_factor;
                const int rx = layout.maxH / h, ry = layout.maxV / v;
                const JQUANT_TBL* table =
                    comp.quant_table ? comp.quant_table : src.quant_tbl_ptrs[comp.quant_tbl_no];
                float inverseQuant[64];
                for (int k = 0; table && k < 64; ++k)
                    inverseQuant[k] = 1.0f / float(std::max<int>(1, table->quantval[k]));
                for (int bj = 0; bj < v; ++bj) {
                    const int by = my * v + bj;
                    if (by >= int(comp.height_in_blocks))
                        continue;
                    for (int bi = 0; bi < h; ++bi) {
                        const int bx = mx * h + bi;
                        if (bx >= int(comp.width_in_blocks))
                            continue;
                        JCOEF* block = coefficients.Block(c, by, bx, true);
                        if (!block)
                            return false;
                        ++stats.blocksInChangedMcus;
                        const int px0 = bx * 8 * rx, py0 = by * 8 * ry;
                        // A block whose own pixels are all unchanged decodes
                        // nearest to them from its own coefficients.
                        if (table && EncodeBlock(original, working, layout, c, rx, ry, px0, py0,
                                                 inverseQuant, fitted, block)) {
                            ++stats.blocksReencoded;
                            codec.reencoded[c][std::size_t(by) * comp.width_in_blocks + bx] = 1;
                        }
                    }
                }
            }
        }
    }
    originalRows.Finish();
    return true;
}

// The file's own scan script, when it has more than one scan and every scan
// header names components of the frame.
bool BuildScript(Codec& codec, const std::uint8_t* data, std::size_t size)
{
    const std::vector<JpegScanHeader> scans = ReadScanHeaders(data, size);
    if (scans.size() < 2)
        return false;
    codec.script.clear();
    for (const JpegScanHeader& scan : scans) {
        jpeg_scan_info info{};
        info.comps_in_scan = scan.componentCount;
        for (int i = 0; i < scan.componentCount; ++i) {
            int index = -1;
            for (int c = 0; c < codec.Src().num_components; ++c)
                if (codec.Src().comp_info[c].component_id == scan.componentIds[i])
                    index = c;
            if (index < 0)
                return false;
            info.component_index[i] = index;
        }
        info.Ss = scan.ss;
        info.Se = scan.se;
        info.Ah = scan.ah;
        info.Al = scan.al;
        codec.script.push_back(info);
    }
    return true;
}

enum class ScriptChoice {
    OwnTables,  // a single sequential scan with the file's own Huffman tables: one pass
    Own,        // the file's own scans, Huffman tables made for them
    Simple,     // the standard progression
    Default,    // one sequential scan, Huffman tables made for it
};

// The file's Huffman tables and each component's choice of them, so the
// blocks left alone are coded with the very codes they had.
void UseOwnHuffmanTables(jpeg_decompress_struct& src, jpeg_compress_struct& dst)
{
    auto copy = [&dst](JHUFF_TBL* from, JHUFF_TBL*& to) {
        if (!from)
            return;
        if (!to)
            to = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&dst));
        std::memcpy(to->bits, from->bits, sizeof to->bits);
        std::memcpy(to->huffval, from->huffval, sizeof to->huffval);
        to->sent_table = FALSE;
    };
    for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
        copy(src.dc_huff_tbl_ptrs[i], dst.dc_huff_tbl_ptrs[i]);
        copy(src.ac_huff_tbl_ptrs[i], dst.ac_huff_tbl_ptrs[i]);
    }
    for (int c = 0; c < src.num_components; ++c) {
        dst.comp_info[c].dc_tbl_no = src.comp_info[c].dc_tbl_no;
        dst.comp_info[c].ac_tbl_no = src.comp_info[c].ac_tbl_no;
    }
}

// The Huffman symbols a table defines.
struct SymbolSet {
    bool has[256] = {};
    explicit SymbolSet(const JHUFF_TBL* table)
    {
        if (!table)
            return;
        int count = 0;
        for (int i = 1; i <= 16; ++i)
            count += table->bits[i];
        for (int i = 0; i < count && i < 256; ++i)
            has[table->huffval[i]] = true;
    }
};

int Category(int value)
{
    value = value < 0 ? -value : value;
    int bits = 0;
    while (value) {
        ++bits;
        value >>= 1;
    }
    return bits;
}

bool AcSymbolsCovered(const JCOEF* block, const SymbolSet& ac)
{
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        const int value = block[kNaturalOrder[k]];
        if (value == 0) {
            ++run;
            continue;
        }
        for (; run > 15; run -= 16)
            if (!ac.has[0xF0])
                return false;
        const int category = Category(value);
        if (category > 10 || !ac.has[(run << 4) | category])
            return false;
        run = 0;
    }
    return run == 0 || ac.has[0x00];
}

// Whether the file's own Huffman tables hold a code for every symbol of the
// single interleaved (or single-component) scan as it will be written: every
// DC difference, in scan order with the restarts, and the AC symbols of the
// blocks encoded again. libjpeg's fast encoder would write a missing code as
// nothing at all, so this is asked before the tables are used.
bool OwnTablesCoverEveryCode(Codec& codec, jvirt_barray_ptr* arrays)
{
    jpeg_decompress_struct& src = codec.Src();
    const int n = src.num_components;
    std::vector<SymbolSet> dc, ac;
    for (int c = 0; c < n; ++c) {
        const jpeg_component_info& comp = src.comp_info[c];
        if (comp.dc_tbl_no < 0 || comp.dc_tbl_no >= NUM_HUFF_TBLS || comp.ac_tbl_no < 0
            || comp.ac_tbl_no >= NUM_HUFF_TBLS)
            return false;
        dc.emplace_back(src.dc_huff_tbl_ptrs[comp.dc_tbl_no]);
        ac.emplace_back(src.ac_huff_tbl_ptrs[comp.ac_tbl_no]);
    }
    // A single component is sent block by block; several, MCU by MCU with
    // dummy blocks (DC as the block before, no AC) filling the edge MCUs.
    const int mcuH = n == 1 ? 1 : src.max_h_samp_factor;
    const int mcuV = n == 1 ? 1 : src.max_v_samp_factor;
    const int across = n == 1 ? int(src.comp_info[0].width_in_blocks)
                              : int((src.image_width + 8 * mcuH - 1) / (8 * mcuH));
    const int down = n == 1 ? int(src.comp_info[0].height_in_blocks)
                            : int((src.image_height + 8 * mcuV - 1) / (8 * mcuV));
    std::vector<int> predictor(std::size_t(n), 0);
    const unsigned restart = src.restart_interval;
    unsigned mcuCount = 0;
    for (int my = 0; my < down; ++my) {
        std::vector<JBLOCKARRAY> rows(std::size_t(n) * 4, nullptr);
        for (int mx = 0; mx < across; ++mx, ++mcuCount) {
            if (restart && mcuCount % restart == 0)
                std::fill(predictor.begin(), predictor.end(), 0);
            for (int c = 0; c < n; ++c) {
                const jpeg_component_info& comp = src.comp_info[c];
                const int h = n == 1 ? 1 : comp.h_samp_factor;
                const int v = n == 1 ? 1 : comp.v_samp_factor;
                for (int bj = 0; bj < v; ++bj) {
                    const int by = my * v + bj;
                    for (int bi = 0; bi < h; ++bi) {
                        const int bx = mx * h + bi;
                        const bool real = by < int(comp.height_in_blocks)
                                          && bx < int(comp.width_in_blocks);
                        if (!real) {
                            if (!dc[c].has[0] || !ac[c].has[0x00])
                                return false;
                            continue;
                        }
                        const JBLOCKARRAY row = (*src.mem->access_virt_barray)(
                            reinterpret_cast<j_common_ptr>(&src), arrays[c], JDIMENSION(by), 1,
                            FALSE);
                        const JCOEF* block = row[0][bx];
                        const int difference = block[0] - predictor[c];
                        predictor[c] = block[0];
                        const int category = Category(difference);
                        if (category > 11 || !dc[c].has[category])
                            return false;
                        if (codec.reencoded[c][std::size_t(by) * comp.width_in_blocks + bx]
                            && !AcSymbolsCovered(block, ac[c]))
                            return false;
                    }
                }
            }
        }
    }
    return true;
}

bool CheckOwnTables(Codec& codec, jvirt_barray_ptr* arrays, bool& covered)
{
    if (setjmp(codec.errors.recovery))
        return false;
    covered = OwnTablesCoverEveryCode(codec, arrays);
    return true;
}

// One attempt at writing; false when libjpeg refused (its text is kept).
// Starts writing the source's coefficients into out: its frame, its restart
// interval and the encoding's own markers as the file had them. Called after
// the caller's setjmp, which libjpeg's errors return to.
jpeg_compress_struct& BeginCompression(Codec& codec, std::vector<std::uint8_t>& out)
{
    jpeg_decompress_struct& src = codec.Src();
    jpeg_compress_struct& dst = codec.dst;
    dst.err = &codec.errors.pub;
    jpeg_create_compress(&dst);
    codec.dstMade = true;
    codec.destination.Attach(dst, out);
    jpeg_copy_critical_parameters(&src, &dst);
    dst.restart_interval = src.restart_interval;
    // An arithmetic-coded file stays one, with its conditioning.
    dst.arith_code = src.arith_code;
    std::copy(std::begin(src.arith_dc_L), std::end(src.arith_dc_L), std::begin(dst.arith_dc_L));
    std::copy(std::begin(src.arith_dc_U), std::end(src.arith_dc_U), std::begin(dst.arith_dc_U));
    std::copy(std::begin(src.arith_ac_K), std::end(src.arith_ac_K), std::begin(dst.arith_ac_K));
    dst.write_JFIF_header = src.saw_JFIF_marker && dst.jpeg_color_space != JCS_RGB;
    dst.write_Adobe_marker = src.saw_Adobe_marker || dst.jpeg_color_space == JCS_RGB;
    return dst;
}

bool WriteCoefficients(Codec& codec, jvirt_barray_ptr* arrays, const JpegMarkers& markers,
                       ScriptChoice script, std::vector<std::uint8_t>& out)
{
    if (setjmp(codec.errors.recovery))
        return false;
    jpeg_compress_struct& dst = BeginCompression(codec, out);
    // Arithmetic coding adapts as it goes: it has no tables to optimise.
    dst.optimize_coding = !dst.arith_code;
    if (script == ScriptChoice::OwnTables) {
        // A block encoded again may need a code the tables lack: libjpeg then
        // stops, and the next choice makes tables of its own.
        dst.optimize_coding = FALSE;
        UseOwnHuffmanTables(codec.Src(), dst);
    } else if (script == ScriptChoice::Own) {
        dst.scan_info = codec.script.data();
        dst.num_scans = int(codec.script.size());
    } else if (script == ScriptChoice::Simple) {
        jpeg_simple_progression(&dst);
    }
    jpeg_write_coefficients(&dst, arrays);
    WriteMarkers(dst, markers);
    jpeg_finish_compress(&dst);
    return true;
}

// Stops a compression at its first row of MCUs, when every header has been
// written and not one bit of the scan.
struct HeaderStop {
    jpeg_progress_mgr pub{};
    std::jmp_buf* recovery = nullptr;
    bool reached = false;
    static void AtFirstRow(j_common_ptr cinfo)
    {
        HeaderStop& stop = *reinterpret_cast<HeaderStop*>(cinfo->progress);
        stop.reached = true;
        std::longjmp(*stop.recovery, 1);
    }
};

// Runs a compression set up in dst until libjpeg reaches its first row of
// blocks, every header up to the first scan's then written: the stop jumps
// back to the caller's recovery point.
void WriteUntilFirstRow(Codec& codec, jpeg_compress_struct& dst, jvirt_barray_ptr* arrays,
                        const JpegMarkers& markers, HeaderStop& stop)
{
    stop.pub.progress_monitor = HeaderStop::AtFirstRow;
    stop.recovery = &codec.errors.recovery;
    dst.progress = &stop.pub;
    jpeg_write_coefficients(&dst, arrays);
    WriteMarkers(dst, markers);
    jpeg_finish_compress(&dst);
}

// What libjpeg writes before the scan when it codes the coefficients with the
// file's own tables (extended where the layout's are): the very headers of
// the save that lets libjpeg write the scan too.
bool WriteHeaders(Codec& codec, jvirt_barray_ptr* arrays, const JpegMarkers& markers,
                  const ScanLayout& layout, HeaderStop& stop, std::vector<std::uint8_t>& out)
{
    if (setjmp(codec.errors.recovery))
        return stop.reached;
    jpeg_compress_struct& dst = BeginCompression(codec, out);
    dst.optimize_coding = FALSE;
    UseOwnHuffmanTables(codec.Src(), dst);
    for (const ScanComponent& comp : layout.components) {
        JHUFF_TBL* dc = dst.dc_huff_tbl_ptrs[comp.dcTable];
        JHUFF_TBL* ac = dst.ac_huff_tbl_ptrs[comp.acTable];
        if (!dc || !ac)
            return false;
        std::memcpy(dc->bits, layout.dc[comp.dcTable].bits, sizeof dc->bits);
        std::memcpy(dc->huffval, layout.dc[comp.dcTable].huffval, sizeof dc->huffval);
        std::memcpy(ac->bits, layout.ac[comp.acTable].bits, sizeof ac->bits);
        std::memcpy(ac->huffval, layout.ac[comp.acTable].huffval, sizeof ac->huffval);
    }
    WriteUntilFirstRow(codec, dst, arrays, markers, stop);
    return false;  // the stop never came: a scan was written
}

// Hands the writer every row of MCUs and their blocks: rows read through
// libjpeg, or the MCUs a save from a streamed decode holds.
bool WriteScanRows(Codec& codec, const CoefficientRows& coefficients, const ScanLayout& layout,
                   ScanBitWriter& writer, std::vector<std::vector<const JBLOCK*>>& rows)
{
    if (setjmp(codec.errors.recovery))
        return false;
    const std::size_t n = layout.components.size();
    if (coefficients.held) {
        // Past a component's last row the writer pads, as libjpeg's arrays end there.
        const ScanBitWriter::BlockAt held = [&](int c, int blockRow, int blockColumn) {
            return blockRow < layout.components[std::size_t(c)].heightInBlocks
                       ? static_cast<const JCOEF*>(
                             coefficients.Block(c, blockRow, blockColumn, false))
                       : nullptr;
        };
        for (int my = 0; my < layout.mcusDown; ++my)
            writer.WriteMcuRow(my, held);
        return true;
    }
    rows.assign(n, {});
    for (std::size_t c = 0; c < n; ++c)
        rows[c].assign(std::size_t(layout.components[c].v), nullptr);
    int rowsOf = -1;  // the MCU row rows holds
    const ScanBitWriter::BlockAt inRows = [&](int c, int blockRow, int blockColumn) {
        const JBLOCK* row = rows[std::size_t(c)][std::size_t(blockRow - rowsOf * layout.components[std::size_t(c)].v)];
        return row ? static_cast<const JCOEF*>(row[blockColumn]) : nullptr;
    };
    for (int my = 0; my < layout.mcusDown; ++my) {
        for (std::size_t c = 0; c < n; ++c) {
            const ScanComponent& comp = layout.components[c];
            const int first = my * comp.v;
            const int count = std::min(comp.v, comp.heightInBlocks - first);
            std::fill(rows[c].begin(), rows[c].end(), nullptr);
            for (int j = 0; j < count; ++j)
                rows[c][std::size_t(j)] = coefficients.Row(int(c), first + j, false);
        }
        rowsOf = my;
        writer.WriteMcuRow(my, inRows);
    }
    return true;
}

// A progressive file written in one pass: libjpeg writes the headers up to the
// frame's (stopped at its first row, as for the bit copy, and the frame
// marked progressive again), then the file's own scans follow, coded again
// with its own tables. False when a block needs a code its table lacks, or
// the file's scans cannot be followed: libjpeg then writes it as before.
bool WriteProgressiveInOnePass(Codec& codec, jvirt_barray_ptr* arrays, const std::uint8_t* source,
                               std::size_t size, const JpegMarkers& markers,
                               std::vector<std::uint8_t>& out, KeepEncodingStats& stats)
{
    out.clear();
    HeaderStop stop;
    volatile bool headers = false;
    if (!setjmp(codec.errors.recovery)) {
        jpeg_compress_struct& dst = BeginCompression(codec, out);
        dst.optimize_coding = FALSE;
        WriteUntilFirstRow(codec, dst, arrays, markers, stop);
    } else {
        headers = stop.reached;
    }
    if (headers) {
        const std::size_t inChunk =
            sizeof codec.destination.chunk - codec.destination.pub.free_in_buffer;
        out.insert(out.end(), codec.destination.chunk, codec.destination.chunk + inChunk);
    }
    codec.dst.progress = nullptr;
    codec.DropOutput();
    std::size_t frameEnd = 0;
    if (headers) {
        JpegSegmentWalker walker(out.data(), out.size());
        while (const JpegSegment* segment = walker.Next())
            if (IsFrameMarker(segment->code)) {
                out[segment->start + 1] = 0xC2;
                frameEnd = segment->end;
                break;
            }
    }
    if (frameEnd == 0) {
        out.clear();
        return false;
    }
    out.resize(frameEnd);
    out.reserve(size + size / 8);
    if (!AppendProgressiveScans(codec.Src(), arrays, source, size, out, &stats.tablesExtended,
                                &stats.scansCoded)) {
        out.clear();
        return false;
    }
    stats.scansInOnePass = true;
    return true;
}

// Writes a baseline file again with the bits of its untouched MCUs copied;
// false, with out empty, when this file is left to libjpeg. A save from a
// streamed decode has read the scan already (codec.scan), holding the rows
// of coefficients it changed; its headers are written from no arrays at all.
bool WriteScanCopyingBits(Codec& codec, const CoefficientRows& coefficients,
                          const std::uint8_t* source, std::size_t size, ScanLayout& layout,
                          std::vector<std::uint8_t>& dirty, std::vector<std::uint8_t>& body,
                          std::uint64_t& copied, bool& extended);

bool WriteCopyingBits(Codec& codec, const CoefficientRows& coefficients,
                      const std::uint8_t* source, std::size_t size, const JpegMarkers& markers,
                      std::vector<std::uint8_t>& out, KeepEncodingStats& stats)
{
    out.clear();
    ScanLayout layout;
    if (!ReadScanLayout(codec.Src(), layout))
        return false;
    // An MCU is new when a block of it was encoded again.
    const std::size_t n = layout.components.size();
    std::vector<std::uint8_t> dirty(layout.McuCount(), 0);
    for (std::size_t c = 0; c < n; ++c) {
        const ScanComponent& comp = layout.components[c];
        const std::vector<std::uint8_t>& flags = codec.reencoded[c];
        for (int by = 0; by < comp.heightInBlocks; ++by)
            for (int bx = 0; bx < comp.widthInBlocks; ++bx)
                if (flags[std::size_t(by) * comp.widthInBlocks + bx])
                    dirty[std::size_t(by / comp.v) * layout.mcusAcross + bx / comp.h] = 1;
    }
    // Intervals left alone need no decoding, unless the file lost data on
    // reading: then every MCU is checked, and a damaged one goes to libjpeg.
    // The scan is written first (its tables may grow), then the headers are
    // put before it in the same memory: the file is never held twice.
    std::vector<std::uint8_t> body;
    std::uint64_t copied = 0;
    bool extended = false;
    if (!WriteScanCopyingBits(codec, coefficients, source, size, layout, dirty, body, copied,
                              extended))
        return false;
    HeaderStop stop;
    // libjpeg stops before it reads a block: arrays it never looks at serve.
    std::vector<jvirt_barray_ptr> none(std::size_t(codec.Src().num_components), nullptr);
    const bool headers = WriteHeaders(codec, coefficients.held ? none.data() : coefficients.arrays,
                                      markers, layout, stop, out);
    const std::size_t inChunk =
        sizeof codec.destination.chunk - codec.destination.pub.free_in_buffer;
    if (headers)
        out.insert(out.end(), codec.destination.chunk, codec.destination.chunk + inChunk);
    codec.dst.progress = nullptr;
    codec.DropOutput();
    // The headers end with the scan's: its marker and then its parameters.
    if (!headers || out.size() < 4) {
        out.clear();
        return false;
    }
    body.insert(body.begin(), out.begin(), out.end());
    out.swap(body);
    stats.bitsCopied = true;
    stats.mcusCopied = copied;
    stats.tablesExtended = extended;
    return true;
}

// The scan of WriteCopyingBits, into body: how many MCUs were copied, and
// whether a table had to grow.
bool WriteScanCopyingBits(Codec& codec, const CoefficientRows& coefficients,
                          const std::uint8_t* source, std::size_t size, ScanLayout& layout,
                          std::vector<std::uint8_t>& dirty, std::vector<std::uint8_t>& body,
                          std::uint64_t& copied, bool& extended)
{
    // The source is read with its own tables, whatever the writer's become.
    const ScanLayout sourceLayout = layout;
    SourceScan& scan = codec.scan;
    if (!coefficients.held
        && !scan.Read(source, size, sourceLayout,
                      codec.errors.dataLostAtRow < 0 ? &dirty : nullptr))
        return false;
    std::vector<std::vector<const JBLOCK*>> rows;
    for (int attempt = 0;; ++attempt) {
        body.clear();
        ScanBitWriter writer(scan, layout, dirty, body);
        if (!WriteScanRows(codec, coefficients, layout, writer, rows))
            return false;
        writer.Finish();
        if (writer.Missing().empty()) {
            copied = writer.McusCopied();
            break;
        }
        if (attempt > 0)
            return false;
        // Codes a changed block needs and its table lacks: added at the
        // table's longest length, which leaves every code in use as it was.
        // A full table lengthens a few of its rarest codes to make room:
        // the MCUs holding them no longer match their bits and are coded
        // again too, still in one pass with the file's own tables.
        std::vector<int> moved[8];
        bool codesMoved = false;
        for (int t = 0; t < 8; ++t) {
            std::vector<int> symbols;
            for (const auto& [table, symbol] : writer.Missing()) {
                if (table < 0)
                    return false;
                if (table == t)
                    symbols.push_back(symbol);
            }
            std::sort(symbols.begin(), symbols.end());
            if (!MakeRoomInHuffmanTable(t < 4 ? layout.dc[t] : layout.ac[t - 4], symbols, t < 4,
                                        moved[t]))
                return false;
            codesMoved = codesMoved || !moved[t].empty();
        }
        extended = true;
        if (!codesMoved)
            continue;
        // Every MCU is looked at for the moved symbols: restart intervals
        // left whole may hold them.
        if (sourceLayout.restartInterval && !scan.Read(source, size, sourceLayout, nullptr))
            return false;
        std::vector<std::uint8_t> usesMoved(dirty.size(), 0);
        if (!scan.FlagMcusUsing(sourceLayout, moved, usesMoved))
            return false;
        for (std::size_t m = 0; m < dirty.size(); ++m)
            dirty[m] = std::uint8_t(dirty[m] | usesMoved[m]);
        if (coefficients.held) {
            // A save holding only the MCUs it changed reads those too,
            // keeping the ones it changed as they are now.
            std::vector<std::uint8_t> wanted = usesMoved;
            for (std::size_t m = 0; m < wanted.size(); ++m)
                wanted[m] = std::uint8_t(wanted[m] | coefficients.held->Holds(m));
            HeldMcus more;
            more.Hold(sourceLayout, wanted);
            std::vector<std::uint8_t> fresh = usesMoved;
            for (std::size_t m = 0; m < fresh.size(); ++m)
                fresh[m] = std::uint8_t(fresh[m] && !coefficients.held->Holds(m));
            if (!scan.DecodeMcus(sourceLayout, fresh, more))
                return false;
            more.TakeFrom(*coefficients.held);
            *coefficients.held = std::move(more);
        }
    }
    return true;
}

// Reads the file's coefficients and checks it can be kept; false on a
// libjpeg error. Sets refusal when it cannot be kept.
bool ReadSource(Codec& codec, const std::uint8_t* data, std::size_t size,
                const CBitmap& original, const CBitmap& working, std::string& refusal,
                jvirt_barray_ptr*& arrays)
{
    ScanLimit limit;
    if (setjmp(codec.errors.recovery)) {
        codec.Src().progress = nullptr;
        return false;
    }
    jpeg_decompress_struct& src = codec.Src();
    src.err = &codec.errors.pub;
    jpeg_create_decompress(&src);
    codec.srcMade = true;
    codec.pages.Attach(src);
    jpeg_mem_src(&src, data, static_cast<unsigned long>(size));
    jpeg_read_header(&src, TRUE);
    refusal = Refusal(src, original, working);
    if (!refusal.empty())
        return true;
    LimitScans(src, limit);
    arrays = jpeg_read_coefficients(&src);
    src.progress = nullptr;  // the limit goes with this function
    return true;
}

// The MCUs whose fingerprints the cleaning changed (one flag an MCU) and the
// MCU rows holding them; false when they are a quarter of the MCUs or more:
// a busy cleaning is cheaper to find against the whole original.
bool FewChanged(const McuFingerprints& was, const CBitmap& working, const Layout& layout,
                std::vector<std::uint8_t>& candidates, std::vector<std::uint8_t>& changedRows)
{
    McuFingerprints now(layout.width, layout.height, 8 * layout.maxH, 8 * layout.maxV);
    now.AddRows(working.Bits(), std::size_t(layout.width) * 3, 0, layout.height);
    const std::size_t mcus = std::size_t(layout.mcusAcross) * std::size_t(layout.mcusDown);
    candidates.assign(mcus, 0);
    changedRows.assign(std::size_t(layout.mcusDown), 0);
    std::size_t changed = 0;
    for (int my = 0; my < layout.mcusDown; ++my)
        for (int mx = 0; mx < layout.mcusAcross; ++mx)
            if (now.Row(my)[mx] != was.Row(my)[mx]) {
                candidates[std::size_t(my) * layout.mcusAcross + mx] = 1;
                changedRows[std::size_t(my)] = 1;
                ++changed;
            }
    return changed * 4 < mcus;
}

bool Reencode(Codec& codec, jvirt_barray_ptr* arrays, const CBitmap& original,
              const CBitmap& working, KeepEncodingStats& stats)
{
    if (setjmp(codec.errors.recovery))
        return false;
    jpeg_decompress_struct& src = codec.Src();
    const Layout layout = LayoutOf(src);
    stats.mcusTotal = std::uint64_t(layout.mcusAcross) * layout.mcusDown;
    for (int c = 0; c < src.num_components; ++c)
        stats.blocksTotal +=
            std::uint64_t(src.comp_info[c].width_in_blocks) * src.comp_info[c].height_in_blocks;
    const CoefficientRows coefficients{&src, arrays, nullptr};
    if (codec.kept && codec.kept->replays && original.IsEmpty()) {
        // Where few MCUs changed, their originals are decoded again from the
        // arrays, each checked against its fingerprint; else every row is,
        // in a second output pass.
        const McuFingerprints& was = codec.kept->prints;
        std::vector<std::uint8_t>& candidates = codec.candidates;
        std::vector<std::uint8_t>& changedRows = codec.changedRows;
        McuDecoder decoder;
        const McuDecoder::BlockAt blocks = [&](int c, int blockRow, int blockColumn) {
            return static_cast<const JCOEF*>(coefficients.Block(c, blockRow, blockColumn, false));
        };
        if (!was.Empty() && was.Across() == layout.mcusAcross && was.Down() == layout.mcusDown
            && decoder.Prepare(src) && FewChanged(was, working, layout, candidates, changedRows)
            && codec.originals.Decode(decoder, blocks, layout, was, candidates)) {
            OriginalRows rows(codec.originals, working, layout, codec.originalRing, changedRows);
            stats.fromFingerprints = true;
            return ReencodeChangedBlocks(codec, coefficients, rows, working, layout, stats);
        }
        OriginalRows rows(src, layout, codec.originalRing);
        return ReencodeChangedBlocks(codec, coefficients, rows, working, layout, stats);
    }
    OriginalRows rows(original);
    return ReencodeChangedBlocks(codec, coefficients, rows, working, layout, stats);
}

enum class StreamedSave { Written, Refused, DecodeAgain };

// The save of a streamed decode: the MCUs whose fingerprints changed are the
// only ones looked at. Their coefficients are read from the file's scan
// (which the writer copies from as well) and their originals decoded again
// alone, each checked against its fingerprint (for other sampling, a decoder
// that skips to the rows around them, each MCU row checked). DecodeAgain when
// the file, its MCUs or a busy cleaning do not allow it: the caller reads the
// original again whole and saves the usual way.
StreamedSave EncodeStreamed(Codec& codec, const KeptCoefficients& kept,
                            const std::uint8_t* source, std::size_t size,
                            const CBitmap& working, const JpegMarkers& markers,
                            std::vector<std::uint8_t>& out, KeepEncodingStats& stats,
                            std::string& refusal)
{
    if (setjmp(codec.errors.recovery))
        return StreamedSave::DecodeAgain;
    jpeg_decompress_struct& src = codec.Src();
    src.err = &codec.errors.pub;
    jpeg_create_decompress(&src);
    codec.srcMade = true;
    jpeg_mem_src(&src, source, static_cast<unsigned long>(size));
    jpeg_read_header(&src, TRUE);
    refusal = Refusal(src, CBitmap(), working, true);
    if (!refusal.empty())
        return StreamedSave::Refused;
    ScanLayout scanLayout;
    if (!ReadScanLayout(src, scanLayout))
        return StreamedSave::DecodeAgain;
    const Layout layout = LayoutOf(src);
    const McuFingerprints& was = kept.prints;
    if (was.Across() != layout.mcusAcross || was.Down() != layout.mcusDown
        || scanLayout.mcusAcross != layout.mcusAcross || scanLayout.mcusDown != layout.mcusDown)
        return StreamedSave::DecodeAgain;
    // The MCUs that may have changed and their rows. A busy cleaning (a
    // quarter of the MCUs or more) reads most MCUs and decodes most rows
    // again anyway: decoding the file whole and saving the usual way costs
    // less (a photo changed in two MCUs of three: 0.75x).
    std::vector<std::uint8_t>& candidates = codec.candidates;
    std::vector<std::uint8_t>& changedRows = codec.changedRows;
    if (!FewChanged(was, working, layout, candidates, changedRows))
        return StreamedSave::DecodeAgain;
    // The MCUs to hold: those and the MCU after each, whose DC prediction may
    // change with it; and where the decoder upsamples, those around each,
    // whose samples the original of a changed MCU is decoded with.
    const std::size_t mcus = scanLayout.McuCount();
    McuDecoder decoder;
    const bool decodes = decoder.Prepare(src);
    const int across = decodes ? decoder.ReachAcross() : 0;
    const int down = decodes ? decoder.ReachDown() : 0;
    std::vector<std::uint8_t> held(mcus, 0);
    for (int my = 0; my < layout.mcusDown; ++my)
        for (int mx = 0; mx < layout.mcusAcross; ++mx) {
            const std::size_t m = std::size_t(my) * layout.mcusAcross + mx;
            if (!candidates[m])
                continue;
            if (m + 1 < mcus)
                held[m + 1] = 1;
            for (int j = std::max(my - down, 0); j <= std::min(my + down, layout.mcusDown - 1); ++j)
                for (int i = std::max(mx - across, 0);
                     i <= std::min(mx + across, layout.mcusAcross - 1); ++i)
                    held[std::size_t(j) * layout.mcusAcross + i] = 1;
        }
    codec.held.Hold(scanLayout, held);
    if (!codec.scan.Read(source, size, scanLayout, &candidates, &codec.held))
        return StreamedSave::DecodeAgain;

    stats.mcusTotal = mcus;
    for (int c = 0; c < src.num_components; ++c)
        stats.blocksTotal +=
            std::uint64_t(src.comp_info[c].width_in_blocks) * src.comp_info[c].height_in_blocks;
    const CoefficientRows coefficients{&src, nullptr, &codec.held};
    const McuDecoder::BlockAt blocks = [&](int c, int blockRow, int blockColumn) {
        return static_cast<const JCOEF*>(coefficients.Block(c, blockRow, blockColumn, false));
    };
    if (decodes) {
        if (!codec.originals.Decode(decoder, blocks, layout, was, candidates))
            return StreamedSave::DecodeAgain;
        OriginalRows rows(codec.originals, working, layout, codec.originalRing, changedRows);
        if (!ReencodeChangedBlocks(codec, coefficients, rows, working, layout, stats))
            return StreamedSave::DecodeAgain;
    } else {
        // Sampling this cannot decode MCU by MCU: a second decoder of the
        // file gives the MCU rows around the changed ones, skipping the rest.
        jpeg_decompress_struct& band = codec.bandSrc;
        band.err = &codec.errors.pub;
        jpeg_create_decompress(&band);
        codec.bandMade = true;
        jpeg_mem_src(&band, source, static_cast<unsigned long>(size));
        jpeg_read_header(&band, TRUE);
        band.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&band);
        OriginalRows rows(band, layout, codec.originalRing, was, changedRows);
        if (!ReencodeChangedBlocks(codec, coefficients, rows, working, layout, stats))
            return StreamedSave::DecodeAgain;
    }
    if (!WriteCopyingBits(codec, coefficients, source, size, markers, out, stats))
        return StreamedSave::DecodeAgain;
    stats.fromFingerprints = true;
    return StreamedSave::Written;
}

}  // namespace

namespace {

// Whether libjpeg's output pass smooths the blocks of a progressive file
// whose scans left some coefficients short of their last bits: it then reads
// the coefficients of the block rows around each row, which a save replaying
// the original may have encoded again by then. Every bit of every coefficient
// known: no smoothing, whatever libjpeg's version.
bool GuessesCoefficients(const jpeg_decompress_struct& src)
{
    if (!src.progressive_mode)
        return false;
    if (!src.coef_bits)
        return true;
    for (int c = 0; c < src.num_components; ++c)
        for (int k = 0; k < DCTSIZE2; ++k)
            if (src.coef_bits[c][k] != 0)
                return true;
    return false;
}

// Begins decoding data with the kept decompression, its memory bounded and
// its scans limited as the loader's are: the header read.
void OpenKept(KeptCoefficients& kept, ScanLimit& limit, const std::uint8_t* data,
              std::size_t size)
{
    jpeg_decompress_struct& src = kept.src;
    jpeg_create_decompress(&src);
    kept.made = true;
    kept.pages.Attach(src);
    jpeg_mem_src(&src, data, static_cast<unsigned long>(size));
    jpeg_read_header(&src, TRUE);
    src.mem->max_memory_to_use = long(PictureMemoryBound());
    LimitScans(src, limit);
    src.out_color_space = JCS_EXT_BGR;
}

// Reads every scan into libjpeg's coefficient arrays (buffered-image mode),
// no pixels decoded yet.
void ConsumeBuffered(jpeg_decompress_struct& src)
{
    src.buffered_image = TRUE;
    jpeg_start_decompress(&src);
    for (;;) {
        CheckScans(src);
        const int status = jpeg_consume_input(&src);
        if (status == JPEG_REACHED_EOI || status == JPEG_SUSPENDED)
            break;
    }
}

// Reads every row of an output pass begun in src into a new grid, fingerprinting
// the MCUs as they come out when prints is given. False when a row did not come.
bool ReadRows(jpeg_decompress_struct& src, GridBuffer& grid, int& width, int& height,
              McuFingerprints* prints)
{
    width = int(src.output_width);
    height = int(src.output_height);
    grid = AllocateGrid(std::size_t(width) * height * 3);
    if (prints)
        *prints = McuFingerprints(width, height, 8 * src.max_h_samp_factor,
                                  8 * src.max_v_samp_factor);
    const std::size_t stride = std::size_t(width) * 3;
    JSAMPROW rows[16];
    while (src.output_scanline < src.output_height) {
        const JDIMENSION y = src.output_scanline;
        const int batch = int(std::min<JDIMENSION>(16, src.output_height - y));
        for (int i = 0; i < batch; ++i)
            rows[i] = grid.get() + stride * (y + JDIMENSION(i));
        const JDIMENSION got = jpeg_read_scanlines(&src, rows, JDIMENSION(batch));
        if (got == 0)
            return false;
        if (prints)
            prints->AddRows(rows[0], stride, int(y), int(got));
    }
    return true;
}

// A baseline file of one scan whose save will find the changed pixels
// without an original grid: decoded as the loader decodes it, each MCU's
// fingerprint taken as its rows come out.
bool DecodeStreamed(KeptCoefficients& kept, GridBuffer& grid, int& width, int& height)
{
    jpeg_decompress_struct& src = kept.src;
    kept.streamed = true;
    jpeg_start_decompress(&src);
    if (!ReadRows(src, grid, width, height, &kept.prints))
        return false;
    jpeg_finish_decompress(&src);
    return kept.errors.dataLostAtRow < 0;
}

// Everything that may longjmp: the pixels in libjpeg's buffered-image mode,
// which keeps every coefficient, then the coefficients themselves. A decode
// whose save will replay the original fingerprints its MCUs as well.
bool DecodeBoth(KeptCoefficients& kept, ScanLimit& limit, const std::uint8_t* data,
                std::size_t size, GridBuffer& grid, int& width, int& height, bool streamable)
{
    if (setjmp(kept.errors.recovery))
        return false;
    jpeg_decompress_struct& src = kept.src;
    OpenKept(kept, limit, data, size);
    // Only what a save could keep; the rest is left to the picture loader.
    const bool grey = src.jpeg_color_space == JCS_GRAYSCALE && src.num_components == 1;
    const bool colour = (src.jpeg_color_space == JCS_YCbCr || src.jpeg_color_space == JCS_RGB)
                        && src.num_components == 3;
    if ((!grey && !colour) || src.data_precision != 8)
        return false;
    // A file of one interleaved scan (or one grey component in blocks of 8)
    // whose save replays the original: no coefficients kept at all. Its save
    // copies the Huffman-coded bits of the MCUs left alone.
    if (streamable && !src.progressive_mode && !src.arith_code && !jpeg_has_multiple_scans(&src)
        && (colour || (src.max_h_samp_factor == 1 && src.max_v_samp_factor == 1)))
        return DecodeStreamed(kept, grid, width, height);
    ConsumeBuffered(src);
    jpeg_start_output(&src, src.input_scan_number);
    if (!ReadRows(src, grid, width, height, streamable ? &kept.prints : nullptr))
        return false;
    jpeg_finish_output(&src);
    kept.arrays = jpeg_read_coefficients(&src);
    src.progress = nullptr;  // the limit is the caller's and goes with this decode
    // A damaged file is left to the loader, which says what it lost.
    return kept.arrays && kept.errors.dataLostAtRow < 0;
}

// The coefficients of a file in libjpeg's buffered-image mode, no pixels
// decoded yet: a save then replays the original's rows from them as it goes.
// Null for a file that cannot be read so.
KeptCoefficientsPtr ReadForReplay(const std::uint8_t* data, std::size_t size)
{
    KeptCoefficientsPtr kept(new KeptCoefficients);
    ScanLimit limit;
    jpeg_decompress_struct& src = kept->src;
    if (setjmp(kept->errors.recovery))
        return nullptr;
    OpenKept(*kept, limit, data, size);
    ConsumeBuffered(src);
    kept->arrays = jpeg_read_coefficients(&src);
    src.progress = nullptr;  // the limit goes with this function
    if (!kept->arrays || kept->errors.dataLostAtRow >= 0 || GuessesCoefficients(src))
        return nullptr;
    kept->replays = true;
    return kept;
}

}  // namespace

KeptCoefficientsPtr DecodeKeepingCoefficients(const std::uint8_t* data, std::size_t size,
                                              CBitmap& target, DecodedInfo& info,
                                              bool replayOriginal)
{
    PictureHeader header;
    if (!data || ReadPictureHeader(data, size, header) != DecodeStatus::Ok)
        return nullptr;
    KeptCoefficientsPtr kept(new KeptCoefficients);
    GridBuffer grid;
    int width = 0, height = 0;
    ScanLimit limit;
    const bool decoded = DecodeBoth(*kept, limit, data, size, grid, width, height, replayOriginal);
    kept->src.progress = nullptr;
    if (!decoded || !grid)
        return nullptr;
    kept->replays = replayOriginal && !GuessesCoefficients(kept->src);
    info.width = width;
    info.height = height;
    info.missingFromRow = -1;
    target.Attach(width, height, std::move(grid));
    return kept;
}

bool ReplaysOriginal(const KeptCoefficients* kept) { return kept && kept->replays; }

KeepEncodingResult EncodeKeepingEncoding(const std::uint8_t* source, std::size_t size,
                                         const CBitmap& original, const CBitmap& working,
                                         const JpegMarkers& markers,
                                         std::vector<std::uint8_t>& out, KeptCoefficients* kept,
                                         bool copyUntouchedBits)
{
    KeepEncodingResult result;
    out.clear();
    if (!source || size == 0) {
        result.outcome =
            Outcome::Failed(OutcomeKind::Refused, "there is no file to keep the encoding of");
        return result;
    }
    if (kept && kept->streamed && !kept->used) {
        kept->used = true;
        if (original.IsEmpty() && copyUntouchedBits) {
            Codec codec;
            std::string refusal;
            const StreamedSave saved = EncodeStreamed(codec, *kept, source, size, working,
                                                      markers, out, result.stats, refusal);
            if (saved == StreamedSave::Written) {
                result.outcome = {};
                return result;
            }
            if (saved == StreamedSave::Refused) {
                out.clear();
                result.outcome = Outcome::Failed(OutcomeKind::Refused, refusal);
                return result;
            }
        }
        out.clear();
        if (!original.IsEmpty())
            return EncodeKeepingEncoding(source, size, original, working, markers, out, nullptr,
                                         copyUntouchedBits);
        // The file's coefficients read again, the original's rows replayed
        // from them as the save goes: no second grid.
        if (KeptCoefficientsPtr again = ReadForReplay(source, size))
            return EncodeKeepingEncoding(source, size, original, working, markers, out,
                                         again.get(), copyUntouchedBits);
        // The original as the loader decodes it, for the usual save.
        CBitmap decoded;
        if (DecodePictureMemory(source, size, decoded) != DecodeStatus::Ok) {
            result.outcome = Outcome::Failed(OutcomeKind::Refused,
                                             "its file cannot be read again");
            return result;
        }
        return EncodeKeepingEncoding(source, size, decoded, working, markers, out, nullptr,
                                     copyUntouchedBits);
    }
    const bool useKept = kept && kept->arrays && !kept->used;
    std::unique_ptr<Codec> owned = useKept ? std::make_unique<Codec>(*kept)
                                           : std::make_unique<Codec>();
    Codec& codec = *owned;
    jvirt_barray_ptr* arrays = nullptr;
    std::string refusal;
    if (useKept) {
        refusal = Refusal(codec.Src(), original, working, kept->replays && original.IsEmpty());
        arrays = kept->arrays;
    } else if (!ReadSource(codec, source, size, original, working, refusal, arrays)) {
        result.outcome = Outcome::Failed(
            OutcomeKind::Refused,
            std::string("its file cannot be read again (") + codec.errors.text + ")");
        return result;
    }
    if (!refusal.empty()) {
        result.outcome = Outcome::Failed(OutcomeKind::Refused, refusal);
        return result;
    }
    if (useKept)
        kept->used = true;  // its coefficients change now
    if (!Reencode(codec, arrays, original, working, result.stats)) {
        result.outcome = Outcome::Failed(OutcomeKind::Unreadable, codec.errors.text);
        return result;
    }
    // The file's own scans first; should libjpeg refuse to repeat them, the
    // standard progression for a progressive file, a single scan otherwise.
    const bool multiScan = codec.Src().progressive_mode || codec.Src().input_scan_number > 1;
    if (!multiScan && copyUntouchedBits
        && WriteCopyingBits(codec, CoefficientRows{&codec.Src(), arrays, nullptr}, source, size,
                            markers, out, result.stats)) {
        result.outcome = {};
        return result;
    }
    if (codec.Src().progressive_mode && !codec.Src().arith_code && copyUntouchedBits
        && WriteProgressiveInOnePass(codec, arrays, source, size, markers, out, result.stats)) {
        result.outcome = {};
        return result;
    }
    out.clear();
    std::vector<ScriptChoice> choices;
    bool covered = false;
    if (!multiScan && !codec.Src().arith_code && CheckOwnTables(codec, arrays, covered)
        && covered)
        choices.push_back(ScriptChoice::OwnTables);
    if (multiScan && BuildScript(codec, source, size))
        choices.push_back(ScriptChoice::Own);
    choices.push_back(codec.Src().progressive_mode ? ScriptChoice::Simple : ScriptChoice::Default);
    for (ScriptChoice choice : choices) {
        out.clear();
        if (WriteCoefficients(codec, arrays, markers, choice, out)) {
            codec.DropOutput();
            result.outcome = {};
            return result;
        }
        codec.DropOutput();
    }
    out.clear();
    result.outcome = Outcome::Failed(OutcomeKind::Unreadable, codec.errors.text);
    return result;
}

}  // namespace quenvale
