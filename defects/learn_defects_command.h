#pragma once
// The browser's "Learn Camera Defects..." command.
#include <QStringList>

#include <functional>

class CPictureCatalogue;
class CThumbPanel;
class QWidget;

namespace quenvale {

// The text of the thumbnail panel's context-menu entry.
inline constexpr const char* kLearnCameraDefectsText = "Learn Camera Defects...";

// Adds "Learn Camera Defects..." to panel's context menu, after the series
// commands; choosing it calls run (which calls LearnCameraDefects).
void AddLearnCameraDefectsEntry(CThumbPanel& panel, std::function<void()> run);

// Learns the camera defects of the selected pictures (see LearnCameraDefectsOf).
void LearnCameraDefects(QWidget* parent, const CPictureCatalogue& catalogue);

// Learns from the photos at paths into their camera's map in the data folder,
// on a worker thread behind a progress dialog that can stop it; then shows what
// was learned, or why nothing was, in a message box.
void LearnCameraDefectsOf(QWidget* parent, const QStringList& paths);

}  // namespace quenvale
