#include "core/jpeg/exif_info.h"

#include "core/jpeg/jpeg_segments.h"
#include "core/jpeg/tiff_bytes.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace quenvale {
namespace {

// Exiv2's XMP toolkit must be set up once before threads read metadata, and
// its warnings about odd maker notes are not for the person to see.
void PrepareExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

std::string Trimmed(std::string text) {
    // Cameras pad fixed-size ASCII fields with blanks or NULs.
    const auto last = text.find_last_not_of(std::string(" \t\0", 3));
    text.erase(last == std::string::npos ? 0 : last + 1);
    const auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

std::string Text(const Exiv2::ExifData& exif, const char* key) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? std::string() : Trimmed(it->toString());
}

ExifInfo InfoFrom(Exiv2::Image& image, bool withThumbnail) {
    ExifInfo info;
    image.readMetadata();
    const Exiv2::ExifData& exif = image.exifData();
    if (exif.empty()) return info;
    info.found = true;
    info.make = Text(exif, "Exif.Image.Make");
    info.model = Text(exif, "Exif.Image.Model");
    // The standard tag first; otherwise whatever maker note Exiv2 knows holds one.
    info.serial = Text(exif, "Exif.Photo.BodySerialNumber");
    if (info.serial.empty()) {
        const auto it = Exiv2::serialNumber(exif);
        if (it != exif.end()) info.serial = Trimmed(it->toString());
    }
    info.dateTimeOriginal = Text(exif, "Exif.Photo.DateTimeOriginal");
    const auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (orientation != exif.end() && orientation->count() > 0) {
        const long value = orientation->toLong();
        if (value >= 1 && value <= 8) info.orientation = int(value);
    }
    if (withThumbnail) {
        Exiv2::ExifThumbC thumb(exif);
        const Exiv2::DataBuf buffer = thumb.copy();
        if (buffer.size_ > 0 && std::string(thumb.mimeType()) == "image/jpeg")
            info.thumbnail.assign(buffer.pData_, buffer.pData_ + buffer.size_);
    }
    return info;
}

// A TIFF block in memory, read with its own byte order; every read checks
// its bounds.
class TiffReader {
public:
    TiffReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool Header(std::uint32_t& firstIfd)
    {
        if (m_size < 8)
            return false;
        if (m_data[0] == 'I' && m_data[1] == 'I')
            m_big = false;
        else if (m_data[0] == 'M' && m_data[1] == 'M')
            m_big = true;
        else
            return false;
        std::uint16_t magic = 0;
        return Read16(2, magic) && magic == 42 && Read32(4, firstIfd);
    }
    bool Read16(std::size_t at, std::uint16_t& value) const
    {
        if (at > m_size || m_size - at < 2)
            return false;
        value = Get16(m_data + at, m_big);
        return true;
    }
    bool Read32(std::size_t at, std::uint32_t& value) const
    {
        if (at > m_size || m_size - at < 4)
            return false;
        value = Get32(m_data + at, m_big);
        return true;
    }
    // An entry's values: inline when they fit in four bytes, else where its
    // offset points. False when they lie past the block.
    bool Values(std::size_t entry, std::size_t bytes, std::size_t& at) const
    {
        at = entry + 8;
        if (bytes > 4) {
            std::uint32_t offset = 0;
            if (!Read32(entry + 8, offset))
                return false;
            at = offset;
        }
        return at <= m_size && m_size - at >= bytes;
    }
    const std::uint8_t* Data() const { return m_data; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    bool m_big = false;
};

// A text as Exiv2 gives it: its trailing NULs dropped, then trimmed.
std::string AsciiText(const std::uint8_t* bytes, std::size_t count)
{
    std::string text(reinterpret_cast<const char*>(bytes), count);
    const auto last = text.find_last_not_of('\0');
    text.erase(last == std::string::npos ? 0 : last + 1);
    return Trimmed(std::move(text));
}

enum : std::uint16_t {
    kMake = 0x010F,
    kModel = 0x0110,
    kOrientation = 0x0112,
    kExifIfd = 0x8769,
    kDateTimeOriginal = 0x9003,
    kBodySerialNumber = 0xA431,
};

// Reads the fields of one IFD that are asked for (each by its tag, the first
// of a tag counting); false on anything out of the ordinary.
bool ReadIfd(const TiffReader& tiff, std::uint32_t ifd, bool image, ExifInfo& info,
             std::uint32_t& exifIfd)
{
    std::uint16_t count = 0;
    if (!tiff.Read16(ifd, count))
        return false;
    // The first four belong in IFD0, the others in the Exif IFD.
    constexpr std::uint16_t kWanted[6] = {kMake, kModel, kOrientation, kExifIfd,
                                          kDateTimeOriginal, kBodySerialNumber};
    bool seen[6] = {};
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::size_t entry = std::size_t(ifd) + 2 + std::size_t(i) * 12;
        std::uint16_t tag = 0, type = 0;
        std::uint32_t n = 0;
        if (!tiff.Read16(entry, tag) || !tiff.Read16(entry + 2, type) || !tiff.Read32(entry + 4, n))
            return false;
        const int which = int(std::find(kWanted, kWanted + 6, tag) - kWanted);
        if (which == 6 || (which <= 3) != image || seen[which])
            continue;
        seen[which] = true;
        std::size_t at = 0;
        if (tag == kOrientation || tag == kExifIfd) {
            const bool pointer = tag == kExifIfd;
            const std::size_t size =
                type == 3 ? 2 : type == 4 || (pointer && type == 13) ? 4 : 0;
            if (size == 0 || n == 0 || !tiff.Values(entry, size * n, at))
                return false;
            std::uint32_t value = 0;
            if (size == 2) {
                std::uint16_t shortValue = 0;
                tiff.Read16(at, shortValue);
                value = shortValue;
            } else {
                tiff.Read32(at, value);
            }
            if (tag == kExifIfd)
                exifIfd = value;
            else if (value >= 1 && value <= 8)
                info.orientation = int(value);
            continue;
        }
        if (type != 2 || !tiff.Values(entry, n, at))
            return false;
        std::string text = AsciiText(tiff.Data() + at, n);
        switch (tag) {
        case kMake: info.make = std::move(text); break;
        case kModel: info.model = std::move(text); break;
        case kDateTimeOriginal: info.dateTimeOriginal = std::move(text); break;
        default: info.serial = std::move(text); break;
        }
    }
    return true;
}

}  // namespace

ExifInfo ReadExifBasics(const std::uint8_t* data, std::size_t size, bool& sure)
{
    sure = false;
    ExifInfo info;
    if (!data || size == 0)
        return info;
    JpegSegmentWalker walker(data, size);
    while (const JpegSegment* segment = walker.Next()) {
        if (segment->code == 0xDA || segment->code == 0xD9)
            break;
        if (segment->code != 0xE1 || segment->payloadSize < 6
            || std::memcmp(data + segment->payload, "Exif\0\0", 6) != 0)
            continue;
        // The first EXIF block is the one read, as Exiv2 reads it.
        TiffReader tiff(data + segment->payload + 6, segment->payloadSize - 6);
        std::uint32_t ifd0 = 0, exifIfd = 0;
        if (!tiff.Header(ifd0) || !ReadIfd(tiff, ifd0, true, info, exifIfd))
            return {};
        if (exifIfd != 0 && !ReadIfd(tiff, exifIfd, false, info, exifIfd))
            return {};
        info.found = true;
        sure = true;
        return info;
    }
    // No EXIF block before the picture, on a walk that found nothing wrong.
    sure = !walker.Damaged();
    return {};
}

ExifInfo ReadExifInfo(const std::uint8_t* data, std::size_t size, bool withThumbnail) {
    if (!data || size == 0 || size > std::size_t(LONG_MAX)) return {};
    PrepareExiv2();
    try {
        auto image = Exiv2::ImageFactory::open(data, long(size));
        if (!image.get()) return {};
        return InfoFrom(*image, withThumbnail);
    } catch (const std::exception&) {
        return {};
    }
}

ExifInfo ReadExifInfoFile(const std::filesystem::path& path, bool withThumbnail) {
    PrepareExiv2();
    try {
        // A plain file reader: no network access whatever the name looks like.
        Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(path.string()));
        auto image = Exiv2::ImageFactory::open(io);
        if (!image.get()) return {};
        return InfoFrom(*image, withThumbnail);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace quenvale
