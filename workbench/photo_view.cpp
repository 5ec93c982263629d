#include "workbench/photo_view.h"

#include "photo/bitmap.h"

#include <QImage>
#include <QPainter>
#include <QRegion>

CPhotoView::CPhotoView(QWidget* parent) : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
}

int CPhotoView::MaxOffsetX() const { return m_nPictureWidth - contentsRect().width(); }

int CPhotoView::MaxOffsetY() const { return m_nPictureHeight - contentsRect().height(); }

void CPhotoView::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    if (!m_pBitmap || m_pBitmap->IsEmpty())
        return;

    const QRect inner = contentsRect();
    const int width = m_pBitmap->Width();
    const int height = m_pBitmap->Height();
    const QRect picture(inner.x() - m_nOffsetX, inner.y() - m_nOffsetY, width, height);
    const QRect visible = picture & inner;

    QPainter painter(this);
    // Where the offset reaches past the picture the pane shows its background,
    // so nothing of an earlier position is left behind.
    const QRegion uncovered = QRegion(inner).subtracted(QRegion(visible));
    for (const QRect& rect : uncovered)
        painter.fillRect(rect, palette().color(QPalette::Window));
    if (visible.isEmpty())
        return;

    // An image over the visible part of the grid itself: the painter converts
    // only those pixels, never the whole picture.
    const int sourceX = visible.x() - picture.x();
    const int sourceY = visible.y() - picture.y();
    const std::size_t rowBytes = std::size_t(width) * 3;
    const uchar* first = m_pBitmap->Bits() + std::size_t(sourceY) * rowBytes
                         + std::size_t(sourceX) * 3;
    const QImage part(first, visible.width(), visible.height(), qsizetype(rowBytes),
                      QImage::Format_BGR888);
    painter.drawImage(visible.topLeft(), part);
}
