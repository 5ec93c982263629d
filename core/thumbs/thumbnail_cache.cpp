/*
 * Stores thumbnails as PNG files named by the MD5 of a URI, and finds them again. Write and
 * WriteFailure make the folders, then pass pixels and text fields through WriteAtomically to
 * WritePngFile. Read and HasFailure go through ReadValid, which decodes the file with ReadPngFile
 * and accepts it only if the stored URI and modification time equal the ones asked for. A
 * ThumbnailCache holds just a root and a size, so its state is on disk, and an entry is found
 * again only under the exact URI string it was written with.
 */
#include "core/thumbs/thumbnail_cache.h"

#include <nettle/md5.h>
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef QUENVALE_VERSION
// Has to be a string literal, because it is joined to neighbouring literals in FailPath and in the
// Software text.
#define QUENVALE_VERSION "0"
#endif

namespace quenvale {
namespace {

constexpr const char* kHex = "0123456789ABCDEF";

bool IsUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
           || c == '.' || c == '_' || c == '~';
}

std::string EncodeUri(std::string_view path, std::string_view alsoKept)
{
    std::string uri = "file://";
    // The worst case is three output characters per byte, so the string does not grow again inside
    // the loop.
    uri.reserve(uri.size() + path.size() * 3);
    for (const char ch : path) {
        // Without the unsigned cast, a byte above 0x7F could be negative and index kHex out of
        // bounds. Byte 0xC3 gives kHex[12] and kHex[3], so "%C3".
        const auto c = static_cast<unsigned char>(ch);
        const bool kept = c != 0 && alsoKept.find(ch) != std::string_view::npos;
        if (IsUnreserved(c) || c == '/' || kept) {
            uri += ch;
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

// Makes path and any missing parent (XDG_CACHE_HOME itself may not exist yet).
bool MakeFolder(const std::string& path)
{
    // EEXIST counts as success, so an existing folder, or one another process makes at the same
    // moment, does no harm.
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
        return true;
    // Recursion happens only on ENOENT, a missing parent. With /h/.cache absent,
    // /h/.cache/thumbnails fails first, the call for /h/.cache succeeds, and the second mkdir then
    // makes thumbnails. A slash at position 0 ends the climb, since the root folder cannot be
    // created.
    const std::size_t slash = path.find_last_of('/');
    if (errno != ENOENT || slash == std::string::npos || slash == 0)
        return false;
    return MakeFolder(path.substr(0, slash))
           && (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST);
}

// libpng reports through these instead of printing: a broken entry is only absent.
void PngError(png_structp png, png_const_charp)
{
    // libpng requires its error handler not to return. The jump lands in the setjmp of ReadPngFile
    // or WritePngFile, which frees everything and returns false.
    png_longjmp(png, 1);
}

// An empty function rather than a null pointer, since libpng would print warnings to stderr by
// default.
void PngWarning(png_structp, png_const_charp) {}

bool MakeFolders(const std::string& root, std::initializer_list<const char*> parts)
{
    std::string path = root;
    if (!MakeFolder(path))
        return false;
    for (const char* part : parts) {
        path += '/';
        path += part;
        if (!MakeFolder(path))
            return false;
    }
    return true;
}

std::string TextOf(png_const_textp text, int count, const char* key)
{
    for (int i = 0; i < count; ++i) {
        // The first match wins. A text_length of 0 falls back to strlen, because libpng leaves it
        // at 0 for iTXt chunks, whose length is in another field.
        if (std::strcmp(text[i].key, key) == 0 && text[i].text)
            return std::string(text[i].text, text[i].text_length ? text[i].text_length
                                                                 : std::strlen(text[i].text));
    }
    return {};
}

bool ParseInteger(const std::string& text, std::int64_t& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise look like a new one.
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // The whole text has to be a number: "128px" stops at 'p' and is refused. On failure value
    // keeps what it held.
    if (errno != 0 || !end || *end != '\0')
        return false;
    value = parsed;
    return true;
}

struct PngText {
    std::string uri;
    std::string mtime;
    std::string imageWidth;
    std::string imageHeight;
};

void CollectText(png_structp png, png_infop info, PngText& found)
{
    png_textp text = nullptr;
    int count = 0;
    if (!info || png_get_text(png, info, &text, &count) <= 0)
        return;
    const auto take = [&](std::string& field, const char* key) {
        // Fields already filled are kept, so text before the image data takes precedence over the
        // same key after it.
        if (field.empty())
            field = TextOf(text, count, key);
    };
    take(found.uri, "Thumb::URI");
    take(found.mtime, "Thumb::MTime");
    take(found.imageWidth, "Thumb::Image::Width");
    take(found.imageHeight, "Thumb::Image::Height");
}

// The libpng calls of reading, kept apart: a libpng error jumps back to the
// setjmp here, so nothing in this frame owns resources that need destructors
// run between the setjmp and a jump.
bool ReadPngFile(std::FILE* file, std::vector<std::uint8_t>& pixels, int& width, int& height,
                 PngText& text)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    png_infop endInfo = png_create_info_struct(png);
    // Allocated before setjmp, so the pointer still has its value after a jump. A local changed
    // after setjmp would be indeterminate there.
    std::vector<png_bytep>* rows = new std::vector<png_bytep>;
    if (!info || !endInfo || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, &endInfo);
        delete rows;
        return false;
    }
    png_init_io(png, file);
    // A thumbnail larger than this is no thumbnail; refuse before allocating.
    png_set_user_limits(png, 1024, 1024);
    png_read_info(png, info);
    // These conversions bring palette, grey, 16-bit and transparent images to one layout: 8 bits
    // each of blue, green and red. They have to be requested before png_read_update_info, which
    // makes the row size below reflect them.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_strip_alpha(png);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int w = int(png_get_image_width(png, info));
    const int h = int(png_get_image_height(png, info));
    // The row pointers below are spaced w * 3 bytes apart, 384 for a width of 128; a longer row
    // would overrun its slot.
    if (png_get_rowbytes(png, info) != std::size_t(w) * 3)
        png_error(png, "unexpected layout");
    // At the 1024 x 1024 limit this is 3,145,728 bytes. The row pointers refer into this buffer,
    // so it must not be resized until the image is read.
    pixels.resize(std::size_t(w) * h * 3);
    rows->resize(std::size_t(h));
    for (int y = 0; y < h; ++y)
        (*rows)[std::size_t(y)] = pixels.data() + std::size_t(y) * w * 3;
    png_read_image(png, rows->data());
    // PNG allows text chunks after the image data; reading to the end gathers those in endInfo.
    png_read_end(png, endInfo);
    CollectText(png, info, text);
    CollectText(png, endInfo, text);
    width = w;
    height = h;
    png_destroy_read_struct(&png, &info, &endInfo);
    delete rows;
    return true;
}

bool WritePngFile(std::FILE* file, const std::uint8_t* pixels, int width, int height,
                  const std::vector<std::pair<std::string, std::string>>& texts)
{
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    std::vector<png_text>* chunks = new std::vector<png_text>(texts.size());
    // A null info skips setjmp and takes the same cleanup path as a libpng error.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        delete chunks;
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Written once, read whenever the folder is shown: stored without
    // filtering or compression, a thumbnail reads at the speed of a copy (a
    // folder of ten thousand fills in within seconds), for twice the space.
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_compression_level(png, 0);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        png_text& chunk = (*chunks)[i];
        std::memset(&chunk, 0, sizeof chunk);
        chunk.compression = PNG_TEXT_COMPRESSION_NONE;
        // png_text has non-const pointers, but libpng copies the strings in png_set_text and does
        // not modify them.
        chunk.key = const_cast<char*>(texts[i].first.c_str());
        chunk.text = const_cast<char*>(texts[i].second.c_str());
        chunk.text_length = texts[i].second.size();
    }
    png_set_text(png, info, chunks->data(), int(chunks->size()));
    png_write_info(png, info);
    // The rows come in as blue, green, red, while PNG stores red first; libpng swaps them while
    // writing.
    png_set_bgr(png);
    for (int y = 0; y < height; ++y)
        png_write_row(png, pixels + std::size_t(y) * width * 3);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    delete chunks;
    return true;
}

// Writes the PNG to a fresh temporary file beside path and renames it over
// path, so a reader sees either no file or a whole one, never half of one.
bool WriteAtomically(const std::string& path, const std::uint8_t* pixels, int width,
                     int height, const std::vector<std::pair<std::string, std::string>>& texts)
{
    // Being in the same folder keeps the rename within one file system. mkstemp replaces the six X
    // characters in place, so temp then holds the real name.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());  // mode 0600
    if (fd < 0)
        return false;
    ::fchmod(fd, 0600);
    // From here the stream owns fd, and fclose closes it; only when fdopen fails must fd be closed
    // directly.
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    bool ok = WritePngFile(file, pixels, width, height, texts);
    // The call stands before "&& ok" so that flushing and closing still happen after a failed
    // write. A full disk may show up only here, so both results count before the rename.
    ok = (std::fflush(file) == 0) && ok;
    ok = (std::fclose(file) == 0) && ok;
    if (ok)
        ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

}  // namespace

std::string FileUri(std::string_view absolutePath)
{
    return EncodeUri(absolutePath, {});
}

// The two forms can give different cache names: "/a(1).jpg" keeps "(1)" here but becomes "%281%29"
// in FileUri.
std::string GlibFileUri(std::string_view absolutePath)
{
    return EncodeUri(absolutePath, "!$&'()*+,:=@");
}

std::string Md5Hex(std::string_view text)
{
    md5_ctx context;
    md5_init(&context);
    md5_update(&context, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()));
    std::uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&context, sizeof digest, digest);
    static constexpr const char* kLower = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : digest) {
        hex += kLower[byte >> 4];
        hex += kLower[byte & 15];
    }
    return hex;
}

std::string DefaultThumbnailCacheRoot()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/')
        return std::string(cache) + "/thumbnails";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.cache/thumbnails";
    return {};
}

// Exactly 128 stays normal: box 128 at ratio 1 is normal, while 96 at 1.5 is 144 and takes large.
// Bigger cells still get large.
int ThumbnailCacheSizeFor(int box, double devicePixelRatio)
{
    return double(box) * devicePixelRatio > kNormalThumbnailSize ? kLargeThumbnailSize
                                                                 : kNormalThumbnailSize;
}

// Other sizes are snapped to one of the two, 64 to 128 and 200 to 256, so later code can test
// m_size for equality.
ThumbnailCache::ThumbnailCache(std::string root, int size)
    : m_root(std::move(root)),
      m_size(size > kNormalThumbnailSize ? kLargeThumbnailSize : kNormalThumbnailSize)
{
}

std::string ThumbnailCache::NormalPath(std::string_view uri) const
{
    return m_root + "/normal/" + Md5Hex(uri) + ".png";
}

std::string ThumbnailCache::LargePath(std::string_view uri) const
{
    return m_root + "/large/" + Md5Hex(uri) + ".png";
}

std::string ThumbnailCache::SizedPath(std::string_view uri) const
{
    return m_size == kLargeThumbnailSize ? LargePath(uri) : NormalPath(uri);
}

std::string ThumbnailCache::FailPath(std::string_view uri) const
{
    return m_root + "/fail/quenvale-" QUENVALE_VERSION "/" + Md5Hex(uri) + ".png";
}

namespace {

bool ReadValid(const std::string& path, std::string_view uri, std::int64_t mtime,
               std::vector<std::uint8_t>& pixels, int& width, int& height, PngText& text)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    const bool read = ReadPngFile(file, pixels, width, height, text);
    std::fclose(file);
    std::int64_t stored = 0;
    // The time must be equal, not merely newer, so a file replaced by an older copy also
    // invalidates its entry. The output arguments may be filled even when this is false.
    return read && text.uri == uri && ParseInteger(text.mtime, stored) && stored == mtime;
}

}  // namespace

bool ThumbnailCache::Read(std::string_view uri, std::int64_t mtime,
                          CachedThumbnail& thumbnail) const
{
    if (!Enabled())
        return false;
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
    PngText text;
    if (!ReadValid(SizedPath(uri), uri, mtime, pixels, width, height, text)
        || width <= 0 || height <= 0)
        return false;
    thumbnail.pixels.Create(width, height);
    // Copies width x height x 3 bytes as one block with no padding between rows, so Bits must have
    // that same layout.
    std::memcpy(thumbnail.pixels.Bits(), pixels.data(), pixels.size());
    std::int64_t value = 0;
    thumbnail.imageWidth = ParseInteger(text.imageWidth, value) ? int(value) : 0;
    thumbnail.imageHeight = ParseInteger(text.imageHeight, value) ? int(value) : 0;
    // The dimensions are useful only as a pair: a width of 4000 with no height is reported as 0
    // and 0.
    if (thumbnail.imageWidth <= 0 || thumbnail.imageHeight <= 0)
        thumbnail.imageWidth = thumbnail.imageHeight = 0;
    return true;
}

bool ThumbnailCache::Write(std::string_view uri, std::int64_t mtime, std::uint64_t fileSize,
                           const CBitmap& thumbnail, int imageWidth, int imageHeight) const
{
    if (!Enabled() || thumbnail.IsEmpty()
        || !MakeFolders(m_root, {m_size == kLargeThumbnailSize ? "large" : "normal"}))
        return false;
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"Thumb::URI", std::string(uri)},
        {"Thumb::MTime", std::to_string(mtime)},
        {"Thumb::Size", std::to_string(fileSize)},
        {"Thumb::Mimetype", "image/jpeg"},
        {"Thumb::Image::Width", std::to_string(imageWidth)},
        {"Thumb::Image::Height", std::to_string(imageHeight)},
        {"Software", "Quenvale " QUENVALE_VERSION},
    };
    return WriteAtomically(SizedPath(uri), thumbnail.Bits(), thumbnail.Width(),
                           thumbnail.Height(), texts);
}

// Uses the same test as a real thumbnail and discards the pixels. Once the file's time changes,
// the old failure no longer matches and the file can be tried again.
bool ThumbnailCache::HasFailure(std::string_view uri, std::int64_t mtime) const
{
    if (!Enabled())
        return false;
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
    PngText text;
    return ReadValid(FailPath(uri), uri, mtime, pixels, width, height, text);
}

bool ThumbnailCache::WriteFailure(std::string_view uri, std::int64_t mtime) const
{
    if (!Enabled() || !MakeFolders(m_root, {"fail", "quenvale-" QUENVALE_VERSION}))
        return false;
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"Thumb::URI", std::string(uri)},
        {"Thumb::MTime", std::to_string(mtime)},
        {"Software", "Quenvale " QUENVALE_VERSION},
    };
    // A PNG needs at least one pixel; the URI and time in its text are what HasFailure checks.
    const std::uint8_t pixel[3] = {0, 0, 0};
    return WriteAtomically(FailPath(uri), pixel, 1, 1, texts);
}

}  // namespace quenvale
