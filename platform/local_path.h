#pragma once
// The GUI holds paths as QString, the core as the bytes the file system uses.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <string>

namespace quenvale {

inline std::string LocalPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

inline QString FromLocalPath(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

}  // namespace quenvale
