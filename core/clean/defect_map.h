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
    // How the defect moves its footprint, as learned: for each footprint pixel
    // in reading order, its typical deviation in blue, green and red, in levels.
    // The repair takes this pattern away from what the photo shows, so the
    // texture under the blob stays. Empty when not learned (a map from before
    // patterns, an entry added by hand); never set without a footprint.
    std::vector<std::int16_t> pattern = {};
};

// Whether offset dx, dy from the defect is part of its footprint.
bool InFootprint(const Defect& defect, int dx, int dy);
// The smallest rectangle of offsets from the defect holding its footprint
// (0, 0, 0, 0 for the defect's own pixel alone).
struct FootprintBounds {
    int left = 0, top = 0, right = 0, bottom = 0;
};
FootprintBounds BoundsOf(const Defect& defect);
// The footprint as written in a map: rows of '#' (part of it) and '.' joined by
// '/', an odd square centred on the defect, e.g. ".#./###/.#."; "#" for one pixel.
std::string FootprintText(Footprint footprint);
bool ParseFootprint(std::string_view text, Footprint& footprint);
// The pattern as written in a map, row by row like its footprint: each '#'
// pixel's "B,G,R", the pixels of a row joined by ';', the rows by '/', e.g.
// "0,3,1/2,9,4;1,40,12;2,8,3/0,3,1" for ".#./###/.#.". Empty for none.
std::string PatternText(const Defect& defect);
// False unless text gives three whole levels (-255 to 255) for every pixel of
// footprint, row by row as FootprintText writes it.
bool ParsePattern(std::string_view text, Footprint footprint, std::vector<std::int16_t>& pattern);
// Whether defect's pattern holds three levels for each of its footprint pixels.
bool HasPattern(const Defect& defect);

// A position a person took out of the map: learning never puts a defect at
// it, or within a pixel of it, again. Written "# removed: X Y DATE", a comment
// to readers that know nothing of removals, so they still load the map.
struct RemovedPosition {
    int x = 0;
    int y = 0;
    std::string date;  // "YYYY-MM-DD", when it was removed
};

struct DefectMap {
    CameraIdentity camera;
    int width = 0;   // the size of the pictures it was learned from
    int height = 0;
    int photos = 0;  // how many photos it was learned from, all runs together
    std::vector<Defect> defects;  // sorted by row, then column; no position twice
    std::vector<RemovedPosition> removed;  // sorted like the defects; no position twice
    // The comment lines of the file that are not the map's own header, each
    // without its leading '#', in the order they came: a person's notes and
    // the record of edits by hand. Written back after the header.
    std::vector<std::string> comments;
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
// A learned defect at or within a pixel of a removed position is not added.
int MergeDefects(DefectMap& map, const std::vector<Defect>& learned);

// Whether a learned defect at x, y would land on a removed position.
bool IsRemoved(const DefectMap& map, int x, int y);

// Edits by hand, each recorded in a comment line stamped with when (free text,
// e.g. "2026-12-17 16:40 UTC"). Removing takes the entry at x, y out and keeps
// its position as removed, dated day; the comment holds the whole line, so a
// person can put it back. Adding puts defect in (replacing an entry at its
// position) and clears the removals it lies on. False when there is no entry
// at x, y to remove.
bool RemoveDefectByHand(DefectMap& map, int x, int y, const std::string& day,
                        const std::string& when);
void AddDefectByHand(DefectMap& map, const Defect& defect, const std::string& when);

// The line of a map that holds defect: "X Y DATE KIND [FOOTPRINT [PATTERN]]".
std::string DefectLine(const Defect& defect);

// Sorts by row and column and drops positions listed twice (the first stays).
void Normalise(std::vector<Defect>& defects);

}  // namespace quenvale::defects
