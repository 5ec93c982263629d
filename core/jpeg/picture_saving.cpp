#include "core/jpeg/picture_saving.h"

#include "core/base/file_errors.h"
#include "core/base/file_moves.h"
#include "core/jpeg/bitmap.h"
#include "core/jpeg/jpeg_writer.h"
#include "core/jpeg/picture_loading.h"
#include "core/jpeg/trailing_preview.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace quenvale {
namespace {

// Rewrites the pointers in a picture just written to file and appends the
// preview after it; 0 or an errno value.
int AppendPreview(const TrailingPreview& preview, std::FILE* file)
{
    if (!preview.Carries())
        return 0;
    if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_END) != 0)
        return errno ? errno : EIO;
    const long end = std::ftell(file);
    if (end < 0)
        return errno ? errno : EIO;
    std::vector<std::uint8_t> head(std::min<std::size_t>(std::size_t(end), preview.HeadSize()));
    if (std::fseek(file, 0, SEEK_SET) != 0
        || std::fread(head.data(), 1, head.size(), file) != head.size())
        return errno ? errno : EIO;
    const std::vector<BytePatch> patches =
        preview.Patches(head.data(), head.size(), std::uint64_t(end));
    if (patches.empty())
        return 0;  // the metadata was not written as read: nothing follows
    for (const BytePatch& patch : patches)
        if (std::fseek(file, long(patch.at), SEEK_SET) != 0
            || std::fwrite(patch.bytes, 1, 4, file) != 4)
            return errno ? errno : EIO;
    if (std::fseek(file, 0, SEEK_END) != 0
        || std::fwrite(preview.Bytes(), 1, preview.Size(), file) != preview.Size()
        || std::fflush(file) != 0)
        return errno ? errno : EIO;
    return 0;
}

// Whether keeping the encoding of a picture whose pixels the cleaning left
// alone can mean writing its file again byte for byte: the picture decoded
// whole (a file cut short is written complete instead, as the person saw it),
// and every pointer of its metadata leads to bytes that were read (a trailer
// longer than the reader keeps, or a pointer the preview carrier would drop,
// goes through the rewrite, which leaves no pointer leading nowhere).
bool SourceWritableAsItIs(const CBitmap& working, const PictureSource* source,
                          const TrailingPreview& preview)
{
    if (!source || !source->Data() || source->Incomplete() || working.IsEmpty())
        return false;
    if (source->Width() != working.Width() || source->Height() != working.Height())
        return false;
    const std::size_t trailer = source->Size() - source->ImageSize();
    if (trailer > 0 && trailer >= TrailerBound(source->ImageSize()))
        return false;  // the file may go on past what was read
    return preview.Markers() == source->Markers();
}

// The same, with the original grid to find that no pixel changed.
bool WritesSourceAsItIs(const CBitmap& working, const CBitmap* original,
                        const PictureSource* source, const TrailingPreview& preview)
{
    if (!original || original->Width() != working.Width()
        || original->Height() != working.Height() || original->ByteCount() != working.ByteCount())
        return false;
    return SourceWritableAsItIs(working, source, preview)
           && std::memcmp(original->Bits(), working.Bits(), working.ByteCount()) == 0;
}

}  // namespace

std::string FallbackNote(const std::string& reason, int quality)
{
    return "The original encoding could not be kept (" + reason + "); the picture was saved at "
           + "quality " + std::to_string(quality) + " instead.";
}

Outcome WriteFileBytes(const std::vector<std::uint8_t>& bytes, const std::string& path,
                       bool replaceExisting)
{
    return WriteFileBytes(bytes.data(), bytes.size(), path, replaceExisting);
}

Outcome WriteFileBytes(const std::uint8_t* bytes, std::size_t size, const std::string& path,
                       bool replaceExisting)
{
    if (!IsWritableTarget(path))
        return Outcome::Failed(OutcomeKind::Refused, NotARegularFileText(path));
    TempFileBeside temp(path);
    if (!temp.Stream())
        return Outcome::Failed(OutcomeKind::FileError, CJpegWriter::kCannotOpen + path);
    if (size > 0 && std::fwrite(bytes, 1, size, temp.Stream()) != size)
        return FileOutcome(errno ? errno : EIO, path);
    return FileOutcome(temp.Commit(replaceExisting), path);
}

Outcome SavePicture(const CBitmap& working, const CBitmap* original, const PictureSource* source,
                    const std::string& path, const SaveOptions& options, SaveResult& result,
                    KeptCoefficients* kept)
{
    result = SaveResult{};
    // A camera's preview after the picture follows the new picture, its
    // pointers rewritten (or both are left out).
    const TrailingPreview preview(source);
    const JpegMarkers& markers = preview.Markers();
    std::string fallback;
    if (options.keepEncoding && !path.empty() && !working.IsEmpty()) {
        if (!IsWritableTarget(path))
            return Outcome::Failed(OutcomeKind::Refused, NotARegularFileText(path));
        // Nothing cleaned, nothing rewritten: the file as it was read, so a
        // second run over a kept file changes no byte either.
        if (WritesSourceAsItIs(working, original, source, preview)) {
            Outcome written =
                WriteFileBytes(source->Data(), source->Size(), path, options.replaceExisting);
            result.keptEncoding = written.Ok();
            return written;
        }
        static const CBitmap kEmpty;
        std::vector<std::uint8_t> bytes;
        const KeepEncodingResult encoded = EncodeKeepingEncoding(
            source ? source->Data() : nullptr, source ? source->ImageSize() : 0,
            original ? *original : kEmpty, working, markers, bytes, kept);
        result.stats = encoded.stats;
        // Without an original grid, the save itself found that nothing changed.
        if (encoded.outcome && encoded.stats.mcusChanged == 0
            && SourceWritableAsItIs(working, source, preview)) {
            Outcome written =
                WriteFileBytes(source->Data(), source->Size(), path, options.replaceExisting);
            result.keptEncoding = written.Ok();
            return written;
        }
        if (encoded.outcome) {
            preview.AppendTo(bytes);
            Outcome written = WriteFileBytes(bytes, path, options.replaceExisting);
            result.keptEncoding = written.Ok();
            return written;
        }
        fallback = FallbackNote(encoded.outcome.Text(), options.quality);
    }
    Outcome written = CJpegWriter::WriteJpegFile(
        working, options.quality, path, options.replaceExisting, &markers,
        [&preview](std::FILE* file) { return AppendPreview(preview, file); });
    if (written.Ok() && !fallback.empty())
        return Outcome::Note(fallback);
    return written;
}

}  // namespace quenvale
