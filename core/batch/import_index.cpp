/*
 * Computes the hashes that identify a source photo and keeps the text file that maps them to
 * imported paths. Load must run before Add, because it sets the path Add appends to and notes
 * whether the file ends in a cut line. Look-ups use the map alone; Add writes the file first and
 * the map after it. SourceHasher and SourceHashOf share Xxh3Text, so a file hashed in pieces gives
 * the same text as one hashed whole.
 */
#include "core/batch/import_index.h"

#include "core/base/file_errors.h"
#include "core/base/paths.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string_view>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

// Compiled in, not linked: nothing more for the programs to depend on.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace quenvale {
namespace {

constexpr std::string_view kXxh3Kind = "xxh3-128:";

// Capitals are refused: Hex writes lowercase, and hashes are compared as text, so a capital digit
// could not match.
bool IsHex(std::string_view text, std::size_t digits)
{
    if (text.size() != digits)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::string Hex(const std::uint8_t* bytes, std::size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 15];
    }
    return hex;
}

std::string Xxh3Text(XXH128_hash_t hash)
{
    // The canonical form has a fixed byte order, so an index written on one machine matches on
    // another with different endianness.
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, hash);
    return std::string(kXxh3Kind) + Hex(canonical.digest, sizeof canonical.digest);
}

std::string Unescaped(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        // Taking the escaped character here moves past it, so an escaped backslash followed by an
        // 'n' gives a backslash and an 'n', not a line break.
        const char c = text[++i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

}  // namespace

const std::string* ImportIndex::Find(const std::string& hash) const
{
    // The pointer returned leads into the map: it survives a later Add, but not a Load, which
    // clears the entries.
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
    return Hex(digest, sizeof digest);
}

std::string SourceHashOf(const std::uint8_t* data, std::size_t size)
{
    return Xxh3Text(XXH3_128bits(data, size));
}

// Defined here so that the header needs neither hash library.
struct SourceHasher::State {
    XXH3_state_t xxh3;
    sha256_ctx sha256;
    bool withSha256 = false;
};

SourceHasher::SourceHasher(bool withSha256) : m_state(std::make_unique<State>())
{
    // Set before Reset, which reads it to decide whether the SHA-256 context is initialised.
    m_state->withSha256 = withSha256;
    Reset();
}

// Must stand after State is complete, since unique_ptr deletes it here.
SourceHasher::~SourceHasher() = default;

void SourceHasher::Reset()
{
    XXH3_128bits_reset(&m_state->xxh3);
    if (m_state->withSha256)
        sha256_init(&m_state->sha256);
}

void SourceHasher::Update(const std::uint8_t* data, std::size_t size)
{
    XXH3_128bits_update(&m_state->xxh3, data, size);
    if (m_state->withSha256)
        sha256_update(&m_state->sha256, size, data);
}

std::string SourceHasher::Hash() const { return Xxh3Text(XXH3_128bits_digest(&m_state->xxh3)); }

std::string SourceHasher::Sha256() const
{
    if (!m_state->withSha256)
        return {};
    // Nettle's sha256_digest resets the context it finishes. Working on a copy lets Update go on
    // and lets this be called again with the same result.
    sha256_ctx copy = m_state->sha256;
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&copy, sizeof digest, digest);
    return Hex(digest, sizeof digest);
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
    // Set even when no index exists yet, so that the first Add can create it. Clearing the rest
    // keeps a second Load from mixing two destinations.
    m_path = JoinPath(destination, kImportIndexName);
    m_hashes.clear();
    m_sha256Lines = 0;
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
        // "<hash> <path>", the hash of either kind; anything else is skipped.
        const std::string_view line(text.data() + start, end - start);
        // The hash holds no space, so the first one ends it and later spaces belong to the path:
        // "2024/a b.jpg" stays whole.
        const std::size_t space = line.find(' ');
        const std::string_view hash = line.substr(0, space);
        const bool sha256 = IsHex(hash, 64);
        // The kind is compared first because substr throws when the line is shorter than the
        // prefix.
        const bool xxh3 = hash.substr(0, kXxh3Kind.size()) == kXxh3Kind &&
                          IsHex(hash.substr(kXxh3Kind.size()), 32);
        // Without the npos test, space + 1 would wrap to 0 and a line holding a hash alone would
        // be stored as its own path.
        if (space != std::string_view::npos && (sha256 || xxh3)) {
            // When a hash appears twice, the later line wins, as it does in Add.
            m_hashes[std::string(hash)] = Unescaped(std::string(line.substr(space + 1)));
            m_sha256Lines += sha256;
        }
        start = end + 1;
    }
    return {};
}

int ImportIndex::Add(const std::string& hash, const std::string& relativePath)
{
    std::string line = ImportIndexLine(hash, relativePath);
    // Without this line break the new entry would be joined to the cut line and its hash would not
    // be found at a line's start.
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
    // A short write sets no errno, so it is reported as a full disk: 50 bytes written of a
    // 120-byte line gives ENOSPC.
    int err = written < 0 ? errno : written != ssize_t(line.size()) ? ENOSPC : 0;
    // The close error counts when the write went well; otherwise the first error is kept.
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        // A part written stays as a line cut short, ignored when read.
        m_endsMidLine = m_endsMidLine || written > 0;
        return err;
    }
    m_endsMidLine = false;
    // The second member is true for a new hash alone, so recording a known one again does not
    // raise the count.
    if (m_hashes.insert_or_assign(hash, relativePath).second && IsHex(hash, 64))
        ++m_sha256Lines;
    return 0;
}

}  // namespace quenvale
