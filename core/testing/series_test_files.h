#pragma once
// Temporary folders and small pictures for the series tests.
#include <filesystem>
#include <string>

#include "core/testing/test_files.h"

namespace quenvale::series_testing {

// A fresh folder under the system's temporary folder, removed on destruction.
using TempFolder = quenvale::testing::TempFolder;

void WriteText(const std::string& path, const std::string& text);
std::string ReadAll(const std::string& path);
// A grey picture of width x height with `hot` bright single pixels, saved as a JPEG.
void WriteTestPicture(const std::string& path, int width, int height, int hot, int seed);
// The names in folder, sorted.
std::string Listing(const std::filesystem::path& folder);

}  // namespace quenvale::series_testing
