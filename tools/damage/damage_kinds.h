#pragma once
// Damaged JPEG files made deterministically from a seed file and a number:
// the same seed and number always give the same bytes, so any file the run
// trips over can be made again from the number alone.
#include <cstdint>
#include <string>
#include <vector>

namespace quenvale::damage {

enum class DamageKind {
    BitFlips,          // a few bits turned over anywhere
    SetBytes,          // bytes, or a run of them, set to 0x00 or 0xFF
    CutAtMarker,       // the file ends at a segment's start or end, or just inside its marker
    CutAnywhere,       // the file ends at any offset
    RepeatSegment,     // a segment appears twice
    DropSegment,       // a segment is missing
    FrameSize,         // the frame claims a width or height of 0, 1 or 65535
    HugeHuffmanTable,  // a table segment of 64 KiB whose code counts make no sense
    HugeQuantTable,    // a 16-bit quantization segment of 64 KiB, numbers up to 65535
    ImpossibleScan,    // a scan header with components, tables or bands that cannot be
    LyingAdobe,        // an Adobe marker whose colour transform does not fit the file
    TrailingGarbage,   // bytes after the end-of-image marker
};
inline constexpr int kDamageKindCount = 12;

const char* DamageKindName(DamageKind kind);

struct DamagedFile {
    std::vector<std::uint8_t> bytes;
    DamageKind kind = DamageKind::BitFlips;
    std::string description;  // what was done, for the report of a failure
};

// Damaged file `number` of seed. The kind goes round with the number, so every
// kind is made equally often; one file in four takes a second damage as well.
// walk counts the files of this kind made from this seed before: the cuts at
// marker boundaries step through every boundary of the seed with it.
DamagedFile DamageFile(const std::vector<std::uint8_t>& seed, std::uint64_t number,
                       std::uint64_t walk);

}  // namespace quenvale::damage
