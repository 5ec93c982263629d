#pragma once
// The workbench's save step: the "Keep the original encoding" box, remembered
// between runs; the Save As question, opened in the picture's own folder with
// a free "-clean" name suggested; the program's own question before a file is
// replaced; and the save itself, whose outcome the status line tells.
#include <QString>

#include <string>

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
// The same on a path's own bytes.
std::string WithPictureExtension(const std::string& path);

// Where a cleaned copy of the picture at picturePath (bytes) is offered to
// go: its own folder, "NAME-clean.jpg" with NAME the picture's name without
// its extension, or the first of "NAME-clean-2.jpg", "NAME-clean-3.jpg", ...
// that nothing holds yet. Never the picture itself.
std::string SaveSuggestion(const std::string& picturePath);

// Asked instead of ReplaceQuestion (platform/message_box.h) when the file chosen is the very picture that is open.
QString ReplaceOriginalQuestion(const QString& name);

// Asks where to save the picture loaded from picturePath and saves the
// cleaned copy there. Returns true when written. An existing file is
// replaced only after the person says Yes to a question whose default is No;
// this step asks it itself, on the file's own bytes, since the file dialog
// cannot see a name it cannot show. status is what the status line shows
// afterwards ("Saved as <path>." and any note about the encoding); it stays
// empty when the person cancelled or kept the existing file. A failure is
// shown in a message box as well.
bool SaveCleanedPicture(QWidget* parent, CPixelCleaner& cleaner, const QString& picturePath,
                        bool keepEncoding, QString& status);

}  // namespace quenvale
