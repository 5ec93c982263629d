#pragma once
// The browser's "Import Photos..." command.
#include <QString>

#include <functional>

class QWidget;

namespace quenvale {

// The text of the thumbnail panel's context-menu entry, and its key.
inline constexpr const char* kImportPhotosText = "Import Photos...";
inline constexpr const char* kImportPhotosKey = "Ctrl+I";

// Runs the import dialog; when the person asks to see the destination,
// openFolder is called with it once the dialog has closed.
void ImportPhotos(QWidget* parent, const std::function<void(const QString& folder)>& openFolder);

}  // namespace quenvale
