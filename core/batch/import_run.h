#pragma once
// The import from a camera card: every photo of the sources copied into a
// dated folder of the destination, or cleaned on the way with its camera's
// defect map, keeping its encoding. Each photo is written under a temporary
// name beside its place, read back and checked, and only then given its name
// with a move that never replaces a file; an index of the sources' hashes
// makes a second import of the same card skip what is there. Shared by
// quenvale-import and the browser's import dialog (which runs it on a worker
// thread): plain C++, no Qt.
#include "core/base/outcome.h"
#include "core/batch/import_plan.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quenvale {

enum class ImportOutcome {
    Copied,           // written byte for byte
    Cleaned,          // written cleaned with its camera's map, its encoding kept
    AlreadyImported,  // its source's bytes are in the index, or its file is there already
    Failed,           // reason says why; nothing of it is left in the destination
};

struct ImportPhotoResult {
    int index = 0;                // position among the photos found
    std::string sourceName;       // as ImportSource::name
    std::string sourcePath;
    std::string destination;      // relative to the destination; empty when not known
    ImportOutcome outcome = ImportOutcome::Failed;
    int defects = 0;              // pixels replaced, when Cleaned
    std::string reason;           // when Failed
    // What the person must know of a photo imported all the same: its map did
    // not fit it, or its encoding could not be kept, so it was copied as it is.
    std::string note;
};

struct ImportSummary {
    int imported = 0;   // copied or cleaned
    int cleaned = 0;
    int already = 0;
    int failed = 0;
    int notStarted = 0; // left out because the run stopped
    bool stopped = false;  // by the stop request or by error
    // Done, or why the whole import stopped: the sources or the destination
    // cannot be read or written, the disk is full (FileError), the folder
    // template or the destination is refused (Refused).
    Outcome outcome;
};

// The points of a photo's way at which a test may stop the process.
enum class ImportStep {
    TemporaryWritten,  // its bytes are in the temporary file
    Checked,           // read back and found sound
    Named,             // moved to its name, not yet in the index
    Indexed,           // in the index
};

struct ImportOptions {
    std::vector<std::string> sources;   // files and folders, searched recursively
    std::string destination;            // made when missing
    std::string folderTemplate = kDefaultFolderTemplate;
    bool clean = true;  // clean photos whose camera has a defect map; false copies everything
    int threads = 0;    // photos worked on at once; 0: one per core, at most 4
    // For tests only: called at each step of each photo, from the thread doing
    // it; may end the process there.
    std::function<void(ImportStep step, int index)> stepReached;
};

// Called from the run's threads, one call at a time (a dialog posts them on to
// its own thread).
struct ImportCallbacks {
    // Each photo's result, in the order the photos were found.
    std::function<void(const ImportPhotoResult& result)> photoDone;
    // The source bytes dealt with so far out of all of them, after each
    // photo: enough to tell the time left.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
    // Asked before each photo is started; true ends the run once the photos
    // being written are finished.
    std::function<bool()> stopRequested;
    // A photo is about to be read: its position among the count photos found,
    // for a window that says what is being done.
    std::function<void(int index, const ImportSource& photo, int count)> photoStarted;
};

// Runs the import and returns when every photo started is finished and what
// was written is flushed to the disk. The sources are opened for reading only;
// nothing in the destination is ever replaced. Temporaries left by an import
// that was killed are removed from each folder as the run comes to write into it.
ImportSummary RunImport(const ImportOptions& options, const ImportCallbacks& callbacks);

// "DCIM/100CANON/IMG_0001.JPG -> 2026/2026-04-01/IMG_0001.JPG: copied", ":
// cleaned 4 defects", ": already imported", or ": " and the reason it failed.
std::string ImportLine(const ImportPhotoResult& result);

// "12 imported (3 cleaned), 2 already there, 0 failed"
std::string ImportSummaryLine(const ImportSummary& summary);

}  // namespace quenvale
