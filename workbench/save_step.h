#pragma once
// The workbench's save step: the "Keep the original encoding" box, remembered
// between runs; the Save As question, opened in the picture's own folder with
// its name suggested; and the save itself, whose outcome the status line tells.
#include <QString>

class CPixelCleaner;
class QCheckBox;
class QWidget;

namespace quenvale {

inline constexpr const char* kKeepEncodingText = "Keep the original encoding";
inline constexpr const char* kWorkbenchKeepEncodingKey = "workbench/keepOriginalEncoding";
inline constexpr const char* kSeriesKeepEncodingKey = "series/keepOriginalEncoding";

// The check box of either dialog, starting as the person last left it.
QCheckBox* MakeKeepEncodingBox(const char* settingsKey, QWidget* parent);

// The name as it will be written: one typed with ".jpg" or ".jpeg" in any
// letter case keeps it; any other gets ".jpg".
QString WithPictureExtension(const QString& path);

// Asks where to save the picture loaded from picturePath and saves the
// cleaned copy there. Returns true when written. status is what the status
// line shows afterwards ("Saved as <path>." and any note about the
// encoding); it stays empty when the person cancelled. A failure is shown in
// a message box as well.
bool SaveCleanedPicture(QWidget* parent, CPixelCleaner& cleaner, const QString& picturePath,
                        bool keepEncoding, QString& status);

}  // namespace quenvale
