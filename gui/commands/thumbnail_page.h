#pragma once
// Writing the thumbnail page of the selected pictures: the copies into the
// image folder, then the page. Failures are shown in message boxes.
#include <QString>

#include <ctime>

class CPictureCatalogue;

namespace quenvale {

struct PageSettings {
    QString fileName;  // of the page, in the folder, used as typed
    QString title;     // line breaks as a carriage return and a line feed
    int columns = 5;
};

// Writes a JPEG copy of each selected picture's thumbnail (a failed copy is
// shown and the export goes on), then the page in one piece. A copy never
// replaces a file: a name taken (by an earlier export of a title that begins
// alike) passes to the next free number, and the page links to what was
// written. A page file that exists is replaced only after the person said yes
// to it; otherwise nothing is written. False when the page was not written;
// a file error, naming the page path, was shown.
bool WriteThumbnailPage(const QString& folder, const PageSettings& settings,
                        const CPictureCatalogue& catalogue, std::time_t now = std::time(nullptr));

}  // namespace quenvale
