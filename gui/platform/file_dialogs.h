#pragma once
// The Save As picker and the folder picker. Tests replace them with handlers
// that see the request and answer with a path (empty: cancelled).
#include <QString>

#include <functional>

class QWidget;

namespace quenvale {

// "Picture Files (*.jpg *.jpeg);;All Files (*)". The dialog never asks before
// it overwrites: its caller asks, on the chosen file's own bytes.
inline constexpr const char* kPictureFileFilter = "Picture Files (*.jpg *.jpeg);;All Files (*)";

using SaveFileHandler = std::function<QString(QWidget* parent)>;
using FolderHandler = std::function<QString(QWidget* parent, const QString& title)>;

// The chosen path, or an empty string when the user cancelled. suggested (a
// full path) opens the dialog in its folder with its name filled in.
QString AskSaveFileName(QWidget* parent, const QString& suggested = QString());
// The suggestion the last AskSaveFileName was given, for tests.
QString LastSaveSuggestion();
QString AskFolder(QWidget* parent, const QString& title);

SaveFileHandler SetSaveFileHandler(SaveFileHandler handler);
FolderHandler SetFolderHandler(FolderHandler handler);

}  // namespace quenvale
