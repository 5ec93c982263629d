#pragma once
// Learning a camera's defect map from ordinary photos. Each photo is searched
// for pixels that stand out from the ring of their 5 x 5 neighbourhood in some channel, by
// more than a threshold that grows with the neighbourhood's own spread, so fine
// texture does not count as a defect. A position is a defect when it stood out
// in a large enough share of the photos in which it could have shown: a dead
// pixel cannot show in a black sky, nor a hot one in a white one.
#include "core/clean/defect_map.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quenvale::defects {

struct LearningSettings {
    // A position must stand out in at least this share of the photos where it could.
    double share = 0.25;
    // Or pass the faint bar in at least this share of them.
    double faintShare = 0.6;
    // ... and in at least this many photos.
    int minHits = 3;
};

class DefectLearner {
public:
    // Photos of width x height pixels, added in the order they were taken.
    DefectLearner(int width, int height);
    ~DefectLearner();
    DefectLearner(const DefectLearner&) = delete;
    DefectLearner& operator=(const DefectLearner&) = delete;

    // bgr: height rows of exactly 3 x width bytes (blue, green, red); date is
    // the day the photo was taken, "YYYY-MM-DD".
    void AddFrame(const std::uint8_t* bgr, const std::string& date);

    // The same a row at a time, for a photo decoded as it is searched: after
    // BeginFrame (false when there is no memory for the counters), SearchRow for
    // every row y from 2 to height - 3 with the rows two above and two below.
    bool BeginFrame(const std::string& date);
    void SearchRow(int y, const std::uint8_t* up, const std::uint8_t* mid,
                   const std::uint8_t* down);
    // The same for the rows first .. end - 1 of a whole photo (bgr as for
    // AddFrame), after BeginFrame: calls for rows apart may run at once.
    void SearchRows(const std::uint8_t* bgr, int first, int end);
    // False when there was no memory for the counters; nothing is learned then.
    bool Valid() const;

    // The defects found so far, sorted by row and column, each dated by the
    // first photo in which it stood out.
    std::vector<Defect> Defects(const LearningSettings& settings = {}) const;

private:
    struct Counts;
    void SearchRowWith(int y, const std::uint8_t* up, const std::uint8_t* mid,
                       const std::uint8_t* down, std::uint8_t* flags);
    int m_width;
    int m_height;
    int m_frames = 0;
    int m_counted = 0;  // the photos the counters stand for: halving halves them too
    std::vector<std::string> m_dates;
    std::uint8_t m_frameMark = 0;        // the photo being searched, as firstHit counts it
    std::vector<std::uint8_t> m_flags;  // one row of StandOutRow's flags
    std::unique_ptr<Counts> m_counts;
};

// The second look at the photos, around the positions the first one found.
// Photos of one unchanging scene (a tripod series, a timelapse, a burst) are
// told apart by their small likenesses and count as one photo, so a star or a
// street light that stays put in them is never taken for a defect. A position
// is confirmed when it stands out against the surface its surroundings span in
// enough different scenes; its footprint is the pixels around it that deviate
// the same way in those scenes, in some channel; its kind follows from how its
// value and its offset vary.
struct ConfirmedDefects {
    std::vector<Defect> defects;
    int photos = 0;
    int sameScene = 0;  // photos in the largest group of one scene, when more than one
};

class FootprintLearner {
public:
    FootprintLearner(int width, int height, std::vector<Defect> candidates);
    // A whole photo: height rows of 3 x width bytes.
    void AddFrame(const std::uint8_t* bgr);
    ConfirmedDefects Result(const LearningSettings& settings = {}) const;
    // The kPatchSide square around the position x, y (BGR rows) from the photo
    // in which it stands out most clearly, and that photo's number in the order
    // added; -1, leaving bgr alone, for a position not looked at.
    int Crop(int x, int y, std::vector<std::uint8_t>& bgr) const;

    static constexpr int kPatchReach = kFootprintReach + 1;
    static constexpr int kPatchSide = 2 * kPatchReach + 1;
    static constexpr int kPatchBytes = kPatchSide * kPatchSide * 3;
    static constexpr int kLikenessSide = 16;

private:
    int m_width;
    int m_height;
    int m_frames = 0;
    std::vector<Defect> m_candidates;
    std::vector<std::vector<std::uint8_t>> m_patches;  // per candidate, kPatchBytes per photo
    std::vector<std::vector<float>> m_likeness;        // per photo, a small copy of it
};

// The standing-out test of one row, exposed for tests: per byte of the middle
// row (3 x width bytes, neighbours of the same channel 3 bytes apart), flags of
// kStandsOutBright, kStandsOutDark, kCouldShowBright, kCouldShowDark and
// kStandsOutFaintly, against the eight pixels two steps away (JPEG's ringing and
// colour smear reach the nearest ones). The first and last two pixels of the
// row get no flags.
enum : std::uint8_t {
    kStandsOutBright = 1,
    kStandsOutDark = 2,
    kCouldShowBright = 4,
    kCouldShowDark = 8,
    kStandsOutFaintly = 16,
};
void StandOutRow(const std::uint8_t* up, const std::uint8_t* mid, const std::uint8_t* down,
                 int width, std::uint8_t* flags);
// The same one byte at a time, the form the fast one is held to.
void StandOutRowPlain(const std::uint8_t* up, const std::uint8_t* mid, const std::uint8_t* down,
                      int width, std::uint8_t* flags);

}  // namespace quenvale::defects
