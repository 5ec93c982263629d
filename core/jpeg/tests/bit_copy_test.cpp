// Keeping a baseline file's encoding by copying the bits of the MCUs the
// cleaning left alone: the file decodes without a warning to exactly the
// coefficients libjpeg's own coding of the same blocks gives, and every MCU
// that is neither changed nor right after a changed one keeps its very bits.
#include "core/jpeg/bitmap.h"
#include "core/jpeg/entropy_copy.h"
#include "core/jpeg/jpeg_errors.h"
#include "core/jpeg/jpeg_markers.h"
#include "core/jpeg/jpeg_segments.h"
#include "core/jpeg/keep_encoding.h"
#include "core/jpeg/picture_loading.h"
#include "core/testing/outcome_assertions.h"
#include "core/testing/jpeg_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <functional>
#include <map>
#include <set>

using namespace quenvale;
using namespace quenvale::testing;

namespace {

struct Picture {
    std::vector<std::uint8_t> bytes;
    CBitmap original, working;
};

Picture Load(const FixtureOptions& options)
{
    Picture p;
    p.bytes = MakeJpeg(options);
    EXPECT_EQ(DecodePictureMemory(p.bytes.data(), p.bytes.size(), p.original),
              DecodeStatus::Ok);
    p.working.Create(p.original.Width(), p.original.Height());
    std::memcpy(p.working.Bits(), p.original.Bits(), p.original.ByteCount());
    return p;
}

// A decode that counts libjpeg's warnings (a corrupt or short scan).
int Warnings(const std::vector<std::uint8_t>& bytes)
{
    struct Counting {
        jpeg_error_mgr pub;
        std::jmp_buf jump;
        int warnings = 0;
    } err;
    jpeg_decompress_struct cinfo{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<Counting*>(c->err)->jump, 1); };
    err.pub.emit_message = [](j_common_ptr c, int level) {
        if (level < 0)
            ++reinterpret_cast<Counting*>(c->err)->warnings;
    };
    jpeg_create_decompress(&cinfo);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return 1000;
    }
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    std::vector<JSAMPLE> row(std::size_t(cinfo.output_width) * cinfo.output_components);
    JSAMPROW rows[1] = {row.data()};
    while (cinfo.output_scanline < cinfo.output_height)
        jpeg_read_scanlines(&cinfo, rows, 1);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return err.warnings;
}

// Every MCU's coded bits as the file holds them; empty when the file is not
// one baseline scan.
std::vector<std::vector<std::uint8_t>> McuBits(const std::vector<std::uint8_t>& bytes)
{
    Decompressor d;
    std::vector<std::vector<std::uint8_t>> mcus;
    if (setjmp(d.errors.recovery))
        return mcus;
    jpeg_mem_src(&d.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&d.cinfo, TRUE);
    jpeg_read_coefficients(&d.cinfo);
    ScanLayout layout;
    SourceScan scan;
    if (!ReadScanLayout(d.cinfo, layout) || !scan.Read(bytes.data(), bytes.size(), layout))
        return mcus;
    for (std::size_t m = 0; m < layout.McuCount(); ++m)
        mcus.push_back(scan.McuBits(m));
    return mcus;
}

bool SameCoefficients(const FileCoefficients& a, const FileCoefficients& b)
{
    if (!a.ok || !b.ok || a.components.size() != b.components.size())
        return false;
    for (std::size_t c = 0; c < a.components.size(); ++c)
        if (a.components[c].blocks != b.components[c].blocks
            || a.components[c].quant != b.components[c].quant)
            return false;
    return true;
}

struct Saved {
    KeepEncodingResult result;
    std::vector<std::uint8_t> bytes;
};

Saved Save(const Picture& p, bool copyBits)
{
    Saved s;
    s.result = EncodeKeepingEncoding(p.bytes.data(), p.bytes.size(), p.original, p.working,
                                     ReadMetadataMarkers(p.bytes.data(), p.bytes.size()),
                                     s.bytes, nullptr, copyBits);
    return s;
}

// Paints a square of the working grid, pixel by pixel.
void Paint(Picture& p, int x0, int y0, int size,
           const std::function<void(int x, int y, std::uint8_t* bgr)>& paint)
{
    for (int y = y0; y < std::min(y0 + size, p.working.Height()); ++y)
        for (int x = x0; x < std::min(x0 + size, p.working.Width()); ++x)
            paint(x, y, p.working.Bits() + (std::size_t(y) * p.working.Width() + x) * 3);
}

void White(Picture& p, int x, int y) { Paint(p, x, y, 1, [](int, int, std::uint8_t* px) { px[0] = px[1] = px[2] = 255; }); }

// Checks a save through the bit copy against libjpeg's coding of the same
// blocks; mcus: the MCUs changed, whose bits (and their followers') may differ.
void ExpectFaithful(const Picture& p, const std::set<std::size_t>& changedMcus,
                    bool expectExtended = false)
{
    const Saved copied = Save(p, true);
    const Saved coded = Save(p, false);
    ASSERT_TRUE(quenvale::testing::Done(copied.result.outcome));
    ASSERT_TRUE(quenvale::testing::Done(coded.result.outcome));
    EXPECT_TRUE(copied.result.stats.bitsCopied);
    EXPECT_FALSE(coded.result.stats.bitsCopied);
    EXPECT_EQ(copied.result.stats.tablesExtended, expectExtended);
    EXPECT_EQ(Warnings(copied.bytes), 0);
    EXPECT_TRUE(SameCoefficients(ReadCoefficients(copied.bytes), ReadCoefficients(coded.bytes)));
    // With the file's tables as they were, libjpeg writes the very same file:
    // the same headers, and each coded MCU the same bits.
    if (!expectExtended) {
        EXPECT_TRUE(copied.bytes == coded.bytes);
    }
    const JpegMarkers kept = ReadMetadataMarkers(copied.bytes.data(), copied.bytes.size());
    const JpegMarkers had = ReadMetadataMarkers(p.bytes.data(), p.bytes.size());
    ASSERT_EQ(kept.size(), had.size());
    for (std::size_t i = 0; i < had.size(); ++i)
        EXPECT_TRUE(kept[i].code == had[i].code && kept[i].data == had[i].data);

    const auto before = McuBits(p.bytes);
    const auto after = McuBits(copied.bytes);
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(after.size(), before.size());
    std::size_t same = 0;
    for (std::size_t m = 0; m < before.size(); ++m) {
        const bool touched = changedMcus.count(m) || (m > 0 && changedMcus.count(m - 1));
        if (!touched) {
            EXPECT_EQ(after[m], before[m]) << "MCU " << m;
        }
        same += after[m] == before[m];
    }
    EXPECT_GE(copied.result.stats.mcusCopied, before.size() - 2 * changedMcus.size());
    EXPECT_LT(same, before.size());  // something was coded again
}

}  // namespace

// Where the changes fall against MCU rows and restart markers: a 4:2:0
// picture of 6 x 5 MCUs, restarting every 4 MCUs (inside a row) or never.
TEST(BitCopy, ChangesAtMcuAndRestartBoundaries)
{
    struct Case {
        const char* name;
        int restart;
        std::vector<std::size_t> mcus;  // a white pixel at the corner of each
    };
    const std::vector<Case> cases = {
        {"first MCU", 0, {0}},
        {"last MCU", 0, {29}},
        {"first and last, restarts", 4, {0, 29}},
        {"end of a row", 0, {5}},
        {"end of a row, restarts", 4, {5}},
        {"just before a restart", 4, {3, 11}},
        {"just after a restart", 4, {4, 12}},
        {"either side of a restart", 4, {7, 8}},
        {"adjacent MCUs", 0, {14, 15, 16}},
        {"adjacent MCUs across a row", 4, {17, 18}},
        {"every MCU of an interval", 4, {8, 9, 10, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureOptions o;
        o.width = 90;  // 6 MCUs of 16, the last partial
        o.height = 75;
        o.restartInterval = c.restart;
        Picture p = Load(o);
        for (std::size_t m : c.mcus)
            White(p, int(m % 6) * 16 + 3, int(m / 6) * 16 + 5);
        ExpectFaithful(p, std::set<std::size_t>(c.mcus.begin(), c.mcus.end()));
    }
}

namespace {

// A picture of 6 x 5 MCUs with a restart every 4, and where a marker first
// comes after its scan header.
Picture WithRestarts()
{
    FixtureOptions o;
    o.width = 90;
    o.height = 75;
    o.restartInterval = 4;
    return Load(o);
}

std::vector<std::uint8_t>::iterator AfterScanHeader(Picture& p, std::uint8_t marker)
{
    const std::uint8_t scan[2] = {0xFF, 0xDA}, wanted[2] = {0xFF, marker};
    const auto at = std::search(p.bytes.begin(), p.bytes.end(), scan, scan + 2);
    return std::search(at, p.bytes.end(), wanted, wanted + 2);
}

}  // namespace

// Bytes before a restart marker that belong to no MCU (a decoder skips them)
// are not carried into an interval written again: the file is the one
// libjpeg writes. (An interval left alone goes out as the file's bytes.)
TEST(BitCopy, StrayBytesBeforeARestartAreLeftBehind)
{
    Picture p = WithRestarts();
    const auto at = AfterScanHeader(p, 0xD0);
    ASSERT_NE(at, p.bytes.end());
    p.bytes.insert(at, {0x12, 0x34});
    White(p, 16 + 3, 5);  // MCU 1, in the interval that ends with them
    const Saved copied = Save(p, true);
    const Saved coded = Save(p, false);
    ASSERT_TRUE(quenvale::testing::Done(copied.result.outcome));
    EXPECT_TRUE(copied.result.stats.bitsCopied);
    EXPECT_EQ(Warnings(copied.bytes), 0);
    EXPECT_TRUE(copied.bytes == coded.bytes);
}

// A file whose reading lost data in an interval the cleaning left alone: the
// interval is not copied as its damaged bytes but written as libjpeg read it.
TEST(BitCopy, AnIntervalThatLostDataIsNotCopied)
{
    Picture p = WithRestarts();
    const auto at = AfterScanHeader(p, 0xD1);
    ASSERT_NE(at, p.bytes.end());
    // All ones: no code of the table.
    const std::vector<std::uint8_t> ones = {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
    std::copy(ones.begin(), ones.end(), at + 2);
    ASSERT_GT(Warnings(p.bytes), 0);
    White(p, 16 + 3, 5);  // MCU 1, in the first interval
    const Saved copied = Save(p, true);
    const Saved coded = Save(p, false);
    ASSERT_TRUE(quenvale::testing::Done(copied.result.outcome));
    EXPECT_EQ(Warnings(copied.bytes), 0);
    EXPECT_TRUE(SameCoefficients(ReadCoefficients(copied.bytes), ReadCoefficients(coded.bytes)));
}

// Every layout the bit copy takes: grey (one block an MCU), 4:4:4, 4:2:2,
// 4:2:0, RGB, with the file's own tables or the standard ones, restarts or not.
TEST(BitCopy, LayoutsKeepTheirBitsAndCoefficients)
{
    struct Case {
        const char* name;
        J_COLOR_SPACE space;
        int h, v, restart;
        bool optimize;
    };
    const std::vector<Case> cases = {
        {"grey", JCS_GRAYSCALE, 1, 1, 0, false},
        {"grey, restarts, own tables", JCS_GRAYSCALE, 1, 1, 7, true},
        {"4:4:4", JCS_YCbCr, 1, 1, 0, false},
        {"4:2:2, restarts", JCS_YCbCr, 2, 1, 3, false},
        {"4:2:0, own tables", JCS_YCbCr, 2, 2, 0, true},
        {"1:2 (tall)", JCS_YCbCr, 1, 2, 0, false},
        {"RGB", JCS_RGB, 1, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureOptions o;
        o.space = c.space;
        o.hSamp = c.h;
        o.vSamp = c.v;
        o.restartInterval = c.restart;
        o.optimize = c.optimize;
        Picture p = Load(o);
        const int mw = 8 * c.h, mh = 8 * c.v;
        const int across = (o.width + mw - 1) / mw;
        std::set<std::size_t> changed;
        for (const auto& [x, y] : std::vector<std::pair<int, int>>{{3, 4}, {40, 30}, {60, 44}}) {
            White(p, x, y);
            changed.insert(std::size_t(y / mh) * across + x / mw);
        }
        // White on the fixture's gradients needs codes an optimised table lacks.
        ExpectFaithful(p, changed, c.optimize);
    }
}

// A change of a block's brightness alone moves only its DC: the MCU after it
// is coded again for its new prediction, and the rest is copied.
TEST(BitCopy, AChangeOfDcAloneRecodesTheNextPrediction)
{
    for (const int restart : {0, 2}) {
        SCOPED_TRACE(restart);
        FixtureOptions o;
        o.hSamp = o.vSamp = 1;
        o.space = JCS_GRAYSCALE;
        o.restartInterval = restart;
        Picture p = Load(o);
        // Block (2, 1) of 8 across: MCU 10, brighter by 6 everywhere.
        Paint(p, 16, 8, 8, [](int, int, std::uint8_t* px) {
            for (int i = 0; i < 3; ++i)
                px[i] = std::uint8_t(std::min(255, px[i] + 6));
        });
        const Saved copied = Save(p, true);
        ASSERT_TRUE(quenvale::testing::Done(copied.result.outcome));
        const FileCoefficients a = ReadCoefficients(p.bytes);
        const FileCoefficients b = ReadCoefficients(copied.bytes);
        ASSERT_TRUE(a.ok && b.ok);
        EXPECT_NE(a.components[0].Block(2, 1)[0], b.components[0].Block(2, 1)[0]);
        EXPECT_EQ(std::memcmp(a.components[0].Block(2, 1) + 1, b.components[0].Block(2, 1) + 1,
                              63 * sizeof(JCOEF)),
                  0);
        ExpectFaithful(p, {10});
        // With a restart right after it (MCU 11 starts none: 11 is odd), or
        // none, the follower is coded again and the one after is copied.
        const auto before = McuBits(p.bytes);
        const auto after = McuBits(copied.bytes);
        EXPECT_EQ(after[12], before[12]);
    }
}

// A changed block that needs a code the file's optimised table lacks: the
// table gains it at its longest length and every other code stays.
TEST(BitCopy, ACodeTheTableLacksExtendsTheTable)
{
    FixtureOptions o;
    o.optimize = true;
    o.hSamp = o.vSamp = 1;
    o.width = o.height = 64;
    o.restartInterval = 5;
    Picture p = Load(o);
    // A hard checkerboard in a smooth picture: large high frequencies.
    Paint(p, 24, 24, 8, [](int x, int y, std::uint8_t* px) {
        px[0] = px[1] = px[2] = ((x + y) & 1) ? 255 : 0;
    });
    ExpectFaithful(p, {3 * 8 + 3}, true);
    // The tables written are the file's own, codes appended at length 16.
    const Saved copied = Save(p, true);
    Decompressor was, now;
    for (Decompressor* d : {&was, &now}) {
        const std::vector<std::uint8_t>& bytes = d == &was ? p.bytes : copied.bytes;
        jpeg_mem_src(&d->cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
        ASSERT_EQ(jpeg_read_header(&d->cinfo, TRUE), JPEG_HEADER_OK);
    }
    int grown = 0;
    for (int t = 0; t < 2; ++t)
        for (const bool ac : {false, true}) {
            const JHUFF_TBL* a = ac ? was.cinfo.ac_huff_tbl_ptrs[t] : was.cinfo.dc_huff_tbl_ptrs[t];
            const JHUFF_TBL* b = ac ? now.cinfo.ac_huff_tbl_ptrs[t] : now.cinfo.dc_huff_tbl_ptrs[t];
            ASSERT_TRUE(a && b);
            int count = 0;
            for (int l = 1; l < 16; ++l) {
                EXPECT_EQ(a->bits[l], b->bits[l]);
                count += a->bits[l];
            }
            count += a->bits[16];
            EXPECT_GE(b->bits[16], a->bits[16]);
            grown += b->bits[16] - a->bits[16];
            EXPECT_EQ(std::memcmp(a->huffval, b->huffval, std::size_t(count)), 0);
        }
    EXPECT_GT(grown, 0);
}

TEST(BitCopy, ExtendingATableKeepsItsCodes)
{
    HuffmanTable t;
    t.defined = true;
    t.bits[2] = 3;  // 00 01 10, and 11 free
    t.huffval[0] = 1;
    t.huffval[1] = 2;
    t.huffval[2] = 3;
    HuffmanTable extended = t;
    ASSERT_TRUE(ExtendHuffmanTable(extended, {7, 9}));
    EXPECT_EQ(extended.bits[16], 2);
    EXPECT_EQ(extended.Count(), 5);
    EXPECT_EQ(std::memcmp(extended.huffval, t.huffval, 3), 0);
    // A full table (every code of length 1, all-ones unused) has no room.
    HuffmanTable full;
    full.defined = true;
    full.bits[1] = 2;
    full.huffval[0] = 0;
    full.huffval[1] = 1;
    EXPECT_FALSE(ExtendHuffmanTable(full, {5}));
}

// Where a table's code space is full, room is made at 16 bits by moving the
// last of its shorter codes there; every other code stays.
TEST(BitCopy, AFullTableMovesItsRarestCodesToMakeRoom)
{
    struct Case {
        const char* name;
        int longest;      // the length of the codes that may move
        int atLongest;    // how many codes of that length
        int needed;       // symbols to add
        bool dc;
        int moved;        // codes expected to move (0: the table cannot take them)
    };
    const Case cases[] = {
        {"two at 15 bits make room for two", 15, 3, 2, false, 2},
        {"one at 14 bits for three", 14, 3, 3, false, 1},
        {"one at 14 bits for one, a DC table", 14, 3, 1, true, 1},
        {"too few at 15 bits: a 13-bit code moves too", 15, 1, 3, false, 2},
        {"a DC table has too few symbols to fill the space", 10, 3, 1, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One code at each length up to c.longest - 2 (0, 10, 110, ...), then
        // c.atLongest codes of c.longest bits, the rest of the space filled at
        // 16 bits up to the all-ones code.
        HuffmanTable t;
        t.defined = true;
        int count = 0;
        std::uint32_t next = 0;
        for (int l = 1; l <= 16; ++l) {
            const int here = l <= c.longest - 2 ? 1 : l == c.longest ? c.atLongest : 0;
            t.bits[l] = std::uint8_t(here);
            for (int i = 0; i < here; ++i, ++count)
                t.huffval[count] = std::uint8_t(100 + count);
            next += std::uint32_t(here);
            if (l < 16)
                next <<= 1;
        }
        const int fill = int(0xFFFF - next);
        ASSERT_GT(fill, 0);
        ASSERT_LE(count + fill, 150);
        t.bits[16] = std::uint8_t(fill);
        for (int i = 0; i < fill; ++i)
            t.huffval[count++] = std::uint8_t(200 + i);
        const std::vector<int> wanted =
            c.dc ? std::vector<int>{7, 9, 11} : std::vector<int>{30, 31, 32};
        const std::vector<int> needed(wanted.begin(), wanted.begin() + c.needed);
        HuffmanTable extended = t;
        EXPECT_FALSE(ExtendHuffmanTable(extended, needed));
        HuffmanTable grown = t;
        std::vector<int> moved;
        const bool made = MakeRoomInHuffmanTable(grown, needed, c.dc, moved);
        EXPECT_EQ(made, c.moved > 0);
        if (!made)
            continue;
        EXPECT_EQ(int(moved.size()), c.moved);
        // Every symbol but the moved ones keeps its code; the new ones and
        // the moved ones have one; the all-ones code stays unused.
        auto codes = [](const HuffmanTable& table) {
            std::map<int, std::pair<int, std::uint32_t>> byCode;
            std::uint32_t code = 0;
            int at = 0;
            for (int l = 1; l <= 16; ++l) {
                for (int i = 0; i < table.bits[l]; ++i)
                    byCode[table.huffval[at++]] = {l, code++};
                code <<= 1;
            }
            EXPECT_LE(code >> 1, 0xFFFFu);
            return byCode;
        };
        const auto before = codes(t);
        const auto after = codes(grown);
        for (const auto& [sym, lengthAndCode] : before)
            if (std::find(moved.begin(), moved.end(), sym) == moved.end()) {
                EXPECT_EQ(after.at(sym), lengthAndCode) << sym;
            } else {
                EXPECT_EQ(after.at(sym).first, 16) << sym;
            }
        for (int sym : needed)
            EXPECT_EQ(after.count(sym), 1u) << sym;
        // Codes no symbol needs hold symbols the table may name (0 to 15 for DC).
        for (const auto& [sym, lengthAndCode] : after)
            if (!before.count(sym) && c.dc) {
                EXPECT_LE(sym, 15);
            }
    }
}

// A progressive file's scans coded again in one pass: its own scan headers
// and tables (a table grown only where a changed block needs a code it
// lacks), decoding to exactly the coefficients libjpeg's two passes give.
TEST(BitCopy, AProgressiveFileKeepsItsScansAndTables)
{
    for (const int restarts : {0, 3}) {
        SCOPED_TRACE(restarts);
        FixtureOptions o;
        o.progressive = true;
        o.width = o.height = 64;
        o.restartInterval = restarts;
        Picture p = Load(o);
        Paint(p, 24, 24, 8, [](int x, int y, std::uint8_t* px) {
            px[0] = px[1] = px[2] = ((x + y) & 1) ? 255 : 0;
        });
        White(p, 3, 60);
        const Saved own = Save(p, true);
        const Saved libjpeg = Save(p, false);
        ASSERT_TRUE(quenvale::testing::Done(own.result.outcome));
        ASSERT_TRUE(quenvale::testing::Done(libjpeg.result.outcome));
        EXPECT_TRUE(own.result.stats.scansInOnePass);
        EXPECT_EQ(Warnings(own.bytes), 0);
        EXPECT_TRUE(SameCoefficients(ReadCoefficients(own.bytes), ReadCoefficients(libjpeg.bytes)));
        // Scan headers and restart intervals as the file has them; its
        // tables too, but where one grew.
        auto segments = [](const std::vector<std::uint8_t>& bytes, int code) {
            std::vector<std::vector<std::uint8_t>> found;
            JpegSegmentWalker walker(bytes.data(), bytes.size());
            while (const JpegSegment* s = walker.Next())
                if (s->code == code)
                    found.emplace_back(bytes.begin() + std::ptrdiff_t(s->start),
                                       bytes.begin() + std::ptrdiff_t(s->end));
            return found;
        };
        EXPECT_EQ(segments(own.bytes, 0xDA), segments(p.bytes, 0xDA));
        EXPECT_EQ(segments(own.bytes, 0xDD), segments(p.bytes, 0xDD));
        const auto tablesBefore = segments(p.bytes, 0xC4);
        const auto tablesAfter = segments(own.bytes, 0xC4);
        ASSERT_EQ(tablesAfter.size(), tablesBefore.size());
        std::size_t grown = 0;
        for (std::size_t i = 0; i < tablesBefore.size(); ++i)
            grown += tablesAfter[i] != tablesBefore[i];
        // The checkerboard needs codes the picture's own tables never had.
        EXPECT_TRUE(own.result.stats.tablesExtended);
        EXPECT_GT(grown, 0u);
    }
}

// Files the bit copy does not take go through libjpeg as before.
TEST(BitCopy, OtherFilesAreLeftToLibjpeg)
{
    FixtureOptions progressive;
    progressive.progressive = true;
    Picture p = Load(progressive);
    White(p, 10, 10);
    const Saved s = Save(p, true);
    ASSERT_TRUE(quenvale::testing::Done(s.result.outcome));
    EXPECT_FALSE(s.result.stats.bitsCopied);
}
