#pragma once
// Saving a cleaned picture in its file's own encoding: the same size,
// components, sampling, quantization tables, progressive or baseline form
// and restart interval. Every DCT block whose pixels the cleaning did not
// touch keeps its exact coefficients (read and written through libjpeg's
// coefficient interface); a block that holds a changed pixel is encoded
// again from the cleaned pixels with the file's own tables. Pictures this
// cannot be done for are refused with the reason, never written wrongly.
#include "core/base/outcome.h"
#include "core/jpeg/jpeg_markers.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CBitmap;

namespace quenvale {

struct DecodedInfo;

// A file decoded once for both its pixels and its DCT coefficients (or, for
// a baseline file whose save replays the original, the pixels and a
// fingerprint of every MCU), for work that knows from the start it will keep
// the encoding (quenvale-clean --keep-encoding, a series run with the box
// checked): the save then need not read the whole file's coefficients again.
// A save changes them: one save per decode.
class KeptCoefficients;
struct KeptCoefficientsDeleter {
    void operator()(KeptCoefficients* kept) const;
};
using KeptCoefficientsPtr = std::unique_ptr<KeptCoefficients, KeptCoefficientsDeleter>;

// Decodes data into target with the pixels DecodePictureMemory gives, keeping
// the coefficients. Null, with target untouched, for a file whose encoding
// cannot be kept or that is damaged: the caller decodes it the usual way.
// replayOriginal: the caller will hold no copy of the picture as decoded (the
// command line, a series, an import clean it once); where the file allows,
// the save decodes the original again where it needs it (ReplaysOriginal),
// which costs less than a second grid and its memory. A baseline file of one
// scan is then decoded without keeping its coefficients: the save reads those
// of the MCUs that changed from the file itself.
KeptCoefficientsPtr DecodeKeepingCoefficients(const std::uint8_t* data, std::size_t size,
                                              CBitmap& target, DecodedInfo& info,
                                              bool replayOriginal = false);
// Whether a save of kept finds the changed pixels without an original grid.
// When false the caller keeps one (a progressive file whose scans leave some
// coefficients short is decoded looking at each block's neighbours, which the
// save may have encoded again by then).
bool ReplaysOriginal(const KeptCoefficients* kept);

struct KeepEncodingStats {
    std::uint64_t blocksTotal = 0;       // DCT blocks of every component
    std::uint64_t blocksReencoded = 0;   // of them encoded again
    std::uint64_t mcusTotal = 0;
    std::uint64_t mcusChanged = 0;       // MCUs holding a changed pixel
    std::uint64_t blocksInChangedMcus = 0;
    // The scan written by copying the file's own bits for untouched MCUs:
    // how many were copied (0 when the whole scan went through libjpeg).
    bool bitsCopied = false;
    std::uint64_t mcusCopied = 0;
    bool tablesExtended = false;  // a Huffman table gained codes a changed block needed
    // A progressive file's scans written in one pass with its own script and
    // tables, not by libjpeg.
    bool scansInOnePass = false;
    // The progressive scans coded, counting each try again after a table
    // gained codes.
    std::uint64_t scansCoded = 0;
    // Only the MCUs whose fingerprints changed were looked at, their
    // originals decoded again from their coefficients (for a baseline file,
    // decoded without keeping coefficients, read from the file itself).
    bool fromFingerprints = false;
};

struct KeepEncodingResult {
    // Done when out holds the file; Refused when the source's encoding cannot
    // be kept (the text says why, in a few words); Unreadable when libjpeg
    // stopped (its message).
    Outcome outcome = Outcome::Failed(OutcomeKind::Unreadable, {});
    KeepEncodingStats stats;
};

// Encodes working into out with the encoding of the JPEG file source[0..size).
// original is the picture as decoded from that file: the pixels where working
// differs from it are the changed ones; it may be empty when kept replays the
// original (ReplaysOriginal). markers are written after the JFIF or
// Adobe marker, in order. Works on memory only, so it can be fed any bytes.
// kept, when given and unused, are that file's coefficients already decoded.
// A baseline file's scan is written by copying the bits of the MCUs left
// alone; copyUntouchedBits false has libjpeg code every MCU instead (the
// same coefficients, for comparing the two).
KeepEncodingResult EncodeKeepingEncoding(const std::uint8_t* source, std::size_t size,
                                         const CBitmap& original, const CBitmap& working,
                                         const JpegMarkers& markers,
                                         std::vector<std::uint8_t>& out,
                                         KeptCoefficients* kept = nullptr,
                                         bool copyUntouchedBits = true);

}  // namespace quenvale
