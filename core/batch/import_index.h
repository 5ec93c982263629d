#pragma once
// The record an import keeps in its destination of what it has imported: the
// SHA-256 of each source photo's bytes and the path it went to. A photo cleaned
// on import is known by its source's hash too, so a card imported again skips
// it. One text line per photo, appended as each photo gets its name; a line cut
// short by a kill is ignored when read, so the record is never worse than
// missing that photo, which the import then finds by its bytes instead.
#include "core/base/outcome.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace quenvale {

inline constexpr const char* kImportIndexName = ".quenvale-import-index";

// The SHA-256 of data as 64 lowercase hexadecimal digits.
std::string Sha256Hex(const std::uint8_t* data, std::size_t size);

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

private:
    std::string m_path;
    std::unordered_map<std::string, std::string> m_hashes;
    bool m_endsMidLine = false;  // the last line was cut short: the next one starts afresh
};

// One line of the index: "<hash> <path>\n", the path with '\\' and line breaks
// escaped so that every line is one entry.
std::string ImportIndexLine(const std::string& hash, const std::string& relativePath);

}  // namespace quenvale
