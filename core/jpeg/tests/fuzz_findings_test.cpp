// Inputs the fuzzers found, kept as regression files: each goes again through
// what its harness does, under the sanitizers in the hardening build.
#include "core/jpeg/bitmap.h"
#include "core/jpeg/jpeg_markers.h"
#include "core/jpeg/keep_encoding.h"
#include "core/jpeg/picture_loading.h"
#include "core/testing/test_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using namespace quenvale;
using namespace quenvale::testing;

namespace {

std::vector<std::filesystem::path> Findings(const char* harness)
{
    std::vector<std::filesystem::path> files;
    const std::filesystem::path folder =
        std::filesystem::path(QUENVALE_PHOTOS).parent_path() / "fuzz-findings" / harness;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        files.push_back(entry.path());
    return files;
}

}  // namespace

// A save that keeps the encoding of any of them writes a file that decodes at
// the source's size, or refuses; where it copied the file's bits or coded a
// progressive file's scans itself, to the pixels libjpeg's coding gives. The
// pixels change as the harness changes them.
TEST(FuzzFindings, KeepingTheEncodingWritesAPictureOrRefuses)
{
    const auto files = Findings("keep_encoding");
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) {
        const std::vector<std::uint8_t> bytes = ReadBytes(path.string());
        CBitmap original;
        if (DecodePictureMemory(bytes.data(), bytes.size(), original) != DecodeStatus::Ok)
            continue;
        CBitmap working;
        working.Create(original.Width(), original.Height());
        std::memcpy(working.Bits(), original.Bits(), original.ByteCount());
        for (std::size_t i = 0; i < 8 && i < bytes.size(); ++i) {
            const std::size_t pixel =
                (std::size_t(bytes[bytes.size() - 1 - i]) * 7919u + i * 104729u)
                % (std::size_t(working.Width()) * working.Height());
            working.Bits()[pixel * 3 + i % 3] ^= 0x5A;
        }
        const JpegMarkers markers = ReadMetadataMarkers(bytes.data(), bytes.size());
        std::vector<std::uint8_t> out;
        const KeepEncodingResult result =
            EncodeKeepingEncoding(bytes.data(), bytes.size(), original, working, markers, out);
        if (!result.outcome)
            continue;
        CBitmap again;
        ASSERT_EQ(DecodePictureMemory(out.data(), out.size(), again), DecodeStatus::Ok) << path;
        EXPECT_EQ(again.Width(), original.Width()) << path;
        EXPECT_EQ(again.Height(), original.Height()) << path;
        if (!result.stats.bitsCopied && !result.stats.scansInOnePass)
            continue;
        std::vector<std::uint8_t> coded;
        const KeepEncodingResult libjpeg = EncodeKeepingEncoding(
            bytes.data(), bytes.size(), original, working, markers, coded, nullptr, false);
        CBitmap other;
        if (libjpeg.outcome) {
            ASSERT_EQ(DecodePictureMemory(coded.data(), coded.size(), other), DecodeStatus::Ok);
            ASSERT_EQ(other.ByteCount(), again.ByteCount()) << path;
            EXPECT_EQ(std::memcmp(other.Bits(), again.Bits(), again.ByteCount()), 0) << path;
        }
    }
}
