#pragma once
// One picture of the current folder: its name and path, full size, file size,
// thumbnail and selection mark.
#include "core/jpeg/picture_loading.h"

#include <QImage>
#include <QStaticText>
#include <QString>

#include <cstdint>

class CBitmap;
class QPainter;

namespace quenvale {
struct ThumbnailResult;
}

class CPictureItem {
public:
    // Loads the picture and builds the thumbnail fitted into a box x box square.
    bool MakeThumbnail(int box);
    // Reads and decodes path into bitmap; width and height receive the picture's size.
    bool LoadThumbnailSource(const QString& path, CBitmap& bitmap, int& width, int& height);
    // The source stretched to width x height by dropping lines (no blending).
    static QImage ScaleBitmap(const CBitmap& source, int width, int height);

    // Takes over a thumbnail made elsewhere (a worker of the refill): records
    // the file and picture sizes, or the failure, quietly; true when the
    // thumbnail is ready. devicePixelRatio: the device pixels per logical
    // pixel it was made for; it is drawn at its logical size.
    bool ApplyThumbnail(quenvale::ThumbnailResult& result, double devicePixelRatio = 1.0);
    // Paints the cell at x, y in a square of side size: square, frame,
    // thumbnail (a mark for a picture that could not be read) and caption.
    // focused draws the keyboard's focus around the cell.
    void DrawCell(QPainter& painter, int x, int y, int size, bool focused = false) const;

    // Loaded and failed: the file could not be read as a picture.
    bool IsBroken() const { return m_bLoaded && !m_bThumbnailReady; }

    QString m_strName;  // as shown: bytes that are not UTF-8 read as U+FFFD
    QString m_strPath;  // the file system's bytes, as FromLocalPath carries them
    QImage m_thumbnail;  // in the display's format; null until made
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nThumbWidth = 0;   // in logical pixels
    int m_nThumbHeight = 0;
    bool m_bThumbnailReady = false;
    bool m_bSelected = false;
    std::uint64_t m_nFileSize = 0;
    bool m_bLoaded = false;  // the loading is over, whatever its outcome
    quenvale::DecodeStatus m_status = quenvale::DecodeStatus::Ok;
    std::int64_t m_nModified = 0;  // the file's modification time when it was loaded

private:
    mutable QStaticText m_caption;  // laid out at the first paint, then only drawn
    mutable int m_nCaptionLines = 0;
};
