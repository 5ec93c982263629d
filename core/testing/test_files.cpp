/*
 * Gives tests their scratch folders, whole-file reads and writes, shell commands and one-colour
 * bitmaps. A folder lives as long as its TempFolder object, so paths made from it go stale with
 * it.
 */
#include "test_files.h"

#include <cstdio>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace quenvale::testing {

TempFolder::TempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quenvale-XXXXXX").string();
    // mkdtemp replaces the six X characters inside pattern's own buffer, so m_path may be taken
    // from it only afterwards.
    if (!::mkdtemp(pattern.data()))
        std::abort();  // no folder to work in: no test can run
    m_path = pattern;
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing out of the
    // destructor.
    std::filesystem::remove_all(m_path, ec);
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<std::uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Photo(const std::string& name) { return std::string(QUENVALE_PHOTOS) + "/" + name; }

CommandOutcome RunCommand(const std::string& command)
{
    CommandOutcome outcome;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return outcome;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        outcome.out += buffer;
    const int status = ::pclose(pipe);
    // pclose returns a wait status, not an exit code, so it has to be unpacked; a shell ended by a
    // signal gives -1.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

CBitmap Solid(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r)
{
    CBitmap bitmap;
    bitmap.Create(width, height);
    for (std::size_t i = 0; i < bitmap.ByteCount(); i += 3) {
        bitmap.Bits()[i] = b;
        bitmap.Bits()[i + 1] = g;
        bitmap.Bits()[i + 2] = r;
    }
    return bitmap;
}

}  // namespace quenvale::testing
