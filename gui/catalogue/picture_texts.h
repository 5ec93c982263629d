#pragma once
// The texts the browser shows about a picture.
#include <QString>

#include <cstdint>

class CPictureItem;

namespace quenvale {

// "Width:%d pixels Height:%d pixels File size:%d bytes", the size unsigned 64-bit.
QString PictureSizeText(int width, int height, std::uint64_t fileSize);

// What the status line says of a cell: the name, a carriage return and line
// feed, then the size line and the file's modification time; for a picture
// not read yet or unreadable only what is known.
QString PictureStatusText(const CPictureItem& item);

// "(%d of %d) " name " loaded", a carriage return and line feed, then the size line.
QString LoadedStatusText(int number, int count, const CPictureItem& item);

// The panel caption: a line feed after the 13th character of a longer name.
QString CaptionText(const QString& name);

}  // namespace quenvale
