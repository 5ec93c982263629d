/*
 * Turns a camera's defect map into text and back, and keeps the map's two position lists in order.
 * Reading goes from file to text to lines, where small parsers check each field. The result is
 * built aside, sorted, and handed to the caller only when the whole text was accepted. Writing
 * produces the same layout, so a written map can be read again. Merging learned defects and
 * editing by hand both end by sorting again, because lookups and the file's order rely on lists
 * sorted by row, then column, with no position twice.
 */
#include "core/clean/defect_map.h"

#include "core/base/whole_number.h"

#include "core/base/file_errors.h"
#include "core/base/file_moves.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace quenvale::defects {
namespace {

constexpr int kLargestSide = 65535;  // the largest picture side JPEG can describe

// Returns a view into the caller's text, so it is valid only as long as that text is. Dropping a
// trailing '\r' lets files with Windows line ends read like any other.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

bool IsDate(std::string_view text)
{
    // The length is tested first, so the indexing after it stays in range. For "2024-03-07" the
    // hyphens sit at 4 and 7, and the three numbers start at 0, 5 and 8.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    int year = 0, month = 0, day = 0;
    return ParseWholeNumber(text.substr(0, 4), 1900, 9999, year) &&
           ParseWholeNumber(text.substr(5, 2), 1, 12, month) &&
           ParseWholeNumber(text.substr(8, 2), 1, 31, day);
}

bool ParseKind(std::string_view text, DefectKind& kind)
{
    // Compares with KindName, the function DefectLine writes with, so the two directions share one
    // spelling. A new kind has to be added to this list as well as to KindName, or written maps
    // would be refused on reading. An unknown word leaves kind unchanged.
    for (DefectKind k :
         {DefectKind::Hot, DefectKind::Dark, DefectKind::Stuck, DefectKind::PartlyStuck}) {
        if (text == KindName(k)) {
            kind = k;
            return true;
        }
    }
    return false;
}

// Runs of spaces and tabs count as one separator, so no empty word comes out. The words are views
// into line and must not outlive its text.
std::vector<std::string_view> Words(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

// A header field "# key: value"; any other comment is the reader's own.
bool HeaderField(std::string_view comment, std::string_view key, std::string_view& value)
{
    // The character right after the key has to be a colon, so "maker: x" is not taken for the key
    // "make". A key with nothing after the colon is still a field, with an empty value: a camera
    // without a serial number is written that way.
    comment = Trim(comment);
    if (comment.size() <= key.size() || comment.substr(0, key.size()) != key ||
        comment[key.size()] != ':')
        return false;
    value = Trim(comment.substr(key.size() + 1));
    return true;
}

// The explaining lines the map writes itself: read back, they are not kept as
// comments of the person's, or every rewrite would add them once more.
const char* const kNoSerialLine =
    " (the camera wrote no serial number: this map is keyed by make and model)";
// The order matters to FormatDefectMap: entry 0 is the title, entry 1 is written only when the
// serial number is empty, and the entries from 2 on follow the size and photo count. If a wording
// changes, the old one belongs in kFormerOwnLines, or existing maps would bring it back as a
// person's comment.
const char* const kOwnLines[] = {
    " Quenvale camera defect map",
    kNoSerialLine,
    " One defect per line: X (column from the left) Y (row from the top) of the",
    " stored picture, the date it was first seen, its kind (hot, dark, stuck,",
    " partly-stuck) and, when it spreads over more than its own pixel, its",
    " footprint: rows of # (repaired) and . joined by /, centred on X Y; after it,",
    " its pattern: how it moves each # in blue,green,red levels, row by row.",
    " \"removed: X Y DATE\" is a position taken out by hand: learning leaves it out.",
};

// Own lines of maps written before patterns, read as the map's own too.
const char* const kFormerOwnLines[] = {
    " footprint: rows of # (repaired) and . joined by /, centred on X Y.",
};

bool IsOwnLine(std::string_view comment)
{
    // Both sides are trimmed because the stored lines begin with a space, and changed spacing
    // around a line does not make it a person's note. A line whose words were changed does count
    // as one and is kept.
    for (const char* own : kOwnLines)
        if (Trim(comment) == Trim(own))
            return true;
    for (const char* own : kFormerOwnLines)
        if (Trim(comment) == Trim(own))
            return true;
    return false;
}

// Ignores the date: two removals of one position are the same removal.
bool SamePosition(const RemovedPosition& a, const RemovedPosition& b)
{
    return a.x == b.x && a.y == b.y;
}

// Sorting brings equal positions together, which std::unique needs, since it compares neighbours
// only. The sort is stable, so the entry listed first survives along with its date.
void NormaliseRemoved(std::vector<RemovedPosition>& removed)
{
    std::stable_sort(removed.begin(), removed.end(),
                     [](const RemovedPosition& a, const RemovedPosition& b) {
                         return a.y != b.y ? a.y < b.y : a.x < b.x;
                     });
    removed.erase(std::unique(removed.begin(), removed.end(), SamePosition), removed.end());
}

}  // namespace

const char* KindName(DefectKind kind)
{
    switch (kind) {
    case DefectKind::Hot:
        return "hot";
    case DefectKind::Dark:
        return "dark";
    case DefectKind::Stuck:
        return "stuck";
    case DefectKind::PartlyStuck:
        return "partly-stuck";
    }
    // Reached only for a value outside the four kinds; ParseKind would read the word back as Hot.
    return "hot";
}

bool InFootprint(const Defect& defect, int dx, int dy)
{
    // An empty footprint stands for the defect's own pixel, so offset 0, 0 is the one match.
    if (defect.footprint.none())
        return dx == 0 && dy == 0;
    // This has to come before the index is worked out. Offset 6, 0 would give (0 + 5) x 11 + 6 + 5
    // = 66, which is also the bit of offset -5, 1, so a pixel outside the square would be answered
    // with another pixel's bit.
    if (std::abs(dx) > kFootprintReach || std::abs(dy) > kFootprintReach)
        return false;
    return defect.footprint.test(std::size_t(FootprintIndex(dx, dy))) != 0;
}

FootprintBounds BoundsOf(const Defect& defect)
{
    // The bounds start at zero and only grow outwards, so the rectangle contains the defect's own
    // pixel. A footprint with bits at dx 1 and 2 alone still gets left = 0 and right = 2.
    FootprintBounds b;
    for (int dy = -kFootprintReach; dy <= kFootprintReach; ++dy)
        for (int dx = -kFootprintReach; dx <= kFootprintReach; ++dx)
            if (defect.footprint.test(std::size_t(FootprintIndex(dx, dy)))) {
                b.left = std::min(b.left, dx);
                b.right = std::max(b.right, dx);
                b.top = std::min(b.top, dy);
                b.bottom = std::max(b.bottom, dy);
            }
    return b;
}

namespace {

// The reach of the square FootprintText writes footprint in.
int WrittenReach(Footprint footprint)
{
    if (footprint.none())
        footprint = FootprintBit(0, 0);
    // The largest distance of a set bit from the middle, along either axis, decides the size. One
    // bit at offset 2, -1 gives reach 2 and so a square of 5 x 5. PatternText and ParsePattern use
    // the same reach, which keeps pattern rows lined up with footprint rows.
    int reach = 0;
    for (int dy = -kFootprintReach; dy <= kFootprintReach; ++dy)
        for (int dx = -kFootprintReach; dx <= kFootprintReach; ++dx)
            if (footprint.test(std::size_t(FootprintIndex(dx, dy))))
                reach = std::max({reach, std::abs(dx), std::abs(dy)});
    return reach;
}

}  // namespace

std::string FootprintText(Footprint footprint)
{
    // An empty footprint is written as its one middle pixel, "#".
    if (footprint.none())
        footprint = FootprintBit(0, 0);
    const int reach = WrittenReach(footprint);
    std::string text;
    for (int dy = -reach; dy <= reach; ++dy) {
        if (dy > -reach)
            text += '/';
        for (int dx = -reach; dx <= reach; ++dx)
            text += footprint.test(std::size_t(FootprintIndex(dx, dy))) ? '#' : '.';
    }
    return text;
}

bool ParseFootprint(std::string_view text, Footprint& footprint)
{
    std::vector<std::string_view> rows;
    while (true) {
        // A slash at the very end yields one more, empty row, which the length check below
        // refuses. Without a slash the whole text is the single row.
        const std::size_t slash = text.find('/');
        rows.push_back(text.substr(0, slash));
        if (slash == std::string_view::npos)
            break;
        text.remove_prefix(slash + 1);
    }
    const int side = int(rows.size());
    // Only an odd side has a middle pixel for the defect to sit on, and more than 11 rows would
    // not fit the bitset. ".#./###/.#." has side 3 and reach 1, so its first '#', at row 0 and
    // column 1, becomes offset 0, -1.
    if (side % 2 == 0 || side > kFootprintSide)
        return false;
    const int reach = side / 2;
    Footprint read;
    for (int r = 0; r < side; ++r) {
        if (int(rows[std::size_t(r)].size()) != side)
            return false;
        for (int c = 0; c < side; ++c) {
            const char ch = rows[std::size_t(r)][std::size_t(c)];
            if (ch == '#')
                read |= FootprintBit(c - reach, r - reach);
            else if (ch != '.')
                return false;
        }
    }
    // A footprint that leaves out its own defect is a slip of the editing hand.
    if (!read.test(std::size_t(FootprintIndex(0, 0))))
        return false;
    // A lone middle pixel is stored as an empty footprint, so that case has one form in memory.
    // The result is assigned after the checks, so refused text leaves the caller's footprint as it
    // was.
    footprint = read == FootprintBit(0, 0) ? Footprint() : read;
    return true;
}

bool HasPattern(const Defect& defect)
{
    // Three levels per set bit: a cross of 5 pixels needs 15 values. PatternText relies on this
    // count to stay inside the vector.
    return defect.footprint.any() &&
           defect.pattern.size() == 3 * std::size_t(defect.footprint.count());
}

std::string PatternText(const Defect& defect)
{
    if (!HasPattern(defect))
        return {};
    const int reach = WrittenReach(defect.footprint);
    std::string text;
    // Index of the next unread value. It moves on by three for a set pixel and stays put for an
    // unset one, because the pattern holds nothing for pixels outside the footprint.
    std::size_t at = 0;
    for (int dy = -reach; dy <= reach; ++dy) {
        if (dy > -reach)
            text += '/';
        bool first = true;
        for (int dx = -reach; dx <= reach; ++dx) {
            if (!defect.footprint.test(std::size_t(FootprintIndex(dx, dy))))
                continue;
            // The separator depends on whether a pixel was already written in this row, not on the
            // column, since a row may begin with unset pixels. A row with no set pixel leaves
            // nothing between its slashes.
            if (!first)
                text += ';';
            first = false;
            text += std::to_string(defect.pattern[at]) + ',' +
                    std::to_string(defect.pattern[at + 1]) + ',' +
                    std::to_string(defect.pattern[at + 2]);
            at += 3;
        }
    }
    return text;
}

bool ParsePattern(std::string_view text, Footprint footprint, std::vector<std::int16_t>& pattern)
{
    // Without a footprint there are no pixels for the levels to belong to.
    if (footprint.none())
        return false;
    // Parts of text between separators, empty ones kept.
    auto split = [](std::string_view text, char at) {
        std::vector<std::string_view> parts;
        while (true) {
            const std::size_t end = text.find(at);
            parts.push_back(text.substr(0, end));
            if (end == std::string_view::npos)
                return parts;
            text.remove_prefix(end + 1);
        }
    };
    const int reach = WrittenReach(footprint);
    const auto rows = split(text, '/');
    // Reach 1 asks for 3 rows, even where a row of the footprint is empty.
    if (int(rows.size()) != 2 * reach + 1)
        return false;
    std::vector<std::int16_t> read;
    for (int dy = -reach; dy <= reach; ++dy) {
        const std::string_view row = rows[std::size_t(dy + reach)];
        int pixels = 0;
        for (int dx = -reach; dx <= reach; ++dx)
            pixels += footprint.test(std::size_t(FootprintIndex(dx, dy)));
        // A row without footprint pixels must be written as empty text. It needs its own test
        // because splitting empty text still gives one part, which would not match a pixel count
        // of 0.
        if (pixels == 0) {
            if (!row.empty())
                return false;
            continue;
        }
        const auto values = split(row, ';');
        if (int(values.size()) != pixels)
            return false;
        for (const std::string_view value : values) {
            const auto levels = split(value, ',');
            if (levels.size() != 3)
                return false;
            for (const std::string_view word : levels) {
                // The sign is taken off before parsing and put back after, so one limit of 255
                // serves both directions: "-7" is parsed as 7 and stored as -7. The result fits
                // the 16-bit element with room to spare.
                const bool negative = !word.empty() && word.front() == '-';
                int level = 0;
                if (!ParseWholeNumber(negative ? word.substr(1) : word, 0, 255, level))
                    return false;
                read.push_back(std::int16_t(negative ? -level : level));
            }
        }
    }
    // Assigned only once every row was accepted, so a failure leaves the caller's pattern alone.
    pattern = std::move(read);
    return true;
}

void Normalise(std::vector<Defect>& defects)
{
    // Stable, so of two entries at one position the one listed first stays in front and survives
    // the unique step. MergeDefects searches with this same ordering, so the two comparisons have
    // to change together.
    std::stable_sort(defects.begin(), defects.end(), [](const Defect& a, const Defect& b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    defects.erase(std::unique(defects.begin(), defects.end(),
                              [](const Defect& a, const Defect& b) {
                                  return a.x == b.x && a.y == b.y;
                              }),
                  defects.end());
}

Outcome ParseDefectMap(std::string_view text, const std::string& source, DefectMap& map)
{
    // Everything is collected here and moved to map at the end; a refusal part way leaves the
    // caller's map untouched.
    DefectMap read;
    bool sizeGiven = false;
    int lineNumber = 0;
    auto refuse = [&](const std::string& why) {
        return Outcome::Failed(OutcomeKind::Refused,
                               source + ": line " + std::to_string(lineNumber) + ": " + why);
    };
    while (!text.empty()) {
        // Counted before blank lines are skipped, so the number in a refusal is the one a text
        // editor shows.
        ++lineNumber;
        const std::size_t end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        // The last line may lack its newline; then the rest of the text is dropped and the loop
        // ends.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty())
            continue;
        if (line.front() == '#') {
            // The space after '#' stays in a kept comment. FormatDefectMap puts back only the '#',
            // so notes do not shift from one rewrite to the next.
            const std::string_view comment = line.substr(1);
            std::string_view value;
            if (HeaderField(comment, "make", value)) {
                read.camera.make = std::string(value);
            } else if (HeaderField(comment, "model", value)) {
                read.camera.model = std::string(value);
            } else if (HeaderField(comment, "serial", value)) {
                read.camera.serial = std::string(value);
            } else if (HeaderField(comment, "photos", value)) {
                // The limit of 2^30 leaves room in an int for the photos that later runs add to
                // the count.
                if (!ParseWholeNumber(value, 0, 1 << 30, read.photos))
                    return refuse("the number of photos is not a whole number");
            } else if (HeaderField(comment, "size", value)) {
                const auto words = Words(value);
                // The x has to stand alone: "6000 x 4000" makes three words, while "6000x4000"
                // makes one and is refused.
                if (words.size() != 3 || words[1] != "x" ||
                    !ParseWholeNumber(words[0], 1, kLargestSide, read.width) ||
                    !ParseWholeNumber(words[2], 1, kLargestSide, read.height))
                    return refuse("the picture size is not WIDTH x HEIGHT");
                sizeGiven = true;
            } else if (HeaderField(comment, "removed", value)) {
                // The position is checked against the width and height, which are still zero
                // before the size line.
                if (!sizeGiven)
                    return refuse("a removed position comes before the picture size "
                                  "(\"# size: WIDTH x HEIGHT\")");
                const auto words = Words(value);
                RemovedPosition removed;
                if (words.size() != 3 ||
                    !ParseWholeNumber(words[0], 0, read.width - 1, removed.x) ||
                    !ParseWholeNumber(words[1], 0, read.height - 1, removed.y) ||
                    !IsDate(words[2]))
                    return refuse("a removed position is written as \"# removed: X Y "
                                  "YYYY-MM-DD\", inside the picture");
                removed.date = std::string(words[2]);
                read.removed.push_back(std::move(removed));
            } else if (!IsOwnLine(comment)) {
                read.comments.emplace_back(comment);
            }
            continue;
        }
        if (!sizeGiven)
            return refuse("a defect comes before the picture size (\"# size: WIDTH x HEIGHT\")");
        const auto words = Words(line);
        Defect defect;
        if (words.size() < 4 || words.size() > 6)
            return refuse("a defect is written as X Y DATE KIND [FOOTPRINT [PATTERN]]");
        if (!ParseWholeNumber(words[0], 0, read.width - 1, defect.x) ||
            !ParseWholeNumber(words[1], 0, read.height - 1, defect.y))
            return refuse("the position is not inside the " + std::to_string(read.width) +
                          " x " + std::to_string(read.height) + " picture");
        if (!IsDate(words[2]))
            return refuse("the date is not written as YYYY-MM-DD");
        defect.firstSeen = std::string(words[2]);
        if (!ParseKind(words[3], defect.kind))
            return refuse("the kind is not hot, dark, stuck or partly-stuck");
        if (words.size() >= 5 && !ParseFootprint(words[4], defect.footprint))
            return refuse("the footprint is not an odd square of # and . rows joined by /, "
                          "at most 11 wide, with # in its middle");
        // ParsePattern needs the footprint parsed just before. A footprint of "#" has come back
        // empty by then, so a pattern after it is refused.
        if (words.size() == 6 &&
            (defect.footprint.none() || !ParsePattern(words[5], defect.footprint, defect.pattern)))
            return refuse("the pattern does not give B,G,R levels for each # of the footprint, "
                          "pixels joined by ; and rows by / (or leave the pattern out)");
        read.defects.push_back(std::move(defect));
    }
    // Also catches an empty text, for which the loop never ran.
    if (!sizeGiven)
        return Outcome::Failed(OutcomeKind::Refused,
                               source + ": the picture size (\"# size: WIDTH x HEIGHT\") is missing");
    // A person may add lines in any order, so both lists are put in order here rather than
    // refused.
    Normalise(read.defects);
    NormaliseRemoved(read.removed);
    map = std::move(read);
    return {};
}

Outcome ReadDefectMap(const std::filesystem::path& path, DefectMap& map)
{
    std::ifstream in(path, std::ios::binary);
    // A stream that fails to open need not set errno, so ENOENT stands in when it is zero.
    if (!in)
        return FileOutcome(errno ? errno : ENOENT, path.string());
    std::ostringstream text;
    text << in.rdbuf();
    // Tells a read error apart from the normal end of the file, so a partly read map is not parsed
    // as if it were complete.
    if (in.bad())
        return FileOutcome(EIO, path.string());
    return ParseDefectMap(text.str(), path.string(), map);
}

std::string DefectLine(const Defect& d)
{
    // Large enough for the fields as ParseDefectMap accepts them: two positions of up to 5 digits,
    // a 10-character date, the 12 characters of "partly-stuck" and three spaces make 35.
    char line[64];
    std::snprintf(line, sizeof line, "%d %d %s %s", d.x, d.y, d.firstSeen.c_str(),
                  KindName(d.kind));
    std::string text = line;
    // A footprint of just the middle pixel is left out like an empty one, as both mean the same.
    // The pattern is written only after a footprint, because the parser tells the two apart by
    // their place in the line.
    if (d.footprint.any() && d.footprint != FootprintBit(0, 0)) {
        text += " " + FootprintText(d.footprint);
        if (HasPattern(d))
            text += " " + PatternText(d);
    }
    return text;
}

std::string FormatDefectMap(const DefectMap& map)
{
    std::string text = std::string("#") + kOwnLines[0] + "\n";
    text += "# make: " + OneLine(map.camera.make) + "\n";
    text += "# model: " + OneLine(map.camera.model) + "\n";
    text += "# serial: " + OneLine(map.camera.serial) + "\n";
    if (map.camera.serial.empty())
        text += std::string("#") + kNoSerialLine + "\n";
    // The size has to come before the removed positions and the defects, since ParseDefectMap
    // refuses either without it.
    text += "# size: " + std::to_string(map.width) + " x " + std::to_string(map.height) + "\n";
    text += "# photos: " + std::to_string(map.photos) + "\n";
    // Starts at 2 because the title and the line about the missing serial number were dealt with
    // above.
    for (std::size_t i = 2; i < std::size(kOwnLines); ++i)
        text += std::string("#") + kOwnLines[i] + "\n";
    for (const std::string& comment : map.comments)
        text += "#" + OneLine(comment) + "\n";
    for (const RemovedPosition& r : map.removed)
        text += "# removed: " + std::to_string(r.x) + " " + std::to_string(r.y) + " " + r.date +
                "\n";
    for (const Defect& d : map.defects)
        text += DefectLine(d) + '\n';
    return text;
}

Outcome WriteDefectMap(const std::filesystem::path& path, const DefectMap& map)
{
    const std::string text = FormatDefectMap(map);
    TempFileBeside temp(path.string());
    if (!temp.Stream())
        return FileOutcome(temp.OpenError(), path.string());
    // A short write returns before Commit, so the target is not replaced by part of a map. EIO
    // stands in when errno was left at zero.
    if (std::fwrite(text.data(), 1, text.size(), temp.Stream()) != text.size())
        return FileOutcome(errno ? errno : EIO, path.string());
    return FileOutcome(temp.Commit(true), path.string());
}

int MergeDefects(DefectMap& map, const std::vector<Defect>& learned)
{
    // The binary search below needs the entries sorted by row, then column, and a caller may hand
    // over a map that is not.
    Normalise(map.defects);
    int added = 0;
    // New entries go to this copy, so map.defects stays sorted for the searches. They are appended
    // at the end, which keeps an index found in map.defects valid in merged.
    std::vector<Defect> merged = map.defects;
    for (const Defect& d : learned) {
        if (IsRemoved(map, d.x, d.y))
            continue;
        const auto at = std::lower_bound(
            map.defects.begin(), map.defects.end(), d, [](const Defect& a, const Defect& b) {
                return a.y != b.y ? a.y < b.y : a.x < b.x;
            });
        if (at != map.defects.end() && at->x == d.x && at->y == d.y) {
            Defect& kept = merged[std::size_t(at - map.defects.begin())];
            // Dates written as YYYY-MM-DD sort as text in time order: a learned "2023-11-30"
            // replaces a kept "2024-05-01".
            if (d.firstSeen < kept.firstSeen)
                kept.firstSeen = d.firstSeen;
            // A footprint the entry has (learned or drawn by hand) stays; one
            // written before footprints were learned gains the learned one.
            // The learned pattern comes with its own footprint only.
            if (kept.footprint.none()) {
                kept.footprint = d.footprint;
                kept.pattern = d.pattern;
            } else if (kept.footprint == d.footprint && !HasPattern(kept)) {
                // The footprints are equal here, so the learned levels match the kept pixels one
                // for one.
                kept.pattern = d.pattern;
            }
            continue;
        }
        merged.push_back(d);
        ++added;
    }
    Normalise(merged);
    map.defects = std::move(merged);
    return added;
}

bool IsRemoved(const DefectMap& map, int x, int y)
{
    // Matches the 3 x 3 square around a removal: one at 100, 50 covers 101, 49 but not 102, 50.
    // The slack lets a defect found one pixel off still count as the removed one.
    for (const RemovedPosition& r : map.removed)
        if (std::abs(r.x - x) <= 1 && std::abs(r.y - y) <= 1)
            return true;
    return false;
}

bool RemoveDefectByHand(DefectMap& map, int x, int y, const std::string& day,
                        const std::string& when)
{
    const auto at = std::find_if(map.defects.begin(), map.defects.end(),
                                 [&](const Defect& d) { return d.x == x && d.y == y; });
    if (at == map.defects.end())
        return false;
    // The line is recorded before the erase, which destroys the entry it is made from.
    map.comments.push_back(" " + when + ": removed by hand: " + DefectLine(*at));
    map.defects.erase(at);
    map.removed.push_back({x, y, day});
    // Taking out a position that was already listed as removed keeps the older entry and its date.
    NormaliseRemoved(map.removed);
    return true;
}

void AddDefectByHand(DefectMap& map, const Defect& defect, const std::string& when)
{
    map.comments.push_back(" " + when + ": added by hand: " + DefectLine(defect));
    // The old entry has to go first. Normalise keeps the first of two equal positions, so it would
    // otherwise win over the one just added.
    std::erase_if(map.defects,
                  [&](const Defect& d) { return d.x == defect.x && d.y == defect.y; });
    map.defects.push_back(defect);
    Normalise(map.defects);
    // The person says it is a defect: a removal it lies on no longer holds.
    std::erase_if(map.removed, [&](const RemovedPosition& r) {
        return std::abs(r.x - defect.x) <= 1 && std::abs(r.y - defect.y) <= 1;
    });
}

}  // namespace quenvale::defects
