#pragma once
// The browser's "Rename Series Pictures" command.
#include <QString>

class CPictureCatalogue;
class QWidget;

namespace quenvale {

// Renames the selected pictures from a template; true when the browser must refresh.
bool RenameSeriesPictures(QWidget* parent, const QString& folder,
                          const CPictureCatalogue& catalogue);

// Asks whether to finish, undo or leave a rename in folder that a kill or a
// crash cut short (Leave it is the default), reports a journal that is not
// one to act on and leaves it alone, removes save temporaries of programs
// that have stopped, and tells the person what was done. Called whenever the
// browser opens a folder.
void RecoverInterruptedWork(const QString& folder);

}  // namespace quenvale
