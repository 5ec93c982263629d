#pragma once
// Turning a picture file into a grid. The file is read into memory, no more
// of it than its frame can use, and decoded from there with libjpeg; nothing
// is cached between calls.
#include "core/base/outcome.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CBitmap;

namespace quenvale {

inline constexpr const char* kCannotFindImageData = "Can not find image data.";

// Pictures beyond this many pixels are refused before anything is allocated;
// below it, a row, a grid and its positions all stay within an int.
inline constexpr std::uint64_t kMaxPicturePixels = std::uint64_t(1) << 29;

// A file of more scans than this is refused, as libjpeg's own programs refuse
// one: every scan is a pass over the whole picture, and a few bytes each can
// make thousands of them. Real progressive files have about ten.
inline constexpr int kMaxScans = 500;

// The least memory pictures may take on any machine: about 115 megapixels of
// a baseline file opened for cleaning.
inline constexpr std::uint64_t kPictureMemoryFloor = std::uint64_t(768) << 20;

// The most memory one picture may need while it is open for cleaning: half
// of what the machine has (its physical memory, or less when a control group
// holds this process to less), and never below kPictureMemoryFloor. A header
// that claims more is refused before anything is allocated, in the browser
// as in the workbench, so every picture that shows a thumbnail can be opened.
// The environment variable QUENVALE_MEMORY_BOUND_MIB, when set, replaces it.
std::uint64_t PictureMemoryBound();

// Replaces the machine's bound, for tests and the fuzzers; 0 restores it.
void SetPictureMemoryBound(std::uint64_t bytes);

// The smallest file that can hold a picture of this many 8 x 8 blocks (all
// components together) complete. In Huffman coding every block takes at
// least one bit; arithmetic coding squeezes a flat block to a few thousandths
// of a bit, so it is held only to a byte per 8192 blocks. A smaller file is
// damaged or forged; it is refused before any of its pixels is decoded, so a
// few hundred bytes never turn into seconds of work.
std::uint64_t MinimumCompressedSize(std::uint64_t blocks, bool arithmetic);

enum class DecodeStatus {
    Ok,
    CannotOpen,     // missing, a folder, unreadable: the loader's message
    EmptyFile,      // nothing to hold in memory
    NotAPicture,    // libjpeg refused it, or its size is absurd
    TooLarge,       // a real picture, but it needs more memory than PictureMemoryBound
};

struct DecodeOptions {
    // 1, 2, 4 or 8: libjpeg's DCT scaling, for thumbnails. 1 decodes with
    // libjpeg's default settings, so the pixels equal those of other libjpeg programs.
    int scaleDenominator = 1;
    // At a reduced scale, a progressive grey or colour file is decoded only up
    // to the scan that completes the coefficients that scale reads: the later
    // scans cannot change a single output pixel. Block smoothing (a guess at
    // missing coefficients) is then off, so the pixels equal those of a
    // complete decode at the same scale.
    bool neededScansOnly = false;
    // The same, stopping as soon as each of those coefficients is known at all,
    // before the scans that refine its last bits: a first look at a
    // progressive picture, a shade less exact, for a few percent of the work.
    bool firstLook = false;
    // The picture is cleaned once and never recovered (the command line, the
    // series run): no second grid is held, so larger pictures fit the bound.
    bool singleGrid = false;
    // For LoadPictureFile keeping the coefficients: the caller will hold no
    // copy of the picture as decoded where the kept decoder can give its rows
    // again (ReplaysOriginal).
    bool replayOriginal = false;
    // Keeps the bytes after the end-of-image marker (a camera's preview lives
    // there), up to TrailerBound: only a picture that may be saved needs them.
    bool withTrailer = true;
};

struct DecodedInfo {
    int width = 0;               // the picture's full size, whatever the scale
    int height = 0;
    std::uint64_t fileSize = 0;  // known as soon as the file was opened
    bool fileOpened = false;
    std::uint64_t memoryNeed = 0;  // set with the size, for TooLarge's message
    // A file cut short or damaged part way still decodes; libjpeg fills what it
    // could not read. The first picture row not read in full (of the grid
    // decoded), or -1 when the picture is complete. A progressive file that
    // lost a later scan lacks detail in every row: 0.
    int missingFromRow = -1;
};

// What the person is told when a picture fails to load: the loader's message,
// or for TooLarge "The picture is W x H; opening it needs N MiB, more than
// this computer allows."
std::string DecodeFailureText(DecodeStatus status, const DecodedInfo& info);
// The same as an outcome: Refused for TooLarge, Unreadable otherwise.
Outcome DecodeFailure(DecodeStatus status, const DecodedInfo& info);

// Options for a reader that only looks at the picture: no trailer.
inline DecodeOptions PictureOnly()
{
    DecodeOptions options;
    options.withTrailer = false;
    return options;
}

// What every window says when the picture at path cannot be loaded:
// "Cannot open NAME: REASON" with NAME the file's name (its bytes) and REASON
// one of "Can not find image data.", the TooLarge text above (or "It needs
// more memory than this computer allows." when info holds no size), "The
// file is empty.", "It is not a regular file.", "The file was not found.",
// "Access was denied.", "The path is invalid." or "It could not be read."
// A CannotOpen is looked at again to tell which.
std::string LoadFailureText(const std::string& path, DecodeStatus status,
                            const DecodedInfo& info = {});

struct PictureFileBytes {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;       // what was read from the file's start: data[0, size)
    std::size_t imageSize = 0;  // of it, the picture up to its end-of-image marker
                                // (size when none was found); the rest is its trailer
};

// How much of a file a picture of this frame can use at the most. A frame's
// entropy-coded data is held to kEntropyBytesPerBlock for every 8 x 8 block of
// its components. Huffman coding at its most costly spends a 16-bit code and
// 11 more bits on the DC, a 16-bit code and 10 bits on each of the 63 ACs:
// 208 bytes a block. That is already more than quality 100 reaches on pure
// noise without subsampling (88 bytes a block with libjpeg's standard tables,
// 63 with optimized tables or progressive). Arithmetic coding stays near a
// bit for each of its ~30 decisions a coefficient at the worst. Twice 208
// and more leaves room for a stuffed zero after every 0xFF byte and for a
// progressive script's refinements (the scan limit holds those to a few times
// a real file's work anyway).
inline constexpr std::uint64_t kEntropyBytesPerBlock = 512;
// The tables, restart and scan headers between the scans, together.
inline constexpr std::uint64_t kScanTablesAllowance = std::uint64_t(1) << 20;
// Metadata before the frame: at most this many segments (each holds 65533
// bytes at the most: a long ICC profile or extended XMP takes a few hundred)
// and at most kMaxHeaderBytes of them all together.
inline constexpr int kMaxHeaderSegments = 1024;
inline constexpr std::uint64_t kMaxHeaderBytes = std::uint64_t(32) << 20;
// Trailing bytes after the end-of-image marker: a camera's previews, or at
// the most a second picture of the same kind (a stereo pair): as many bytes
// as the picture itself has, and a floor for small pictures.
inline constexpr std::uint64_t kTrailerFloor = std::uint64_t(1) << 20;
std::uint64_t TrailerBound(std::uint64_t imageSize);

// Reads the regular file path, in chunks, no further than its picture can
// need: the metadata segments before the frame (within the limits above), the
// data of its scans up to the end-of-image marker or the frame's bound, and
// (with options.withTrailer) the trailer up to TrailerBound. A file that goes
// on past that is read no further: a picture cut short decodes as far as it
// goes, anything else is refused. Fills the file fields of info as soon as the
// file is open. A fifo or device is refused without waiting on it; an empty
// file, or one there is no memory to hold, gives EmptyFile (a quiet failure).
// The frame header is found and checked before the rest is read: a size the
// file is far too small for, or a file of which nothing could be read, gives
// NotAPicture; a picture or file beyond the memory bound gives TooLarge (with
// the size and need in info). Returns Ok when bytes holds what was read.
DecodeStatus ReadPictureFile(const std::string& path, PictureFileBytes& bytes,
                             DecodedInfo& info, DecodeOptions options = {});

struct PictureHeader {
    int width = 0;
    int height = 0;
    bool progressive = false;
    bool colour = false;  // one or three components in grey, YCbCr or RGB: no CMYK
    bool heavy = false;   // libjpeg's decode keeps more than half a full-size picture
    // What opening it for cleaning needs at its peak: the file's bytes, libjpeg's
    // whole-picture buffers, the original and the working grid, and an
    // operation's own map of a byte a pixel.
    std::uint64_t memoryNeed = 0;
};

// Reads the header of the JPEG data; NotAPicture when libjpeg refuses it, or
// its size is empty, beyond kMaxPicturePixels or far too large for the data;
// TooLarge when it needs more than PictureMemoryBound.
DecodeStatus ReadPictureHeader(const std::uint8_t* data, std::size_t size, PictureHeader& header);

// Decodes path into target. On success target holds the (possibly scaled)
// grid; on failure target keeps what it held. Shows no message: callers decide.
DecodeStatus DecodePictureFile(const std::string& path, CBitmap& target,
                               DecodedInfo* info = nullptr, DecodeOptions options = {});

// The same, from bytes already in memory.
DecodeStatus DecodePictureMemory(const std::uint8_t* data, std::size_t size, CBitmap& target,
                                 DecodedInfo* info = nullptr, DecodeOptions options = {});

}  // namespace quenvale
