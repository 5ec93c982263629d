// The import from a card: dated folders and names, what counts as imported
// before, each camera's map on its own photos only, copies and cleaned photos
// as they must be, and the runs that are killed or meet a full disk.
#include "core/batch/import_index.h"
#include "core/batch/import_plan.h"
#include "core/batch/import_run.h"
#include "core/clean/camera_identity.h"
#include "core/clean/defect_map.h"
#include "core/jpeg/exif_info.h"
#include "core/testing/outcome_assertions.h"
#include "core/testing/exif_fixture.h"
#include "core/testing/jpeg_fixtures.h"
#include "core/testing/synthetic_series.h"
#include "core/testing/test_files.h"
#include "core/testing/write_fault_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace quenvale {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::WriteBytes;

// The sensor, its photos and the learned map share this size. The cleaning test needs its 64 by 48
// photo to differ from it.
constexpr int kWidth = 96;
constexpr int kHeight = 64;

// These three strings go into a photo's EXIF and into a map's camera, and are what ties the one to
// the other.
struct Camera {
    std::string make, model, serial;
};
// LearnMap writes a map for this camera alone, so photos of kOther must come out byte for byte as
// they were.
const Camera kMapped{"Quenvale", "Import Body", "A-1"};
const Camera kOther{"Quenvale", "Other Body", "B-2"};

// Built from the same arguments at every call, so the defects drawn into the photos are the ones
// LearnMap puts in the map.
testing::SyntheticCamera Sensor() { return testing::SyntheticCamera(kWidth, kHeight, 8, 5); }

// The same arguments give the same bytes, which the tests use to put one photo on the card twice.
// Another frame or date gives another photo, and the same frame with another camera differs in its
// EXIF only.
std::vector<std::uint8_t> PhotoBytes(const Camera& camera, const std::string& date, int frame)
{
    const testing::SyntheticCamera sensor = Sensor();
    const auto pixels = sensor.WithDefects(sensor.Scene(frame), frame);
    return testing::WithExif(testing::EncodeBgrJpeg(pixels.data(), kWidth, kHeight, 90),
                             {camera.make, camera.model, camera.serial, date, 0, {}});
}

// Every regular file under folder, by its path relative to it.
std::map<std::string, std::vector<std::uint8_t>> FilesUnder(const fs::path& folder)
{
    // The iterator throws when folder does not exist, so call this only once an import has made
    // the destination. The import index is a regular file and is counted with the photos; folders
    // are not.
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = ReadBytes(entry.path().string());
    return files;
}

// Each test gets its own temporary folder holding the card, the destination and the data home. A
// test fills the card with AddPhoto, calls LearnMap first if photos are to be cleaned, and then
// imports.
class ImportRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XDG_DATA_HOME", m_folder.File("data").c_str(), 1);
        // Only the card is made here. The destination is left for the import to create, as on a
        // first run.
        fs::create_directories(m_card);
    }
    // The variable belongs to the whole process, so it must not outlast the temporary folder it
    // names.
    void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

    // Writes whatever bytes it is given, so it serves for files that are no photos too. The
    // returned path lets a test change the file afterwards, such as its time.
    std::string AddPhoto(const std::string& relative, const std::vector<std::uint8_t>& bytes)
    {
        const fs::path path = m_card / relative;
        fs::create_directories(path.parent_path());
        WriteBytes(path.string(), bytes);
        return path.string();
    }

    // A map of the mapped camera holding the synthetic sensor's defects.
    void LearnMap()
    {
        defects::DefectMap map;
        map.camera = {kMapped.make, kMapped.model, kMapped.serial};
        map.width = kWidth;
        map.height = kHeight;
        map.photos = 10;
        const testing::SyntheticCamera sensor = Sensor();
        for (const testing::SensorDefect& d : sensor.Defects())
            map.defects.push_back({d.x, d.y, "2026-04-01", d.kind, {}});
        // Normalised before m_map takes its copy, so the tests compare with the same list of
        // defects as the file holds.
        defects::Normalise(map.defects);
        m_map = map;
        const fs::path path = defects::CameraMapPath(map.camera);
        fs::create_directories(path.parent_path());
        // A failed ASSERT leaves this method only: the failure is recorded, but the calling test
        // goes on.
        ASSERT_TRUE(quenvale::testing::Done(defects::WriteDefectMap(path, map)));
    }

    // Runs an import from the card unless options name other sources. The destination is set to
    // m_destination whatever options say, so a test that needs another one calls RunImport itself.
    // Lines are added to the vector, not replaced, so clear it between runs.
    ImportSummary Import(std::vector<std::string>* lines = nullptr, ImportOptions options = {})
    {
        if (options.sources.empty())
            options.sources = {m_card.string()};
        options.destination = m_destination.string();
        ImportCallbacks callbacks;
        callbacks.photoDone = [lines](const ImportPhotoResult& result) {
            if (lines)
                lines->push_back(ImportLine(result));
        };
        return RunImport(options, callbacks);
    }

    // Declared before the two paths, which are built from it: members are initialised in the order
    // of their declaration.
    testing::TempFolder m_folder;
    fs::path m_card = m_folder.Path() / "card";
    fs::path m_destination = m_folder.Path() / "photos";
    defects::DefectMap m_map;
};

TEST(ImportPlan, FolderTemplatesAndNumberedNames)
{
    // A trailing slash is dropped and %% stands for one percent sign, so "Card 100%%/%d" gives
    // "Card 100%/01" for 1 April. Refused are absolute paths, "." and ".." parts, empty parts,
    // unknown or unfinished % codes and an empty template.
    const struct {
        const char* folderTemplate;
        bool accepted;
        const char* expanded;  // for 2026-04-01
    } cases[] = {
        {"%Y/%Y-%m-%d", true, "2026/2026-04-01"},
        {"%Y/%m/", true, "2026/04"},
        {"Card 100%%/%d", true, "Card 100%/01"},
        {"/abs/%Y", false, ""},
        {"%Y/../x", false, ""},
        {"./%Y", false, ""},
        {"%Y//%m", false, ""},
        {"%Y/%H", false, ""},
        {"%", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        const Outcome checked = CheckFolderTemplate(c.folderTemplate);
        EXPECT_EQ(checked.Ok(), c.accepted) << c.folderTemplate;
        // Not being Ok is too little: a bad template must be told apart, as Refused, from other
        // kinds of failure.
        EXPECT_EQ(checked.Kind(), c.accepted ? OutcomeKind::Done : OutcomeKind::Refused)
            << c.folderTemplate;
        if (c.accepted) {
            // Expanded only after the check has accepted it; nothing is expected here of expanding
            // a refused template.
            EXPECT_EQ(ExpandFolderTemplate(c.folderTemplate, 2026, 4, 1), c.expanded);
        }
    }
    // Number 0 leaves the name alone. Any other goes before the last dot, so "a.b.jpg" becomes
    // "a.b-1.jpg", or at the end when there is no dot.
    EXPECT_EQ(NumberedName("IMG_0001.JPG", 0), "IMG_0001.JPG");
    EXPECT_EQ(NumberedName("IMG_0001.JPG", 2), "IMG_0001-2.JPG");
    EXPECT_EQ(NumberedName("a.b.jpg", 1), "a.b-1.jpg");
    EXPECT_EQ(NumberedName("noext", 1), "noext-1");
    // A date a camera without a clock writes falls back to the file's time.
    std::tm local {};
    // tm_year counts from 1900 and tm_mon from 0, so month 6 is July. Noon keeps the day right
    // even if summer time shifts the result of mktime by an hour.
    local.tm_year = 2019 - 1900;
    local.tm_mon = 6;
    local.tm_mday = 14;
    local.tm_hour = 12;
    const std::time_t noon = std::mktime(&local);
    const PhotoDay fromFile = DayOfPhoto("0000:00:00 00:00:00", noon);
    // The day is folded into one number so that a single comparison covers all three fields: 2019
    // * 10000 + 7 * 100 + 14 is 20190714.
    EXPECT_EQ(fromFile.year * 10000 + fromFile.month * 100 + fromFile.day, 20190714);
    // A valid EXIF date wins over the file's time, and its last second still belongs to the day it
    // names, with no shift between time zones.
    const PhotoDay fromExif = DayOfPhoto("2026:04:01 23:59:59", noon);
    EXPECT_EQ(fromExif.year * 10000 + fromExif.month * 100 + fromExif.day, 20260401);
}

TEST(ImportIndexFile, ALineCutShortIsIgnoredAndTheNextStartsAfresh)
{
    testing::TempFolder folder;
    const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
    // One whole line, then 30 of the 64 characters of the next hash with no end of line, as a run
    // killed while writing would leave it. The newline within the first path must not be taken for
    // the end of its line.
    fault_testing::WriteFile(folder.File(kImportIndexName),
                             ImportIndexLine(a, "2026/x\ny.jpg") + b.substr(0, 30));
    ImportIndex index;
    const Outcome loaded = index.Load(folder.Path().string());
    ASSERT_TRUE(loaded.Ok()) << loaded.Text();
    ASSERT_NE(index.Find(a), nullptr);
    EXPECT_EQ(*index.Find(a), "2026/x\ny.jpg");
    EXPECT_FALSE(index.Contains(b));
    // The file still ends in the cut line. Were the new line joined to it, the hash of c would be
    // lost within the remains of b, and the second Load would not find it.
    ASSERT_EQ(index.Add(c, "2026/c.jpg"), 0);
    // A second index is loaded from the disk, so the checks cover what was written and not what
    // the first one holds in memory.
    ImportIndex again;
    ASSERT_TRUE(again.Load(folder.Path().string()).Ok());
    EXPECT_TRUE(again.Contains(a) && again.Contains(c));
    EXPECT_FALSE(again.Contains(b));
    EXPECT_EQ(again.Size(), 2u);
}

TEST_F(ImportRun, DatedFoldersNamesTakenAndByteIdenticalCopies)
{
    const auto first = PhotoBytes(kOther, "2026:04:01 08:00:00", 0);
    const auto second = PhotoBytes(kOther, "2026:04:01 09:00:00", 1);
    const auto undated = PhotoBytes(kOther, "", 2);
    AddPhoto("DCIM/100/IMG_1.JPG", first);
    AddPhoto("DCIM/101/IMG_1.JPG", second);  // the same name, another photo
    const std::string undatedPath = AddPhoto("DCIM/101/IMG_2.JPG", undated);
    // Neither this text file nor the photo in the hidden folder may give a line below. The hidden
    // one has the bytes of the first photo, so taking it would show up as a photo already
    // imported.
    AddPhoto("DCIM/101/notes.txt", {'x'});
    AddPhoto("DCIM/.trash/IMG_9.JPG", first);
    std::tm local {};
    local.tm_year = 2019 - 1900;
    local.tm_mon = 6;
    local.tm_mday = 14;
    local.tm_hour = 12;
    const utimbuf times{std::mktime(&local), std::mktime(&local)};
    // Set after the photo is written, since writing it gives the file the present time. With no
    // date in the EXIF, this is what puts it under 2019/2019-07-14.
    ASSERT_EQ(::utime(undatedPath.c_str(), &times), 0);
    // Someone else's file holds the name the first photo would take.
    fs::create_directories(m_destination / "2026/2026-04-01");
    // Three bytes that match no photo on the card: the name is taken, but not by an earlier import
    // of the same photo.
    WriteBytes((m_destination / "2026/2026-04-01/IMG_1.JPG").string(), {'o', 't', 'h'});

    std::vector<std::string> lines;
    const ImportSummary summary = Import(&lines);
    // IMG_1.JPG is held by the other file, so the first photo becomes IMG_1-1.JPG. The second
    // finds both names taken and becomes IMG_1-2.JPG. The lines come in the order of the paths on
    // the card.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "DCIM/100/IMG_1.JPG -> 2026/2026-04-01/IMG_1-1.JPG: copied",
                         "DCIM/101/IMG_1.JPG -> 2026/2026-04-01/IMG_1-2.JPG: copied",
                         "DCIM/101/IMG_2.JPG -> 2019/2019-07-14/IMG_2.JPG: copied",
                     }));
    EXPECT_EQ(ImportSummaryLine(summary), "3 imported (0 cleaned), 0 already there, 0 failed");
    EXPECT_FALSE(summary.stopped);
    const auto files = FilesUnder(m_destination);
    EXPECT_EQ(files.at("2026/2026-04-01/IMG_1.JPG"), (std::vector<std::uint8_t>{'o', 't', 'h'}));
    EXPECT_EQ(files.at("2026/2026-04-01/IMG_1-1.JPG"), first);
    EXPECT_EQ(files.at("2026/2026-04-01/IMG_1-2.JPG"), second);
    EXPECT_EQ(files.at("2019/2019-07-14/IMG_2.JPG"), undated);
    // The file that was there, three photos and the index make five.
    EXPECT_EQ(files.size(), 5u);  // and the index

    // Another layout for the next card.
    lines.clear();
    AddPhoto("DCIM/102/IMG_3.JPG", PhotoBytes(kOther, "2026:05:02 10:00:00", 3));
    ImportOptions options;
    options.folderTemplate = "%Y-%m";
    Import(&lines, options);
    // The earlier photos are on the card still and get their lines too, so only the last line is
    // the new photo's. Its folder follows the new template.
    EXPECT_EQ(lines.back(), "DCIM/102/IMG_3.JPG -> 2026-05/IMG_3.JPG: copied");
}

TEST_F(ImportRun, TheMapCleansItsOwnCameraOnlyKeepingTheEncoding)
{
    LearnMap();
    const auto mapped = PhotoBytes(kMapped, "2026:04:01 08:00:00", 0);
    // Frame 0 in both, so the defects are in this photo as well; only the camera in its EXIF keeps
    // it from being cleaned.
    const auto other = PhotoBytes(kOther, "2026:04:01 08:00:00", 0);  // the same pixels
    AddPhoto("A.JPG", mapped);
    AddPhoto("B.JPG", other);
    std::vector<std::string> lines;
    const ImportSummary summary = Import(&lines);
    ASSERT_EQ(lines.size(), 2u);
    // Finding the text at position 0 checks the start of the line only, as the number of cleaned
    // defects that follows is not fixed here. The next check rules out a number of zero.
    EXPECT_EQ(lines[0].rfind("A.JPG -> 2026/2026-04-01/A.JPG: cleaned ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].find("cleaned 0 "), std::string::npos);
    EXPECT_EQ(lines[1], "B.JPG -> 2026/2026-04-01/B.JPG: copied");
    EXPECT_EQ(ImportSummaryLine(summary), "2 imported (1 cleaned), 0 already there, 0 failed");

    const std::string cleanedPath = (m_destination / "2026/2026-04-01/A.JPG").string();
    EXPECT_EQ(ReadBytes((m_destination / "2026/2026-04-01/B.JPG").string()), other);
    // Cleaning writes a new file, yet the camera and the date must still be readable from it.
    const ExifInfo exif = ReadExifInfoFile(cleanedPath);
    EXPECT_EQ(exif.model, kMapped.model);
    EXPECT_EQ(exif.dateTimeOriginal, "2026:04:01 08:00:00");

    // Only the blocks of the MCUs around a defect are encoded again.
    const testing::FileCoefficients before = testing::ReadCoefficients(mapped);
    const testing::FileCoefficients after = testing::ReadCoefficients(ReadBytes(cleanedPath));
    ASSERT_TRUE(before.ok && after.ok);
    ASSERT_EQ(before.components.size(), after.components.size());
    // An MCU covers 8 * maxH by 8 * maxV pixels, so the largest sampling factors of all components
    // are needed before a pixel can be placed in one.
    int maxH = 1, maxV = 1;
    for (const auto& c : before.components) {
        maxH = std::max(maxH, c.h);
        maxV = std::max(maxV, c.v);
    }
    // Takes the MCU that holds the defect and its direct neighbours. With maxH of 2 an MCU is 16
    // pixels wide, so a defect at x = 37 lies in MCU 2 and allows changes in MCUs 1 to 3 of that
    // row and of the rows beside it.
    const auto nearDefect = [&](int mcuX, int mcuY) {
        for (const defects::Defect& d : m_map.defects)
            if (std::abs(d.x / (8 * maxH) - mcuX) <= 1 && std::abs(d.y / (8 * maxV) - mcuY) <= 1)
                return true;
        return false;
    };
    int changed = 0;
    for (std::size_t i = 0; i < before.components.size(); ++i) {
        const testing::ComponentCoefficients& a = before.components[i];
        const testing::ComponentCoefficients& b = after.components[i];
        // Coefficients can be compared as plain numbers only while both files use the same
        // quantisation tables.
        ASSERT_EQ(a.quant, b.quant);
        for (int by = 0; by < a.heightInBlocks; ++by)
            for (int bx = 0; bx < a.widthInBlocks; ++bx) {
                const bool same =
                    std::equal(a.Block(bx, by), a.Block(bx, by) + 64, b.Block(bx, by));
                changed += !same;
                if (!same) {
                    // A component has a.h by a.v blocks in each MCU, so dividing by these gives
                    // the MCU, whichever component the block belongs to.
                    EXPECT_TRUE(nearDefect(bx / a.h, by / a.v)) << i << ": " << bx << "," << by;
                }
            }
    }
    // Without this the loop would also pass on a file in which no block was changed at all.
    EXPECT_GT(changed, 0);

    // A photo of the camera at another size: the map does not fit it, so it
    // is copied as it is, with a note saying why.
    const auto smaller = testing::WithExif(testing::GradientJpeg(64, 48),
                                           {kMapped.make, kMapped.model, kMapped.serial,
                                            "2026:04:02 08:00:00", 0, {}});
    AddPhoto("C.JPG", smaller);
    ImportOptions options;
    options.sources = {m_card.string()};
    options.destination = m_destination.string();
    // The whole results are kept, since ImportLine does not show the note. A and B are reported
    // again as already there, which puts C at index 2.
    std::vector<ImportPhotoResult> results;
    ImportCallbacks callbacks;
    callbacks.photoDone = [&](const ImportPhotoResult& result) { results.push_back(result); };
    RunImport(options, callbacks);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(ImportLine(results[2]), "C.JPG -> 2026/2026-04-02/C.JPG: copied");
    EXPECT_NE(results[2].note.find("It was copied as it is, not cleaned."), std::string::npos)
        << results[2].note;
    EXPECT_EQ(ReadBytes((m_destination / "2026/2026-04-02/C.JPG").string()), smaller);

    // --no-clean copies the mapped camera's photos too.
    ImportOptions noClean;
    noClean.clean = false;
    noClean.folderTemplate = "plain";
    // With the index in place A.JPG would be reported as already imported, and the new option
    // would never be tried on it.
    fs::remove(m_destination / kImportIndexName);
    lines.clear();
    Import(&lines, noClean);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "A.JPG -> plain/A.JPG: copied");
    EXPECT_EQ(ReadBytes((m_destination / "plain/A.JPG").string()), mapped);
}

// A thread keeps its photo pair from one photo to the next: each photo is
// cleaned as it would be alone, with nothing of the one before.
TEST_F(ImportRun, EachPhotoOfAThreadIsCleanedAsIfAlone)
{
    LearnMap();
    AddPhoto("A.JPG", PhotoBytes(kMapped, "2026:04:01 08:00:00", 0));
    AddPhoto("B.JPG", PhotoBytes(kMapped, "2026:04:01 08:00:00", 1));
    ImportOptions one;
    // One thread has to take both photos, or B would not follow A in the same photo pair.
    one.threads = 1;
    ASSERT_EQ(ImportSummaryLine(Import(nullptr, one)),
              "2 imported (2 cleaned), 0 already there, 0 failed");
    const auto together = FilesUnder(m_destination);

    // This takes the index away too, so B is cleaned anew. With A off the card, it is now the
    // first photo its thread sees.
    fs::remove_all(m_destination);
    fs::remove(m_card / "A.JPG");
    ASSERT_EQ(ImportSummaryLine(Import(nullptr, one)),
              "1 imported (1 cleaned), 0 already there, 0 failed");
    EXPECT_EQ(FilesUnder(m_destination).at("2026/2026-04-01/B.JPG"),
              together.at("2026/2026-04-01/B.JPG"));
}

TEST_F(ImportRun, WhatWasImportedIsSkippedEvenWithoutItsIndex)
{
    LearnMap();
    AddPhoto("A.JPG", PhotoBytes(kMapped, "2026:04:01 08:00:00", 0));
    AddPhoto("B.JPG", PhotoBytes(kOther, "2026:04:01 08:00:00", 1));
    AddPhoto("copy/B.JPG", PhotoBytes(kOther, "2026:04:01 08:00:00", 1));  // twice on the card
    std::vector<std::string> lines;
    EXPECT_EQ(ImportSummaryLine(Import(&lines)),
              "2 imported (1 cleaned), 1 already there, 0 failed");
    // The line names the file the first copy went to. The second copy gets neither a file nor a
    // numbered name.
    EXPECT_EQ(lines[2], "copy/B.JPG -> 2026/2026-04-01/B.JPG: already imported");
    const auto files = FilesUnder(m_destination);

    for (const bool withIndex : {true, false}) {
        // In the second round the photos must be known from the files in the destination alone,
        // even A.JPG, whose cleaned bytes are not those on the card.
        if (!withIndex)
            fs::remove(m_destination / kImportIndexName);
        lines.clear();
        const ImportSummary again = Import(&lines);
        EXPECT_EQ(ImportSummaryLine(again), "0 imported (0 cleaned), 3 already there, 0 failed")
            << withIndex;
        EXPECT_EQ(lines[0], "A.JPG -> 2026/2026-04-01/A.JPG: already imported");
        auto now = FilesUnder(m_destination);
        // The index is among the files counted, so after the round without it there must be one
        // again. Its bytes are left out of the comparison below, as it may be written anew.
        EXPECT_EQ(now.size(), files.size());
        for (const auto& [name, bytes] : files)
            if (name != kImportIndexName) {
                EXPECT_EQ(now[name], bytes) << name;
            }
    }
}

// An index written with SHA-256 lines still tells what it holds: photos found
// by nothing but their lines are not imported a second time, whichever kind
// of line records them; the photos imported now are recorded by the current
// hash.
TEST_F(ImportRun, AnIndexOfEarlierLinesStillKnowsItsPhotos)
{
    LearnMap();
    const auto a = PhotoBytes(kMapped, "2026:04:01 08:00:00", 0);
    const auto b = PhotoBytes(kOther, "2026:04:01 08:00:00", 1);
    AddPhoto("A.JPG", a);
    AddPhoto("B.JPG", b);
    ASSERT_EQ(ImportSummaryLine(Import()), "2 imported (1 cleaned), 0 already there, 0 failed");
    // Both edited since, so that only their lines know them.
    for (const char* name : {"A.JPG", "B.JPG"})
        WriteBytes((m_destination / "2026/2026-04-01" / name).string(),
                   PhotoBytes(kOther, "2026:04:02 08:00:00", 5));
    // A is recorded by its SHA-256 and B by the current hash, so one index holds both kinds of
    // line and a lookup has to try both.
    fault_testing::WriteFile((m_destination / kImportIndexName).string(),
                             ImportIndexLine(Sha256Hex(a.data(), a.size()),
                                             "2026/2026-04-01/A.JPG") +
                                 ImportIndexLine(SourceHashOf(b.data(), b.size()),
                                                 "2026/2026-04-01/B.JPG"));
    const auto c = PhotoBytes(kOther, "2026:04:01 08:00:00", 2);
    AddPhoto("C.JPG", c);
    std::vector<std::string> lines;
    EXPECT_EQ(ImportSummaryLine(Import(&lines)),
              "1 imported (0 cleaned), 2 already there, 0 failed");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "A.JPG -> 2026/2026-04-01/A.JPG: already imported",
                         "B.JPG -> 2026/2026-04-01/B.JPG: already imported",
                         "C.JPG -> 2026/2026-04-01/C.JPG: copied",
                     }));
    // The new line is expected at the very end of the file, under the current hash, since
    // additions go after the lines already there.
    const auto index = ReadBytes((m_destination / kImportIndexName).string());
    EXPECT_TRUE(std::string(index.begin(), index.end())
                    .ends_with(ImportIndexLine(SourceHashOf(c.data(), c.size()),
                                               "2026/2026-04-01/C.JPG")));
    // The value every index written so far depends on.
    EXPECT_EQ(SourceHashOf(nullptr, 0), "xxh3-128:99aa06d3014798d86001c324468d497f");
}

// Killed at each step of the second photo, then run again: every photo once,
// under its name, nothing temporary left, and the index names each.
TEST_F(ImportRun, AKillAtEachStepIsFinishedByTheNextRun)
{
    LearnMap();
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> photos = {
        {"A.JPG", PhotoBytes(kOther, "2026:04:01 08:00:00", 0)},
        {"B.JPG", PhotoBytes(kMapped, "2026:04:01 08:00:00", 1)},
        {"C.JPG", PhotoBytes(kOther, "2026:04:01 08:00:00", 2)},
    };
    for (const auto& [name, bytes] : photos)
        AddPhoto(name, bytes);
    const ImportStep steps[] = {ImportStep::TemporaryWritten, ImportStep::Checked,
                                ImportStep::Named, ImportStep::Indexed};
    for (int killed : {1, 2}) {  // the cleaned photo, a copied one
        for (const ImportStep step : steps) {
            fs::remove_all(m_destination);
            ImportOptions options;
            options.sources = {m_card.string()};
            options.destination = m_destination.string();
            // With one thread the photos are taken in order, so those before the killed one are
            // finished when the process ends.
            options.threads = 1;
            // _exit ends the process on the spot, with no destructors run, so whatever temporary
            // file exists at that step stays behind as after a real kill. Code 7 tells this end
            // apart from a normal one.
            options.stepReached = [&](ImportStep reached, int index) {
                if (reached == step && index == killed)
                    ::_exit(7);
            };
            const fault_testing::ChildOutcome child = fault_testing::RunInChild([&] {
                RunImport(options, {});
                return std::string("not killed");
            });
            // If the step were never reached, the child would return "not killed" and end without
            // code 7, and the round would fail here.
            ASSERT_TRUE(child.exited && child.code == 7) << child.Describe();

            const ImportSummary rerun = Import();
            const std::string where = "photo " + std::to_string(killed) + ", step " +
                                      std::to_string(int(step));
            EXPECT_EQ(rerun.failed, 0) << where;
            // Only the sum is fixed: depending on the step, the killed photo is imported again or
            // found already there.
            EXPECT_EQ(rerun.imported + rerun.already, 3) << where;
            const auto files = FilesUnder(m_destination);
            std::set<std::string> names;
            for (const auto& [name, bytes] : files)
                names.insert(name);
            // Comparing the whole set of names catches a leftover temporary as well as a second
            // copy such as B-1.JPG.
            EXPECT_EQ(names, (std::set<std::string>{".quenvale-import-index",
                                                    "2026/2026-04-01/A.JPG",
                                                    "2026/2026-04-01/B.JPG",
                                                    "2026/2026-04-01/C.JPG"}))
                << where;
            // B is not compared with its source, because it is the cleaned one and its bytes
            // differ.
            EXPECT_EQ(files.at("2026/2026-04-01/A.JPG"), photos[0].second);
            EXPECT_EQ(files.at("2026/2026-04-01/C.JPG"), photos[2].second);
            ImportIndex index;
            ASSERT_TRUE(index.Load(m_destination.string()).Ok());
            EXPECT_EQ(index.Size(), 3u) << where;
            for (const auto& [name, bytes] : photos) {
                // The index is keyed by the hash of the photo on the card, not of the file
                // written, which for the cleaned B are not the same.
                const std::string* path = index.Find(SourceHashOf(bytes.data(), bytes.size()));
                ASSERT_NE(path, nullptr) << where << " " << name;
                EXPECT_EQ(*path, "2026/2026-04-01/" + name);
            }
        }
    }
}

// The disk fills up at the third photo: the import stops with the reason,
// what was finished stays, nothing half written is left.
TEST_F(ImportRun, AFullDiskStopsTheImportAndKeepsWhatWasFinished)
{
    const auto small1 = PhotoBytes(kOther, "2026:04:01 08:00:00", 0);
    const auto small2 = PhotoBytes(kOther, "2026:04:01 08:00:00", 1);
    const std::vector<std::uint8_t> large =
        testing::WithExif(testing::ReadBytes(fault_testing::MadePhoto(640, 480)),
                          {kOther.make, kOther.model, kOther.serial, "2026:04:01 08:00:00", 0, {}});
    AddPhoto("1.JPG", small1);
    AddPhoto("2.JPG", small2);
    AddPhoto("3.JPG", large);
    AddPhoto("4.JPG", PhotoBytes(kOther, "2026:04:01 08:00:00", 3));
    // The limit below is twice the bigger small photo, so each small one fits. This makes sure the
    // third is far larger than they are.
    ASSERT_GT(large.size(), 4 * small1.size());
    const std::uint64_t limit = 2 * std::max(small1.size(), small2.size());
    // The child is given the limit and sends its findings back as text, since variables it changes
    // are not seen by this process.
    const fault_testing::ChildOutcome child = fault_testing::RunInChild(
        [&] {
            ImportOptions options;
            options.sources = {m_card.string()};
            options.destination = m_destination.string();
            options.threads = 1;
            std::string text;
            ImportCallbacks callbacks;
            callbacks.photoDone = [&](const ImportPhotoResult& r) { text += ImportLine(r) + "\n"; };
            const ImportSummary summary = RunImport(options, callbacks);
            return text + ImportSummaryLine(summary) + "\n" + summary.outcome.Text() + "\n" +
                   std::to_string(summary.notStarted);
        },
        limit);
    ASSERT_TRUE(child.exited) << child.Describe();
    // The final 1 is the fourth photo, never started and so without a line: two imported, one
    // failed and one not started make four.
    EXPECT_EQ(child.out, "1.JPG -> 2026/2026-04-01/1.JPG: copied\n"
                         "2.JPG -> 2026/2026-04-01/2.JPG: copied\n"
                         "3.JPG -> 2026/2026-04-01/3.JPG: Not enough space on the disk.\n"
                         "2 imported (0 cleaned), 0 already there, 1 failed\n"
                         "Not enough space on the disk.\n1");
    const auto files = FilesUnder(m_destination);
    // Two photos and the index: a remainder of the third photo would be a fourth file.
    EXPECT_EQ(files.size(), 3u);
    EXPECT_EQ(files.at("2026/2026-04-01/1.JPG"), small1);
    EXPECT_EQ(files.at("2026/2026-04-01/2.JPG"), small2);
}

// What the browser's dialog reads: the source bytes done out of all of them,
// and a stop that ends the run after the photo being written.
TEST_F(ImportRun, ProgressInSourceBytesAndAStopAfterThePhotoBeingWritten)
{
    std::uint64_t total = 0;
    for (int i = 0; i < 4; ++i) {
        const auto bytes = PhotoBytes(kOther, "2026:04:01 08:00:00", i);
        AddPhoto("P" + std::to_string(i) + ".JPG", bytes);
        total += bytes.size();
    }
    ImportOptions options;
    options.sources = {m_card.string()};
    options.destination = m_destination.string();
    // With more threads other photos could have begun before the stop was seen, and the counts
    // below would not be fixed.
    options.threads = 1;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    bool stop = false;
    ImportCallbacks callbacks;
    callbacks.progress = [&](std::uint64_t done, std::uint64_t all) {
        progress.push_back({done, all});
    };
    // The stop is asked for once P0 is done, so P0 counts as imported and P1 is never started.
    callbacks.photoDone = [&](const ImportPhotoResult&) { stop = true; };
    callbacks.stopRequested = [&] { return stop; };
    std::vector<std::string> started;
    callbacks.photoStarted = [&](int index, const ImportSource& photo, int count) {
        started.push_back(std::to_string(index) + " " + photo.name + " " + std::to_string(count));
    };
    ImportSummary summary = RunImport(options, callbacks);
    EXPECT_EQ(started, std::vector<std::string>{"0 P0.JPG 4"});
    EXPECT_TRUE(summary.stopped);
    EXPECT_EQ(summary.imported, 1);
    EXPECT_EQ(summary.notStarted, 3);
    // One report for the one finished photo, holding its size on the card out of the size of all
    // four.
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].second, total);
    EXPECT_EQ(progress[0].first, fs::file_size(m_card / "P0.JPG"));

    // The rest, with the destination inside the card: its own photos are
    // never taken for the card's.
    progress.clear();
    // The callbacks hold stop by reference, so it must be reset, and photoDone removed, or the
    // second run would end early too.
    stop = false;
    callbacks.photoDone = nullptr;
    // A destination with no index or photos yet, so P0 is imported again and all four count.
    options.destination = (m_card / "imported").string();
    started.clear();
    summary = RunImport(options, callbacks);
    EXPECT_EQ(started.size(), 4u);
    EXPECT_EQ(started.back(), "3 P3.JPG 4");
    EXPECT_EQ(summary.imported, 4);
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_EQ(progress.back(), std::make_pair(total, total));
    // The second number of each pair is the same total, so sorted pairs mean that the bytes done
    // never go back.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // Now the destination holds four photos within the card. Still only four are counted, not
    // eight.
    summary = RunImport(options, callbacks);
    EXPECT_EQ(ImportSummaryLine(summary), "0 imported (0 cleaned), 4 already there, 0 failed");
}

// A photo whose file does not read back as written (a failing card reader,
// a disk that lies) is not given its name, and its temporary is removed.
TEST_F(ImportRun, APhotoThatDoesNotReadBackIsFailedAndRemoved)
{
    LearnMap();
    AddPhoto("A.JPG", PhotoBytes(kMapped, "2026:04:01 08:00:00", 0));  // cleaned
    AddPhoto("B.JPG", PhotoBytes(kOther, "2026:04:01 08:00:00", 1));   // copied
    const fs::path folder = m_destination / "2026/2026-04-01";
    ImportOptions options;
    options.threads = 1;
    // Called between the writing of the temporary and its check, which is the moment to spoil the
    // file. At later steps there is nothing to cut.
    options.stepReached = [&](ImportStep step, int) {
        if (step != ImportStep::TemporaryWritten)
            return;
        // The name of the index holds the same text, but it lies in the destination itself and not
        // in this dated folder, so only the temporaries are cut to two thirds.
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().find(".quenvale-import-") != std::string::npos)
                fs::resize_file(entry.path(), fs::file_size(entry.path()) * 2 / 3);
    };
    std::vector<std::string> lines;
    const ImportSummary summary = Import(&lines, options);
    const std::string reason = (folder / "A.JPG").string() +
                               " did not read back as it was written; it was removed.";
    // B has its own line, so one photo that fails its check does not end the run, unlike a full
    // disk.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "A.JPG -> 2026/2026-04-01/A.JPG: " + reason,
                         "B.JPG -> 2026/2026-04-01/B.JPG: " + (folder / "B.JPG").string() +
                             " did not read back as it was written; it was removed.",
                     }));
    EXPECT_EQ(ImportSummaryLine(summary), "0 imported (0 cleaned), 0 already there, 2 failed");
    // Neither a photo under its final name nor a temporary may remain; the folder made for them
    // does.
    EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace quenvale
