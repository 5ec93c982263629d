#pragma once
// A camera's preview stored after the picture's end-of-image marker, and the
// pointers to it in the metadata (an EXIF or maker-note preview offset, the
// MPF index of a multi-picture file). A save writes a picture of another
// length, so the preview moves: it is written after the new picture with
// every pointer to it rewritten. A pointer that cannot be rewritten safely is
// dropped with its preview, so no pointer ever leads into the picture's data
// or past the end of the file.
//
//     TrailingPreview carry(source);
//     ... write carry.Markers() with the picture ...
//     for (const BytePatch& p : carry.Patches(head, headSize, writtenSize)) ...
//     ... append carry.Bytes() ...
#include "core/jpeg/jpeg_markers.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quenvale {

class PictureSource;

// Four bytes to write at an offset of the new file.
struct BytePatch {
    std::uint64_t at = 0;
    std::uint8_t bytes[4] = {};
};

class TrailingPreview {
public:
    // Reads source's metadata (null: nothing to carry).
    explicit TrailingPreview(const PictureSource* source);

    // The markers to write: the source's, less the pointers that cannot be kept.
    const JpegMarkers& Markers() const { return m_markers; }

    // Whether bytes follow the picture; Patches and Bytes are empty otherwise.
    bool Carries() const { return !m_fields.empty(); }

    // The rewritten pointers for a file whose first headSize bytes (at least
    // its metadata segments) are head and whose picture ends after
    // imageSize bytes, where Bytes() are to follow. Empty when the written
    // metadata cannot be found: then nothing is to follow either.
    std::vector<BytePatch> Patches(const std::uint8_t* head, std::size_t headSize,
                                   std::uint64_t imageSize) const;

    // The bytes after the source's picture, as far as the last preview kept.
    const std::uint8_t* Bytes() const { return m_bytes; }
    std::size_t Size() const { return m_size; }

    // How much of a written file Patches needs to see.
    std::size_t HeadSize() const;

    // Writes a picture file held in memory: patches it and appends the
    // preview. False (out unchanged) when the metadata cannot be found in it.
    bool AppendTo(std::vector<std::uint8_t>& out) const;

private:
    enum class Kind { Shift, PictureSize };
    struct Field {
        std::size_t marker = 0;  // index in m_markers
        std::size_t at = 0;      // of the value, in the marker's payload
        bool bigEndian = true;
        std::uint32_t value = 0;
        Kind kind = Kind::Shift;
    };
    JpegMarkers m_markers;
    std::vector<std::uint64_t> m_payloadAt;  // in the source, per marker with fields
    std::vector<Field> m_fields;
    std::uint64_t m_sourceImageSize = 0;
    const std::uint8_t* m_bytes = nullptr;
    std::size_t m_size = 0;
};

}  // namespace quenvale
