/*
 * Reads a picture file into memory once, decodes from that buffer, then moves the buffer into the
 * shared source, so pixels and metadata come from the same bytes.
 */
#include "core/jpeg/picture_source.h"

#include "core/jpeg/bitmap.h"

namespace quenvale {

// The markers are read from m_bytes, not the moved-from parameter, so m_bytes must stay declared
// before m_markers.
PictureSource::PictureSource(std::string path, PictureFileBytes bytes, const DecodedInfo& info)
    : m_path(std::move(path)), m_bytes(std::move(bytes)),
      m_markers(ReadMetadataMarkers(m_bytes.data.get(), m_bytes.size)), m_width(info.width),
      m_height(info.height), m_missingFromRow(info.missingFromRow)
{
}

DecodeStatus LoadPictureFile(const std::string& path, CBitmap& target, PictureSourcePtr& source,
                             DecodedInfo* info, KeptCoefficientsPtr* kept, DecodeOptions options)
{
    DecodedInfo local;
    DecodedInfo& out = info ? *info : local;
    PictureFileBytes bytes;
    DecodeStatus status = ReadPictureFile(path, bytes, out, options);
    if (status != DecodeStatus::Ok)
        return status;
    KeptCoefficientsPtr decoded;
    if (kept)
        decoded = DecodeKeepingCoefficients(bytes.data.get(), bytes.size, target, out,
                                            options.replayOriginal);
    // Null when the caller wants no coefficients or they could not be kept; the plain decode then
    // decides the outcome.
    if (!decoded) {
        status = DecodePictureMemory(bytes.data.get(), bytes.size, target, &out, options);
        if (status != DecodeStatus::Ok)
            return status;
    }
    if (kept)
        *kept = std::move(decoded);
    // Replaced only after a successful decode, so the early returns leave the caller's source
    // untouched.
    source = std::make_shared<const PictureSource>(path, std::move(bytes), out);
    return DecodeStatus::Ok;
}

std::string IncompleteText(const std::string& name, int missingFromRow, int height)
{
    if (missingFromRow < 0 || missingFromRow >= height)
        return {};
    // Rows count from 0 inside: 0 of 10 gives "rows 1 to 10 of 10".
    return name + " is incomplete: rows " + std::to_string(missingFromRow + 1) + " to "
           + std::to_string(height) + " of " + std::to_string(height) + " could not be read.";
}

}  // namespace quenvale
