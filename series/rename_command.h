#pragma once
// The browser's "Rename Series Pictures" command.
#include <QString>

class CPictureCatalogue;
class QWidget;

namespace quenvale {

// Renames the selected pictures from a template; true when the browser must refresh.
bool RenameSeriesPictures(QWidget* parent, const QString& folder,
                          const CPictureCatalogue& catalogue);

}  // namespace quenvale
