#pragma once
// The desktop's shared thumbnail cache: $XDG_CACHE_HOME/thumbnails (by default
// ~/.cache/thumbnails), where every program keeps 128-pixel PNG thumbnails
// named by the MD5 of the file's URI, each carrying that URI and the file's
// modification time, so that one program's thumbnails serve all the others.
// Files that no program can read are remembered per program and version under
// fail/. Plain C++ with libpng and nettle: no Qt.
#include "core/jpeg/bitmap.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quenvale {

// The longer side of a thumbnail in the "normal" folder, and in the "large"
// one, which serves a screen scaled 2x as "normal" serves one at 1x.
inline constexpr int kNormalThumbnailSize = 128;
inline constexpr int kLargeThumbnailSize = 256;

// The cache size whose thumbnails are sharp in a cell of box logical pixels
// on a screen of the given device pixel ratio: "large" once box x ratio
// outgrows "normal".
int ThumbnailCacheSizeFor(int box, double devicePixelRatio);

// "file://" and the path's bytes, every byte outside A-Z a-z 0-9 - . _ ~ and
// '/' as %XX: a name that is not valid UTF-8 keeps its own bytes.
std::string FileUri(std::string_view absolutePath);

// The same path as GLib writes it, which also keeps ! $ & ' ( ) * + , : = @.
// Other programs name their thumbnails after that form.
std::string GlibFileUri(std::string_view absolutePath);

// The MD5 of text as 32 lower-case hexadecimal digits.
std::string Md5Hex(std::string_view text);

// $XDG_CACHE_HOME/thumbnails when XDG_CACHE_HOME is an absolute path, else
// $HOME/.cache/thumbnails; empty when neither can be found.
std::string DefaultThumbnailCacheRoot();

struct CachedThumbnail {
    CBitmap pixels;        // the thumbnail, upright
    int imageWidth = 0;    // Thumb::Image::Width and Height; 0 when not written
    int imageHeight = 0;
};

class ThumbnailCache {
public:
    // An empty root gives a cache that finds nothing and writes nothing. size
    // is kNormalThumbnailSize (the "normal" folder) or kLargeThumbnailSize ("large").
    explicit ThumbnailCache(std::string root = DefaultThumbnailCacheRoot(),
                            int size = kNormalThumbnailSize);

    bool Enabled() const { return !m_root.empty(); }
    const std::string& Root() const { return m_root; }
    // The longer side of the thumbnails this cache reads and writes.
    int Size() const { return m_size; }

    // root/normal/<md5 of uri>.png and root/fail/quenvale-<version>/<md5>.png
    std::string NormalPath(std::string_view uri) const;
    // root/large/<md5 of uri>.png
    std::string LargePath(std::string_view uri) const;
    // The path of this cache's size.
    std::string SizedPath(std::string_view uri) const;
    std::string FailPath(std::string_view uri) const;

    // The thumbnail of uri of this cache's size, valid only when its Thumb::URI is uri and
    // its Thumb::MTime is mtime (the file's modification time in seconds).
    bool Read(std::string_view uri, std::int64_t mtime, CachedThumbnail& thumbnail) const;
    // Writes thumbnail (blue, green, red) for uri atomically: a temporary file
    // of mode 0600 in the same folder, then renamed over the name. The folders
    // are made with mode 0700 when missing. False when anything failed.
    bool Write(std::string_view uri, std::int64_t mtime, std::uint64_t fileSize,
               const CBitmap& thumbnail, int imageWidth, int imageHeight) const;

    // Whether this program already failed on the file at its present mtime.
    bool HasFailure(std::string_view uri, std::int64_t mtime) const;
    bool WriteFailure(std::string_view uri, std::int64_t mtime) const;

private:
    std::string m_root;
    int m_size = kNormalThumbnailSize;
};

}  // namespace quenvale
