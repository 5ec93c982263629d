#pragma once
// The series run: every picture of a series cleaned with one operation and
// written as a new JPEG file named from a template and a running number. The
// sources are only read, an existing file is never replaced, and a picture that
// fails is reported and skipped. Shared by the series dialog and quenvale-clean.
#include "core/base/outcome.h"
#include "core/clean/catalogue.h"

#include <functional>
#include <string>
#include <vector>

namespace quenvale {

struct SeriesPicture {
    std::string path;  // the file read
    std::string name;  // its name as the log shows it
};

struct SeriesSettings {
    int operation = kDefaultOperation;      // catalogue index
    int sensibility = kDefaultSensibility;  // the "Filter Sensibility" slider, 0..99
    int quality = kDefaultQuality;          // the "Filter Quality" slider, 0..20
    std::string directory;     // where the results go; a trailing '/' is optional
    std::string nameTemplate;  // as the user gave it; the run cleans it
    int threads = 0;  // pictures cleaned at once; 0 = one per core (at most 4)
    // The map file the defects operation cleans with; empty: each picture's
    // own camera's map from the data folder.
    std::string defectMap;
    bool keepEncoding = false;  // keep each source file's encoding where it can be kept
    // Numbers start after the highest one present in directory for the
    // template, so a second series goes on from the first; else from 0.
    bool continueNumbering = false;
};

struct SeriesPictureResult {
    int index = 0;            // position in the series (its number, unless continued)
    std::string sourceName;
    std::string outputName;   // template + number + ".jpg"
    std::string outputPath;
    bool ok = false;
    int found = 0;            // pixels replaced by a counting cleaner
    std::string message;      // the result text when ok, else why it failed
    // What the person must know of a written picture: it was incomplete, or
    // its encoding could not be kept. Whole sentences.
    std::vector<std::string> notes;
};

struct SeriesSummary {
    int written = 0;
    int failed = 0;
    int notStarted = 0;  // left out because the run was stopped
    bool stopped = false;
    // Done, or why every picture failed at once (the folder is not there, or
    // no file can be made in it).
    Outcome outcome;
};

struct SeriesCallbacks {
    // The fraction of the whole series done, 0..1; each picture's operation
    // fills that picture's share. Called from the run's threads, one at a time.
    std::function<void(float fraction)> progress;
    // Each picture's result, strictly in series order, one at a time.
    std::function<void(const SeriesPictureResult& result)> pictureDone;
    // Asked before each picture is started; true ends the run there.
    std::function<bool()> stopRequested;
};

// Runs the series and returns when every started picture is finished. Each
// output name is checked before its picture is decoded: a picture whose name
// is taken fails at once; a folder that cannot be written fails the whole
// series with its reason before any picture is decoded.
SeriesSummary RunSeries(const std::vector<SeriesPicture>& pictures, const SeriesSettings& settings,
                        const SeriesCallbacks& callbacks);

// "(2 of 5) IMG_0002.jpg -> 2002_03_0500001.jpg: Found hot 4 pixels." or
// "(2 of 5) IMG_0002.jpg -> 2002_03_0500001.jpg failed: <reason>", followed
// by the notes when withNotes.
std::string SeriesLogLine(const SeriesPictureResult& result, int count, bool withNotes = true);

// "Series finished: 4 written, 1 failed." or, when stopped,
// "Series stopped: 2 written, 0 failed, 3 not started."
std::string SeriesClosingLine(const SeriesSummary& summary);

// The text shown when an output name is taken already.
std::string AlreadyExistsText(const std::string& name);

}  // namespace quenvale
