#pragma once
// What `quenvale` was asked to open from its command line.
#include <QString>
#include <QStringList>

namespace quenvale {

struct OpenTarget {
    enum class Kind { None, Folder, Picture, Error };
    Kind kind = Kind::None;
    QString path;   // the folder or picture, absolute
    QString error;  // the text shown for Kind::Error
};

// No argument: the browser in the working folder; a folder: the browser there;
// a file: the workbench on it. A path that does not exist, or more than one
// argument, is an error with a text to show.
OpenTarget TargetOf(const QStringList& arguments);

}  // namespace quenvale
