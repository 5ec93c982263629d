#include "core/batch/import_index.h"

#include "core/base/file_errors.h"
#include "core/base/paths.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenvale {
namespace {

bool IsHash(const std::string& text)
{
    if (text.size() != 64)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::string Unescaped(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

}  // namespace

const std::string* ImportIndex::Find(const std::string& hash) const
{
    const auto it = m_hashes.find(hash);
    return it == m_hashes.end() ? nullptr : &it->second;
}

std::string Sha256Hex(const std::uint8_t* data, std::size_t size)
{
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, size, data);
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * sizeof digest);
    for (std::uint8_t byte : digest) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

std::string ImportIndexLine(const std::string& hash, const std::string& relativePath)
{
    std::string line = hash + " ";
    for (char c : relativePath) {
        if (c == '\\')
            line += "\\\\";
        else if (c == '\n')
            line += "\\n";
        else if (c == '\r')
            line += "\\r";
        else
            line += c;
    }
    return line + "\n";
}

Outcome ImportIndex::Load(const std::string& destination)
{
    m_path = JoinPath(destination, kImportIndexName);
    m_hashes.clear();
    m_endsMidLine = false;
    std::ifstream file(m_path, std::ios::binary);
    if (!file) {
        if (errno == ENOENT)
            return {};
        return FileOutcome(errno ? errno : EIO, m_path);
    }
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    if (file.bad()) {
        return FileOutcome(EIO, m_path);
    }
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            // Cut short by a kill or a full disk: its photo is found again by its bytes.
            m_endsMidLine = true;
            break;
        }
        const std::string hash = text.substr(start, 64);
        if (end - start > 64 && text[start + 64] == ' ' && IsHash(hash))
            m_hashes[hash] = Unescaped(text.substr(start + 65, end - start - 65));
        start = end + 1;
    }
    return {};
}

int ImportIndex::Add(const std::string& hash, const std::string& relativePath)
{
    std::string line = ImportIndexLine(hash, relativePath);
    if (m_endsMidLine)
        line.insert(line.begin(), '\n');
    // Never through a link: the index is this folder's own file.
    const int fd =
        ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return errno;
    // One write of one line: a kill leaves the line whole or missing, never
    // another photo's entry damaged.
    const ssize_t written = ::write(fd, line.data(), line.size());
    int err = written < 0 ? errno : written != ssize_t(line.size()) ? ENOSPC : 0;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        // A part written stays as a line cut short, ignored when read.
        m_endsMidLine = m_endsMidLine || written > 0;
        return err;
    }
    m_endsMidLine = false;
    m_hashes[hash] = relativePath;
    return 0;
}

}  // namespace quenvale
