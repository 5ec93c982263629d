/*
 * Learns a camera's defect map from a series of its photos, and finds the map that fits one photo.
 * Learning settles the camera, the map path and the picture size first, then decodes the fitting
 * photos twice: one pass finds candidate positions, the next confirms them and learns their
 * footprints. The result is merged into the existing map and written last, so an earlier return
 * leaves the file as it was. Decoding goes through FramesAhead into buffers shared by both passes.
 * Reasons for leaving photos out, and the outcome, gather in the report.
 */
#include "core/clean/defect_photos.h"

#include "core/base/local_date.h"
#include "core/base/worker_threads.h"

#include "core/clean/frame_rows.h"
#include "core/clean/frames_ahead.h"

#include "core/base/file_errors.h"
#include "core/jpeg/bitmap.h"
#include "core/jpeg/exif_info.h"
#include "core/jpeg/picture_loading.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <system_error>
#include <tuple>

namespace quenvale::defects {
namespace {

std::string SizeText(int width, int height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

// One photo with what its Exif data says, read once at the start so that later steps can group and
// sort without opening the file again.
struct Candidate {
    std::filesystem::path path;
    CameraIdentity camera;
    std::string day;  // the day it was taken; empty when unknown
};

// The camera most of the photos are of; on a tie the one met first.
CameraIdentity MostCommonCamera(const std::vector<Candidate>& candidates)
{
    // A vector rather than a map, because it keeps the order in which cameras were met, and that
    // order settles ties.
    std::vector<std::pair<CameraIdentity, int>> counts;
    for (const Candidate& c : candidates) {
        // Photos without a camera do not vote, however many there are. If none records one, the
        // default identity is returned and the caller has to test Known().
        if (!c.camera.Known())
            continue;
        auto it = std::find_if(counts.begin(), counts.end(),
                               [&](const auto& entry) { return entry.first == c.camera; });
        if (it == counts.end())
            counts.push_back({c.camera, 1});
        else
            ++it->second;
    }
    CameraIdentity best;
    int bestCount = 0;
    for (const auto& [camera, count] : counts) {
        // A strict comparison keeps the earlier camera on a tie: for photos of A, B, B, A both
        // count 2 and A is returned.
        if (count > bestCount) {
            best = camera;
            bestCount = count;
        }
    }
    return best;
}

// What the learning takes from one photo: its rows in the buffer, or why it is left out.
struct LookedAt {
    int rows = 0;
    std::string leftOut;
};

// Compares the header's size before decoding, so a photo of the wrong size costs no decode. An
// empty leftOut means the buffer can be used for the number of rows returned, which may be less
// than height for a file that breaks off.
LookedAt LookAt(const std::filesystem::path& path, int width, int height, FrameBuffer& buffer)
{
    PictureFileBytes bytes;
    DecodedInfo info;
    PictureHeader header;
    if (ReadPictureFile(path.string(), bytes, info, PictureOnly()) != DecodeStatus::Ok ||
        ReadPictureHeader(bytes.data.get(), bytes.size, header) != DecodeStatus::Ok)
        return {0, kCannotFindImageData};
    if (header.width != width || header.height != height)
        return {0, "is " + SizeText(header.width, header.height) + " pixels, not " +
                       SizeText(width, height)};
    const FrameRows frame = DecodeFrameRows(bytes.data.get(), bytes.size, width, height, buffer);
    // Broken is accepted as well as Whole: the rows decoded before the break are still usable, and
    // the row count tells the caller how far they go.
    if (frame.status == FrameStatus::Whole || frame.status == FrameStatus::Broken)
        return {frame.rows, {}};
    // A CMYK file: the loader's decode turns its inks into colours first.
    CBitmap picture;
    // The size is checked again on the decoded picture, because the copy below takes its length
    // from width and height.
    if (DecodePictureMemory(bytes.data.get(), bytes.size, picture) != DecodeStatus::Ok ||
        picture.Width() != width || picture.Height() != height)
        return {0, kCannotFindImageData};
    // Converted before multiplying: 30000 x 30000 x 3 is 2.7 billion, more than a 32-bit int
    // holds.
    const std::size_t size = 3 * std::size_t(width) * std::size_t(height);
    if (!buffer.Fit(size))
        return {0, kCannotFindImageData};
    std::copy_n(picture.Bits(), size, buffer.Data());
    return {height, {}};
}

}  // namespace

std::string DayOfExifDate(const std::string& date)
{
    // The length test comes first and covers the indexes used below. "2024:03:07 14:22:10" passes
    // and becomes "2024-03-07"; the time is dropped.
    if (date.size() < 10 || date[4] != ':' || date[7] != ':')
        return {};
    // These are the digit places; 4 and 7 hold the colons tested above.
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (date[std::size_t(i)] < '0' || date[std::size_t(i)] > '9')
            return {};
    // The hyphens turn the day into the form a map stores, which also sorts as text in time order.
    // 1900 is the earliest year the map's own date check accepts.
    std::string day = date.substr(0, 10);
    day[4] = '-';
    day[7] = '-';
    // Cameras without a clock write zeros.
    if (day.substr(5, 2) == "00" || day.substr(8, 2) == "00" || day < "1900")
        return {};
    return day;
}

LearnReport LearnDefectMap(const std::vector<std::filesystem::path>& photos,
                           const std::filesystem::path& mapPath, const LearnCallbacks& callbacks,
                           const LearningSettings& settings)
{
    LearnReport report;
    std::vector<Candidate> candidates;
    // A photo whose Exif data gives no camera or date stays in the list; it is sorted out below,
    // where a reason can be recorded.
    for (const auto& path : photos) {
        const ExifInfo exif = ReadExifInfoFile(path);
        candidates.push_back({path, CameraFromExif(exif), DayOfExifDate(exif.dateTimeOriginal)});
    }

    // Which camera, and what its map holds already.
    DefectMap map;
    std::error_code ec;
    // An existing map decides the camera, even if most of the photos are from another one. A path
    // that does not exist yet falls through to the most common camera, and the new map is written
    // there.
    if (!mapPath.empty() && std::filesystem::exists(mapPath, ec)) {
        if (const Outcome read = ReadDefectMap(mapPath, map); !read) {
            report.outcome = read;
            return report;
        }
        report.hadMap = true;
        report.camera = map.camera;
    } else {
        report.camera = MostCommonCamera(candidates);
    }
    report.mapPath = mapPath;
    if (report.mapPath.empty()) {
        // The camera is needed here to work out where its map is kept, so an unknown one ends the
        // run.
        if (!report.camera.Known()) {
            report.outcome = Outcome::Failed(OutcomeKind::Refused,
                                             "None of the photos records the camera that took it.");
            return report;
        }
        report.mapPath = CameraMapPath(report.camera);
        if (report.mapPath.empty()) {
            report.outcome = Outcome::Failed(OutcomeKind::NotFound,
                                             "There is no home folder to keep defect maps in.");
            return report;
        }
        if (std::filesystem::exists(report.mapPath, ec)) {
            if (const Outcome read = ReadDefectMap(report.mapPath, map); !read) {
                report.outcome = read;
                return report;
            }
            report.hadMap = true;
            // The map found at the camera's own path must also name that camera inside; otherwise
            // the merge would mix the defects of two sensors.
            if (!(map.camera == report.camera)) {
                report.outcome = Outcome::Failed(
                    OutcomeKind::Refused, report.mapPath.string() + " holds the map of " +
                                              CameraName(map.camera) + ", not of " +
                                              CameraName(report.camera) + ".");
                return report;
            }
        }
    }
    if (!report.hadMap)
        map.camera = report.camera;

    // Photos of the right camera are moved over, so candidates must not be read after this loop.
    // The others are reported with a reason.
    std::vector<Candidate> used;
    for (Candidate& c : candidates) {
        if (!c.camera.Known())
            report.leftOut.push_back({c.path, "records no camera"});
        else if (!(c.camera == report.camera))
            report.leftOut.push_back({c.path, "taken by " + CameraName(c.camera)});
        else
            used.push_back(std::move(c));
    }
    // In the order they were taken, so each defect is dated by the first photo
    // that shows it; photos without a date come last.
    std::stable_sort(used.begin(), used.end(), [](const Candidate& a, const Candidate& b) {
        // When just one of the two has a day, that one goes first: a dated and b undated gives
        // true, the reverse false. Two undated photos compare equal, and the stable sort leaves
        // them in the order given.
        if (a.day.empty() != b.day.empty())
            return b.day.empty();
        return a.day < b.day;
    });

    // The size most of them have, unless the map has one already: a camera
    // set to a smaller picture size, or a cropped copy, is left out.
    int width = map.width, height = map.height;
    // A width of zero means there was no map to take the size from. Only the headers are looked at
    // here, not the pixels.
    if (width == 0) {
        std::map<std::pair<int, int>, int> sizes;
        for (const Candidate& c : used) {
            PictureFileBytes bytes;
            DecodedInfo info;
            PictureHeader header;
            if (ReadPictureFile(c.path.string(), bytes, info, PictureOnly()) == DecodeStatus::Ok &&
                ReadPictureHeader(bytes.data.get(), bytes.size, header) == DecodeStatus::Ok)
                ++sizes[{header.width, header.height}];
        }
        int most = 0;
        for (const auto& [size, count] : sizes) {
            // Sizes are visited in ascending order and a tie does not replace the first, so three
            // photos of 4000 x 3000 and three of 6000 x 4000 give 4000 x 3000.
            if (count > most) {
                most = count;
                std::tie(width, height) = size;
            }
        }
    }

    const std::string today = DateWithHyphens();
    DefectLearner learner(width, height);
    // A width still at zero means that no photo's header could be read, which is not a lack of
    // memory. The run goes on, and the check on the number of photos reports it.
    if (width > 0 && !learner.Valid()) {
        report.outcome = Outcome::Failed(OutcomeKind::Refused,
                                         "There is not enough memory to learn from photos of " +
                                             SizeText(width, height) + " pixels.");
        return report;
    }
    // Indexes into used of the photos the first look accepted; the second look visits just these.
    std::vector<std::size_t> learnedFrom;
    // Two looks at the photos: the first finds the positions that stand out,
    // the second what each does across the scenes. Each counts as half the work.
    auto progress = [&](float fraction) {
        if (callbacks.progress)
            callbacks.progress(fraction);
    };
    // Sets the cancelled outcome itself, so a caller only has to return the report. It is asked
    // before each photo, and nothing has been written by then.
    auto stopped = [&] {
        if (callbacks.stopRequested && callbacks.stopRequested()) {
            report.outcome =
                Outcome::Failed(OutcomeKind::Cancelled, "Stopped: nothing was learned.");
            return true;
        }
        return false;
    };
    // The photos' room, used by both looks.
    const int helpers = FramesAhead::Helpers();
    // One more than the helpers, so there is a buffer even when there are none.
    std::vector<FrameBuffer> buffers(std::size_t(helpers) + 1);
    {
        // Sized in advance, so the callbacks fill separate elements of a vector that does not
        // move. It is declared before ahead and is therefore destroyed after it. The block ends
        // ahead before the second look uses the same buffers.
        std::vector<LookedAt> looked(used.size());
        FramesAhead ahead(used.size(), helpers, buffers,
                          [&](std::size_t i, FrameBuffer& buffer) {
                              looked[i] = LookAt(used[i].path, width, height, buffer);
                          });
        for (std::size_t i = 0; i < used.size(); ++i) {
            if (stopped())
                return report;
            progress(0.5f * float(i) / float(used.size()));
            // The callback fills looked[i] along with the buffer, so the photo is taken before its
            // entry is read.
            const std::uint8_t* bgr = ahead.Take(i).Data();
            if (!looked[i].leftOut.empty()) {
                report.leftOut.push_back({used[i].path, looked[i].leftOut});
                continue;
            }
            // A photo that broke part way counts for the rows it has.
            learner.BeginFrame(used[i].day.empty() ? today : used[i].day);
            // Beside the decoding ahead the search is the slowest step, and the
            // decoders wait for the rooms it holds: two threads search the
            // photo's two halves (their counters lie apart), so the cores
            // never sit idle.
            const int rows = looked[i].rows - 2;
            // Two rows are left out at the top and two at the bottom of what was decoded. With
            // 3000 rows, rows is 2998 and middle 1499, so the two calls get 2 to 1499 and 1499 to
            // 2998.
            if (helpers > 0) {
                const int middle = rows / 2;
                RunOnWorkers(2, [&](int slot) {
                    if (slot == 0)
                        learner.SearchRows(bgr, 2, middle);
                    else
                        learner.SearchRows(bgr, middle, rows);
                });
            } else {
                learner.SearchRows(bgr, 2, rows);
            }
            ++report.photosUsed;
            // Kept in step with photosUsed, so that the number of photos in the report is also the
            // number the second look goes through.
            learnedFrom.push_back(i);
        }
    }
    // Comes before the second look and before the map is changed, so too few photos leave an
    // existing map as it is.
    if (report.photosUsed < kFewestPhotos) {
        report.outcome = Outcome::Failed(
            OutcomeKind::Refused, "At least " + std::to_string(kFewestPhotos) + " photos of " +
                                      CameraName(report.camera) +
                                      " are needed to learn its defects; " +
                                      std::to_string(report.photosUsed) + " could be used.");
        return report;
    }

    // Starts from the positions the first look picked out; this look measures them and decides
    // which are confirmed.
    FootprintLearner footprints(width, height, learner.Defects(settings));
    std::vector<std::filesystem::path> given;  // the photos footprints was given, in order
    {
        std::vector<LookedAt> looked(learnedFrom.size());
        FramesAhead ahead(learnedFrom.size(), helpers, buffers,
                          [&](std::size_t n, FrameBuffer& buffer) {
                              looked[n] = LookAt(used[learnedFrom[n]].path, width, height, buffer);
                          });
        for (std::size_t n = 0; n < learnedFrom.size(); ++n) {
            if (stopped())
                return report;
            progress(0.5f + 0.5f * float(n) / float(learnedFrom.size()));
            const std::uint8_t* bgr = ahead.Take(n).Data();
            // A photo that broke part way the first time is left out of this look.
            if (looked[n].leftOut.empty() && looked[n].rows == height) {
                footprints.AddFrame(bgr);
                // Has to follow AddFrame one for one, because Crop below answers with an index
                // into this list.
                given.push_back(used[learnedFrom[n]].path);
            }
        }
    }
    progress(1.0f);
    const ConfirmedDefects confirmed = footprints.Result(settings);
    // More than half of the photos must share a scene: of 10 photos, 5 report nothing and 6 do. It
    // is a remark in the report and does not stop the map from being written.
    if (2 * confirmed.sameScene > confirmed.photos)
        report.sameScene = confirmed.sameScene;
    const std::vector<Defect>& learned = confirmed.defects;
    report.learned = int(learned.size());
    // For an existing map these are the values it already had; a new map gets its size here.
    map.width = width;
    map.height = height;
    // Adds to the count of earlier runs, as the map's number covers all of them.
    map.photos += report.photosUsed;
    report.added = MergeDefects(map, learned);
    report.defects = int(map.defects.size());
    for (const Defect& d : learned) {
        if (int(report.crops.size()) >= kCropsReported)
            break;
        // MergeDefects has left these positions out of the map, so no crop is shown for them.
        if (IsRemoved(map, d.x, d.y))
            continue;
        DefectCrop crop;
        crop.defect = d;
        crop.side = FootprintLearner::kPatchSide;
        const int photo = footprints.Crop(d.x, d.y, crop.bgr);
        // A negative index means there is no crop for this defect; it is skipped and does not
        // count towards the limit.
        if (photo < 0 || std::size_t(photo) >= given.size())
            continue;
        crop.photo = given[std::size_t(photo)];
        report.crops.push_back(std::move(crop));
    }

    // Folders are created only for the path worked out from the camera. A path given by the caller
    // is used as it stands.
    if (mapPath.empty()) {
        std::filesystem::create_directories(report.mapPath.parent_path(), ec);
        if (ec) {
            report.outcome = FileOutcome(ec.value(), report.mapPath.parent_path().string());
            return report;
        }
    }
    if (const Outcome written = WriteDefectMap(report.mapPath, map); !written) {
        report.outcome = written;
        return report;
    }
    return report;
}

std::string SameSceneText(const LearnReport& report)
{
    // Zero means nothing to remark on, so callers can test for empty text.
    if (report.sameScene == 0)
        return {};
    return std::to_string(report.sameScene) + " of the " + std::to_string(report.photosUsed) +
           " photos show the same scene; a defect map needs photos of different scenes.";
}

std::string LearnSummaryLine(const LearnReport& report)
{
    // After a failure the counts may be half filled, so the outcome's own text is the whole line.
    if (!report.outcome)
        return report.outcome.Text();
    std::string line = CameraName(report.camera) + ": " + std::to_string(report.photosUsed) +
                       (report.photosUsed == 1 ? " photo used" : " photos used");
    if (!report.leftOut.empty())
        line += ", " + std::to_string(report.leftOut.size()) + " left out";
    // The first number is the size of the whole map after merging, the second how many of its
    // positions came with this run: "; 8 defects, 3 new" means that five were there before.
    line += "; " + std::to_string(report.defects) +
            (report.defects == 1 ? " defect, " : " defects, ") + std::to_string(report.added) +
            " new; map " + report.mapPath.string();
    if (const std::string same = SameSceneText(report); !same.empty())
        line += "\n" + same;
    return line;
}

Outcome MapForPhoto(const std::filesystem::path& photo, const std::filesystem::path& mapPath,
                    int width, int height, DefectMap& map)
{
    const CameraIdentity camera = CameraOfFile(photo);
    std::filesystem::path path = mapPath;
    if (path.empty()) {
        if (!camera.Known())
            return Outcome::Failed(OutcomeKind::Refused,
                                   "The photo records no camera, so it has no defect map.");
        path = CameraMapPath(camera);
        std::error_code ec;
        // A missing map gets NotFound with a hint to learn one, while a map that does not fit the
        // photo is Refused, so callers can tell the two cases apart.
        if (path.empty() || !std::filesystem::exists(path, ec))
            return Outcome::Failed(OutcomeKind::NotFound,
                                   "There is no defect map of " + CameraName(camera) +
                                       " yet: learn one from a series of its photos.");
    }
    DefectMap read;
    if (Outcome readOutcome = ReadDefectMap(path, read); !readOutcome)
        return readOutcome;
    // Checked for a path given by the caller too, since defects belong to one sensor.
    if (!(read.camera == camera))
        return Outcome::Failed(OutcomeKind::Refused,
                               "The photo was taken by " + CameraName(camera) +
                                   ", but the defect map " + path.string() + " is of " +
                                   CameraName(read.camera) + ".");
    // The positions are pixels of the stored picture, so in a resized or cropped copy they would
    // point at other places.
    if (read.width != width || read.height != height)
        return Outcome::Failed(OutcomeKind::Refused,
                               "The photo is " + SizeText(width, height) +
                                   " pixels, but the defect map of " + CameraName(camera) +
                                   " was learned from photos of " +
                                   SizeText(read.width, read.height) + " pixels.");
    // The caller's map changes only here, after all checks have passed.
    map = std::move(read);
    return {};
}

Outcome ProvideDefectMap(int operation, const std::filesystem::path& photo,
                         const std::filesystem::path& mapPath, int width, int height,
                         DefectMap& map, OperationArguments& arguments)
{
    // An operation that needs no map succeeds with map and arguments untouched. IsOperation is
    // tested first because operation is then used as an index into kOperations.
    if (!IsOperation(operation) || !kOperations[operation].needsDefectMap)
        return {};
    Outcome provided = MapForPhoto(photo, mapPath, width, height, map);
    // Stores a pointer to the caller's map, not a copy, so map has to stay alive and in place for
    // as long as arguments is used.
    if (provided)
        arguments.defectMap = &map;
    return provided;
}

bool CameraMapExists(const std::filesystem::path& photo)
{
    const CameraIdentity camera = CameraOfFile(photo);
    if (!camera.Known())
        return false;
    const std::filesystem::path path = CameraMapPath(camera);
    std::error_code ec;
    // Looks for the file without reading it, so a true answer does not promise that MapForPhoto
    // will accept the map. An error while looking counts as no map.
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

}  // namespace quenvale::defects
