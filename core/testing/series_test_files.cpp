/*
 * Writes and reads back small files, makes JPEG pictures with bright pixels at computable places,
 * and turns a folder's contents into one line of text that is easy to compare.
 */
#include "core/testing/series_test_files.h"

#include "core/jpeg/bitmap.h"
#include "core/jpeg/jpeg_writer.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace quenvale::series_testing {

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The background is 90 to 96, equal in all three channels of a pixel. Both sides must exceed 8,
// because the remainders divide by width - 8 and height - 8. At 40 x 30 with seed 1 the first two
// bright pixels are (5, 5) and (12, 10).
void WriteTestPicture(const std::string& path, int width, int height, int hot, int seed)
{
    CBitmap bitmap;
    bitmap.Create(width, height);
    std::uint8_t* bits = bitmap.Bits();
    for (std::size_t i = 0; i < bitmap.ByteCount(); ++i)
        bits[i] = std::uint8_t(90 + (i / 3 + seed) % 7);
    for (int k = 0; k < hot; ++k) {
        const int x = 4 + (k * 7 + seed) % (width - 8);
        const int y = 4 + (k * 5 + seed) % (height - 8);
        std::uint8_t* pixel = bits + (std::size_t(y) * width + x) * 3;
        pixel[0] = pixel[1] = pixel[2] = 255;
    }
    if (!CJpegWriter::WriteJpegFile(bitmap, 99, path))
        std::abort();
}

std::string Listing(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator promises no order, so the sort makes the text repeatable.
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : " ") + name;
    return text;
}

}  // namespace quenvale::series_testing
