#include "core/thumbs/first_look.h"

#include "core/jpeg/bitmap.h"
#include "core/jpeg/exif_info.h"
#include "core/jpeg/progressive_dc.h"
#include "core/jpeg/tiff_bytes.h"
#include "core/thumbs/thumbnail_loading.h"
#include "core/view/view_zoom.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quenvale {

namespace {

// The multi-picture format's types of a picture made to be shown in place
// of the main one: a "large thumbnail" of VGA or full-HD size.
constexpr std::uint32_t kMpLargeThumbnailVga = 0x010001;
constexpr std::uint32_t kMpLargeThumbnailFullHd = 0x010002;

struct MpfEntry {
    std::uint32_t type = 0;    // the entry's type code
    std::uint64_t offset = 0;  // in the file
    std::uint64_t size = 0;
};

// The JPEG pictures of the multi-picture index (an APP2 "MPF" segment before
// the first scan), other than the main picture itself.
std::vector<MpfEntry> ReadMpfIndex(const std::uint8_t* data, std::size_t size)
{
    std::vector<MpfEntry> entries;
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return entries;
    std::size_t at = 2;
    while (at + 4 <= size && data[at] == 0xFF) {
        const std::uint8_t marker = data[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            break;
        const std::size_t length = std::size_t(data[at + 2]) << 8 | data[at + 3];
        if (length < 2 || at + 2 + length > size)
            break;
        const std::uint8_t* payload = data + at + 4;
        const std::size_t payloadSize = length - 2;
        if (marker == 0xE2 && payloadSize >= 12 && std::memcmp(payload, "MPF", 4) == 0) {
            const std::uint8_t* tiff = payload + 4;
            const std::size_t tiffSize = payloadSize - 4;
            const std::uint64_t tiffAt = at + 8;
            const bool big = tiff[0] == 'M';
            if (tiff[0] != tiff[1] || (tiff[0] != 'M' && tiff[0] != 'I'))
                break;
            const std::uint32_t ifd = Get32(tiff + 4, big);
            if (std::uint64_t(ifd) + 2 > tiffSize)
                break;
            const std::uint32_t count = Get16(tiff + ifd, big);
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint64_t tag = std::uint64_t(ifd) + 2 + 12 * std::uint64_t(i);
                if (tag + 12 > tiffSize)
                    break;
                const std::uint8_t* field = tiff + tag;
                if (Get16(field, big) != 0xB002)
                    continue;
                const std::uint32_t bytes = Get32(field + 4, big);
                const std::uint32_t from = Get32(field + 8, big);
                if (bytes % 16 != 0 || std::uint64_t(from) + bytes > tiffSize)
                    break;
                for (std::uint32_t e = 0; e < bytes / 16; ++e) {
                    const std::uint8_t* entry = tiff + from + 16 * std::size_t(e);
                    const std::uint32_t attributes = Get32(entry, big);
                    const std::uint32_t offset = Get32(entry + 8, big);
                    // The main picture is the entry at offset 0; only JPEG
                    // pictures (data format 0) are of use.
                    if (offset == 0 || ((attributes >> 24) & 7) != 0)
                        continue;
                    MpfEntry found;
                    found.type = attributes & 0xFFFFFF;
                    found.offset = tiffAt + offset;
                    found.size = Get32(entry + 4, big);
                    entries.push_back(found);
                }
                break;
            }
            break;
        }
        at += 2 + length;
    }
    return entries;
}

int Reduced(int length, int level) { return int((std::int64_t(length) + (1 << level) - 1) >> level); }

// The frame of the JPEG data at data: walks the segments up to the first
// start-of-frame marker. False when there is none within size.
bool ReadFrameSize(const std::uint8_t* data, std::size_t size, int& width, int& height)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    std::size_t at = 2;
    while (at + 4 <= size) {
        if (data[at] != 0xFF)
            return false;
        const std::uint8_t marker = data[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        const std::size_t length = std::size_t(data[at + 2]) << 8 | data[at + 3];
        if (length < 2)
            return false;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8
                           && marker != 0xCC;
        if (frame) {
            if (length < 7 || at + 9 > size)
                return false;
            height = int(data[at + 5]) << 8 | data[at + 6];
            width = int(data[at + 7]) << 8 | data[at + 8];
            return width > 0 && height > 0;
        }
        if (marker == 0xDA || marker == 0xD9)
            return false;
        at += 2 + length;
    }
    return false;
}

// Whether a preview of pw x ph has the shape of a w x h picture: the side the
// camera computed is within a pixel of the exact ratio.
bool SameShape(int pw, int ph, int w, int h)
{
    const std::int64_t across = std::int64_t(pw) * h;
    const std::int64_t down = std::int64_t(ph) * w;
    return std::llabs(across - down) <= std::max(w, h);
}

// The orientation that turns an upright picture back to how it is stored.
int InverseOrientation(int orientation)
{
    return orientation == 6 ? 8 : orientation == 8 ? 6 : orientation;
}

ByteGrid ToGrid(const CBitmap& bitmap)
{
    ByteGrid grid;
    grid.width = bitmap.Width();
    grid.height = bitmap.Height();
    grid.channels = 3;
    grid.bytes.assign(bitmap.Bits(), bitmap.Bits() + bitmap.ByteCount());
    return grid;
}

bool MakePreview(const std::uint8_t* data, std::size_t size, const FirstLookFacts& facts,
                 const FirstLookChoice& choice, CBitmap& made)
{
    if (choice.preview < 0 || std::size_t(choice.preview) >= facts.previews.size())
        return false;
    const EmbeddedPreview& preview = facts.previews[std::size_t(choice.preview)];
    const std::uint8_t* bytes = preview.bytes.empty() ? data + preview.offset : preview.bytes.data();
    const std::size_t length = preview.bytes.empty() ? preview.size : preview.bytes.size();
    if (preview.bytes.empty() && (preview.offset > size || preview.size > size - preview.offset))
        return false;
    CBitmap decoded;
    DecodedInfo info;
    // A preview cut short or damaged part way is not shown: the picture's own
    // decode is on its way.
    if (DecodePictureMemory(bytes, length, decoded, &info, PictureOnly()) != DecodeStatus::Ok
        || info.missingFromRow != -1 || decoded.Width() != preview.width
        || decoded.Height() != preview.height)
        return false;
    CBitmap stored;
    if (choice.previewUpright)
        OrientGrid(decoded, InverseOrientation(facts.orientation), stored);
    else
        decoded.MoveTo(stored);
    if (!SameShape(stored.Width(), stored.Height(), facts.width, facts.height))
        return false;
    if (stored.Width() >= choice.gridWidth && stored.Height() >= choice.gridHeight)
        ScaleArea(stored, choice.gridWidth, choice.gridHeight, made);
    else
        ScaleNearest(stored, choice.gridWidth, choice.gridHeight, made);
    return true;
}

}  // namespace

std::vector<FirstLookChoice> ChooseFirstLook(const FirstLookFacts& facts, int paneWidth,
                                             int paneHeight)
{
    std::vector<FirstLookChoice> choices;
    const int w = facts.width, h = facts.height;
    if (w <= 0 || h <= 0 || paneWidth <= 0 || paneHeight <= 0)
        return choices;
    // The fit is taken upright, as the panes show it; the grids are stored.
    const bool swap = OrientationSwapsSides(facts.orientation);
    const double scale = swap ? FitScale(h, w, paneWidth, paneHeight)
                              : FitScale(w, h, paneWidth, paneHeight);
    const int fittedWidth = ScaledLength(w, scale);
    const int fittedHeight = ScaledLength(h, scale);
    // The coarsest level still at least the fitted size; none below a half.
    const int wanted = PaintLevelFor(scale);
    if (wanted < 1)
        return choices;
    auto atLevel = [&](FirstLookSource source, int level) {
        FirstLookChoice choice;
        choice.source = source;
        choice.level = level;
        choice.gridWidth = Reduced(w, level);
        choice.gridHeight = Reduced(h, level);
        return choice;
    };

    // A source a little short of the fitted size is stretched a little: for
    // the moment it is shown, that costs less than decoding more of the file.
    auto fills = [&](int width, int height) {
        return std::int64_t(width) * 8 >= std::int64_t(fittedWidth) * 7
               && std::int64_t(height) * 8 >= std::int64_t(fittedHeight) * 7;
    };

    if (facts.progressive && fills(Reduced(w, 3), Reduced(h, 3)))
        choices.push_back(atLevel(FirstLookSource::DcScan, 3));

    std::vector<FirstLookChoice> previews;
    const std::int64_t quarter = std::int64_t(w) * h / 4;
    for (std::size_t i = 0; i < facts.previews.size(); ++i) {
        const EmbeddedPreview& preview = facts.previews[i];
        int pw = preview.width, ph = preview.height;
        if (pw <= 0 || ph <= 0)
            continue;
        // One of more than a quarter of the pixels costs about what the
        // reduced decode does: it is a second picture, not a preview.
        if (std::int64_t(pw) * ph > quarter)
            continue;
        bool upright = false;
        if (!SameShape(pw, ph, w, h)) {
            // Some cameras store the preview already turned upright.
            if (!swap || !SameShape(ph, pw, w, h))
                continue;
            upright = true;
            std::swap(pw, ph);
        }
        if (!fills(pw, ph))
            continue;
        FirstLookChoice choice = atLevel(FirstLookSource::Preview, wanted);
        choice.preview = int(i);
        choice.previewUpright = upright;
        previews.push_back(choice);
    }
    std::stable_sort(previews.begin(), previews.end(),
                     [&](const FirstLookChoice& a, const FirstLookChoice& b) {
                         const EmbeddedPreview& pa = facts.previews[std::size_t(a.preview)];
                         const EmbeddedPreview& pb = facts.previews[std::size_t(b.preview)];
                         return std::int64_t(pa.width) * pa.height
                                < std::int64_t(pb.width) * pb.height;
                     });
    choices.insert(choices.end(), previews.begin(), previews.end());

    const int level = std::min(wanted, 3);
    FirstLookChoice scaled = atLevel(FirstLookSource::ScaledDecode, level);
    scaled.scaleDenominator = 1 << level;
    choices.push_back(scaled);
    return choices;
}

FirstLookFacts ReadFirstLookFacts(const std::uint8_t* data, std::size_t size,
                                  std::size_t imageSize, const PictureHeader& header)
{
    FirstLookFacts facts;
    facts.width = header.width;
    facts.height = header.height;
    facts.progressive = header.progressive;
    ExifInfo exif = ReadExifInfo(data, size, true);
    facts.orientation = exif.orientation;
    if (!exif.thumbnail.empty()) {
        EmbeddedPreview preview;
        if (ReadFrameSize(exif.thumbnail.data(), exif.thumbnail.size(), preview.width,
                          preview.height)) {
            preview.bytes = std::move(exif.thumbnail);
            facts.previews.push_back(std::move(preview));
        }
    }
    // The pictures after the end-of-image marker that the multi-picture
    // index calls previews. Others there may be anything of the same shape
    // (a gain map, a depth map, the other half of a stereo pair).
    for (const MpfEntry& entry : ReadMpfIndex(data, size)) {
        if (entry.offset < imageSize || entry.offset > size || entry.size > size - entry.offset)
            continue;
        if (entry.type != kMpLargeThumbnailVga && entry.type != kMpLargeThumbnailFullHd)
            continue;
        EmbeddedPreview preview;
        preview.offset = std::size_t(entry.offset);
        preview.size = std::size_t(entry.size);
        if (ReadFrameSize(data + preview.offset, preview.size, preview.width, preview.height))
            facts.previews.push_back(std::move(preview));
    }
    return facts;
}

bool MakeFirstLook(const std::uint8_t* data, std::size_t size, const FirstLookFacts& facts,
                   const FirstLookChoice& choice, ByteGrid& grid)
{
    if (choice.gridWidth <= 0 || choice.gridHeight <= 0)
        return false;
    CBitmap made;
    switch (choice.source) {
    case FirstLookSource::DcScan:
        if (!DecodeProgressiveEighth(data, size, facts.width, facts.height, made))
            return false;
        break;
    case FirstLookSource::Preview:
        if (!MakePreview(data, size, facts, choice, made))
            return false;
        break;
    case FirstLookSource::ScaledDecode: {
        DecodeOptions options = PictureOnly();
        options.scaleDenominator = choice.scaleDenominator;
        options.firstLook = true;
        if (DecodePictureMemory(data, size, made, nullptr, options) != DecodeStatus::Ok)
            return false;
        break;
    }
    }
    if (made.Width() != choice.gridWidth || made.Height() != choice.gridHeight)
        return false;
    grid = ToGrid(made);
    return true;
}

int MakeFirstLook(const std::uint8_t* data, std::size_t size, const FirstLookFacts& facts,
                  const std::vector<FirstLookChoice>& choices, ByteGrid& grid)
{
    for (std::size_t i = 0; i < choices.size(); ++i)
        if (MakeFirstLook(data, size, facts, choices[i], grid))
            return int(i);
    return -1;
}

}  // namespace quenvale
