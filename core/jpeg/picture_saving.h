#pragma once
// Saving a cleaned picture: the one function every write path (the
// workbench's Save picture, the series run, quenvale-clean) goes through, so
// that the file's metadata is always written back and the choice of keeping
// the original encoding means the same everywhere.
#include "core/base/outcome.h"
#include "core/jpeg/keep_encoding.h"
#include "core/jpeg/picture_source.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CBitmap;

namespace quenvale {

struct SaveOptions {
    int quality = 99;            // of the writer's own encoding
    bool keepEncoding = false;   // keep the source file's encoding where it can be kept
    bool replaceExisting = true;
};

// What a save did beyond its outcome.
struct SaveResult {
    bool keptEncoding = false;
    KeepEncodingStats stats;
};

// "The original encoding could not be kept (it is a CMYK picture); the picture
// was saved at quality 99 instead."
std::string FallbackNote(const std::string& reason, int quality);

// Writes working into path. source (may be null) gives the metadata markers
// and, with keepEncoding, the file whose encoding is kept; original is the
// picture as decoded from source, against which changed pixels are found.
// The outcome is done when the file was written; when the original encoding
// could not be kept and the writer's own was used, it carries a note saying so.
// kept (optional) are source's coefficients from its decode; a save with
// keepEncoding uses them up. With keepEncoding, a working picture equal to
// original is written as source's bytes exactly (trailer included), whenever
// they decoded whole and every metadata pointer in them leads to bytes read.
Outcome SavePicture(const CBitmap& working, const CBitmap* original, const PictureSource* source,
                    const std::string& path, const SaveOptions& options, SaveResult& result,
                    KeptCoefficients* kept = nullptr);

// Writes bytes into path through a temporary file beside it, as every picture
// write does.
Outcome WriteFileBytes(const std::vector<std::uint8_t>& bytes, const std::string& path,
                       bool replaceExisting);
Outcome WriteFileBytes(const std::uint8_t* bytes, std::size_t size, const std::string& path,
                       bool replaceExisting);

}  // namespace quenvale
