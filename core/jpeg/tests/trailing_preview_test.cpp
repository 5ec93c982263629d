// A camera's preview stored after the picture's end-of-image marker, pointed
// at from the EXIF block and from an MPF index: every save keeps the preview
// where its pointers say, or drops both.
#include "core/jpeg/bitmap.h"
#include "core/jpeg/jpeg_markers.h"
#include "core/jpeg/picture_saving.h"
#include "core/jpeg/picture_source.h"
#include "core/testing/exif_fixture.h"
#include "core/testing/test_files.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>

using namespace quenvale;
using namespace quenvale::testing;

namespace {

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(std::uint8_t(v >> s));
}
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}
void Set32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = std::uint8_t(v >> (24 - 8 * i));
}
std::uint32_t Get32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8)
           | p[3];
}

// A camera file: SOI, an EXIF block whose IFD1 names a preview, an MPF index
// of the picture and that preview, the picture, a few padding bytes and the
// preview. previewLength is what the pointers claim.
struct CameraFile {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> preview;
};

CameraFile MakeCameraFile(std::uint32_t extraLength = 0)
{
    CameraFile file;
    file.preview = GradientJpeg(16, 12, 80);
    const std::vector<std::uint8_t> picture = GradientJpeg(48, 32, 90);
    // EXIF: big-endian TIFF, IFD0 with one tag, IFD1 with the preview's offset and length.
    std::vector<std::uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8};
    Put16(exif, 1);                                        // IFD0: one entry
    Put16(exif, 0x0112); Put16(exif, 3); Put32(exif, 1);   // Orientation SHORT 1
    Put16(exif, 1); Put16(exif, 0);
    Put32(exif, 8 + 2 + 12 + 4);                           // IFD1 follows
    Put16(exif, 2);
    Put16(exif, 0x0201); Put16(exif, 4); Put32(exif, 1);
    const std::size_t exifValueAt = exif.size();
    Put32(exif, 0);                                        // the preview's offset, set below
    Put16(exif, 0x0202); Put16(exif, 4); Put32(exif, 1);
    Put32(exif, std::uint32_t(file.preview.size()) + extraLength);
    Put32(exif, 0);
    // MPF: IFD with the MP entry tag; two entries of 16 bytes.
    std::vector<std::uint8_t> mpf = {'M', 'P', 'F', 0, 'M', 'M', 0, 42, 0, 0, 0, 8};
    Put16(mpf, 1);
    Put16(mpf, 0xB002); Put16(mpf, 7); Put32(mpf, 32); Put32(mpf, 8 + 2 + 12 + 4);
    Put32(mpf, 0);
    const std::size_t mpfEntries = mpf.size();
    for (int e = 0; e < 2; ++e) {
        Put32(mpf, e == 0 ? 0x20030000 : 0x00010001);  // attributes
        Put32(mpf, 0);                                 // size, set below
        Put32(mpf, 0);                                 // offset, set below
        Put32(mpf, 0);
    }
    const std::size_t exifAt = 2 + 4, mpfAt = exifAt + exif.size() + 4;
    const std::size_t imageSize = mpfAt + mpf.size() + picture.size() - 2;
    const std::size_t previewAt = imageSize + 7;  // a camera's padding
    Set32(exif, exifValueAt, std::uint32_t(previewAt - (exifAt + 6)));
    Set32(mpf, mpfEntries + 4, std::uint32_t(imageSize));
    Set32(mpf, mpfEntries + 16 + 4, std::uint32_t(file.preview.size()) + extraLength);
    Set32(mpf, mpfEntries + 16 + 8, std::uint32_t(previewAt - (mpfAt + 4)));

    std::vector<std::uint8_t>& out = file.bytes;
    out = {0xFF, 0xD8, 0xFF, 0xE1};
    Put16(out, std::uint16_t(exif.size() + 2));
    out.insert(out.end(), exif.begin(), exif.end());
    out.push_back(0xFF); out.push_back(0xE2);
    Put16(out, std::uint16_t(mpf.size() + 2));
    out.insert(out.end(), mpf.begin(), mpf.end());
    out.insert(out.end(), picture.begin() + 2, picture.end());
    EXPECT_EQ(out.size(), imageSize);
    out.insert(out.end(), 7, 0);
    out.insert(out.end(), file.preview.begin(), file.preview.end());
    return file;
}

// The payload of the first marker of this code whose payload begins so, and
// where it begins in the file; null when there is none.
const std::uint8_t* FindPayload(const std::vector<std::uint8_t>& file, int code, const char* tag,
                                std::size_t tagLength)
{
    std::size_t pos = 2;
    while (pos + 4 <= file.size() && file[pos] == 0xFF && file[pos + 1] != 0xDA) {
        const std::size_t length = (std::size_t(file[pos + 2]) << 8) | file[pos + 3];
        if (file[pos + 1] == code && length - 2 >= tagLength
            && std::memcmp(file.data() + pos + 4, tag, tagLength) == 0)
            return file.data() + pos + 4;
        pos += 2 + length;
    }
    return nullptr;
}

// The bytes a pointer leads to, offset counted from base, or empty when it
// leads out of the file.
std::vector<std::uint8_t> Pointed(const std::vector<std::uint8_t>& file, const std::uint8_t* base,
                                  std::uint32_t offset, std::uint32_t length)
{
    const std::size_t at = std::size_t(base - file.data()) + offset;
    if (at + length > file.size())
        return {};
    return {file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + length)};
}

std::set<std::string> ExiftoolWarnings(const std::string& path)
{
    const CommandOutcome outcome =
        RunCommand("exiftool -q -q -validate -warning -a -s -s -s '" + path + "' 2>&1");
    std::set<std::string> lines;
    std::istringstream in(outcome.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line.rfind("OK", 0) != 0 && line.find("Warnings") == std::string::npos)
            lines.insert(line);
    return lines;
}

}  // namespace

// Saved at quality 99 and keeping the encoding, a file whose pointers lead
// to its preview keeps the preview where they lead; one whose pointers lead
// past its end loses them.
TEST(TrailingPreview, EverySaveKeepsThePreviewWithItsPointersOrDropsBoth)
{
    const bool exiftool = RunCommand("exiftool -ver >/dev/null 2>&1").status == 0;
    for (const bool broken : {false, true}) {
        const CameraFile camera = MakeCameraFile(broken ? 1000 : 0);
        TempFolder folder;
        const std::string input = folder.File("camera.jpg");
        WriteBytes(input, camera.bytes);
        CBitmap original, working;
        PictureSourcePtr source;
        ASSERT_EQ(LoadPictureFile(input, original, source), DecodeStatus::Ok);
        ASSERT_EQ(LoadPictureFile(input, working, source), DecodeStatus::Ok);
        working.Bits()[3 * 100] ^= 0x80;  // a cleaned pixel
        for (const bool keep : {false, true}) {
            const std::string name = std::string(broken ? "broken" : "whole")
                                     + (keep ? ", keeping the encoding" : ", quality 99");
            const std::string output = folder.File(keep ? "kept.jpg" : "default.jpg");
            SaveOptions options;
            options.keepEncoding = keep;
            SaveResult result;
            const Outcome written =
                SavePicture(working, &original, source.get(), output, options, result);
            ASSERT_TRUE(written) << name << ": " << written.Text();
            EXPECT_EQ(result.keptEncoding, keep) << name;
            const std::vector<std::uint8_t> saved = ReadBytes(output);

            const std::uint8_t* exif = FindPayload(saved, 0xE1, "Exif\0\0", 6);
            ASSERT_TRUE(exif) << name;
            Exiv2::ExifData data;
            const std::uint8_t* tiff = exif + 6;
            const std::size_t exifSize = (std::size_t(exif[-2]) << 8 | exif[-1]) - 2;
            Exiv2::ExifParser::decode(data, tiff, std::uint32_t(exifSize - 6));
            EXPECT_EQ(data.findKey(Exiv2::ExifKey("Exif.Image.Orientation"))->toLong(), 1) << name;
            const auto offset = data.findKey(Exiv2::ExifKey("Exif.Thumbnail.JPEGInterchangeFormat"));
            const auto length =
                data.findKey(Exiv2::ExifKey("Exif.Thumbnail.JPEGInterchangeFormatLength"));
            const std::uint8_t* mpf = FindPayload(saved, 0xE2, "MPF\0", 4);
            if (broken) {
                // Pointers that led nowhere are gone, the index with them.
                EXPECT_TRUE(offset == data.end() && length == data.end()) << name;
                EXPECT_FALSE(mpf) << name;
            } else {
                ASSERT_TRUE(offset != data.end() && length != data.end()) << name;
                EXPECT_EQ(Pointed(saved, tiff, std::uint32_t(offset->toLong()),
                                  std::uint32_t(length->toLong())),
                          camera.preview)
                    << name;
                ASSERT_TRUE(mpf) << name;
                const std::uint8_t* entries = mpf + 4 + 8 + 2 + 12 + 4;
                std::size_t imageSize = 2;  // the new picture ends at its first EOI after the scans
                while (!(saved[imageSize] == 0xFF && saved[imageSize + 1] == 0xDA))
                    ++imageSize;
                while (!(saved[imageSize] == 0xFF && saved[imageSize + 1] == 0xD9))
                    ++imageSize;
                EXPECT_EQ(Get32(entries + 4), imageSize + 2) << name;
                EXPECT_EQ(Get32(entries + 8), 0u) << name;
                EXPECT_EQ(Pointed(saved, mpf + 4, Get32(entries + 16 + 8), Get32(entries + 16 + 4)),
                          camera.preview)
                    << name;
            }
            if (exiftool) {
                // Nothing the peer tool finds in the save that it did not find in the source
                // (a broken source's own complaints may go with its pointers).
                const std::set<std::string> before = ExiftoolWarnings(input);
                for (const std::string& warning : ExiftoolWarnings(output))
                    EXPECT_TRUE(before.count(warning)) << name << ": " << warning;
            }
        }
    }
}

// A picture left alone keeps its file byte for byte, preview and pointers
// included; one whose pointers lead nowhere is written again without them.
TEST(TrailingPreview, AnUnchangedPictureKeepsItsFileOrItsBrokenPointersGo)
{
    for (const bool broken : {false, true}) {
        const CameraFile camera = MakeCameraFile(broken ? 1000 : 0);
        TempFolder folder;
        const std::string input = folder.File("camera.jpg");
        WriteBytes(input, camera.bytes);
        CBitmap original, working;
        PictureSourcePtr source;
        ASSERT_EQ(LoadPictureFile(input, original, source), DecodeStatus::Ok);
        ASSERT_EQ(LoadPictureFile(input, working, source), DecodeStatus::Ok);
        SaveOptions options;
        options.keepEncoding = true;
        SaveResult result;
        const std::string output = folder.File("kept.jpg");
        const Outcome written =
            SavePicture(working, &original, source.get(), output, options, result);
        ASSERT_TRUE(written) << written.Text();
        EXPECT_TRUE(result.keptEncoding);
        const std::vector<std::uint8_t> saved = ReadBytes(output);
        EXPECT_EQ(saved == camera.bytes, !broken);
        if (broken) {
            EXPECT_FALSE(FindPayload(saved, 0xE2, "MPF\0", 4));
        }
    }
}
