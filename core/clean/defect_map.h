#pragma once
// A camera's defect map: the positions of its sensor's stuck, hot and dead
// pixels, kept as a plain text file a person can read and edit.
#include "core/base/outcome.h"
#include "core/clean/camera_identity.h"

#include <bitset>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quenvale::defects {

// Partly stuck: a fixed offset in one channel whatever the exposure; stuck: a
// channel pinned near its top; hot: an offset growing with exposure; dark: dead.
enum class DefectKind { Hot, Dark, Stuck, PartlyStuck };

const char* KindName(DefectKind kind);

// A defect's footprint: the pixels around it that it changes, as bits of the
// 11 x 11 square centred on it (bit (dy + 5) x 11 + dx + 5 for offset dx, dy):
// demosaicing, sharpening and JPEG's halved colour resolution spread a single
// photosite that far. None set means the defect's own pixel alone, as maps
// without footprints hold.
inline constexpr int kFootprintReach = 5;
inline constexpr int kFootprintSide = 2 * kFootprintReach + 1;
using Footprint = std::bitset<kFootprintSide * kFootprintSide>;
constexpr int FootprintIndex(int dx, int dy)
{
    return (dy + kFootprintReach) * kFootprintSide + dx + kFootprintReach;
}
inline Footprint FootprintBit(int dx, int dy)
{
    return Footprint().set(std::size_t(FootprintIndex(dx, dy)));
}

struct Defect {
    int x = 0;              // column from the left of the stored picture
    int y = 0;              // row from the top
    std::string firstSeen;  // "YYYY-MM-DD"
    DefectKind kind = DefectKind::Hot;
    Footprint footprint = 0;
};

// Whether offset dx, dy from the defect is part of its footprint.
bool InFootprint(const Defect& defect, int dx, int dy);
// The footprint as written in a map: rows of '#' (part of it) and '.' joined by
// '/', an odd square centred on the defect, e.g. ".#./###/.#."; "#" for one pixel.
std::string FootprintText(Footprint footprint);
bool ParseFootprint(std::string_view text, Footprint& footprint);

struct DefectMap {
    CameraIdentity camera;
    int width = 0;   // the size of the pictures it was learned from
    int height = 0;
    int photos = 0;  // how many photos it was learned from, all runs together
    std::vector<Defect> defects;  // sorted by row, then column; no position twice
};

// Reads the text of a map. A line that cannot be read is refused: the text
// says which line and why, prefixed by source (the file's name).
Outcome ParseDefectMap(std::string_view text, const std::string& source, DefectMap& map);
Outcome ReadDefectMap(const std::filesystem::path& path, DefectMap& map);

std::string FormatDefectMap(const DefectMap& map);
// Written beside the target first, so a failed write leaves the old map whole.
Outcome WriteDefectMap(const std::filesystem::path& path, const DefectMap& map);

// Adds the learned defects to map: a position already there keeps its entry
// and its first-seen date (the earlier one, should the new photos be older),
// a new one comes with its own. Returns how many positions are new.
int MergeDefects(DefectMap& map, const std::vector<Defect>& learned);

// Sorts by row and column and drops positions listed twice (the first stays).
void Normalise(std::vector<Defect>& defects);

}  // namespace quenvale::defects
