// The shared thumbnail cache, orientation and the camera's preview, and the
// loader's order and cancellation. Every picture is made here.
#include "core/jpeg/bitmap.h"
#include "core/testing/exif_fixture.h"
#include "core/testing/test_files.h"
#include "core/thumbs/thumbnail_cache.h"
#include "core/thumbs/thumbnail_loading.h"

#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <thread>
#include <utime.h>

namespace fs = std::filesystem;
using quenvale::testing::ExifFields;
using quenvale::testing::GradientJpeg;
using quenvale::testing::TempFolder;
using quenvale::testing::WithExif;
using quenvale::testing::WriteBytes;

namespace quenvale {
namespace {

using quenvale::testing::Solid;

// Whole seconds since the epoch, with any fraction dropped. This is the same unit that
// WriteForeignPng stores as Thumb::MTime and that the tests hand to Read and HasFailure.
std::int64_t MTime(const std::string& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return std::int64_t(st.st_mtime);
}

// Sets the access time and the modification time to the same second. The assertion returns from
// this helper only; a failure is recorded, but the calling test runs on.
void SetMTime(const std::string& path, std::int64_t seconds)
{
    const utimbuf times{time_t(seconds), time_t(seconds)};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

bool SameBits(const CBitmap& a, const CBitmap& b)
{
    // The sizes are compared first, because std::equal takes its length from a alone and would
    // read past the end of a smaller b.
    return a.Width() == b.Width() && a.Height() == b.Height()
           && std::equal(a.Bits(), a.Bits() + a.ByteCount(), b.Bits());
}

// A thumbnail as another desktop program writes it: RGBA, its own chunks, the
// GLib form of the URI, no picture size.
void WriteForeignPng(const std::string& path, int width, int height, const std::string& uri,
                     std::int64_t mtime)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(file);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // to_string gives the time as decimal text, since PNG text chunks hold strings and not
    // numbers.
    std::string mtimeText = std::to_string(mtime);
    png_text text[3] = {};
    // These pairs own the strings whose raw pointers go into text below, so they must outlive the
    // libpng calls that read them.
    const std::pair<const char*, std::string> entries[3] = {
        {"Thumb::URI", uri}, {"Thumb::MTime", mtimeText}, {"Software", "another viewer"}};
    for (int i = 0; i < 3; ++i) {
        // Uncompressed text, so each entry becomes a plain tEXt chunk.
        text[i].compression = PNG_TEXT_COMPRESSION_NONE;
        // png_text declares its members as non-const char pointers. The casts only satisfy that
        // type; the strings are not changed.
        text[i].key = const_cast<char*>(entries[i].first);
        text[i].text = const_cast<char*>(entries[i].second.c_str());
        text[i].text_length = entries[i].second.size();
    }
    // The text must be set before png_write_info, which then writes it ahead of the pixel rows.
    png_set_text(png, info, text, 3);
    png_write_info(png, info);
    // The vector starts zeroed, so only red and alpha need setting: each pixel is (250, 0, 0,
    // 255), an opaque red. The one row then serves for the whole height.
    std::vector<std::uint8_t> row(std::size_t(width) * 4);
    for (int x = 0; x < width; ++x) {
        row[std::size_t(x) * 4] = 250;  // red
        row[std::size_t(x) * 4 + 3] = 255;
    }
    for (int y = 0; y < height; ++y)
        png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// Compares strings and the environment only; no thumbnail is written or read. The two URI forms
// matter because the MD5 of the URI is the entry's file name, so a different escape means a
// different file.
TEST(ThumbnailCacheNames, UrisKeepTheBytesAndMd5NamesFollowTheDesktopRule)
{
    // Escaping works on bytes, not characters: the single byte E9 becomes %E9 and the pair C3 A9
    // becomes %C3%A9, with no conversion between encodings. The last row is where the two forms
    // part, as GlibFileUri keeps parentheses, plus, comma and equals sign while FileUri escapes
    // them.
    const struct {
        const char* path;
        const char* uri;
        const char* glib;
    } cases[] = {
        {"/home/ann/IMG_0001.jpg", "file:///home/ann/IMG_0001.jpg",
         "file:///home/ann/IMG_0001.jpg"},
        {"/p/a b#c%.jpg", "file:///p/a%20b%23c%25.jpg", "file:///p/a%20b%23c%25.jpg"},
        {"/p/caf\xe9.jpg", "file:///p/caf%E9.jpg", "file:///p/caf%E9.jpg"},
        {"/p/caf\xc3\xa9.jpg", "file:///p/caf%C3%A9.jpg", "file:///p/caf%C3%A9.jpg"},
        {"/p/(1)+x,y=z.jpg", "file:///p/%281%29%2Bx%2Cy%3Dz.jpg", "file:///p/(1)+x,y=z.jpg"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileUri(c.path), c.uri) << c.path;
        EXPECT_EQ(GlibFileUri(c.path), c.glib) << c.path;
    }
    EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    // The example of the desktop's thumbnail rules.
    EXPECT_EQ(Md5Hex("file:///home/jens/photos/me.png"), "c6ee772d9e49320e97ec29a7eb5b1697");
    const ThumbnailCache cache("/c/thumbnails");
    EXPECT_EQ(cache.NormalPath("file:///home/jens/photos/me.png"),
              "/c/thumbnails/normal/c6ee772d9e49320e97ec29a7eb5b1697.png");
    // rfind with position 0 can match only at the start, so this is a prefix test. What follows
    // the prefix in the folder name is left open.
    EXPECT_EQ(cache.FailPath("file:///x.jpg").rfind("/c/thumbnails/fail/quenvale-", 0), 0u);

    const char* savedCache = std::getenv("XDG_CACHE_HOME");
    // Copied before setenv is called, since the pointer from getenv may not survive a change to
    // the variable. Afterwards savedCache is only tested for null.
    const std::string saved = savedCache ? savedCache : "";
    ::setenv("XDG_CACHE_HOME", "/tmp/elsewhere", 1);
    EXPECT_EQ(DefaultThumbnailCacheRoot(), "/tmp/elsewhere/thumbnails");
    ::setenv("XDG_CACHE_HOME", "relative", 1);  // not absolute: ignored
    ::setenv("HOME", "/home/ann", 1);
    EXPECT_EQ(DefaultThumbnailCacheRoot(), "/home/ann/.cache/thumbnails");
    // A variable that was set to an empty value is put back as empty, and one that was not set is
    // removed again; the saved string alone could not tell the two apart.
    if (savedCache)
        ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
}

TEST(ThumbnailCacheFiles, WrittenAtomicallyPrivateAndValidOnlyForTheirUriAndMTime)
{
    TempFolder folder;
    const ThumbnailCache cache(folder.File("thumbnails"));
    const std::string uri = "file:///p/a.jpg";
    const CBitmap pixels = Solid(128, 96, 10, 20, 30);
    // The entry is keyed by URI and modification time, and carries the full picture's size of 1600
    // x 1200 beside the 128 x 96 pixels.
    ASSERT_TRUE(cache.Write(uri, 1700000000, 12345, pixels, 1600, 1200));

    struct stat st {};
    ASSERT_EQ(::stat(cache.NormalPath(uri).c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type. The entry is readable and
    // writable by its owner alone, and its folder below, at 0700, can be entered by its owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.File("thumbnails/normal").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    int entries = 0;
    // Counting the entries as well as checking their extensions shows that one Write leaves
    // exactly one file behind.
    for (const auto& entry : fs::directory_iterator(folder.File("thumbnails/normal"))) {
        ++entries;
        EXPECT_EQ(entry.path().extension(), ".png");  // no temporary file left
    }
    EXPECT_EQ(entries, 1);

    CachedThumbnail read;
    ASSERT_TRUE(cache.Read(uri, 1700000000, read));
    // PNG is lossless, so the pixels must come back byte for byte and no tolerance is needed.
    EXPECT_TRUE(SameBits(read.pixels, pixels));
    EXPECT_EQ(read.imageWidth, 1600);
    EXPECT_EQ(read.imageHeight, 1200);
    CachedThumbnail stale;
    EXPECT_FALSE(cache.Read(uri, 1700000001, stale));  // the file changed since
    // Another file whose URI has the same MD5 name cannot exist, but a copied
    // cache entry under the wrong name must not serve either.
    fs::copy_file(cache.NormalPath(uri), cache.NormalPath("file:///p/b.jpg"));
    // The copy has the right file name and the right time, but the URI stored inside it is still
    // that of a.jpg. Read therefore has to compare the stored URI and cannot rely on the name.
    EXPECT_FALSE(cache.Read("file:///p/b.jpg", 1700000000, stale));
    // A truncated entry reads as absent.
    fs::resize_file(cache.NormalPath(uri), 60);
    // A PNG signature and header chunk take 33 bytes, so 60 bytes keep the start of a valid file
    // but not its pixels. Opening the file is not enough for Read to succeed.
    EXPECT_FALSE(cache.Read(uri, 1700000000, stale));

    // A failure is tied to the modification time just as a thumbnail is: recorded for time 5, it
    // does not hold for time 6, so a changed file gets another try.
    EXPECT_FALSE(cache.HasFailure(uri, 5));
    ASSERT_TRUE(cache.WriteFailure(uri, 5));
    EXPECT_TRUE(cache.HasFailure(uri, 5));
    EXPECT_FALSE(cache.HasFailure(uri, 6));
    EXPECT_TRUE(fs::exists(cache.FailPath(uri)));

    const ThumbnailCache off("");
    EXPECT_FALSE(off.Write(uri, 1, 1, pixels, 1, 1));
    EXPECT_FALSE(off.Read(uri, 1, stale));
}

// A screen scaled 2x asks for cells twice as large: those come from the
// "large" folder at 256 pixels, which "normal" readers never see.
TEST(ThumbnailCacheLoading, TheLargeSizeServesCellsOfTwiceTheSize)
{
    // The cell is multiplied by the screen scale: 70 x 1.5 = 105 still fits in 128 pixels, while
    // 70 x 2 = 140 does not and needs the 256 size.
    EXPECT_EQ(ThumbnailCacheSizeFor(70, 1.0), kNormalThumbnailSize);
    EXPECT_EQ(ThumbnailCacheSizeFor(70, 1.5), kNormalThumbnailSize);
    EXPECT_EQ(ThumbnailCacheSizeFor(70, 2.0), kLargeThumbnailSize);
    TempFolder folder;
    const ThumbnailCache large(folder.File("thumbnails"), kLargeThumbnailSize);
    // Both caches share one root. They differ only in size, and so in the subfolder they use.
    const ThumbnailCache normal(folder.File("thumbnails"));
    EXPECT_EQ(large.Size(), 256);
    const std::string path = folder.File("wide.jpg");
    WriteBytes(path, GradientJpeg(800, 600));
    ThumbnailOptions options;
    options.cache = &large;
    options.box = 140;
    const ThumbnailResult cold = LoadThumbnail(path, options);
    ASSERT_EQ(cold.status, DecodeStatus::Ok);
    // The longer side fills the box and the other follows: 600 x 140 / 800 = 105. The stored entry
    // is made for 256 instead, giving 600 x 256 / 800 = 192.
    EXPECT_EQ(cold.thumbnail.Width(), 140);
    EXPECT_EQ(cold.thumbnail.Height(), 105);
    const std::string uri = FileUri(path);
    CachedThumbnail stored;
    ASSERT_TRUE(large.Read(uri, MTime(path), stored));
    EXPECT_EQ(stored.pixels.Width(), 256);
    EXPECT_EQ(stored.pixels.Height(), 192);
    EXPECT_EQ(large.SizedPath(uri), folder.File("thumbnails") + "/large/" + Md5Hex(uri) + ".png");
    // The large entry exists at this point, so a miss here shows that the normal cache does not
    // look into the large folder.
    EXPECT_FALSE(normal.Read(uri, MTime(path), stored));
    const ThumbnailResult warm = LoadThumbnail(path, options);
    EXPECT_TRUE(warm.fromCache);
    // Equal bits on both passes mean that the cold result must be scaled from the same 256-pixel
    // picture that is stored, or the second view of a picture would differ from the first.
    EXPECT_TRUE(SameBits(warm.thumbnail, cold.thumbnail));
}

// One file goes through three loads: the first makes the entry, the second is served by it, and
// the third, after a rewrite, must replace it.
TEST(ThumbnailCacheLoading, ColdWritesWarmReadsTheSameAndAChangedFileIsRemade)
{
    TempFolder folder;
    const ThumbnailCache cache(folder.File("cache/thumbnails"));
    const std::string path = folder.File("wide.jpg");
    WriteBytes(path, GradientJpeg(800, 600));
    ThumbnailOptions options;
    options.cache = &cache;
    options.upright = true;

    const ThumbnailResult cold = LoadThumbnail(path, options);
    ASSERT_EQ(cold.status, DecodeStatus::Ok);
    EXPECT_FALSE(cold.fromCache);
    // No box is set, so the default of 70 applies. The height is 600 x 70 / 800 = 52.5, which is
    // cut to 52.
    EXPECT_EQ(cold.thumbnail.Width(), 70);
    EXPECT_EQ(cold.thumbnail.Height(), 52);
    const std::string uri = FileUri(path);
    CachedThumbnail stored;
    ASSERT_TRUE(cache.Read(uri, MTime(path), stored));
    EXPECT_EQ(stored.pixels.Width(), 128);
    EXPECT_EQ(stored.pixels.Height(), 96);

    const ThumbnailResult warm = LoadThumbnail(path, options);
    ASSERT_EQ(warm.status, DecodeStatus::Ok);
    EXPECT_TRUE(warm.fromCache);
    // A result from the cache still reports the size of the full picture, not that of the 128 x 96
    // entry.
    EXPECT_EQ(warm.width, 800);
    EXPECT_EQ(warm.height, 600);
    EXPECT_EQ(warm.fileSize, cold.fileSize);
    EXPECT_TRUE(SameBits(warm.thumbnail, cold.thumbnail));

    // Rewritten in place: the old entry no longer serves, a new one is written.
    WriteBytes(path, GradientJpeg(300, 600));
    // Times are compared in whole seconds, and the rewrite above can fall within the same second
    // as the first write. Moving the time on by 10 makes the change certain to show.
    SetMTime(path, MTime(path) + 10);
    const ThumbnailResult remade = LoadThumbnail(path, options);
    EXPECT_FALSE(remade.fromCache);
    // The new picture is upright in shape, so its height fills the box: 300 x 70 / 600 = 35 here,
    // and 300 x 128 / 600 = 64 in the stored entry.
    EXPECT_EQ(remade.thumbnail.Width(), 35);
    ASSERT_TRUE(cache.Read(uri, MTime(path), stored));
    EXPECT_EQ(stored.pixels.Width(), 64);

    // A picture no larger than a cached thumbnail is not written.
    const std::string small = folder.File("small.jpg");
    WriteBytes(small, GradientJpeg(100, 80));
    EXPECT_EQ(LoadThumbnail(small, options).status, DecodeStatus::Ok);
    EXPECT_FALSE(fs::exists(cache.NormalPath(FileUri(small))));
}

TEST(ThumbnailCacheLoading, AThumbnailWrittenByAnotherProgramIsUsed)
{
    TempFolder folder;
    const ThumbnailCache cache(folder.File("thumbnails"));
    // The parentheses are chosen on purpose: FileUri escapes them and GlibFileUri does not, so the
    // two forms lead to different entry names. The ASSERT_NE below guards that condition, without
    // which the test would prove nothing.
    const std::string path = folder.File("Trip (1).jpg");
    WriteBytes(path, GradientJpeg(640, 480));
    fs::create_directories(folder.File("thumbnails/normal"));
    // Named and labelled the way GLib writes the URI: parentheses kept.
    const std::string glib = GlibFileUri(path);
    ASSERT_NE(glib, FileUri(path));
    WriteForeignPng(cache.NormalPath(glib), 128, 96, glib, MTime(path));

    ThumbnailOptions options;
    options.cache = &cache;
    const ThumbnailResult result = LoadThumbnail(path, options);
    ASSERT_EQ(result.status, DecodeStatus::Ok);
    EXPECT_TRUE(result.fromCache);
    EXPECT_EQ(result.width, 640);  // from the picture's header: the entry has no size
    EXPECT_EQ(result.height, 480);
    ASSERT_EQ(result.thumbnail.Width(), 70);
    ASSERT_EQ(result.thumbnail.Height(), 52);
    // Bitmap bytes run blue, green, red, so index 2 is red and index 0 is blue. The cached file
    // holds RGBA, so this also checks that the order is swapped on reading.
    EXPECT_EQ(result.thumbnail.Bits()[2], 250);  // red, as the other program drew it
    EXPECT_EQ(result.thumbnail.Bits()[0], 0);
}

TEST(ThumbnailCacheLoading, UnreadableFilesAreRememberedInTheFailFolder)
{
    TempFolder folder;
    const ThumbnailCache cache(folder.File("thumbnails"));
    const std::string junk = folder.File("junk.jpg");
    // The first two bytes are a JPEG start marker and the rest is text, so a check of the opening
    // bytes alone would take this for a picture.
    WriteBytes(junk, {0xFF, 0xD8, 'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'g'});
    ThumbnailOptions options;
    options.cache = &cache;
    EXPECT_EQ(LoadThumbnail(junk, options).status, DecodeStatus::NotAPicture);
    EXPECT_TRUE(cache.HasFailure(FileUri(junk), MTime(junk)));
    // With the failure now on record, a repeated load must still give the same status as the first
    // one.
    EXPECT_EQ(LoadThumbnail(junk, options).status, DecodeStatus::NotAPicture);
    // Mended: the entry is stale and the picture loads.
    WriteBytes(junk, GradientJpeg(200, 150));
    // The failure is bound to the old time. Without this step a rewrite within the same second
    // would still match it.
    SetMTime(junk, MTime(junk) + 10);
    EXPECT_EQ(LoadThumbnail(junk, options).status, DecodeStatus::Ok);
    // A missing file is not a picture that failed: nothing is remembered.
    EXPECT_EQ(LoadThumbnail(folder.File("gone.jpg"), options).status, DecodeStatus::CannotOpen);
    EXPECT_FALSE(fs::exists(cache.FailPath(FileUri(folder.File("gone.jpg")))));
}

TEST(ScaleArea, EachTargetPixelIsTheMeanOfWhatItCovers)
{
    // 4 x 2 to 2 x 1: each target pixel averages a 2 x 2 block.
    CBitmap source;
    source.Create(4, 2);
    // In reading order: 0, 10, 100, 200 is the upper row and 20, 30, 101, 255 the lower, so the
    // left block is 0, 10, 20, 30.
    const std::uint8_t values[8] = {0, 10, 100, 200, 20, 30, 101, 255};
    for (int i = 0; i < 8; ++i)
        source.Bits()[i * 3] = source.Bits()[i * 3 + 1] = source.Bits()[i * 3 + 2] = values[i];
    CBitmap target;
    ScaleArea(source, 2, 1, target);
    ASSERT_EQ(target.Width(), 2);
    EXPECT_EQ(target.Bits()[0], 15);   // (0 + 10 + 20 + 30) / 4
    EXPECT_EQ(target.Bits()[3], 164);  // (100 + 200 + 101 + 255) / 4, rounded
    // Uneven shares: 5 to 2 gives columns of 2 and 3 source pixels.
    CBitmap wide = Solid(5, 3, 7, 8, 9);
    // The source has one colour, so each mean must equal that colour however the shares fall;
    // weights that do not add up to the whole would show. Byte 11 is the last of the 2 x 2 target,
    // the red of its final pixel.
    ScaleArea(wide, 2, 2, target);
    EXPECT_EQ(target.Bits()[0], 7);
    EXPECT_EQ(target.Bits()[11], 9);
    // Larger than the source: left to the nearest pick.
    ScaleArea(wide, 10, 6, target);
    EXPECT_EQ(target.Width(), 10);
}

TEST(Orientation, EachTagTurnsTheGridUpright)
{
    // 3 x 2: pixel values 0..5 in reading order, stored in the blue byte.
    CBitmap grid;
    grid.Create(3, 2);
    for (int i = 0; i < 6; ++i) {
        // Pixels are addressed straight through at i * 3 although a row is 9 bytes long, which
        // relies on rows lying end to end without padding.
        grid.Bits()[i * 3] = std::uint8_t(i);
        grid.Bits()[i * 3 + 1] = grid.Bits()[i * 3 + 2] = 0;
    }
    // Orientations 5 to 8 swap the sides, so the width becomes 2. For 6, a clockwise quarter turn,
    // the left column 0, 3 read from the bottom up becomes the top row 3, 0. The value 9 lies
    // outside the defined range and leaves the grid as it was.
    const struct {
        int orientation, width;
        std::vector<int> pixels;
    } cases[] = {
        {1, 3, {0, 1, 2, 3, 4, 5}}, {2, 3, {2, 1, 0, 5, 4, 3}}, {3, 3, {5, 4, 3, 2, 1, 0}},
        {4, 3, {3, 4, 5, 0, 1, 2}}, {5, 2, {0, 3, 1, 4, 2, 5}}, {6, 2, {3, 0, 4, 1, 5, 2}},
        {7, 2, {5, 2, 4, 1, 3, 0}}, {8, 2, {2, 5, 1, 4, 0, 3}}, {9, 3, {0, 1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        CBitmap turned;
        OrientGrid(grid, c.orientation, turned);
        ASSERT_EQ(turned.Width(), c.width) << c.orientation;
        // Six pixels in all, so a width of 3 means a height of 2 and the reverse. Both sizes are
        // asserted before the loop reads the pixels.
        ASSERT_EQ(turned.Height(), 6 / c.width) << c.orientation;
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(turned.Bits()[i * 3], c.pixels[std::size_t(i)]) << c.orientation << " " << i;
    }
}

TEST(Orientation, PortraitPhotosGetUprightThumbnailsAndKeepTheirStoredSize)
{
    TempFolder folder;
    const ThumbnailCache cache(folder.File("thumbnails"));
    for (const int orientation : {1, 3, 6, 8}) {
        ExifFields fields;
        fields.orientation = orientation;
        const std::string path = folder.File("o" + std::to_string(orientation) + ".jpg");
        WriteBytes(path, WithExif(GradientJpeg(400, 200), fields));
        // Three passes over the same file: without a cache, with an empty cache that the load
        // fills, and with the filled cache. Turning must happen exactly once on each path, or a
        // cached thumbnail would come out turned twice or not at all. The cast gives the list a
        // single element type.
        for (const ThumbnailCache* used : {(const ThumbnailCache*)nullptr, &cache, &cache}) {
            ThumbnailOptions options;
            options.upright = true;
            options.cache = used;
            const ThumbnailResult result = LoadThumbnail(path, options);
            ASSERT_EQ(result.status, DecodeStatus::Ok);
            EXPECT_EQ(result.width, 400);  // the picture as stored
            EXPECT_EQ(result.height, 200);
            // Of the orientations tried, 6 and 8 swap the sides: the stored 400 x 200 gives 70 x
            // 35 when level and 35 x 70 when turned.
            const bool portrait = orientation >= 5;
            EXPECT_EQ(result.thumbnail.Width(), portrait ? 35 : 70) << orientation;
            EXPECT_EQ(result.thumbnail.Height(), portrait ? 70 : 35) << orientation;
        }
        // Without the option the stored orientation shows, as before.
        EXPECT_EQ(LoadThumbnail(path, 70).thumbnail.Width(), 70);
    }
}

TEST(ExifPreview, ALargeEnoughPreviewOfThePicturesShapeStandsIn)
{
    TempFolder folder;
    const struct {
        int previewWidth, previewHeight;
        bool used;
    } cases[] = {{160, 120, true}, {64, 48, false}, {160, 90, false}};
    for (const auto& c : cases) {
        ExifFields fields;
        fields.thumbnail = GradientJpeg(c.previewWidth, c.previewHeight, 5);
        const std::string path = folder.File("p.jpg");
        WriteBytes(path, WithExif(GradientJpeg(1600, 1200, 95), fields));
        // The two option sets differ in exifThumbnail alone. Neither names a cache, so writing
        // p.jpg anew for each case cannot bring back an earlier result.
        ThumbnailOptions with;
        with.exifThumbnail = true;
        ThumbnailOptions without;
        const ThumbnailResult a = LoadThumbnail(path, with);
        const ThumbnailResult b = LoadThumbnail(path, without);
        ASSERT_EQ(a.status, DecodeStatus::Ok);
        EXPECT_EQ(a.width, 1600);
        EXPECT_EQ(a.thumbnail.Width(), 70);
        EXPECT_EQ(a.thumbnail.Height(), 52);
        // The preview is a gradient of its own size: its thumbnail differs
        // from the picture's exactly when it was used.
        EXPECT_EQ(!SameBits(a.thumbnail, b.thumbnail), c.used)
            << c.previewWidth << "x" << c.previewHeight;
    }
}

TEST(ThumbnailLoader, DeliversEveryResultOnceThePrioritizedOnesFirst)
{
    TempFolder folder;
    std::vector<std::string> paths;
    for (int i = 0; i < 40; ++i) {
        paths.push_back(folder.File("p" + std::to_string(i) + ".jpg"));
        WriteBytes(paths.back(), GradientJpeg(320, 240));
    }
    std::mutex mutex;
    std::vector<std::size_t> order;
    ThumbnailOptions options;
    {
        // Holds the worker inside its first delivery until the main thread opens it. It is
        // declared before the loader, and so destroyed after it, because the callback refers to
        // it.
        std::atomic<bool> go{false};
        // A single worker makes the order of delivery the order in which work was picked, which
        // the checks at the end depend on.
        ThumbnailLoader loader(paths, options, 1, [&](std::size_t index, ThumbnailResult&& r) {
            while (!go)
                std::this_thread::yield();
            EXPECT_EQ(r.status, DecodeStatus::Ok);
            std::lock_guard lock(mutex);
            order.push_back(index);
        });
        // Called before Start so that the worker finds the range in place at its first pick. The
        // end is exclusive: 30 to 34 covers 30, 31, 32 and 33.
        loader.Prioritize(30, 34);
        loader.Start();
        go = true;
        // Waits at most 600 x 10 ms, about six seconds, so a loader that stalls fails the size
        // check below and does not hang the test. The lock sits in its own scope and is released
        // before the sleep; otherwise the callback could not add to order.
        for (int i = 0; i < 600; ++i) {
            {
                std::lock_guard lock(mutex);
                if (order.size() == paths.size())
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The loader has been destroyed at the end of the block above, so order is read here without
    // the lock.
    ASSERT_EQ(order.size(), paths.size());
    std::vector<std::size_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    // unique finds equal neighbours only, hence the sort. No duplicates among 40 deliveries for 40
    // paths means that each path was delivered once.
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    // Position of an index in the delivery order; a smaller value was delivered earlier.
    const auto at = [&](std::size_t index) {
        return std::find(order.begin(), order.end(), index) - order.begin();
    };
    // The four prioritized pictures come first and in their own order, at positions 0 to 3.
    // Position 4 then goes back to the start of the list.
    EXPECT_EQ(order[0], 30u);
    EXPECT_EQ(order[3], 33u);
    EXPECT_EQ(order[4], 0u);
    EXPECT_LT(at(33), at(2));
}

TEST(ThumbnailLoader, CancelStopsStartingAndDeliveringWork)
{
    TempFolder folder;
    std::vector<std::string> paths;
    // Encoded once and written 40 times. The pictures are larger than in the test above, so that
    // plenty of work is still waiting when Cancel is called.
    const std::vector<std::uint8_t> picture = GradientJpeg(1600, 1200);
    for (int i = 0; i < 40; ++i) {
        paths.push_back(folder.File("p" + std::to_string(i) + ".jpg"));
        WriteBytes(paths.back(), picture);
    }
    std::atomic<int> delivered{0};
    std::atomic<bool> cancelled{false};
    std::atomic<int> afterCancel{0};
    ThumbnailOptions options;
    // Held by pointer so that the loader can be destroyed at a chosen point, before the counters
    // are checked. The counters are declared earlier and outlive it.
    auto loader = std::make_unique<ThumbnailLoader>(
        paths, options, 2, [&](std::size_t, ThumbnailResult&&) {
            ++delivered;
            if (cancelled)
                ++afterCancel;
        });
    loader->Start();
    // Cancelling only after a first delivery makes sure that the workers are running, so the test
    // does not pass merely because nothing had begun.
    while (delivered == 0)
        std::this_thread::yield();
    loader->Cancel();
    // Set only once Cancel has returned, so a callback that sees it true was still running after
    // that. For afterCancel to stay 0, Cancel must not return while a delivery is under way.
    cancelled = true;
    // Has to be read before the reset below, which destroys the loader.
    const std::size_t started = loader->Started();
    loader.reset();  // joins: nothing more runs after this
    EXPECT_LT(started, paths.size());
    EXPECT_EQ(afterCancel.load(), 0);
}

}  // namespace
}  // namespace quenvale
