#pragma once
// The pictures a series command works on: the ones selected in the browser.
#include <QStringList>

class CPictureCatalogue;

namespace quenvale {

// Appends the names and paths of the selected pictures of catalogue to names
// and paths, in catalogue order. When the folder shows no picture, or none is
// selected, says so and returns false: the command must stop.
bool CollectSelectedPictures(const CPictureCatalogue& catalogue, QStringList& names,
                             QStringList& paths);

}  // namespace quenvale
