#pragma once
// The core takes paths as the bytes the file system uses; the GUI carries them
// in QString. A name that is not valid UTF-8 (a Latin-1 "é" from an old camera
// card) must come back as the same bytes, so each byte that is not part of
// valid UTF-8 travels as a lone surrogate U+DC80..U+DCFF, which no valid text
// holds. Shown to a person, such a byte reads as U+FFFD.
#include <QByteArray>
#include <QString>

#include <string>
#include <string_view>

namespace quenvale {

// The path's own bytes, from a QString made by FromLocalPath (or any text).
std::string LocalPath(const QString& path);

// The bytes as a QString that LocalPath turns back into exactly these bytes.
QString FromLocalPath(std::string_view path);

// The bytes as text for a person: invalid UTF-8 as U+FFFD.
QString DisplayName(std::string_view bytes);
// A QString from FromLocalPath as text for a person.
QString DisplayName(const QString& path);

}  // namespace quenvale
