#pragma once
// What a picture file holds beside its pixels, kept with the picture from the
// moment it is loaded so that no write can forget it:
//   - the file's bytes as they were read, no more than the picture can use
//     and a bounded trailer (a save that keeps the original
//     encoding takes its DCT coefficients from them, and they do not change
//     should the file change on disk meanwhile);
//   - its metadata markers (EXIF, XMP, ICC profile, IPTC, comments, other
//     APPn), in file order, copied as bytes and never interpreted;
//   - what the decode could not read (a file cut short).
// Shared read-only: the photo pair, a series run and any later reader
// (a defect map, the command line) hold the same object.
//
//     std::shared_ptr<const PictureSource> source;
//     CBitmap grid;
//     if (LoadPictureFile(path, grid, source) == DecodeStatus::Ok)
//         ... source->Markers() ... source->Bytes() ...
#include "core/jpeg/jpeg_markers.h"
#include "core/jpeg/keep_encoding.h"
#include "core/jpeg/picture_loading.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CBitmap;

namespace quenvale {

class PictureSource {
public:
    // Takes over the bytes read from path and reads their metadata markers.
    // info is what the decode of the same bytes reported.
    PictureSource(std::string path, PictureFileBytes bytes, const DecodedInfo& info);

    const std::string& Path() const { return m_path; }
    const std::uint8_t* Data() const { return m_bytes.data.get(); }
    std::size_t Size() const { return m_bytes.size; }
    // The picture's own bytes, up to its end-of-image marker; the bytes after
    // it, up to Size(), are its trailer (a camera's preview, as read).
    std::size_t ImageSize() const
    {
        return m_bytes.imageSize && m_bytes.imageSize <= m_bytes.size ? m_bytes.imageSize
                                                                      : m_bytes.size;
    }
    const JpegMarkers& Markers() const { return m_markers; }

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // The first row the decode could not read in full, -1 when complete.
    int MissingFromRow() const { return m_missingFromRow; }
    bool Incomplete() const { return m_missingFromRow >= 0; }

private:
    std::string m_path;
    PictureFileBytes m_bytes;
    JpegMarkers m_markers;
    int m_width = 0;
    int m_height = 0;
    int m_missingFromRow = -1;
};

using PictureSourcePtr = std::shared_ptr<const PictureSource>;

// Reads path, decodes it at full size into target and makes its source. On
// failure target and source keep what they held. With kept, a file whose
// encoding a save could keep is decoded once for its pixels and its
// coefficients, which *kept then holds (null otherwise). options as for
// DecodePictureFile (its singleGrid in particular; replayOriginal for kept).
DecodeStatus LoadPictureFile(const std::string& path, CBitmap& target, PictureSourcePtr& source,
                             DecodedInfo* info = nullptr, KeptCoefficientsPtr* kept = nullptr,
                             DecodeOptions options = {});

// "IMG_0001.jpg is incomplete: rows 1201 to 1600 of 1600 could not be read."
// (rows counted from 1 at the top); empty for a complete picture.
std::string IncompleteText(const std::string& name, int missingFromRow, int height);

}  // namespace quenvale
