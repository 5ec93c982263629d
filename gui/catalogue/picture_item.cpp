#include "gui/catalogue/picture_item.h"

#include "core/jpeg/bitmap.h"
#include "core/jpeg/picture_loading.h"
#include "core/thumbs/thumbnail_loading.h"
#include "core/view/panel_geometry.h"
#include "gui/catalogue/picture_texts.h"
#include "gui/platform/local_path.h"
#include "gui/platform/message_box.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QPen>

namespace {

const QColor kNavy(0, 0, 128);
const QColor kFrameLight(252, 252, 252);
const QColor kFrameDark(64, 64, 64);

const QColor kBrokenMark(176, 0, 0);

// "Arial" at 11 pixels, made once: a panel paints a hundred captions at a time.
const QFont& CaptionFont()
{
    static const QFont font = [] {
        QFont caption(QStringLiteral("Arial"));
        caption.setPixelSize(11);
        caption.setWeight(QFont::Normal);
        caption.setStyleStrategy(QFont::PreferAntialias);
        return caption;
    }();
    return font;
}

int CaptionLineSpacing()
{
    static const int spacing = QFontMetrics(CaptionFont()).lineSpacing();
    return spacing;
}

// The grid as an image of its own three bytes a pixel: a folder of ten
// thousand thumbnails keeps them in a quarter less memory than at 32 bits.
QImage ToDisplayImage(const CBitmap& grid)
{
    if (grid.IsEmpty())
        return {};
    const QImage view(grid.Bits(), grid.Width(), grid.Height(), 3 * grid.Width(),
                      QImage::Format_BGR888);
    return view.copy();
}

}  // namespace

bool CPictureItem::MakeThumbnail(int box)
{
    if (m_strName.isEmpty() || m_strPath.isEmpty())
        return false;
    quenvale::ThumbnailResult result =
        quenvale::LoadThumbnail(quenvale::LocalPath(m_strPath), box);
    return ApplyThumbnail(result);
}

bool CPictureItem::ApplyThumbnail(quenvale::ThumbnailResult& result, double devicePixelRatio)
{
    m_bLoaded = true;
    m_status = result.status;
    m_nModified = result.modified;
    if (result.fileOpened)
        m_nFileSize = result.fileSize;
    // A picture that cannot be read is marked in its cell and counted in the
    // status line; it is told about once, when someone opens it.
    if (result.status != quenvale::DecodeStatus::Ok)
        return false;
    m_nWidth = result.width;
    m_nHeight = result.height;
    m_thumbnail = ToDisplayImage(result.thumbnail);
    const double ratio = devicePixelRatio > 1.0 ? devicePixelRatio : 1.0;
    m_thumbnail.setDevicePixelRatio(ratio);
    m_nThumbWidth = int(result.thumbnail.Width() / ratio);
    m_nThumbHeight = int(result.thumbnail.Height() / ratio);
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
            quenvale::ShowMessageBox(
                QString::fromStdString(quenvale::DecodeFailureText(status, info)));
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

void CPictureItem::DrawCell(QPainter& painter, int x, int y, int size, bool focused) const
{
    const QColor face = QApplication::palette().color(QPalette::Button);
    if (m_bSelected) {
        painter.fillRect(x, y, size, size, kNavy);
        painter.fillRect(x + 3, y + 3, size - 6, size - 6, face);
        const quenvale::PixelRect band = quenvale::CaptionBand({x, y}, size);
        painter.fillRect(band.x, band.y, band.width, band.height, kNavy);
    } else {
        painter.fillRect(x, y, size, size, face);
    }
    // The raised frame: light at the top and left, dark at the bottom and right.
    painter.fillRect(x, y, size - 1, 1, kFrameLight);
    painter.fillRect(x, y, 1, size - 1, kFrameLight);
    painter.fillRect(x + size - 1, y, 1, size, kFrameDark);
    painter.fillRect(x, y + size - 1, size, 1, kFrameDark);

    if (m_bThumbnailReady) {
        const quenvale::PixelPoint offset =
            quenvale::ThumbnailOffset(size, m_nThumbWidth, m_nThumbHeight);
        painter.drawImage(x + offset.x, y + offset.y, m_thumbnail);
    } else if (IsBroken()) {
        // A torn page: a crossed square, so a broken picture is never taken
        // for one still loading (which shows an empty square).
        painter.save();
        painter.setPen(QPen(kBrokenMark, 2));
        const int side = size / 2;
        const QRect mark(x + (size - side) / 2, y + (size - side) / 2, side, side);
        painter.drawRect(mark);
        painter.drawLine(mark.topLeft(), mark.bottomRight());
        painter.drawLine(mark.topRight(), mark.bottomLeft());
        painter.restore();
    }

    painter.save();
    painter.setFont(CaptionFont());
    painter.setPen(m_bSelected ? Qt::white : Qt::black);
    if (m_nCaptionLines == 0) {
        // Shaping text is the dearest part of a paint: done once per item.
        QString caption = quenvale::CaptionText(m_strName);
        m_nCaptionLines = caption.contains(QLatin1Char('\n')) ? 2 : 1;
        caption.replace(QLatin1Char('\n'), QChar(QChar::LineSeparator));
        m_caption.setText(caption);
        m_caption.setTextFormat(Qt::PlainText);
        QTextOption option(Qt::AlignHCenter);
        option.setWrapMode(QTextOption::NoWrap);
        m_caption.setTextOption(option);
        m_caption.setTextWidth(size);
        m_caption.prepare(QTransform(), CaptionFont());
    }
    // Centred under the square; a line wider than the cell is cut at both sides.
    painter.setClipRect(QRect(x, y + size - 2, size, m_nCaptionLines * CaptionLineSpacing() + 2));
    painter.drawStaticText(x, y + size - 2, m_caption);
    painter.setClipping(false);
    if (focused) {
        painter.setPen(QPen(QApplication::palette().color(QPalette::Highlight), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(x - 3, y - 3, size + 5, size + 21 + 5);
    }
    painter.restore();
}
