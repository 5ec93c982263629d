/*
 * Turns the program's arguments into what to open: none gives a default OpenTarget, more than one
 * or a path that does not exist gives an error text, and an existing path becomes a folder or a
 * picture.
 */
#include "app/open_arguments.h"

#include "common/file_errors.h"
#include "platform/local_path.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

namespace quenvale {

OpenTarget TargetOf(const QStringList& arguments)
{
    OpenTarget target;
    if (arguments.isEmpty())
        return target;
    if (arguments.size() > 1) {
        target.kind = OpenTarget::Kind::Error;
        target.error = QStringLiteral("Give one picture or one folder to open.");
        return target;
    }
    const QFileInfo info(arguments.first());
    target.path = QDir::cleanPath(info.absoluteFilePath());
    // The absolute path is stored before this check, so a missing target still carries it beside
    // the error.
    if (!info.exists()) {
        target.kind = OpenTarget::Kind::Error;
        target.error = FromLocalPath(FileErrorText(ENOENT, LocalPath(arguments.first())));
        return target;
    }
    // Whatever exists and is not a folder counts as a picture here; neither name nor content is
    // looked at.
    target.kind = info.isDir() ? OpenTarget::Kind::Folder : OpenTarget::Kind::Picture;
    return target;
}

}  // namespace quenvale
