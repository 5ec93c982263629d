#pragma once
// The record an import keeps in its destination of what it has imported: a
// hash of each source photo's bytes and the path it went to. A photo cleaned
// on import is known by its source's hash too, so a card imported again skips
// it. One text line per photo, appended as each photo gets its name; a line cut
// short by a kill is ignored when read, so the record is never worse than
// missing that photo, which the import then finds by its bytes instead.
#include "core/base/outcome.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace quenvale {

inline constexpr const char* kImportIndexName = ".quenvale-import-index";

// The SHA-256 of data as 64 lowercase hexadecimal digits: the hash of the
// index's first lines, still looked up when an index holds them.
std::string Sha256Hex(const std::uint8_t* data, std::size_t size);

// The hash the index records a source by today: "xxh3-128:" and the 128-bit
// XXH3 of its bytes as 32 lowercase hexadecimal digits. Its kind is part of
// the text, so the two kinds of line never meet in a look-up.
std::string SourceHashOf(const std::uint8_t* data, std::size_t size);

// SourceHashOf fed piece by piece as a file is read, so that its bytes are
// hashed while they are still in the processor's cache; the SHA-256 beside it
// only when asked (an index with lines of the first kind).
class SourceHasher {
public:
    explicit SourceHasher(bool withSha256 = false);
    ~SourceHasher();
    SourceHasher(const SourceHasher&) = delete;
    SourceHasher& operator=(const SourceHasher&) = delete;
    void Reset();
    void Update(const std::uint8_t* data, std::size_t size);
    std::string Hash() const;
    std::string Sha256() const;  // empty when not asked for

private:
    struct State;
    std::unique_ptr<State> m_state;
};

class ImportIndex {
public:
    // Reads the index in destination; a missing one is empty. Fails with its
    // file error when it exists but cannot be read.
    Outcome Load(const std::string& destination);
    bool Contains(const std::string& hash) const { return m_hashes.count(hash) > 0; }
    // The path relative to the destination that hash was imported to, or null.
    const std::string* Find(const std::string& hash) const;
    // Records hash as imported to relativePath, in the file before it returns.
    // Returns 0 or an errno value; on failure hash is not recorded here either.
    int Add(const std::string& hash, const std::string& relativePath);
    std::size_t Size() const { return m_hashes.size(); }
    // Some line records its photo by its SHA-256: a source must then be
    // looked up by that hash too.
    bool HoldsSha256() const { return m_sha256Lines > 0; }

private:
    std::string m_path;
    std::unordered_map<std::string, std::string> m_hashes;
    std::size_t m_sha256Lines = 0;
    bool m_endsMidLine = false;  // the last line was cut short: the next one starts afresh
};

// One line of the index: "<hash> <path>\n", the path with '\\' and line breaks
// escaped so that every line is one entry.
std::string ImportIndexLine(const std::string& hash, const std::string& relativePath);

}  // namespace quenvale
