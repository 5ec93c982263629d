#pragma once
// The browser's "Clean Series Pictures" command.
#include <QString>

class CPictureCatalogue;
class QWidget;

namespace quenvale {

// Checks the selection, runs the series dialog; true when the dialog wrote
// pictures into folder, so the browser should show them.
bool CleanSeriesPictures(QWidget* parent, const QString& folder,
                         const CPictureCatalogue& catalogue);

}  // namespace quenvale
