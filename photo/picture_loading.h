#pragma once
// Turning a picture file into a grid. The whole file is read into memory and
// decoded from there with libjpeg; nothing is cached between calls.
#include <cstdint>
#include <string>

class CBitmap;

namespace quenvale {

inline constexpr const char* kCannotFindImageData = "Can not find image data.";

// Pictures beyond this many pixels are refused before anything is allocated:
// only a damaged or hostile header claims them.
inline constexpr std::uint64_t kMaxPicturePixels = std::uint64_t(1) << 28;

enum class DecodeStatus {
    Ok,
    CannotOpen,     // missing, a folder, unreadable: the loader's message
    EmptyFile,      // nothing to hold in memory
    NotAPicture,    // libjpeg refused it, or its size is absurd
};

struct DecodeOptions {
    // 1, 2, 4 or 8: libjpeg's DCT scaling, for thumbnails. 1 decodes with
    // libjpeg's default settings, so the pixels equal those of other libjpeg programs.
    int scaleDenominator = 1;
};

struct DecodedInfo {
    int width = 0;               // the picture's full size, whatever the scale
    int height = 0;
    std::uint64_t fileSize = 0;  // known as soon as the file was opened
    bool fileOpened = false;
};

// Decodes path into target. On success target holds the (possibly scaled)
// grid; on failure target keeps what it held. Shows no message: callers decide.
DecodeStatus DecodePictureFile(const std::string& path, CBitmap& target,
                               DecodedInfo* info = nullptr, DecodeOptions options = {});

// The same, from bytes already in memory.
DecodeStatus DecodePictureMemory(const std::uint8_t* data, std::size_t size, CBitmap& target,
                                 DecodedInfo* info = nullptr, DecodeOptions options = {});

}  // namespace quenvale
