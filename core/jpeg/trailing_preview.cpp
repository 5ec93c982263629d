#include "core/jpeg/trailing_preview.h"

#include "core/jpeg/picture_source.h"
#include "core/jpeg/tiff_bytes.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace quenvale {
namespace {

constexpr int kApp0 = 0xE0, kApp1 = 0xE1, kApp2 = 0xE2, kApp14 = 0xEE, kCom = 0xFE;
constexpr std::size_t kExifHeader = 6;  // "Exif\0\0" before the TIFF data
constexpr std::size_t kMpfHeader = 4;   // "MPF\0"

bool Begins(const std::vector<std::uint8_t>& data, const char* text, std::size_t length)
{
    return data.size() >= length && std::memcmp(data.data(), text, length) == 0;
}

bool IsMetadataMarker(int code, const std::uint8_t* payload, std::size_t size)
{
    if (!((code >= kApp0 && code <= kApp0 + 15) || code == kCom))
        return false;
    // The JFIF and Adobe markers belong to the encoding and are not kept.
    if (code == kApp0 && size >= 5 && std::memcmp(payload, "JFIF\0", 5) == 0)
        return false;
    return !(code == kApp14 && size >= 5 && std::memcmp(payload, "Adobe", 5) == 0);
}

// Where each metadata marker's payload starts in a file, in file order (as
// ReadMetadataMarkers lists them); stops at the first scan or on damage.
std::vector<std::uint64_t> PayloadPositions(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint64_t> positions;
    if (size < 2 || data[0] != 0xFF || data[1] != 0xD8)
        return positions;
    std::size_t pos = 2;
    while (pos + 4 <= size && data[pos] == 0xFF) {
        const int code = data[pos + 1];
        if (code == 0xFF) {
            ++pos;
            continue;
        }
        if (code == 0xDA || code == 0xD9)
            break;
        const std::size_t length = (std::size_t(data[pos + 2]) << 8) | data[pos + 3];
        if (length < 2 || pos + 2 + length > size)
            break;
        if (IsMetadataMarker(code, data + pos + 4, length - 2))
            positions.push_back(pos + 4);
        pos += 2 + length;
    }
    return positions;
}

void Put32(std::uint8_t* p, std::uint32_t value, bool bigEndian)
{
    for (int i = 0; i < 4; ++i)
        p[bigEndian ? i : 3 - i] = std::uint8_t(value >> (24 - 8 * i));
}

// The offset and length tags of the previews a camera may store after the
// picture, as Exiv2 names them; the maker notes that count from their own
// start name the key of that start.
struct PreviewTags {
    const char* offset;
    const char* length;
    const char* base;
};
constexpr PreviewTags kPreviewTags[] = {
    {"Exif.Thumbnail.JPEGInterchangeFormat", "Exif.Thumbnail.JPEGInterchangeFormatLength", nullptr},
    {"Exif.Minolta.ThumbnailOffset", "Exif.Minolta.ThumbnailLength", nullptr},
    {"Exif.SonyMinolta.ThumbnailOffset", "Exif.SonyMinolta.ThumbnailLength", nullptr},
    {"Exif.Pentax.PreviewOffset", "Exif.Pentax.PreviewLength", nullptr},
    {"Exif.NikonPreview.JPEGInterchangeFormat", "Exif.NikonPreview.JPEGInterchangeFormatLength",
     nullptr},
    {"Exif.OlympusCs.PreviewImageStart", "Exif.OlympusCs.PreviewImageLength",
     "Exif.MakerNote.Offset"},
};

// Where a 4-byte IFD entry (tag, LONG, count 1, value) sits in tiff: the
// offset of its value, when exactly one entry in either byte order matches.
bool FindLongEntry(const std::uint8_t* tiff, std::size_t size, std::uint16_t tag,
                   std::uint32_t value, std::size_t& valueAt, bool& bigEndian)
{
    int found = 0;
    for (const bool big : {true, false}) {
        std::uint8_t pattern[12];
        pattern[big ? 0 : 1] = std::uint8_t(tag >> 8);
        pattern[big ? 1 : 0] = std::uint8_t(tag);
        pattern[big ? 2 : 3] = 0;
        pattern[big ? 3 : 2] = 4;  // LONG
        Put32(pattern + 4, 1, big);
        Put32(pattern + 8, value, big);
        for (std::size_t i = 0; i + 12 <= size; i += 2) {  // IFD entries are word-aligned
            if (std::memcmp(tiff + i, pattern, 12) == 0) {
                ++found;
                valueAt = i + 8;
                bigEndian = big;
            }
        }
    }
    return found == 1;
}

void PrepareExiv2()
{
    static std::once_flag once;
    std::call_once(once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

bool LooksLikeJpeg(const std::uint8_t* p, std::size_t length)
{
    // Some cameras write the preview's first byte wrongly (0x02 for 0xFF).
    return length >= 4 && p[1] == 0xD8 && p[length - 2] == 0xFF && p[length - 1] == 0xD9;
}

}  // namespace

TrailingPreview::TrailingPreview(const PictureSource* source)
{
    if (!source)
        return;
    m_markers = source->Markers();
    const std::uint8_t* data = source->Data();
    const std::size_t size = source->Size();
    const std::size_t imageSize = source->ImageSize();
    m_sourceImageSize = imageSize;
    const std::vector<std::uint64_t> positions = PayloadPositions(data, imageSize);
    if (positions.size() != m_markers.size())
        return;  // the markers cannot be placed: nothing is rewritten
    m_payloadAt = positions;
    std::uint64_t end = imageSize;  // of the previews kept
    // A pointer past the picture leads to a preview kept (its range lies
    // within what was read and is a JPEG file) or is dropped with it.
    const auto inTrailer = [&](std::uint64_t at, std::uint64_t length) {
        return at >= imageSize && length > 0 && at + length <= size
               && LooksLikeJpeg(data + at, std::size_t(length));
    };
    for (std::size_t m = 0; m < m_markers.size(); ++m) {
        JpegMarker& marker = m_markers[m];
        if (marker.code == kApp1 && Begins(marker.data, "Exif\0\0", kExifHeader)) {
            PrepareExiv2();
            const std::uint8_t* tiff = marker.data.data() + kExifHeader;
            const std::size_t tiffSize = marker.data.size() - kExifHeader;
            const std::uint64_t tiffAt = positions[m] + kExifHeader;
            Exiv2::ExifData exif;
            Exiv2::ByteOrder order = Exiv2::invalidByteOrder;
            try {
                order = Exiv2::ExifParser::decode(exif, tiff, std::uint32_t(tiffSize));
            } catch (const std::exception&) {
                continue;
            }
            bool erased = false;
            for (const PreviewTags& tags : kPreviewTags) {
                const auto offset = exif.findKey(Exiv2::ExifKey(tags.offset));
                const auto length = exif.findKey(Exiv2::ExifKey(tags.length));
                if (offset == exif.end() || length == exif.end() || offset->count() != 1)
                    continue;
                std::uint64_t base = 0;
                if (tags.base) {
                    const auto b = exif.findKey(Exiv2::ExifKey(tags.base));
                    if (b == exif.end())
                        continue;
                    base = std::uint64_t(b->toLong());
                }
                const std::uint32_t value = std::uint32_t(offset->toLong());
                const std::uint64_t at = tiffAt + base + value;
                const std::uint64_t bytes = std::uint64_t(length->toLong());
                if (at < imageSize)
                    continue;  // within the metadata: it moves with its segment
                Field field;
                field.marker = m;
                field.value = value;
                std::size_t valueAt = 0;
                if (inTrailer(at, bytes)
                    && FindLongEntry(tiff, tiffSize, offset->tag(), value, valueAt,
                                     field.bigEndian)) {
                    field.at = kExifHeader + valueAt;
                    m_fields.push_back(field);
                    end = std::max(end, at + bytes);
                    continue;
                }
                // Not to be found again, or leading nowhere: the pointer goes.
                exif.erase(offset);
                exif.erase(exif.findKey(Exiv2::ExifKey(tags.length)));
                erased = true;
            }
            if (erased) {
                try {
                    Exiv2::Blob blob;
                    Exiv2::ExifParser::encode(blob, tiff, std::uint32_t(tiffSize), order, exif);
                    if (!blob.empty() && blob.size() + kExifHeader <= 65533) {
                        std::vector<std::uint8_t> payload(marker.data.begin(),
                                                          marker.data.begin() + kExifHeader);
                        payload.insert(payload.end(), blob.begin(), blob.end());
                        // Fields found in the old payload are of no use now.
                        m_fields.erase(std::remove_if(m_fields.begin(), m_fields.end(),
                                                      [m](const Field& f) { return f.marker == m; }),
                                       m_fields.end());
                        marker.data = std::move(payload);
                    }
                } catch (const std::exception&) {
                }
            }
        } else if (marker.code == kApp2 && Begins(marker.data, "MPF\0", kMpfHeader)) {
            // The index of a multi-picture file: entries of 16 bytes (attributes,
            // size, offset from the MPF header, two dependents); the picture
            // itself is the entry at offset 0.
            const std::uint8_t* tiff = marker.data.data() + kMpfHeader;
            const std::size_t tiffSize = marker.data.size() - kMpfHeader;
            const std::uint64_t tiffAt = positions[m] + kMpfHeader;
            std::vector<Field> fields;
            bool whole = false;
            if (tiffSize >= 8 && (tiff[0] == 'M' || tiff[0] == 'I')) {
                const bool big = tiff[0] == 'M';
                const std::uint32_t ifd = Get32(tiff + 4, big);
                if (ifd + 2 <= tiffSize) {
                    const int count = Get16(tiff + ifd, big);
                    for (int i = 0; i < count && ifd + 2 + 12 * std::size_t(i + 1) <= tiffSize;
                         ++i) {
                        const std::uint8_t* entry = tiff + ifd + 2 + 12 * i;
                        if (Get16(entry, big) != 0xB002)
                            continue;
                        const std::uint32_t bytes = Get32(entry + 4, big);
                        const std::uint32_t from = Get32(entry + 8, big);
                        if (bytes % 16 != 0 || std::uint64_t(from) + bytes > tiffSize)
                            break;
                        whole = true;
                        for (std::uint32_t e = 0; e < bytes / 16 && whole; ++e) {
                            const std::size_t at = from + 16 * std::size_t(e);
                            const std::uint32_t length = Get32(tiff + at + 4, big);
                            const std::uint32_t offset = Get32(tiff + at + 8, big);
                            Field field;
                            field.marker = m;
                            field.bigEndian = big;
                            if (offset == 0) {
                                field.kind = Kind::PictureSize;
                                field.at = kMpfHeader + at + 4;
                                field.value = length;
                            } else if (inTrailer(tiffAt + offset, length)) {
                                field.at = kMpfHeader + at + 8;
                                field.value = offset;
                                end = std::max(end, tiffAt + offset + length);
                            } else {
                                whole = false;
                            }
                            fields.push_back(field);
                        }
                        break;
                    }
                }
            }
            if (whole) {
                m_fields.insert(m_fields.end(), fields.begin(), fields.end());
            } else {
                // An index that cannot be followed is dropped whole: it only
                // describes the pictures after this one.
                marker.data.clear();
            }
        }
    }
    // A dropped index leaves an empty marker, which is taken out here.
    for (std::size_t m = m_markers.size(); m-- > 0;) {
        if (!m_markers[m].data.empty())
            continue;
        m_markers.erase(m_markers.begin() + std::ptrdiff_t(m));
        m_payloadAt.erase(m_payloadAt.begin() + std::ptrdiff_t(m));
        for (Field& f : m_fields)
            if (f.marker > m)
                --f.marker;
    }
    const bool pointsPast = std::any_of(m_fields.begin(), m_fields.end(),
                                        [](const Field& f) { return f.kind == Kind::Shift; });
    if (!pointsPast) {
        m_fields.clear();
        return;
    }
    m_bytes = data + imageSize;
    m_size = std::size_t(end - imageSize);
}

std::size_t TrailingPreview::HeadSize() const
{
    // The encoder's own markers (JFIF, Adobe) come first, a few dozen bytes.
    std::size_t total = 2 + 256;
    for (const JpegMarker& marker : m_markers)
        total += 4 + marker.data.size();
    return total;
}

std::vector<BytePatch> TrailingPreview::Patches(const std::uint8_t* head, std::size_t headSize,
                                                std::uint64_t imageSize) const
{
    std::vector<BytePatch> patches;
    if (!Carries())
        return patches;
    // Where each marker with a field was written: the written markers are
    // the same bytes in the same order.
    const std::vector<std::uint64_t> written = PayloadPositions(head, headSize);
    std::vector<std::uint64_t> at(m_markers.size(), 0);
    std::size_t next = 0;
    for (std::size_t m = 0; m < m_markers.size(); ++m) {
        const std::vector<std::uint8_t>& data = m_markers[m].data;
        while (next < written.size()
               && !(written[next] + data.size() <= headSize
                    && std::memcmp(head + written[next], data.data(), data.size()) == 0
                    && head[written[next] - 3] == m_markers[m].code))
            ++next;
        if (next == written.size())
            break;
        at[m] = written[next++];
    }
    for (const Field& field : m_fields) {
        if (at[field.marker] == 0)
            return {};
        std::int64_t value = 0;
        if (field.kind == Kind::PictureSize) {
            value = std::int64_t(imageSize);
        } else {
            const std::int64_t shift = (std::int64_t(imageSize) - std::int64_t(m_sourceImageSize))
                                       - (std::int64_t(at[field.marker])
                                          - std::int64_t(m_payloadAt[field.marker]));
            value = std::int64_t(field.value) + shift;
        }
        if (value < 0 || value > std::int64_t(UINT32_MAX))
            return {};
        BytePatch patch;
        patch.at = at[field.marker] + field.at;
        Put32(patch.bytes, std::uint32_t(value), field.bigEndian);
        patches.push_back(patch);
    }
    return patches;
}

bool TrailingPreview::AppendTo(std::vector<std::uint8_t>& out) const
{
    if (!Carries())
        return true;
    const std::vector<BytePatch> patches = Patches(out.data(), out.size(), out.size());
    if (patches.empty())
        return false;
    for (const BytePatch& patch : patches)
        std::memcpy(out.data() + patch.at, patch.bytes, 4);
    out.insert(out.end(), m_bytes, m_bytes + m_size);
    return true;
}

}  // namespace quenvale
