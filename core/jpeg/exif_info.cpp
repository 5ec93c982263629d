#include "core/jpeg/exif_info.h"

#include <exiv2/exiv2.hpp>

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

}  // namespace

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
