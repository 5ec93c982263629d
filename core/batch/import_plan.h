#pragma once
// What an import from a camera card will do before it does it: which files
// are photos, which folder of the destination each belongs in, and the names
// tried when a photo's own name is taken there by another one.
#include "core/base/outcome.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace quenvale {

// One folder a year, one a day inside it.
inline constexpr const char* kDefaultFolderTemplate = "%Y/%Y-%m-%d";

// Done when folderTemplate only ever names a folder inside the destination:
// relative, no "." or ".." parts, no empty parts, and no % code but %Y, %m,
// %d and %%. Otherwise Refused, with the reason.
Outcome CheckFolderTemplate(const std::string& folderTemplate);

// The folder (relative to the destination, no trailing '/') for a photo taken
// on that day. folderTemplate must have passed CheckFolderTemplate.
std::string ExpandFolderTemplate(const std::string& folderTemplate, int year, int month, int day);

struct PhotoDay {
    int year = 0;
    int month = 0;
    int day = 0;
};

// The day a photo was taken: its EXIF DateTimeOriginal ("YYYY:MM:DD HH:MM:SS")
// when that holds a real date, else the file's modification time in local time.
PhotoDay DayOfPhoto(const std::string& dateTimeOriginal, std::time_t modified);

// name with "-n" before its extension: IMG_0001.JPG -> IMG_0001-2.JPG; n 0 gives name.
std::string NumberedName(const std::string& name, int n);

struct ImportSource {
    std::string path;   // the file read
    std::string name;   // as the output shows it: relative to the SOURCE it was found under
    std::uint64_t size = 0;
};

// Every JPEG file (by its extension, .jpg, .jpeg or .jpe in any case) under each
// source, recursively, in name order within each source; a source that is a
// file is taken as it is. Hidden files and folders are left out (a card's
// system folders, other programs' sidecars), and so is skip, when it lies
// inside a source (the destination, so its photos are never imported again).
// A source that is not there or cannot be read fails with its file error; one
// that is neither a folder nor a file is Refused.
Outcome ListImportSources(const std::vector<std::string>& sources, const std::string& skip,
                          std::vector<ImportSource>& photos);

}  // namespace quenvale
