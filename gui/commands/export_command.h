#pragma once
// The browser's "Export Html Page" command.
#include <QString>

class CPictureCatalogue;
class QWidget;

namespace quenvale {

// Asks for the page's settings and writes the page and its thumbnail copies.
void ExportHtmlPage(QWidget* parent, const QString& folder, const CPictureCatalogue& catalogue);

}  // namespace quenvale
