#pragma once
// Defect maps and photo files: learning a camera's map from a selection of
// its photos, and finding and checking the map a photo is cleaned with.
#include "core/clean/defect_learning.h"
#include "core/clean/defect_map.h"

#include "core/clean/catalogue.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quenvale::defects {

// At least this many photos of one camera are needed before anything is learned.
inline constexpr int kFewestPhotos = 3;

struct LeftOutPhoto {
    std::filesystem::path path;
    std::string reason;
};

// A defect learned, as one of the photos shows it: a square of the photo
// centred on it, for a person to see what was learned.
struct DefectCrop {
    Defect defect;
    std::filesystem::path photo;
    int side = 0;                    // the square's side in pixels
    std::vector<std::uint8_t> bgr;   // side rows of 3 x side bytes
};

// How many of the defects learned in a run come back as crops.
inline constexpr int kCropsReported = 12;

struct LearnReport {
    Outcome outcome;              // when not done: why nothing was written
    CameraIdentity camera;
    std::filesystem::path mapPath;
    bool hadMap = false;          // a map of the camera was there before
    int photosUsed = 0;
    std::vector<LeftOutPhoto> leftOut;
    int defects = 0;              // in the map now
    int added = 0;                // new since the last time
    int learned = 0;              // found in this run, new or not
    int sameScene = 0;            // photos in the largest group of one scene, when that is
                                  // most of those used: they counted as one photo
    // The first defects of this run that are in the map now (removed positions
    // are not), in the map's order, at most kCropsReported.
    std::vector<DefectCrop> crops;
};

// "N of the M photos show the same scene; a defect map needs photos of different
// scenes." when most of the photos used are of one scene, else empty.
std::string SameSceneText(const LearnReport& report);

struct LearnCallbacks {
    // The fraction done, 0..1, as photos are decoded and searched.
    std::function<void(float fraction)> progress;
    // Asked before each photo; true gives up and writes nothing.
    std::function<bool()> stopRequested;
};

// Learns from photos and writes the result, merged with what the map held. With
// mapPath empty the camera's own map in DefectsFolder() is used (the folder is
// made when missing); the camera is then the one most of the photos are of.
// With mapPath given and existing, its camera is the one learned. Photos of
// other cameras, of another size or that cannot be read are left out and listed.
LearnReport LearnDefectMap(const std::vector<std::filesystem::path>& photos,
                           const std::filesystem::path& mapPath,
                           const LearnCallbacks& callbacks = {},
                           const LearningSettings& settings = {});

// One line for the terminal: "Canon EOS 5D, serial 123: 20 photos used, 1 left
// out; 57 defects, 12 of them new; map /home/ann/.local/share/quenvale/defects/..."
std::string LearnSummaryLine(const LearnReport& report);

// Reads the map photo is cleaned with (mapPath, or its camera's own map when
// empty) and checks that it belongs to the photo's camera and size. A refusal
// names both cameras (or says what is missing); NotFound when the camera has
// no map yet.
Outcome MapForPhoto(const std::filesystem::path& photo, const std::filesystem::path& mapPath,
                    int width, int height, DefectMap& map);

// For a catalogue operation that cleans with a defect map: MapForPhoto into map,
// and arguments pointed at it. Done at once for every other operation.
Outcome ProvideDefectMap(int operation, const std::filesystem::path& photo,
                         const std::filesystem::path& mapPath, int width, int height,
                         DefectMap& map, OperationArguments& arguments);

// The camera's map exists: the defects operation can be offered for photo.
bool CameraMapExists(const std::filesystem::path& photo);

// "YYYY-MM-DD" from EXIF's "YYYY:MM:DD HH:MM:SS"; empty when it is not a date.
std::string DayOfExifDate(const std::string& dateTimeOriginal);

}  // namespace quenvale::defects
