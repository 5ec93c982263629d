#pragma once
// One picture of the current folder: its name and path, full size, file size,
// thumbnail and selection mark.
#include <QImage>
#include <QString>

#include <cstdint>

class CBitmap;
class QPainter;

namespace quenvale {
struct ThumbnailResult;
}

class CPictureItem {
public:
    // Loads the picture and builds the thumbnail fitted into the 70-pixel box.
    bool MakeThumbnail();
    // Reads and decodes path into bitmap; width and height receive the picture's size.
    bool LoadThumbnailSource(const QString& path, CBitmap& bitmap, int& width, int& height);
    // The source stretched to width x height by dropping lines (no blending).
    static QImage ScaleBitmap(const CBitmap& source, int width, int height);

    // Takes over a thumbnail made elsewhere (a worker of the refill): records
    // the file and picture sizes, shows the loader's message when the file
    // failed with one, and returns true when the thumbnail is ready.
    bool ApplyThumbnail(quenvale::ThumbnailResult& result);
    // Paints the cell at x, y: square, frame, thumbnail and caption.
    void DrawCell(QPainter& painter, int x, int y) const;

    QString m_strName;
    QString m_strPath;
    QImage m_thumbnail;  // in the display's format; null until made
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nThumbWidth = 0;
    int m_nThumbHeight = 0;
    bool m_bThumbnailReady = false;
    bool m_bSelected = false;
    std::uint64_t m_nFileSize = 0;
};
