/*
 * Turns one picture file into a thumbnail ready for the screen and paints it as a framed,
 * captioned cell. The decoding can run right here through MakeThumbnail or on a worker elsewhere;
 * both ways end in ApplyThumbnail, which fills the fields that DrawCell later reads. DrawCell
 * paints nothing until that has succeeded. Cell and thumbnail sizes both derive from the
 * application's m_nThumbSize.
 */
#include "browser/picture_item.h"

#include "browser/browser_app.h"
#include "browser/panel_geometry.h"
#include "browser/picture_texts.h"
#include "browser/thumbnail_loading.h"
#include "common/messages.h"
#include "photo/bitmap.h"
#include "photo/picture_loading.h"
#include "platform/local_path.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>

namespace {

const QColor kNavy(0, 0, 128);
const QColor kFrameLight(252, 252, 252);
const QColor kFrameDark(64, 64, 64);

// The grid shown as an image in the display's format (one copy, then no
// conversion when painting).
QImage ToDisplayImage(const CBitmap& grid)
{
    if (grid.IsEmpty())
        return {};
    // The view borrows the grid's bytes without copying them: rows of 3 bytes per pixel, with no
    // padding between them.
    const QImage view(grid.Bits(), grid.Width(), grid.Height(), 3 * grid.Width(),
                      QImage::Format_BGR888);
    // The change of format makes a separate copy, so the returned image stays valid after the grid
    // is gone.
    return view.convertToFormat(QImage::Format_RGB32);
}

}  // namespace

bool CPictureItem::MakeThumbnail()
{
    if (m_strName.isEmpty() || m_strPath.isEmpty())
        return false;
    quenvale::ThumbnailResult result = quenvale::LoadThumbnail(
        quenvale::LocalPath(m_strPath), quenvale::TheApp().m_nThumbSize - 10);
    return ApplyThumbnail(result);
}

bool CPictureItem::ApplyThumbnail(quenvale::ThumbnailResult& result)
{
    // The file size is recorded even when decoding failed, as long as the file could be opened.
    if (result.fileOpened)
        m_nFileSize = result.fileSize;
    if (result.status != quenvale::DecodeStatus::Ok) {
        if (quenvale::FailureShowsMessage(result.status))
            quenvale::ShowMessage(quenvale::ThumbnailFailureText(result));
        // The picture size, the thumbnail and the ready mark keep their earlier values on failure.
        return false;
    }
    m_nWidth = result.width;
    m_nHeight = result.height;
    m_thumbnail = ToDisplayImage(result.thumbnail);
    m_nThumbWidth = result.thumbnail.Width();
    m_nThumbHeight = result.thumbnail.Height();
    // An empty grid gives a null image, which counts as not ready even though the status was Ok.
    m_bThumbnailReady = !m_thumbnail.isNull();
    return m_bThumbnailReady;
}

bool CPictureItem::LoadThumbnailSource(const QString& path, CBitmap& bitmap, int& width,
                                       int& height)
{
    quenvale::DecodedInfo info;
    const quenvale::DecodeStatus status =
        quenvale::DecodePictureFile(quenvale::LocalPath(path), bitmap, &info);
    if (info.fileOpened)
        m_nFileSize = info.fileSize;
    if (status != quenvale::DecodeStatus::Ok) {
        if (quenvale::FailureShowsMessage(status))
            quenvale::ShowMessage(quenvale::DecodeFailureText(status, info));
        return false;
    }
    width = bitmap.Width();
    height = bitmap.Height();
    return true;
}

QImage CPictureItem::ScaleBitmap(const CBitmap& source, int width, int height)
{
    CBitmap scaled;
    quenvale::ScaleNearest(source, width, height, scaled);
    return ToDisplayImage(scaled);
}

void CPictureItem::DrawCell(QPainter& painter, int x, int y) const
{
    if (!m_bThumbnailReady)
        return;
    const int size = quenvale::TheApp().m_nThumbSize;
    const QColor face = QApplication::palette().color(QPalette::Button);
    if (m_bSelected) {
        painter.fillRect(x, y, size, size, kNavy);
        // Refilling all but 3 pixels on each side leaves a navy border. The one-pixel frame drawn
        // later covers its outermost line, so 2 pixels stay visible.
        painter.fillRect(x + 3, y + 3, size - 6, size - 6, face);
        const quenvale::PixelRect band = quenvale::CaptionBand({x, y}, size);
        painter.fillRect(band.x, band.y, band.width, band.height, kNavy);
    } else {
        painter.fillRect(x, y, size, size, face);
    }
    // The raised frame: light at the top and left, dark at the bottom and right.
    painter.fillRect(x, y, size - 1, 1, kFrameLight);
    painter.fillRect(x, y, 1, size - 1, kFrameLight);
    // The light lines stop one pixel short, so the top right and bottom left corners belong to the
    // dark lines. With a size of 80 the light top covers 0 to 78 and the dark side is column 79.
    painter.fillRect(x + size - 1, y, 1, size, kFrameDark);
    painter.fillRect(x, y + size - 1, size, 1, kFrameDark);

    const quenvale::PixelPoint offset =
        quenvale::ThumbnailOffset(size, m_nThumbWidth, m_nThumbHeight);
    painter.drawImage(x + offset.x, y + offset.y, m_thumbnail);

    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(11);
    font.setWeight(QFont::Normal);
    font.setStyleStrategy(QFont::PreferAntialias);
    // The panel draws its cells with one shared painter, so the font and pen must not carry over
    // to the next cell.
    painter.save();
    painter.setFont(font);
    painter.setPen(m_bSelected ? Qt::white : Qt::black);
    const QString caption = quenvale::CaptionText(m_strName);
    const int flags = Qt::AlignHCenter | Qt::AlignTop;
    // Only the height is used, so the measuring rectangle can start at 0 and be far taller than a
    // caption.
    const int height = QFontMetrics(font).boundingRect(QRect(x, 0, size, 1000), flags, caption)
                           .height();
    // The caption starts 2 pixels above the square's lower edge and runs on below it, so a cell
    // paints outside its size x size square.
    painter.drawText(QRect(x, y + size - 2, size, height + 2), flags, caption);
    painter.restore();
}
