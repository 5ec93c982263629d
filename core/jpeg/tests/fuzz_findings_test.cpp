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
// the source's size, or refuses.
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
        working.Bits()[0] ^= 0x5A;
        std::vector<std::uint8_t> out;
        const KeepEncodingResult result =
            EncodeKeepingEncoding(bytes.data(), bytes.size(), original, working,
                                  ReadMetadataMarkers(bytes.data(), bytes.size()), out);
        if (!result.outcome)
            continue;
        CBitmap again;
        ASSERT_EQ(DecodePictureMemory(out.data(), out.size(), again), DecodeStatus::Ok) << path;
        EXPECT_EQ(again.Width(), original.Width()) << path;
        EXPECT_EQ(again.Height(), original.Height()) << path;
    }
}
