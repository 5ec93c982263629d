#pragma once
// Where Quenvale keeps what it remembers between runs (window geometry, last
// choices): one INI file in the user's configuration folder. Tests point
// QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, ...) at a
// temporary folder before anything opens it.
#include <QSettings>

#include <memory>

namespace quenvale {

inline std::unique_ptr<QSettings> OpenSettings()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("Quenvale"), QStringLiteral("Quenvale"));
}

}  // namespace quenvale
