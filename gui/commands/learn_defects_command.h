#pragma once
// The browser's "Learn Camera Defects..." command.
#include <QStringList>


class CPictureCatalogue;
class QWidget;

namespace quenvale {

// The text of the thumbnail panel's context-menu entry, which calls
// LearnCameraDefects.
inline constexpr const char* kLearnCameraDefectsText = "Learn Camera Defects...";

// Learns the camera defects of the selected pictures (see LearnCameraDefectsOf).
void LearnCameraDefects(QWidget* parent, const CPictureCatalogue& catalogue);

// Learns from the photos at paths into their camera's map in the data folder,
// on a worker thread behind a progress dialog that can stop it; then shows what
// was learned, or why nothing was, in a message box.
void LearnCameraDefectsOf(QWidget* parent, const QStringList& paths);

}  // namespace quenvale
