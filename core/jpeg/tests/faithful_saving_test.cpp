// Saving that keeps what the file held: its metadata on every write, its
// encoding when asked, outputs that are not regular files left alone, and a
// picture cut short reported with its missing rows.
#include "core/base/file_moves.h"
#include "core/clean/catalogue.h"
#include "core/clean/defect_map.h"
#include "core/clean/pixel_cleaner.h"
#include "core/jpeg/bitmap.h"
#include "core/jpeg/jpeg_errors.h"
#include "core/jpeg/jpeg_markers.h"
#include "core/jpeg/jpeg_segments.h"
#include "core/jpeg/jpeg_writer.h"
#include "core/jpeg/block_fitting.h"
#include "core/jpeg/keep_encoding.h"
#include "core/jpeg/picture_saving.h"
#include "core/jpeg/picture_source.h"
#include "core/testing/exif_fixture.h"
#include "core/testing/jpeg_fixtures.h"
#include "core/testing/outcome_assertions.h"
#include "core/testing/test_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace quenvale;
using namespace quenvale::testing;

namespace {

std::string WriteFixture(const TempFolder& folder, const std::string& name,
                         const FixtureOptions& options = {})
{
    const std::vector<std::uint8_t> bytes = MakeJpeg(options);
    WriteBytes(folder.File(name), bytes);
    return folder.File(name);
}

void SetPixel(CBitmap& grid, int x, int y, std::uint8_t b, std::uint8_t g, std::uint8_t r)
{
    std::uint8_t* p = grid.Bits() + (std::size_t(y) * grid.Width() + x) * 3;
    p[0] = b;
    p[1] = g;
    p[2] = r;
}

// The cleaner's copy saved to path keeping its file's encoding.
Outcome SaveKeepingEncoding(CPixelCleaner& cleaner, const std::string& path, SaveResult& result)
{
    SaveOptions keep;
    keep.keepEncoding = true;
    return cleaner.SavePhoto(path, keep, result);
}

// A grid of its own with the same pixels: a working copy to clean.
CBitmap CopyOf(const CBitmap& grid)
{
    CBitmap copy;
    copy.Create(grid.Width(), grid.Height());
    std::memcpy(copy.Bits(), grid.Bits(), grid.ByteCount());
    return copy;
}

// Hard lines, far finer and stronger than anything a photo holds, over the
// rows y0..y1 and the columns from x0 in four stripes of width pixels:
// across, along, both ways and twice as wide. Their blocks need codes a
// file's optimised tables lack.
void DrawHardLines(CBitmap& grid, int x0, int y0, int y1, int width)
{
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x0 + 4 * width; ++x) {
            const int pattern = (x - x0) / width;
            const bool on = pattern == 0   ? x % 2
                            : pattern == 1 ? y % 2
                            : pattern == 2 ? (x + y) % 2
                                           : (x / 2 + y / 2) % 2;
            const std::uint8_t level = on ? 255 : 0;
            SetPixel(grid, x, y, level, std::uint8_t(255 - level), level);
        }
}

// The save of working over the file bytes keeping the encoding, written by
// the program's own coder (own) and by libjpeg's (coded), which must give
// the same coefficients.
struct SavedBothWays {
    KeepEncodingResult own, libjpeg;
    std::vector<std::uint8_t> ownBytes, libjpegBytes;
};
SavedBothWays SaveBothWays(const std::vector<std::uint8_t>& bytes, const CBitmap& original,
                           const CBitmap& working)
{
    SavedBothWays saved;
    const JpegMarkers markers = ReadMetadataMarkers(bytes.data(), bytes.size());
    saved.own = EncodeKeepingEncoding(bytes.data(), bytes.size(), original, working, markers,
                                      saved.ownBytes, nullptr, true);
    saved.libjpeg = EncodeKeepingEncoding(bytes.data(), bytes.size(), original, working,
                                          markers, saved.libjpegBytes, nullptr, false);
    return saved;
}

// The file bytes decoded, hard lines drawn into a copy as DrawHardLines
// does, and the copy saved both ways.
SavedBothWays HardLinesSavedBothWays(const std::vector<std::uint8_t>& bytes, int x0, int y0,
                                     int y1, int width)
{
    CBitmap original;
    if (DecodePictureMemory(bytes.data(), bytes.size(), original) != DecodeStatus::Ok)
        return {};
    CBitmap working = CopyOf(original);
    DrawHardLines(working, x0, y0, y1, width);
    return SaveBothWays(bytes, original, working);
}

void ExpectSameCoefficients(const SavedBothWays& saved)
{
    const FileCoefficients x = ReadCoefficients(saved.ownBytes);
    const FileCoefficients y = ReadCoefficients(saved.libjpegBytes);
    ASSERT_TRUE(x.ok && y.ok);
    ASSERT_EQ(x.components.size(), y.components.size());
    for (std::size_t c = 0; c < x.components.size(); ++c)
        EXPECT_EQ(x.components[c].blocks, y.components[c].blocks) << "component " << c;
}

bool SameMarkers(const JpegMarkers& a, const JpegMarkers& b)
{
    return a == b;
}

JpegMarkers MarkersOf(const std::string& path)
{
    const std::vector<std::uint8_t> bytes = ReadBytes(path);
    return ReadMetadataMarkers(bytes.data(), bytes.size());
}

CBitmap Decoded(const std::string& path)
{
    CBitmap grid;
    EXPECT_EQ(DecodePictureFile(path, grid), DecodeStatus::Ok) << path;
    return grid;
}

}  // namespace

// ---- Metadata markers ------------------------------------------------------

TEST(MetadataMarkers, AreReadInOrderWithoutTheEncodersOwn)
{
    const std::vector<std::uint8_t> bytes = MakeJpeg({});
    ASSERT_FALSE(bytes.empty());
    EXPECT_TRUE(SameMarkers(ReadMetadataMarkers(bytes.data(), bytes.size()), FixtureMarkers()));
}

TEST(MetadataMarkers, ADamagedSegmentKeepsTheMarkersBeforeIt)
{
    std::vector<std::uint8_t> bytes = MakeJpeg({});
    // Cut inside the large second ICC chunk: its length now runs past the end.
    const JpegMarkers all = FixtureMarkers();
    std::size_t cut = 2 + 18;  // SOI, JFIF APP0
    for (int i = 0; i < 4; ++i)
        cut += 4 + all[i].data.size();
    bytes.resize(cut + 1000);
    const JpegMarkers read = ReadMetadataMarkers(bytes.data(), bytes.size());
    ASSERT_EQ(read.size(), 4u);
    EXPECT_TRUE(SameMarkers(read, JpegMarkers(all.begin(), all.begin() + 4)));
    EXPECT_TRUE(ReadMetadataMarkers(nullptr, 0).empty());
    const std::uint8_t notJpeg[] = {'G', 'I', 'F', '8'};
    EXPECT_TRUE(ReadMetadataMarkers(notJpeg, sizeof notJpeg).empty());
}

// A file whose EXIF is garbage still loads and saves it back byte for byte.
TEST(MetadataMarkers, DamagedMetadataIsCopiedAsBytes)
{
    TempFolder folder;
    std::vector<std::uint8_t> bytes = MakeJpeg({});
    const std::size_t exifData = 2 + 18 + 4 + 6;  // after "Exif\0\0"
    for (std::size_t i = 0; i < 26; ++i)
        bytes[exifData + i] = std::uint8_t(0xA5 ^ i);
    WriteBytes(folder.File("bad-exif.jpg"), bytes);
    const JpegMarkers damaged = ReadMetadataMarkers(bytes.data(), bytes.size());
    CPixelCleaner cleaner;
    ASSERT_TRUE(cleaner.LoadPhoto(folder.File("bad-exif.jpg"), CPixelCleaner::SLOT_ORIGINAL));
    cleaner.Recover();
    const Outcome saved = cleaner.SavePhoto(folder.File("out.jpg"), 99);
    ASSERT_TRUE(saved) << saved.Text();
    EXPECT_TRUE(SameMarkers(MarkersOf(folder.File("out.jpg")), damaged));
}

// Both ways of saving give the metadata back; the default one changes no pixel
// of what the writer wrote before it carried metadata.
TEST(MetadataMarkers, EverySaveWritesThemBack)
{
    TempFolder folder;
    const std::string source = WriteFixture(folder, "camera.jpg");
    for (const bool keep : {false, true}) {
        CPixelCleaner cleaner;
        ASSERT_TRUE(cleaner.LoadPhoto(source, CPixelCleaner::SLOT_ORIGINAL));
        cleaner.Recover();
        SetPixel(*cleaner.m_pWorking, 10, 10, 255, 255, 255);
        SaveOptions options;
        options.keepEncoding = keep;
        SaveResult result;
        const std::string out = folder.File(keep ? "keep.jpg" : "default.jpg");
        const Outcome saved = cleaner.SavePhoto(out, options, result);
        ASSERT_TRUE(saved) << saved.Text();
        EXPECT_EQ(result.keptEncoding, keep);
        EXPECT_EQ(saved.Level(), Severity::Quiet) << saved.Text();
        EXPECT_TRUE(SameMarkers(MarkersOf(out), FixtureMarkers())) << keep;
        if (!keep) {
            ASSERT_TRUE(CJpegWriter::WriteJpegFile(*cleaner.m_pWorking, 99,
                                                   folder.File("bare.jpg")));
            EXPECT_TRUE(MarkersOf(folder.File("bare.jpg")).empty());
            const CBitmap with = Decoded(out), without = Decoded(folder.File("bare.jpg"));
            ASSERT_EQ(with.ByteCount(), without.ByteCount());
            EXPECT_EQ(std::memcmp(with.Bits(), without.Bits(), with.ByteCount()), 0);
        }
    }
}

// ---- Keeping the original encoding ----------------------------------------

struct LayoutCase {
    const char* name;
    FixtureOptions options;
};

class KeepEncodingTest : public ::testing::TestWithParam<LayoutCase> {};

FixtureOptions Layout(J_COLOR_SPACE space, int h, int v, bool progressive, int restart,
                      bool optimize = false)
{
    FixtureOptions o;
    o.optimize = optimize;
    o.space = space;
    o.hSamp = h;
    o.vSamp = v;
    o.progressive = progressive;
    o.restartInterval = restart;
    return o;
}

FixtureOptions Arithmetic(FixtureOptions o)
{
    o.arithmetic = true;
    return o;
}

// Large enough for coefficient arrays of more than a large page each, which
// the decode backs with large pages.
FixtureOptions Large(FixtureOptions o)
{
    o.width = 1210;
    o.height = 1203;
    return o;
}

// The MCU (column, row) holding pixel x, y of a file with these components.
std::pair<int, int> McuOf(const FileCoefficients& file, int x, int y)
{
    int maxH = 1, maxV = 1;
    for (const auto& c : file.components) {
        maxH = std::max(maxH, c.h);
        maxV = std::max(maxV, c.v);
    }
    return {x / (8 * maxH), y / (8 * maxV)};
}

// Every block outside changedMcus keeps its exact coefficients from before to
// after, each component its sampling, id and table; reencoded counts the
// blocks inside that differ.
void ExpectKeptOutside(const FileCoefficients& before, const FileCoefficients& after,
                       const std::set<std::pair<int, int>>& changedMcus, int& reencoded)
{
    reencoded = 0;
    ASSERT_EQ(after.components.size(), before.components.size());
    for (std::size_t c = 0; c < before.components.size(); ++c) {
        const ComponentCoefficients& a = before.components[c];
        const ComponentCoefficients& b = after.components[c];
        EXPECT_EQ(b.h, a.h);
        EXPECT_EQ(b.v, a.v);
        EXPECT_EQ(b.id, a.id);
        EXPECT_EQ(b.quant, a.quant);
        ASSERT_EQ(b.widthInBlocks, a.widthInBlocks);
        ASSERT_EQ(b.heightInBlocks, a.heightInBlocks);
        for (int by = 0; by < a.heightInBlocks; ++by)
            for (int bx = 0; bx < a.widthInBlocks; ++bx) {
                const bool same = std::memcmp(a.Block(bx, by), b.Block(bx, by),
                                              64 * sizeof(JCOEF)) == 0;
                if (!changedMcus.count({bx / a.h, by / a.v}))
                    EXPECT_TRUE(same) << "component " << c << " block " << bx << "," << by;
                else
                    reencoded += !same;
            }
    }
}

// Every block outside the MCUs holding a changed pixel keeps its exact
// coefficients; the file keeps its size, components, sampling, tables, form
// and restart interval; the re-encoded MCUs come nearer the cleaned pixels.
TEST_P(KeepEncodingTest, OnlyTheChangedMcusAreEncodedAgain)
{
    TempFolder folder;
    const FixtureOptions& options = GetParam().options;
    const std::string source = WriteFixture(folder, "source.jpg", options);
    CPixelCleaner cleaner;
    ASSERT_TRUE(cleaner.LoadPhoto(source, CPixelCleaner::SLOT_ORIGINAL));
    ASSERT_FALSE(cleaner.m_pOriginal->IsEmpty());
    cleaner.Recover();
    const std::vector<std::pair<int, int>> changed = {{3, 4}, {40, 30}, {60, 44}};
    for (const auto& [x, y] : changed)
        SetPixel(*cleaner.m_pWorking, x, y, 255, 255, 255);

    SaveResult result;
    const std::string out = folder.File("kept.jpg");
    const Outcome saved = SaveKeepingEncoding(cleaner, out, result);
    ASSERT_TRUE(saved) << saved.Text();
    ASSERT_TRUE(result.keptEncoding) << saved.Text();

    const FileCoefficients before = ReadCoefficients(ReadBytes(source));
    const FileCoefficients after = ReadCoefficients(ReadBytes(out));
    ASSERT_TRUE(before.ok && after.ok);
    EXPECT_EQ(after.width, before.width);
    EXPECT_EQ(after.height, before.height);
    EXPECT_EQ(after.space, before.space);
    EXPECT_EQ(after.progressive, before.progressive);
    EXPECT_EQ(after.arithmetic, before.arithmetic);
    EXPECT_EQ(after.restartInterval, before.restartInterval);
    EXPECT_EQ(after.scans, before.scans);
    std::set<std::pair<int, int>> changedMcus;
    for (const auto& [x, y] : changed)
        changedMcus.insert(McuOf(before, x, y));
    int reencoded = 0;
    ASSERT_NO_FATAL_FAILURE(ExpectKeptOutside(before, after, changedMcus, reencoded));
    EXPECT_GT(reencoded, 0);
    EXPECT_EQ(result.stats.mcusChanged, changedMcus.size());

    // The white pixels show again, much nearer than in the file's own decode.
    const CBitmap kept = Decoded(out);
    for (const auto& [x, y] : changed) {
        const std::size_t at = (std::size_t(y) * kept.Width() + x) * 3;
        int nowError = 0, wasError = 0;
        for (int i = 0; i < 3; ++i) {
            nowError += std::abs(int(kept.Bits()[at + i]) - 255);
            wasError += std::abs(int(cleaner.m_pOriginal->Bits()[at + i]) - 255);
        }
        EXPECT_LT(nowError, wasError) << x << "," << y;
    }
    EXPECT_TRUE(SameMarkers(MarkersOf(out), FixtureMarkers()));
}

// Decoding once for pixels and coefficients (a run that knows it keeps the
// encoding) gives the loader's very pixels and the very file a later read gives.
TEST_P(KeepEncodingTest, OneDecodeForBothGivesTheSamePixelsAndFile)
{
    TempFolder folder;
    const std::string source = WriteFixture(folder, "source.jpg", GetParam().options);
    const std::vector<std::uint8_t> bytes = ReadBytes(source);
    CBitmap loaded, both;
    ASSERT_EQ(DecodePictureMemory(bytes.data(), bytes.size(), loaded), DecodeStatus::Ok);
    DecodedInfo info;
    KeptCoefficientsPtr kept = DecodeKeepingCoefficients(bytes.data(), bytes.size(), both, info);
    ASSERT_TRUE(kept);
    ASSERT_EQ(both.ByteCount(), loaded.ByteCount());
    EXPECT_EQ(std::memcmp(both.Bits(), loaded.Bits(), loaded.ByteCount()), 0);
    EXPECT_EQ(info.width, loaded.Width());

    std::vector<std::uint8_t> files[2];
    for (const bool once : {false, true}) {
        CPixelCleaner cleaner;
        ASSERT_TRUE(cleaner.LoadPhoto(source, CPixelCleaner::SLOT_ORIGINAL, once));
        cleaner.Recover();
        SetPixel(*cleaner.m_pWorking, 20, 20, 0, 0, 0);
        SaveResult result;
        const std::string out = folder.File(once ? "once.jpg" : "twice.jpg");
        const Outcome saved = SaveKeepingEncoding(cleaner, out, result);
        ASSERT_TRUE(saved) << saved.Text();
        EXPECT_TRUE(result.keptEncoding);
        files[once] = ReadBytes(out);
        // The coefficients were used up: a second save reads them again.
        SaveResult second;
        ASSERT_TRUE(SaveKeepingEncoding(cleaner, out + "2", second));
        EXPECT_EQ(ReadBytes(out + "2"), files[once]);
    }
    EXPECT_EQ(files[0], files[1]);
}

// Saves source cleaned at a few pixels (the picture's corners, both sides of
// MCU rows' borders) keeping the encoding, the original either held as a
// grid or decoded again as the save goes; the file written, and whether the
// second way held no grid.
std::vector<std::uint8_t> SaveCleanedKeepingEncoding(const TempFolder& folder,
                                                     const std::string& source, bool replay,
                                                     bool& heldNoGrid,
                                                     KeepEncodingStats* stats = nullptr)
{
    CPixelCleaner cleaner;
    if (replay) {
        EXPECT_TRUE(cleaner.LoadForCleaning(source, true));
    } else {
        EXPECT_TRUE(cleaner.LoadPhoto(source, CPixelCleaner::SLOT_ORIGINAL, true));
        cleaner.Recover();
    }
    heldNoGrid = cleaner.m_pOriginal->IsEmpty();
    CBitmap& working = *cleaner.m_pWorking;
    const int w = working.Width(), h = working.Height();
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{
             {0, 0}, {w - 1, h - 1}, {5, h - 1}, {17, 15}, {18, 16}, {30, 31}, {31, 32}})
        SetPixel(working, std::min(x, w - 1), std::min(y, h - 1), 250, 10, 120);
    SaveResult result;
    const std::string out = folder.File(replay ? "replayed.jpg" : "grid.jpg");
    const Outcome saved = SaveKeepingEncoding(cleaner, out, result);
    EXPECT_TRUE(saved) << saved.Text();
    EXPECT_TRUE(result.keptEncoding);
    if (stats)
        *stats = result.stats;
    return ReadBytes(out);
}

// A picture cleaned once holds no grid of the original: the save finds the
// changed pixels against the original decoded again row by row, and writes
// the very file a save against the grid writes; with nothing changed, the
// source's own bytes.
TEST_P(KeepEncodingTest, ReplayingTheOriginalWritesWhatTheGridWrites)
{
    TempFolder folder;
    const std::string source = WriteFixture(folder, "source.jpg", GetParam().options);
    bool heldNoGrid = false;
    const std::vector<std::uint8_t> grid =
        SaveCleanedKeepingEncoding(folder, source, false, heldNoGrid);
    KeepEncodingStats stats;
    const std::vector<std::uint8_t> replayed =
        SaveCleanedKeepingEncoding(folder, source, true, heldNoGrid, &stats);
    EXPECT_TRUE(heldNoGrid);
    EXPECT_EQ(replayed, grid);
    // The originals of the changed MCUs are decoded again alone (a baseline
    // file's from coefficients read from the file), unless a quarter of the
    // MCUs or more changed (the small layouts here).
    EXPECT_EQ(stats.fromFingerprints, stats.mcusChanged * 4 < stats.mcusTotal);

    CPixelCleaner cleaner;
    ASSERT_TRUE(cleaner.LoadForCleaning(source, true));
    SaveResult result;
    ASSERT_TRUE(SaveKeepingEncoding(cleaner, folder.File("unchanged.jpg"), result));
    EXPECT_EQ(ReadBytes(folder.File("unchanged.jpg")), ReadBytes(source));
}

// Cameras' photos cleaned of hot pixels as the command line does it, the
// original never held: the save finds the changed MCUs by their fingerprints
// (or, for a busy cleaning, against the whole original read again) and writes
// the very file a save against the held original writes.
TEST(KeepEncoding, CamerasPhotosCleanedOnceWriteWhatTheGridWrites)
{
    TempFolder folder;
    int byFingerprints = 0;
    for (const char* name : {"Dune.jpg", "Storm.jpg", "Wood.jpg", "Shell.jpg", "Honeywave.jpg",
                             "Grey.jpg", "Flow.jpg"}) {
        SCOPED_TRACE(name);
        std::vector<std::uint8_t> files[2];
        KeepEncodingStats stats;
        for (const bool once : {false, true}) {
            CPixelCleaner cleaner;
            if (once) {
                ASSERT_TRUE(cleaner.LoadForCleaning(Photo(name), true));
            } else {
                ASSERT_TRUE(cleaner.LoadPhoto(Photo(name), CPixelCleaner::SLOT_ORIGINAL, true));
                cleaner.Recover();
            }
            ASSERT_TRUE(RunOperation(cleaner, kDefaultOperation,
                                     ArgumentsFromSliders(kDefaultOperation, kDefaultSensibility,
                                                          kDefaultQuality)));
            SaveResult result;
            const std::string out = folder.File(once ? "once.jpg" : "grid.jpg");
            ASSERT_TRUE(SaveKeepingEncoding(cleaner, out, result));
            EXPECT_TRUE(result.keptEncoding);
            files[once] = ReadBytes(out);
            stats = result.stats;
        }
        EXPECT_EQ(stats.fromFingerprints, stats.mcusChanged * 4 < stats.mcusTotal)
            << stats.mcusChanged << " of " << stats.mcusTotal;
        EXPECT_EQ(files[1], files[0]);
        byFingerprints += stats.fromFingerprints;
    }
    EXPECT_GT(byFingerprints, 0);
}

// A progressive file whose scans stop short of some coefficients' last bits
// is decoded with libjpeg's block smoothing, which looks at the block rows
// around each one: the original is held as a grid, and the file is the same.
TEST(KeepEncoding, AProgressiveFileLeftShortKeepsItsOriginalAsAGrid)
{
    FixtureOptions options;
    options.progressive = true;
    options.width = 90;
    options.height = 70;
    std::vector<std::uint8_t> bytes = MakeJpeg(options);
    // Without its last scan (the luma's last bit of every AC coefficient).
    std::size_t lastScan = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA)
            lastScan = i;
    ASSERT_GT(lastScan, 0u);
    bytes.resize(lastScan);
    bytes.insert(bytes.end(), {0xFF, 0xD9});
    TempFolder folder;
    WriteBytes(folder.File("short.jpg"), bytes);
    bool heldNoGrid = true;
    const std::vector<std::uint8_t> grid =
        SaveCleanedKeepingEncoding(folder, folder.File("short.jpg"), false, heldNoGrid);
    const std::vector<std::uint8_t> once =
        SaveCleanedKeepingEncoding(folder, folder.File("short.jpg"), true, heldNoGrid);
    EXPECT_FALSE(heldNoGrid);
    EXPECT_EQ(once, grid);
}

// Copying the bits of the MCUs left alone gives the very coefficients
// libjpeg's coding of every MCU gives, on every Huffman-coded layout; a
// progressive file's scans, coded again in one pass with its own script and
// tables, give them too.
TEST_P(KeepEncodingTest, CopyingUntouchedBitsGivesLibjpegsCoefficients)
{
    const FixtureOptions& options = GetParam().options;
    const std::vector<std::uint8_t> bytes = MakeJpeg(options);
    CBitmap original;
    ASSERT_EQ(DecodePictureMemory(bytes.data(), bytes.size(), original), DecodeStatus::Ok);
    CBitmap working = CopyOf(original);
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{3, 4}, {40, 30}, {60, 44}})
        SetPixel(working, x, y, 255, 255, 255);
    const SavedBothWays saved = SaveBothWays(bytes, original, working);
    const KeepEncodingResult& a = saved.own;
    const KeepEncodingResult& b = saved.libjpeg;
    ASSERT_TRUE(quenvale::testing::Done(a.outcome));
    ASSERT_TRUE(quenvale::testing::Done(b.outcome));
    // An arithmetic-coded file is written by libjpeg's coder both ways.
    EXPECT_EQ(a.stats.bitsCopied, !options.progressive && !options.arithmetic);
    EXPECT_EQ(a.stats.scansInOnePass, options.progressive && !options.arithmetic);
    EXPECT_FALSE(b.stats.bitsCopied);
    EXPECT_FALSE(b.stats.scansInOnePass);
    ExpectSameCoefficients(saved);
    const FileCoefficients x = ReadCoefficients(saved.ownBytes);
    const FileCoefficients y = ReadCoefficients(saved.libjpegBytes);
    EXPECT_EQ(x.scans, y.scans);
    EXPECT_EQ(x.restartInterval, y.restartInterval);
    for (std::size_t c = 0; c < x.components.size() && c < y.components.size(); ++c)
        EXPECT_EQ(x.components[c].quant, y.components[c].quant);
    EXPECT_TRUE(SameMarkers(ReadMetadataMarkers(saved.ownBytes.data(), saved.ownBytes.size()),
                            ReadMetadataMarkers(bytes.data(), bytes.size())));
}

// A camera file whose optimised tables fill their code space, changed where
// the changed blocks need codes the tables lack (a hard checkerboard, far
// finer and stronger than anything the photo holds): the save still keeps the
// file's own tables, moving a few of their rarest codes to 16 bits to make
// room, and decodes to the coefficients libjpeg's coding of the same blocks
// gives.
TEST(KeepEncoding, AFullTableMakesRoomAndKeepsTheFilesTables)
{
    const std::vector<std::uint8_t> bytes = ReadBytes(std::string(QUENVALE_PHOTOS) + "/Path.jpg");
    // Four MCUs of hard lines.
    const SavedBothWays saved = HardLinesSavedBothWays(bytes, 192, 96, 112, 16);
    ASSERT_TRUE(quenvale::testing::Done(saved.own.outcome));
    ASSERT_TRUE(quenvale::testing::Done(saved.libjpeg.outcome));
    EXPECT_TRUE(saved.own.stats.bitsCopied);
    EXPECT_TRUE(saved.own.stats.tablesExtended);
    ExpectSameCoefficients(saved);
    const std::vector<std::uint8_t>& copied = saved.ownBytes;
    // The tables written are the file's: every symbol keeps its code but a
    // few of the rarest, which now have 16 bits.
    Decompressor was, now;
    for (Decompressor* d : {&was, &now}) {
        const std::vector<std::uint8_t>& file = d == &was ? bytes : copied;
        jpeg_mem_src(&d->cinfo, file.data(), static_cast<unsigned long>(file.size()));
        ASSERT_EQ(jpeg_read_header(&d->cinfo, TRUE), JPEG_HEADER_OK);
    }
    const auto codes = [](const JHUFF_TBL* table) {
        std::map<int, std::pair<int, unsigned>> byCode;
        unsigned code = 0;
        int at = 0;
        for (int l = 1; l <= 16; ++l, code <<= 1)
            for (int i = 0; i < table->bits[l]; ++i)
                byCode[table->huffval[at++]] = {l, code++};
        return byCode;
    };
    int movedCodes = 0;
    for (int t = 0; t < 2; ++t)
        for (const bool ac : {false, true}) {
            const JHUFF_TBL* from = ac ? was.cinfo.ac_huff_tbl_ptrs[t] : was.cinfo.dc_huff_tbl_ptrs[t];
            const JHUFF_TBL* to = ac ? now.cinfo.ac_huff_tbl_ptrs[t] : now.cinfo.dc_huff_tbl_ptrs[t];
            ASSERT_TRUE(from && to);
            const auto before = codes(from), after = codes(to);
            for (const auto& [symbol, lengthAndCode] : before) {
                ASSERT_EQ(after.count(symbol), 1u) << symbol;
                if (after.at(symbol) != lengthAndCode) {
                    ++movedCodes;
                    EXPECT_EQ(after.at(symbol).first, 16) << symbol;
                }
            }
        }
    EXPECT_GT(movedCodes, 0);
    EXPECT_LE(movedCodes, 8);
}

// A repaired blob across the edge of two 4:2:0 chroma blocks (a defect on
// an MCU row's last rows) comes back from a save keeping the encoding as
// near the repair as one inside a block (it came a quarter farther): neither
// block brings the colour the other already brought.
TEST(KeepEncoding, ABlobAcrossChromaBlocksIsBroughtBackOnce)
{
    const std::vector<std::uint8_t> bytes = quenvale::testing::GradientJpeg(96, 64, 90);
    CBitmap original;
    ASSERT_EQ(DecodePictureMemory(bytes.data(), bytes.size(), original), DecodeStatus::Ok);
    // How far the saved file lies from the repair (root mean square) over a
    // 6 x 6 blob whose red the repair took down by 80 levels, from left, top,
    // and the ring of pixels around it. Its sharp edges are beyond what a
    // chroma sample for two pixels can show, wherever the blob lies.
    auto furthest = [&](int left, int top) {
        CBitmap working = CopyOf(original);
        for (int y = top; y < top + 6; ++y)
            for (int x = left; x < left + 6; ++x) {
                std::uint8_t* p = working.Bits() + (std::size_t(y) * working.Width() + x) * 3;
                p[2] = std::uint8_t(std::max(int(p[2]) - 80, 0));
            }
        std::vector<std::uint8_t> out;
        const KeepEncodingResult kept =
            EncodeKeepingEncoding(bytes.data(), bytes.size(), original, working,
                                  ReadMetadataMarkers(bytes.data(), bytes.size()), out);
        EXPECT_TRUE(quenvale::testing::Done(kept.outcome));
        CBitmap saved;
        EXPECT_EQ(DecodePictureMemory(out.data(), out.size(), saved), DecodeStatus::Ok);
        double squares = 0;
        for (int y = top - 1; y < top + 7; ++y)
            for (int x = left - 1; x < left + 7; ++x)
                for (int c = 0; c < 3; ++c) {
                    const std::size_t at = (std::size_t(y) * working.Width() + x) * 3 + c;
                    const int d = int(saved.Bits()[at]) - int(working.Bits()[at]);
                    squares += d * d;
                }
        return std::sqrt(squares / (8 * 8 * 3));
    };
    const double inside = furthest(36, 20);
    for (const auto& [left, top] : std::vector<std::pair<int, int>>{{36, 14}, {30, 20}, {30, 14}}) {
        const double across = furthest(left, top);
        EXPECT_LE(across, inside * 1.1) << left << ", " << top;
    }
}

// A photo saved progressive by real software, cleaned at the defaults: its
// scans coded again in one pass give the coefficients libjpeg's two passes
// give, with the file's own scan headers.
TEST(KeepEncoding, AProgressivePhotoIsCodedInOnePass)
{
    const std::string path = std::string(QUENVALE_PHOTOS) + "/Flow.jpg";
    CPixelCleaner cleaner;
    ASSERT_TRUE(cleaner.LoadPhoto(path, CPixelCleaner::SLOT_ORIGINAL));
    cleaner.Recover();
    const int op = kDefaultOperation;
    RunOperation(cleaner, op, ArgumentsFromSliders(op, kDefaultSensibility, kDefaultQuality));
    ASSERT_GT(cleaner.m_nFound, 0);
    const std::vector<std::uint8_t> bytes = ReadBytes(path);
    const SavedBothWays saved = SaveBothWays(bytes, *cleaner.m_pOriginal, *cleaner.m_pWorking);
    ASSERT_TRUE(quenvale::testing::Done(saved.own.outcome));
    ASSERT_TRUE(quenvale::testing::Done(saved.libjpeg.outcome));
    EXPECT_TRUE(saved.own.stats.scansInOnePass);
    EXPECT_TRUE(ReadCoefficients(saved.ownBytes).progressive);
    ExpectSameCoefficients(saved);
    const std::vector<std::uint8_t>& own = saved.ownBytes;
    const std::vector<JpegScanHeader> before = ReadScanHeaders(bytes.data(), bytes.size());
    const std::vector<JpegScanHeader> after = ReadScanHeaders(own.data(), own.size());
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_TRUE(after[i].ss == before[i].ss && after[i].se == before[i].se
                    && after[i].ah == before[i].ah && after[i].al == before[i].al)
            << "scan " << i;
}

// A progressive file whose optimised tables leave no code free, each scan's
// defined just before it, changed where the changed blocks need codes the
// tables lack: each such scan is coded once more with room made in its own
// table, not the file again from its start, and the file decodes to the
// coefficients libjpeg's coding of the same blocks gives.
TEST(KeepEncoding, AScanWhoseOwnTableIsFullIsCodedOnceMore)
{
    constexpr int kSize = 512;
    std::vector<std::uint8_t> bgr(std::size_t(kSize) * kSize * 3);
    std::uint32_t seed = 1;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // Squares, and one pixel in ten anything: symbols rare enough
            // to fill the code space down to 16 bits.
            const int v = (seed >> 24) < 26 ? int(seed >> 8 & 0xFF)
                                            : ((x / 16 + y / 16) % 2 ? 178 : 78);
            std::uint8_t* p = bgr.data() + (std::size_t(y) * kSize + x) * 3;
            p[0] = std::uint8_t(255 - v);
            p[1] = std::uint8_t(v * 3);
            p[2] = std::uint8_t(v);
        }
    const std::vector<std::uint8_t> bytes =
        quenvale::testing::EncodeJpeg(bgr.data(), kSize, kSize, JCS_EXT_BGR, 95, true);
    const SavedBothWays saved = HardLinesSavedBothWays(bytes, 64, 64, 96, 32);
    ASSERT_TRUE(quenvale::testing::Done(saved.own.outcome));
    ASSERT_TRUE(quenvale::testing::Done(saved.libjpeg.outcome));
    const KeepEncodingStats& stats = saved.own.stats;
    EXPECT_TRUE(stats.scansInOnePass);
    EXPECT_TRUE(stats.tablesExtended);
    EXPECT_TRUE(ReadCoefficients(saved.ownBytes).progressive);
    ExpectSameCoefficients(saved);
    const std::vector<std::uint8_t>& own = saved.ownBytes;
    // The scans coded: every scan once, and once more for each table that
    // had to grow (its segment written anew).
    const auto tables = [](const std::vector<std::uint8_t>& file) {
        std::vector<std::vector<std::uint8_t>> found;
        JpegSegmentWalker walker(file.data(), file.size());
        while (const JpegSegment* segment = walker.Next())
            if (segment->code == 0xC4)
                found.emplace_back(file.begin() + std::ptrdiff_t(segment->start),
                                   file.begin() + std::ptrdiff_t(segment->end));
        return found;
    };
    const auto before = tables(bytes), after = tables(own);
    ASSERT_EQ(after.size(), before.size());
    std::size_t grown = 0;
    for (std::size_t i = 0; i < before.size(); ++i)
        grown += after[i] != before[i];
    EXPECT_GT(grown, 1u);
    EXPECT_EQ(stats.scansCoded, ReadScanHeaders(bytes.data(), bytes.size()).size() + grown);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, KeepEncodingTest,
    ::testing::Values(LayoutCase{"Baseline420", Layout(JCS_YCbCr, 2, 2, false, 0)},
                      LayoutCase{"Progressive420", Layout(JCS_YCbCr, 2, 2, true, 0)},
                      LayoutCase{"Baseline444", Layout(JCS_YCbCr, 1, 1, false, 0)},
                      LayoutCase{"Baseline420OwnTables", Layout(JCS_YCbCr, 2, 2, false, 0, true)},
                      LayoutCase{"Baseline444OwnTablesRestarts",
                                 Layout(JCS_YCbCr, 1, 1, false, 5, true)},
                      LayoutCase{"GreyOwnTables", Layout(JCS_GRAYSCALE, 1, 1, false, 0, true)},
                      LayoutCase{"Progressive444", Layout(JCS_YCbCr, 1, 1, true, 0)},
                      LayoutCase{"Baseline422Restarts", Layout(JCS_YCbCr, 2, 1, false, 3)},
                      LayoutCase{"Progressive420Restarts", Layout(JCS_YCbCr, 2, 2, true, 2)},
                      LayoutCase{"Grey", Layout(JCS_GRAYSCALE, 1, 1, false, 0)},
                      LayoutCase{"GreyProgressive", Layout(JCS_GRAYSCALE, 1, 1, true, 0)},
                      LayoutCase{"Rgb", Layout(JCS_RGB, 1, 1, false, 0)},
                      LayoutCase{"Arithmetic422Restarts",
                                 Arithmetic(Layout(JCS_YCbCr, 2, 1, false, 3))},
                      LayoutCase{"ArithmeticProgressive420",
                                 Arithmetic(Layout(JCS_YCbCr, 2, 2, true, 0))},
                      LayoutCase{"LargeProgressive444",
                                 Large(Layout(JCS_YCbCr, 1, 1, true, 0))},
                      LayoutCase{"LargeBaseline420OwnTables",
                                 Large(Layout(JCS_YCbCr, 2, 2, false, 0, true))},
                      // Sampling whose MCUs are not decoded alone: the save
                      // decodes the rows around the changed ones.
                      LayoutCase{"LargeBaseline440Restarts",
                                 Large(Layout(JCS_YCbCr, 1, 2, false, 4))}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

// A camera photo as an archiving tool leaves it, arithmetic-coded with a
// conditioning of its own, cleaned of hot pixels at the defaults: the save
// keeps it arithmetic-coded with that conditioning, its form, tables and
// metadata, and every block outside the MCUs the cleaning changed keeps its
// coefficients.
TEST(KeepEncoding, AnArithmeticCodedCameraPhotoKeepsItsCoding)
{
    TempFolder folder;
    const std::vector<std::uint8_t> bytes =
        ArithmeticCoded(ReadBytes(std::string(QUENVALE_PHOTOS) + "/Shell.jpg"), 2);
    ASSERT_FALSE(bytes.empty());
    const std::string source = folder.File("archived.jpg");
    WriteBytes(source, bytes);
    CPixelCleaner cleaner;
    ASSERT_TRUE(cleaner.LoadPhoto(source, CPixelCleaner::SLOT_ORIGINAL, true));
    cleaner.Recover();
    RunOperation(cleaner, kDefaultOperation,
                 ArgumentsFromSliders(kDefaultOperation, kDefaultSensibility, kDefaultQuality));
    ASSERT_GT(cleaner.m_nFound, 0);
    SaveResult result;
    const std::string out = folder.File("kept.jpg");
    const Outcome saved = SaveKeepingEncoding(cleaner, out, result);
    ASSERT_TRUE(saved) << saved.Text();
    EXPECT_TRUE(result.keptEncoding) << saved.Text();

    const FileCoefficients before = ReadCoefficients(bytes);
    const FileCoefficients after = ReadCoefficients(ReadBytes(out));
    ASSERT_TRUE(before.ok && after.ok);
    EXPECT_TRUE(after.arithmetic);
    EXPECT_EQ(after.acConditioning, 2);
    EXPECT_EQ(after.progressive, before.progressive);
    EXPECT_EQ(after.scans, before.scans);
    // The MCUs holding a pixel the cleaning changed.
    const CBitmap& was = *cleaner.m_pOriginal;
    const CBitmap& now = *cleaner.m_pWorking;
    std::set<std::pair<int, int>> changedMcus;
    for (int y = 0; y < was.Height(); ++y)
        for (int x = 0; x < was.Width(); ++x) {
            const std::size_t at = (std::size_t(y) * was.Width() + x) * 3;
            if (std::memcmp(was.Bits() + at, now.Bits() + at, 3) != 0)
                changedMcus.insert(McuOf(before, x, y));
        }
    ASSERT_FALSE(changedMcus.empty());
    int reencoded = 0;
    ASSERT_NO_FATAL_FAILURE(ExpectKeptOutside(before, after, changedMcus, reencoded));
    EXPECT_GT(reencoded, 0);
    EXPECT_TRUE(SameMarkers(MarkersOf(out), ReadMetadataMarkers(bytes.data(), bytes.size())));
}

TEST(KeepEncoding, OneDecodeForBothLeavesOtherFilesToTheLoader)
{
    FixtureOptions cmyk;
    cmyk.space = JCS_CMYK;
    cmyk.hSamp = cmyk.vSamp = 1;
    FixtureOptions tall;
    tall.height = 200;
    std::vector<std::uint8_t> cut = MakeJpeg(tall);
    cut.resize(cut.size() - 3000);
    for (const std::vector<std::uint8_t>& bytes : {MakeJpeg(cmyk), cut}) {
        CBitmap grid;
        DecodedInfo info;
        EXPECT_FALSE(DecodeKeepingCoefficients(bytes.data(), bytes.size(), grid, info));
        EXPECT_TRUE(grid.IsEmpty());
    }
}

TEST(KeepEncoding, AnUntouchedPictureKeepsEveryCoefficient)
{
    for (const bool progressive : {false, true}) {
        FixtureOptions options;
        options.progressive = progressive;
        const std::vector<std::uint8_t> source = MakeJpeg(options);
        CBitmap grid;
        ASSERT_EQ(DecodePictureMemory(source.data(), source.size(), grid), DecodeStatus::Ok);
        std::vector<std::uint8_t> out;
        const KeepEncodingResult result =
            EncodeKeepingEncoding(source.data(), source.size(), grid, grid, {}, out);
        ASSERT_TRUE(quenvale::testing::Done(result.outcome));
        EXPECT_EQ(result.stats.blocksReencoded, 0u);
        const FileCoefficients a = ReadCoefficients(source), b = ReadCoefficients(out);
        ASSERT_TRUE(a.ok && b.ok);
        for (std::size_t c = 0; c < a.components.size(); ++c)
            EXPECT_EQ(a.components[c].blocks, b.components[c].blocks);
    }
}

// Sources that cannot be kept are saved with the writer's own encoding, with
// one sentence saying why; the metadata is kept all the same.
TEST(KeepEncoding, RefusedSourcesFallBackToTheDefaultSave)
{
    TempFolder folder;
    FixtureOptions cmyk;
    cmyk.space = JCS_CMYK;
    cmyk.hSamp = cmyk.vSamp = 1;
    const struct {
        const char* name;
        FixtureOptions options;
        bool otherSize;
        std::string reason;
    } cases[] = {
        {"cmyk", cmyk, false, "it is a CMYK picture"},
        {"resized", FixtureOptions{}, true, "its size differs from its file's"},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> bytes = MakeJpeg(c.options);
        if (bytes.empty()) {
            ADD_FAILURE() << c.name << ": libjpeg could not make the fixture";
            continue;
        }
        const std::string source = folder.File(std::string(c.name) + ".jpg");
        WriteBytes(source, bytes);
        CPixelCleaner cleaner;
        ASSERT_TRUE(cleaner.LoadPhoto(source, CPixelCleaner::SLOT_ORIGINAL));
        if (c.otherSize) {
            FixtureOptions smaller;
            smaller.width = 30;
            cleaner.m_pWorking->DeleteObject();
            WriteBytes(folder.File("small.jpg"), MakeJpeg(smaller));
            ASSERT_TRUE(cleaner.LoadPhoto(folder.File("small.jpg"), CPixelCleaner::SLOT_WORKING));
        } else {
            cleaner.Recover();
            // A picture left alone is written as its file was, whatever it is.
            cleaner.m_pWorking->Bits()[0] ^= 0x40;
        }
        SaveResult result;
        const std::string out = folder.File(std::string(c.name) + "-out.jpg");
        const Outcome saved = SaveKeepingEncoding(cleaner, out, result);
        ASSERT_TRUE(saved) << c.name << saved.Text();
        EXPECT_FALSE(result.keptEncoding);
        EXPECT_EQ(saved.Level(), Severity::Note) << c.name;
        EXPECT_EQ(saved.Text(), FallbackNote(c.reason, 99)) << c.name;
        const CBitmap written = Decoded(out);
        EXPECT_EQ(written.Width(), cleaner.m_pWorking->Width()) << c.name;
        EXPECT_TRUE(SameMarkers(MarkersOf(out), FixtureMarkers())) << c.name;
    }
}

// Nothing cleaned, nothing rewritten: a save keeping the encoding of a picture
// whose pixels no operation changed writes its file's bytes as they were, on
// every layout (even one whose encoding could not be kept were it cleaned),
// and a second run over that output changes no byte. The default save still
// encodes again at its quality.
TEST(KeepEncoding, NothingChangedWritesTheFileAsItWas)
{
    TempFolder folder;
    std::vector<std::string> inputs;
    for (const char* photo : {"Dune.jpg", "Flow.jpg", "FreshFlower.jpg", "Grey.jpg", "Path.jpg",
                              "StormCmyk.jpg"})
        inputs.push_back(std::string(QUENVALE_PHOTOS) + "/" + photo);
    FixtureOptions restarts;
    restarts.restartInterval = 2;
    FixtureOptions progressiveRestarts;
    progressiveRestarts.progressive = true;
    progressiveRestarts.restartInterval = 3;
    FixtureOptions optimized444;
    optimized444.hSamp = optimized444.vSamp = 1;
    optimized444.optimize = true;
    FixtureOptions arithmetic;
    arithmetic.arithmetic = true;
    inputs.push_back(WriteFixture(folder, "restarts.jpg", restarts));
    inputs.push_back(WriteFixture(folder, "progressive-restarts.jpg", progressiveRestarts));
    inputs.push_back(WriteFixture(folder, "optimized444.jpg", optimized444));
    inputs.push_back(WriteFixture(folder, "arithmetic.jpg", arithmetic));

    // A run as quenvale-clean --keep-encoding does it: one decode for pixels
    // and coefficients, the operation, the save.
    const auto run = [](const std::string& input, const std::string& output,
                        const SaveOptions& save, bool realOperation) -> std::pair<Outcome, SaveResult> {
        CPixelCleaner cleaner;
        EXPECT_TRUE(cleaner.LoadPhoto(input, CPixelCleaner::SLOT_ORIGINAL, save.keepEncoding));
        cleaner.Recover();
        if (realOperation) {
            // The camera's defects, from a map that lists none in this picture.
            defects::DefectMap map;
            map.width = cleaner.m_nWidth;
            map.height = cleaner.m_nHeight;
            const int op = kOperationCount - 1;
            EXPECT_TRUE(kOperations[op].needsDefectMap);
            OperationArguments arguments =
                ArgumentsFromSliders(op, kDefaultSensibility, kDefaultQuality);
            arguments.defectMap = &map;
            RunOperation(cleaner, op, arguments);
            EXPECT_EQ(cleaner.m_nFound, 0) << input;
        } else {
            EXPECT_EQ(cleaner.ApplyToWorking([](std::uint8_t*, int, int) { return 0; }), 0);
        }
        SaveResult result;
        Outcome saved = cleaner.SavePhoto(output, save, result);
        EXPECT_TRUE(saved) << input << saved.Text();
        return {std::move(saved), result};
    };
    SaveOptions keep;
    keep.keepEncoding = true;
    for (const std::string& input : inputs) {
        for (const bool realOperation : {false, true}) {
            const std::vector<std::uint8_t> source = ReadBytes(input);
            ASSERT_FALSE(source.empty()) << input;
            const std::string first = folder.File("first.jpg");
            const std::string second = folder.File("second.jpg");
            const auto [saved, kept] = run(input, first, keep, realOperation);
            EXPECT_TRUE(kept.keptEncoding) << input;
            EXPECT_EQ(saved.Level(), Severity::Quiet) << input << ": " << saved.Text();
            EXPECT_TRUE(ReadBytes(first) == source) << input;
            EXPECT_TRUE(run(first, second, keep, realOperation).first);
            EXPECT_TRUE(ReadBytes(second) == source) << input;
        }
    }
    // The default save is the writer's own encoding, changed pixels or not.
    const std::string plain = folder.File("plain.jpg");
    EXPECT_FALSE(run(inputs.front(), plain, SaveOptions{}, false).second.keptEncoding);
    EXPECT_FALSE(ReadBytes(plain) == ReadBytes(inputs.front()));
}

// A file cut short is written whole, as the person saw it, even unchanged.
TEST(KeepEncoding, AnUnchangedPictureCutShortIsWrittenWhole)
{
    TempFolder folder;
    FixtureOptions tall;
    tall.height = 200;
    std::vector<std::uint8_t> cut = MakeJpeg(tall);
    cut.resize(cut.size() - 3000);
    WriteBytes(folder.File("cut.jpg"), cut);
    CPixelCleaner cleaner;
    ASSERT_TRUE(cleaner.LoadPhoto(folder.File("cut.jpg"), CPixelCleaner::SLOT_ORIGINAL, true));
    ASSERT_TRUE(cleaner.Source() && cleaner.Source()->Incomplete());
    cleaner.Recover();
    SaveResult result;
    const Outcome saved = SaveKeepingEncoding(cleaner, folder.File("out.jpg"), result);
    ASSERT_TRUE(saved) << saved.Text();
    const std::vector<std::uint8_t> out = ReadBytes(folder.File("out.jpg"));
    EXPECT_FALSE(out == cut);
    CBitmap grid;
    DecodedInfo info;
    ASSERT_EQ(DecodePictureMemory(out.data(), out.size(), grid, &info), DecodeStatus::Ok);
    EXPECT_EQ(info.missingFromRow, -1);
}

TEST(KeepEncoding, TheForwardDctInvertsTheDecodersTransform)
{
    // A block holding one cosine of the basis gives that one coefficient.
    const double pi = std::acos(-1.0);
    float samples[64], coefficients[64];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            samples[y * 8 + x] = float(50 * std::cos((2 * x + 1) * 3 * pi / 16));
    ForwardDct8x8(samples, coefficients);
    for (int k = 0; k < 64; ++k)
        EXPECT_NEAR(coefficients[k], k == 3 ? 200.0 * std::sqrt(2.0) : 0.0, 1e-3) << k;
    for (float& s : samples)
        s = 10;
    ForwardDct8x8(samples, coefficients);
    EXPECT_NEAR(coefficients[0], 80.0, 1e-3);
}

// ---- Outputs that must never be written -----------------------------------

TEST(RefusedOutputs, ThingsThatAreNotRegularFilesAreLeftAsTheyWere)
{
    TempFolder folder;
    const std::string source = WriteFixture(folder, "in.jpg");
    CPixelCleaner cleaner;
    ASSERT_TRUE(cleaner.LoadPhoto(source, CPixelCleaner::SLOT_ORIGINAL));
    cleaner.Recover();

    const std::string fifo = folder.File("fifo.jpg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string dir = folder.File("dir.jpg");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string socketPath = folder.File("sock.jpg");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    const bool haveSocket = socketPath.size() < sizeof address.sun_path
                            && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address)
                                   == 0;
    ASSERT_EQ(::symlink("nowhere.jpg", folder.File("dangling.jpg").c_str()), 0);
    ASSERT_EQ(::symlink(fifo.c_str(), folder.File("to-fifo.jpg").c_str()), 0);
    ASSERT_EQ(::symlink(dir.c_str(), folder.File("to-dir.jpg").c_str()), 0);

    std::vector<std::string> targets = {fifo, dir, folder.File("dangling.jpg"),
                                        folder.File("to-fifo.jpg"), folder.File("to-dir.jpg"),
                                        "/dev/null"};
    if (haveSocket)
        targets.push_back(socketPath);
    for (const std::string& target : targets) {
        struct stat before {};
        ASSERT_EQ(::lstat(target.c_str(), &before), 0) << target;
        for (const bool keep : {false, true}) {
            SaveOptions save;
            save.keepEncoding = keep;
            SaveResult result;
            const Outcome refused = cleaner.SavePhoto(target, save, result);
            EXPECT_EQ(refused.Kind(), OutcomeKind::Refused) << target;
            EXPECT_EQ(refused.Text(), NotARegularFileText(target)) << target;
        }
        struct stat after {};
        ASSERT_EQ(::lstat(target.c_str(), &after), 0) << target;
        EXPECT_EQ(after.st_mode, before.st_mode) << target;
        EXPECT_EQ(after.st_ino, before.st_ino) << target;
    }
    EXPECT_FALSE(std::filesystem::exists(folder.File("nowhere.jpg")));
    ::close(fd);

    // A link to a regular file is written through, as before.
    WriteBytes(folder.File("real.jpg"), {1, 2, 3});
    ASSERT_EQ(::symlink("real.jpg", folder.File("link.jpg").c_str()), 0);
    const Outcome throughLink = cleaner.SavePhoto(folder.File("link.jpg"), 99);
    ASSERT_TRUE(throughLink) << throughLink.Text();
    EXPECT_TRUE(std::filesystem::is_symlink(folder.File("link.jpg")));
    EXPECT_EQ(Decoded(folder.File("real.jpg")).Width(), cleaner.m_nWidth);
}

// ---- Pictures cut short ------------------------------------------------------

TEST(IncompletePictures, TheDecodeSaysWhichRowsAreMissing)
{
    FixtureOptions tall;
    tall.width = 64;
    tall.height = 256;
    tall.metadata = false;
    const std::vector<std::uint8_t> whole = MakeJpeg(tall);
    CBitmap grid;
    DecodedInfo info;
    ASSERT_EQ(DecodePictureMemory(whole.data(), whole.size(), grid, &info), DecodeStatus::Ok);
    EXPECT_EQ(info.missingFromRow, -1);

    // Without its end marker only, nothing is missing.
    DecodedInfo noEnd;
    ASSERT_EQ(DecodePictureMemory(whole.data(), whole.size() - 2, grid, &noEnd),
              DecodeStatus::Ok);
    EXPECT_EQ(noEnd.missingFromRow, -1);

    DecodedInfo half;
    ASSERT_EQ(DecodePictureMemory(whole.data(), whole.size() / 2, grid, &half), DecodeStatus::Ok);
    EXPECT_GT(half.missingFromRow, 0);
    EXPECT_LT(half.missingFromRow, 256);
    EXPECT_EQ(half.missingFromRow % 16, 0);  // a whole row of 4:2:0 MCUs

    tall.progressive = true;
    const std::vector<std::uint8_t> progressive = MakeJpeg(tall);
    DecodedInfo cut;
    ASSERT_EQ(DecodePictureMemory(progressive.data(), progressive.size() * 3 / 4, grid, &cut),
              DecodeStatus::Ok);
    EXPECT_GE(cut.missingFromRow, 0);

    EXPECT_EQ(IncompleteText("a.jpg", 112, 256),
              "a.jpg is incomplete: rows 113 to 256 of 256 could not be read.");
    EXPECT_EQ(IncompleteText("a.jpg", -1, 256), "");
}

TEST(IncompletePictures, TheSourceCarriesWhatTheDecodeSaid)
{
    TempFolder folder;
    FixtureOptions tall;
    tall.height = 200;
    std::vector<std::uint8_t> bytes = MakeJpeg(tall);
    // Cut half way through the picture data, after the metadata.
    std::size_t scan = 0;
    while (scan + 1 < bytes.size() && !(bytes[scan] == 0xFF && bytes[scan + 1] == 0xDA))
        ++scan;
    bytes.resize(scan + (bytes.size() - scan) / 2);
    WriteBytes(folder.File("cut.jpg"), bytes);
    CBitmap grid;
    PictureSourcePtr source;
    ASSERT_EQ(LoadPictureFile(folder.File("cut.jpg"), grid, source), DecodeStatus::Ok);
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->Incomplete());
    EXPECT_EQ(source->Height(), 200);
    EXPECT_TRUE(SameMarkers(source->Markers(), FixtureMarkers()));
}
