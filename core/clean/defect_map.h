#pragma once
// A camera's defect map: the positions of its sensor's stuck, hot and dead
// pixels, kept as a plain text file a person can read and edit.
#include "core/clean/camera_identity.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quenvale::defects {

enum class DefectKind { Hot, Dark, Stuck };

const char* KindName(DefectKind kind);

struct Defect {
    int x = 0;              // column from the left of the stored picture
    int y = 0;              // row from the top
    std::string firstSeen;  // "YYYY-MM-DD"
    DefectKind kind = DefectKind::Hot;
};

struct DefectMap {
    CameraIdentity camera;
    int width = 0;   // the size of the pictures it was learned from
    int height = 0;
    int photos = 0;  // how many photos it was learned from, all runs together
    std::vector<Defect> defects;  // sorted by row, then column; no position twice
};

// Reads the text of a map. On a line that cannot be read, error says which line
// and why, prefixed by source (the file's name), and false is returned.
bool ParseDefectMap(std::string_view text, const std::string& source, DefectMap& map,
                    std::string& error);
bool ReadDefectMap(const std::filesystem::path& path, DefectMap& map, std::string& error);

std::string FormatDefectMap(const DefectMap& map);
// Written beside the target first, so a failed write leaves the old map whole.
bool WriteDefectMap(const std::filesystem::path& path, const DefectMap& map, std::string& error);

// Adds the learned defects to map: a position already there keeps its entry
// and its first-seen date (the earlier one, should the new photos be older),
// a new one comes with its own. Returns how many positions are new.
int MergeDefects(DefectMap& map, const std::vector<Defect>& learned);

// Sorts by row and column and drops positions listed twice (the first stays).
void Normalise(std::vector<Defect>& defects);

}  // namespace quenvale::defects
