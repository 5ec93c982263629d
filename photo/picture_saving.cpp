/*
 * Saves the working picture as a JPEG file in one of two ways. With keepEncoding set, it first
 * tries to build the whole file in memory from the source's own encoding and writes those bytes
 * through a temporary file. If that encoding cannot be kept, it encodes afresh at the given
 * quality and leaves a note saying why.
 */
#include "photo/picture_saving.h"

#include "common/file_errors.h"
#include "common/file_moves.h"
#include "photo/bitmap.h"
#include "photo/jpeg_writer.h"

#include <cerrno>
#include <cstdio>

namespace quenvale {

std::string FallbackNote(const std::string& reason, int quality)
{
    return "The original encoding could not be kept (" + reason + "); the picture was saved at "
           + "quality " + std::to_string(quality) + " instead.";
}

std::string WriteFileBytes(const std::vector<std::uint8_t>& bytes, const std::string& path,
                           bool replaceExisting)
{
    if (!IsWritableTarget(path))
        return NotARegularFileText(path);
    TempFileBeside temp(path);
    if (!temp.Stream())
        return CJpegWriter::kCannotOpen + path;
    // A short write need not set errno, so EIO stands in for zero; otherwise the error text could
    // be built from no error.
    if (!bytes.empty()
        && std::fwrite(bytes.data(), 1, bytes.size(), temp.Stream()) != bytes.size())
        return FileErrorText(errno ? errno : EIO, path);
    if (const int err = temp.Commit(replaceExisting))
        return FileErrorText(err, path);
    return {};
}

bool SavePicture(const CBitmap& working, const CBitmap* original, const PictureSource* source,
                 const std::string& path, const SaveOptions& options, SaveResult& result,
                 KeptCoefficients* kept)
{
    // Success is judged below by an empty errorText, so text from an earlier save must not
    // survive.
    result = SaveResult{};
    static const JpegMarkers kNone;
    const JpegMarkers& markers = source ? source->Markers() : kNone;
    if (options.keepEncoding && !path.empty() && !working.IsEmpty()) {
        // Checked before encoding, so a target that cannot be written costs no work.
        if (!IsWritableTarget(path)) {
            result.errorText = NotARegularFileText(path);
            return false;
        }
        static const CBitmap kEmpty;
        std::vector<std::uint8_t> bytes;
        const KeepEncodingResult encoded = EncodeKeepingEncoding(
            source ? source->Data() : nullptr, source ? source->Size() : 0,
            original ? *original : kEmpty, working, markers, bytes, kept);
        result.stats = encoded.stats;
        if (encoded.status == KeepEncodingStatus::Written) {
            result.errorText = WriteFileBytes(bytes, path, options.replaceExisting);
            result.keptEncoding = result.errorText.empty();
            // A failed write ends here too: the fallback is for pictures whose encoding cannot be
            // kept, not for file errors.
            return result.errorText.empty();
        }
        result.note = FallbackNote(encoded.reason, options.quality);
    }
    CJpegWriter::WriteJpegFile(working, options.quality, path, &result.errorText,
                               options.replaceExisting, &markers);
    // The note says the picture was saved, which is untrue after an error.
    if (!result.errorText.empty())
        result.note.clear();
    return result.errorText.empty();
}

}  // namespace quenvale
