#pragma once
// Temporary folders and small files for the core's tests.
#include "core/jpeg/bitmap.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quenvale::testing {

// A fresh folder under the system's temporary folder, removed on destruction.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& Path() const { return m_path; }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadBytes(const std::string& path);
std::string Photo(const std::string& name);

// A grid of one colour, given as blue, green, red.
CBitmap Solid(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r);

// A shell command's standard output and exit status (-1 when it did not exit).
struct CommandOutcome {
    int status = -1;
    std::string out;
};
CommandOutcome RunCommand(const std::string& command);  // a small photo kept with the tests

}  // namespace quenvale::testing
