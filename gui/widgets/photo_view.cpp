#include "gui/widgets/photo_view.h"

#include "core/jpeg/exif_info.h"

#include "core/clean/defect_map.h"
#include "core/jpeg/bitmap.h"
#include "core/view/picture_changes.h"
#include "core/view/view_pyramid.h"

#include <QContextMenuEvent>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

namespace {

using quenvale::ByteGrid;

const QColor kTint(255, 0, 220, 190);
const QColor kOutlineInner(255, 40, 230);
const QColor kOutlineOuter(0, 0, 0);

// The defects' marks: a colour apart from the changes' magenta, so both can
// be shown at once.
const QColor kDefectInner(0, 230, 255);
const QColor kDefectOuter(0, 0, 0);
// The side of a defect's mark below the outline zoom, and how near the
// pointer must come to a mark to pick it, in device pixels.
constexpr double kDefectMarkSide = 9.0;
constexpr double kDefectPickReach = 4.0;

// One side of a marked pixel that borders an unmarked one, in stored picture
// coordinates, with the marked pixel's centre to tell the outside.
struct Edge {
    QPointF from, to, inside;
};

void AddEdges(std::vector<Edge>& edges, int x, int y, bool up, bool down, bool left, bool right)
{
    const QPointF centre(x + 0.5, y + 0.5);
    if (!up)
        edges.push_back({QPointF(x, y), QPointF(x + 1, y), centre});
    if (!down)
        edges.push_back({QPointF(x, y + 1), QPointF(x + 1, y + 1), centre});
    if (!left)
        edges.push_back({QPointF(x, y), QPointF(x, y + 1), centre});
    if (!right)
        edges.push_back({QPointF(x + 1, y), QPointF(x + 1, y + 1), centre});
}

// In pane pixels, each edge moved out of its pixel by distance and lengthened
// as much at both ends, so that the corners close. The painter draws in
// device pixels (no transform) meanwhile.
void StrokeEdges(QPainter& painter, const QTransform& toPane, const std::vector<Edge>& edges,
                 const QColor& colour, double width, double distance)
{
    QPen pen(colour, width);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    for (const Edge& edge : edges) {
        const QPointF a = toPane.map(edge.from);
        const QPointF b = toPane.map(edge.to);
        const QPointF middle = (a + b) / 2;
        QPointF out = middle - toPane.map(edge.inside);
        const double outLength = std::hypot(out.x(), out.y());
        QPointF along = b - a;
        const double alongLength = std::hypot(along.x(), along.y());
        if (outLength <= 0 || alongLength <= 0)
            continue;
        out /= outLength;
        along /= alongLength;
        const double reach = distance + width / 2;
        painter.drawLine(a + out * distance - along * reach, b + out * distance + along * reach);
    }
}

// An image over part of a grid of 3 bytes a pixel, without copying.
QImage WrapBgr(const std::uint8_t* bits, int gridWidth, const QRect& part)
{
    const std::size_t rowBytes = std::size_t(gridWidth) * 3;
    const std::uint8_t* first =
        bits + std::size_t(part.y()) * rowBytes + std::size_t(part.x()) * 3;
    return QImage(first, part.width(), part.height(), qsizetype(rowBytes),
                  QImage::Format_BGR888);
}

QImage WrapMask(const ByteGrid& grid, const QRect& part)
{
    const std::uint8_t* first = grid.bytes.data() + std::size_t(part.y()) * grid.RowBytes()
                                + std::size_t(part.x());
    QImage image(first, part.width(), part.height(), qsizetype(grid.RowBytes()),
                 QImage::Format_Indexed8);
    image.setColorTable({qRgba(0, 0, 0, 0), kTint.rgba()});
    return image;
}

// The part of a grid reduced by 2^level that covers storedRect, in cells.
QRect CellsCovering(const QRect& storedRect, int level, int gridWidth, int gridHeight)
{
    const int left = storedRect.left() >> level;
    const int top = storedRect.top() >> level;
    const int right = std::min(gridWidth - 1, storedRect.right() >> level);
    const int bottom = std::min(gridHeight - 1, storedRect.bottom() >> level);
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// Where cells of a level lie in stored picture coordinates.
QRectF StoredRectOf(const QRect& cells, int level)
{
    const double side = double(1 << level);
    return QRectF(cells.x() * side, cells.y() * side, cells.width() * side,
                  cells.height() * side);
}

}  // namespace

CPhotoView::CPhotoView(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Every pixel of the picture area is painted below.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Keys (zoom, next change) are the dialog's.
    setFocusPolicy(Qt::NoFocus);
}

double CPhotoView::DeviceRatio() const { return std::max(1.0, devicePixelRatioF()); }

QSize CPhotoView::PaneSize() const
{
    // Until the area has had its first resize event the viewport keeps a size
    // of its own; the inner area is what it will get.
    QSize size = viewport()->size();
    if (testAttribute(Qt::WA_PendingResizeEvent)) {
        size = contentsRect().size();
        if (horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn)
            size.rheight() -= horizontalScrollBar()->sizeHint().height();
        if (verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn)
            size.rwidth() -= verticalScrollBar()->sizeHint().width();
    }
    const double ratio = DeviceRatio();
    return QSize(int(std::lround(size.width() * ratio)), int(std::lround(size.height() * ratio)));
}

int CPhotoView::MaxOffsetX() const
{
    return quenvale::ScaledLength(m_nPictureWidth, m_dScale) - PaneSize().width();
}

int CPhotoView::MaxOffsetY() const
{
    return quenvale::ScaledLength(m_nPictureHeight, m_dScale) - PaneSize().height();
}

quenvale::ViewState CPhotoView::View() const
{
    return {m_dScale, m_bFit, m_nOffsetX, m_nOffsetY};
}

void CPhotoView::SetView(const quenvale::ViewState& view)
{
    const bool same = view.scale == m_dScale && view.offsetX == m_nOffsetX
                      && view.offsetY == m_nOffsetY && view.fit == m_bFit;
    m_dScale = view.scale;
    m_bFit = view.fit;
    m_nOffsetX = view.offsetX;
    m_nOffsetY = view.offsetY;
    UpdateScrollBars();
    if (!same)
        viewport()->update();
}

void CPhotoView::PaintNow() { viewport()->repaint(); }

void CPhotoView::UpdateScrollBars()
{
    m_bSettingBars = true;
    // Which bars the view needs, decided here and not by the area's own
    // "as needed": that one looks at each pane's present bars, so two panes
    // of one size could settle one with bars and one without.
    const double ratio = DeviceRatio();
    const QSize full = contentsRect().size() * ratio;
    const int wide = quenvale::ScaledLength(m_nPictureWidth, m_dScale);
    const int high = quenvale::ScaledLength(m_nPictureHeight, m_dScale);
    bool across = m_nPictureWidth > 0 && wide > full.width();
    bool down = m_nPictureHeight > 0 && high > full.height();
    if (across && !down)
        down = high > full.height() - horizontalScrollBar()->sizeHint().height() * ratio;
    if (down && !across)
        across = wide > full.width() - verticalScrollBar()->sizeHint().width() * ratio;
    setHorizontalScrollBarPolicy(across ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(down ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);

    const QSize pane = PaneSize();
    QScrollBar* bar = horizontalScrollBar();
    bar->setRange(0, std::max(0, wide - pane.width()));
    bar->setPageStep(pane.width());
    bar->setSingleStep(std::max(1, pane.width() / 20));
    bar->setValue(std::max(0, m_nOffsetX));
    bar = verticalScrollBar();
    bar->setRange(0, std::max(0, high - pane.height()));
    bar->setPageStep(pane.height());
    bar->setSingleStep(std::max(1, pane.height() / 20));
    bar->setValue(std::max(0, m_nOffsetY));
    m_bSettingBars = false;
}

void CPhotoView::scrollContentsBy(int, int)
{
    if (m_bSettingBars)
        return;
    emit scrolledTo(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

void CPhotoView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    emit paneResized();
}

bool CPhotoView::viewportEvent(QEvent* event)
{
    // The mouse over the picture is the dialog's (it pans both panes), as
    // over a plain static control: the area itself takes none of it.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        event->ignore();
        return false;
    default:
        return QAbstractScrollArea::viewportEvent(event);
    }
}

void CPhotoView::contextMenuEvent(QContextMenuEvent* event)
{
    emit contextMenuAt((QPointF(event->pos()) * DeviceRatio()).toPoint(), event->globalPos());
    event->accept();
}

void CPhotoView::wheelEvent(QWheelEvent* event)
{
    // One notch is 120; touchpads send less at a time.
    m_nWheelRest += event->angleDelta().y();
    const int steps = m_nWheelRest / 120;
    m_nWheelRest -= steps * 120;
    if (steps != 0)
        emit wheelTurned((event->position() * DeviceRatio()).toPoint(), steps);
    event->accept();
}

QSize CPhotoView::UprightSize(int width, int height, int orientation)
{
    return quenvale::OrientationSwapsSides(orientation) ? QSize(height, width)
                                                         : QSize(width, height);
}

QTransform CPhotoView::UprightTransform(int w, int h, int orientation)
{
    // (x, y) of the stored picture to the upright picture.
    switch (orientation) {
    case 2: return QTransform(-1, 0, 0, 1, w, 0);   // mirrored left to right
    case 3: return QTransform(-1, 0, 0, -1, w, h);  // turned half round
    case 4: return QTransform(1, 0, 0, -1, 0, h);   // mirrored top to bottom
    case 5: return QTransform(0, 1, 1, 0, 0, 0);    // transposed
    case 6: return QTransform(0, 1, -1, 0, h, 0);   // to be turned clockwise
    case 7: return QTransform(0, -1, -1, 0, h, w);  // transversed
    case 8: return QTransform(0, -1, 1, 0, 0, w);   // to be turned anticlockwise
    default: return QTransform();
    }
}

QTransform CPhotoView::PictureToPane() const
{
    const QSize stored = UprightSize(m_nPictureWidth, m_nPictureHeight, m_nOrientation);
    return UprightTransform(stored.width(), stored.height(), m_nOrientation)
           * QTransform::fromScale(m_dScale, m_dScale)
           * QTransform::fromTranslate(-m_nOffsetX, -m_nOffsetY);
}

void CPhotoView::paintEvent(QPaintEvent*)
{
    if (m_beforePaint)
        m_beforePaint();
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), palette().color(QPalette::Window));
    const QRect pane(QPoint(0, 0), PaneSize());
    if (m_nPictureWidth <= 0 || m_nPictureHeight <= 0)
        return;

    // The stored picture's part under the pane, in whole pixels.
    const QSize stored = UprightSize(m_nPictureWidth, m_nPictureHeight, m_nOrientation);
    const QTransform toPane = PictureToPane();
    const QRect visible = toPane.inverted().mapRect(QRectF(pane)).toAlignedRect()
                          & QRect(QPoint(0, 0), stored);
    if (visible.isEmpty())
        return;
    // The painter works in logical pixels: the device pixels of the view are
    // a ratio smaller.
    const double ratio = DeviceRatio();
    painter.setTransform(toPane * QTransform::fromScale(1.0 / ratio, 1.0 / ratio));
    if (m_bShowDifference)
        PaintDifference(painter, visible);
    else
        PaintPicture(painter, visible);
    if (m_bShowChanges)
        PaintMarks(painter, visible);
    if (m_bShowDefects)
        PaintDefects(painter);
}

std::vector<CPhotoView::DefectMark> CPhotoView::DefectMarks() const
{
    std::vector<DefectMark> marks;
    if (!m_pDefects || m_pDefects->empty() || m_nPictureWidth <= 0 || m_nPictureHeight <= 0)
        return marks;
    namespace d = quenvale::defects;
    const QTransform toPane = PictureToPane();
    const QRectF pane(QPointF(0, 0), QSizeF(PaneSize()));
    const bool outline = m_dScale >= quenvale::kOutlineZoom;
    for (std::size_t i = 0; i < m_pDefects->size(); ++i) {
        const d::Defect& defect = (*m_pDefects)[i];
        QRectF rect;
        if (outline) {
            const d::FootprintBounds b = d::BoundsOf(defect);
            rect = toPane.mapRect(QRectF(defect.x + b.left, defect.y + b.top,
                                         b.right - b.left + 1, b.bottom - b.top + 1));
        } else {
            const QPointF centre = toPane.map(QPointF(defect.x + 0.5, defect.y + 0.5));
            rect = QRectF(centre.x() - kDefectMarkSide / 2, centre.y() - kDefectMarkSide / 2,
                          kDefectMarkSide, kDefectMarkSide);
        }
        if (rect.intersects(pane))
            marks.push_back({int(i), rect});
    }
    return marks;
}

bool CPhotoView::PixelAt(QPointF paneAt, QPoint& pixel) const
{
    if (m_nPictureWidth <= 0 || m_nPictureHeight <= 0)
        return false;
    const QPointF stored = PictureToPane().inverted().map(paneAt);
    const QSize size = UprightSize(m_nPictureWidth, m_nPictureHeight, m_nOrientation);
    const int x = int(std::floor(stored.x())), y = int(std::floor(stored.y()));
    if (x < 0 || y < 0 || x >= size.width() || y >= size.height())
        return false;
    pixel = QPoint(x, y);
    return true;
}

int CPhotoView::DefectAt(QPointF paneAt) const
{
    if (!m_pDefects)
        return -1;
    QPoint pixel;
    if (PixelAt(paneAt, pixel)) {
        for (std::size_t i = 0; i < m_pDefects->size(); ++i) {
            const quenvale::defects::Defect& defect = (*m_pDefects)[i];
            if (quenvale::defects::InFootprint(defect, pixel.x() - defect.x,
                                               pixel.y() - defect.y))
                return int(i);
        }
    }
    // At low zoom a pixel is less than the mark: the nearest mark within reach.
    int nearest = -1;
    double nearestDistance = 0;
    for (const DefectMark& mark : DefectMarks()) {
        if (!mark.rect.adjusted(-kDefectPickReach, -kDefectPickReach, kDefectPickReach,
                                kDefectPickReach)
                 .contains(paneAt))
            continue;
        const QPointF apart = mark.rect.center() - paneAt;
        const double distance = std::hypot(apart.x(), apart.y());
        if (nearest < 0 || distance < nearestDistance) {
            nearest = mark.index;
            nearestDistance = distance;
        }
    }
    return nearest;
}

void CPhotoView::PaintDefects(QPainter& painter)
{
    const std::vector<DefectMark> marks = DefectMarks();
    if (marks.empty())
        return;
    const QTransform toPane = PictureToPane();
    const double ratio = DeviceRatio();
    painter.setTransform(QTransform::fromScale(1.0 / ratio, 1.0 / ratio));
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    if (m_dScale < quenvale::kOutlineZoom) {
        for (const auto& [colour, width, grow] :
             {std::tuple{kDefectOuter, 1.0, 2.0}, std::tuple{kDefectInner, 2.0, 0.0}}) {
            painter.setPen(QPen(colour, width));
            for (const DefectMark& mark : marks)
                painter.drawRect(mark.rect.adjusted(-grow, -grow, grow, grow));
        }
        return;
    }
    // High zoom: each footprint's outline, outside the changes' own, so the
    // two can be told apart on one defect; square at its corners like pixels.
    namespace d = quenvale::defects;
    auto grown = [](const QPainterPath& path, double by) {
        QPainterPathStroker stroker;
        stroker.setWidth(2 * by);
        stroker.setJoinStyle(Qt::MiterJoin);
        stroker.setCapStyle(Qt::SquareCap);
        return (stroker.createStroke(path) + path).simplified();
    };
    for (const DefectMark& mark : marks) {
        const d::Defect& defect = (*m_pDefects)[std::size_t(mark.index)];
        QPainterPath footprint;
        for (int dy = -d::kFootprintReach; dy <= d::kFootprintReach; ++dy)
            for (int dx = -d::kFootprintReach; dx <= d::kFootprintReach; ++dx)
                if (d::InFootprint(defect, dx, dy))
                    footprint.addRect(toPane.mapRect(QRectF(defect.x + dx, defect.y + dy, 1, 1)));
        footprint = footprint.simplified();
        painter.setPen(QPen(kDefectOuter, 1.0));
        painter.drawPath(grown(footprint, 5.5));
        painter.setPen(QPen(kDefectInner, 2.0));
        painter.drawPath(grown(footprint, 4.0));
    }
}

void CPhotoView::PaintPicture(QPainter& painter, const QRect& storedRect)
{
    const bool full = m_pBitmap && !m_pBitmap->IsEmpty();
    const int wanted = quenvale::PaintLevelFor(m_dScale);
    // The finest level at or above the wanted one that is there; a finer one
    // while nothing coarser is (the reduced decode shown first is level 3).
    int level = -1;
    if (wanted == 0 && full)
        level = 0;
    for (int k = std::max(1, wanted); level < 0 && m_pLevels && k <= m_pLevels->LastLevel(); ++k)
        if (m_pLevels->Level(k))
            level = k;
    if (level < 0 && full)
        level = 0;
    if (level < 0 && m_pLevels && !m_pLevels->Empty())
        level = m_pLevels->FirstLevel();
    if (level < 0)
        return;

    painter.setRenderHint(QPainter::SmoothPixmapTransform, m_dScale * (1 << level) < 1.0);
    if (level == 0) {
        const QImage part = WrapBgr(m_pBitmap->Bits(), m_pBitmap->Width(), storedRect);
        painter.drawImage(QRectF(storedRect), part);
        return;
    }
    const ByteGrid& grid = *m_pLevels->Level(level);
    const QRect cells = CellsCovering(storedRect, level, grid.width, grid.height);
    if (cells.isEmpty())
        return;
    const QImage part = WrapBgr(grid.bytes.data(), grid.width, cells);
    painter.drawImage(StoredRectOf(cells, level), part);
}

void CPhotoView::PaintDifference(QPainter& painter, const QRect& storedRect)
{
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QSize stored = UprightSize(m_nPictureWidth, m_nPictureHeight, m_nOrientation);
    int level = quenvale::MarkLevelFor(m_dScale);
    if (m_pChanges && !m_pChanges->differenceLevels.Empty())
        level = std::min(level, m_pChanges->differenceLevels.LastLevel());
    if (level == 0) {
        // Black where nothing changed: an unchanged picture is all black.
        if (!m_pOriginal || !m_pCleaned || m_pOriginal->IsEmpty() || m_pCleaned->IsEmpty()
            || m_pOriginal->Width() != stored.width() || m_pCleaned->Width() != stored.width()
            || m_pOriginal->Height() != m_pCleaned->Height()) {
            painter.fillRect(storedRect, Qt::black);
            return;
        }
        std::vector<std::uint8_t> bytes(std::size_t(storedRect.width()) * storedRect.height()
                                        * 3);
        quenvale::DifferenceOfRegion(m_pOriginal->Bits(), m_pCleaned->Bits(), stored.width(),
                                     storedRect.x(), storedRect.y(), storedRect.width(),
                                     storedRect.height(), bytes.data());
        const QImage part(bytes.data(), storedRect.width(), storedRect.height(),
                          qsizetype(storedRect.width()) * 3, QImage::Format_BGR888);
        painter.drawImage(QRectF(storedRect), part);
        return;
    }
    const ByteGrid* grid = m_pChanges ? m_pChanges->differenceLevels.Level(level) : nullptr;
    if (!grid) {
        painter.fillRect(storedRect, Qt::black);
        return;
    }
    const QRect cells = CellsCovering(storedRect, level, grid->width, grid->height);
    if (!cells.isEmpty())
        painter.drawImage(StoredRectOf(cells, level), WrapBgr(grid->bytes.data(), grid->width,
                                                              cells));
}

void CPhotoView::PaintMarks(QPainter& painter, const QRect& storedRect)
{
    if (!m_pChanges || m_pChanges->changed == 0)
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const int level = std::min(quenvale::MarkLevelFor(m_dScale),
                               std::max(0, m_pChanges->maskLevels.LastLevel()));
    if (level > 0) {
        // Below 100%: a tint over every cell that holds a changed pixel, each
        // cell at least a screen pixel, so no change is lost to the scaling.
        const ByteGrid* grid = m_pChanges->maskLevels.Level(level);
        if (!grid)
            return;
        const QRect cells = CellsCovering(storedRect, level, grid->width, grid->height);
        if (!cells.isEmpty())
            painter.drawImage(StoredRectOf(cells, level), WrapMask(*grid, cells));
        return;
    }
    if (!m_pOriginal || !m_pCleaned || m_pOriginal->IsEmpty() || m_pCleaned->IsEmpty()
        || m_pOriginal->Width() != m_pCleaned->Width()
        || m_pOriginal->Height() != m_pCleaned->Height())
        return;
    // A border of one pixel around the visible part, so outlines at the
    // pane's edge know their neighbours.
    const QRect area = storedRect.adjusted(-1, -1, 1, 1)
                       & QRect(0, 0, m_pOriginal->Width(), m_pOriginal->Height());
    std::vector<std::uint8_t> mask(std::size_t(area.width()) * area.height());
    quenvale::MaskOfRegion(m_pOriginal->Bits(), m_pCleaned->Bits(), m_pOriginal->Width(),
                           area.x(), area.y(), area.width(), area.height(), mask.data());
    if (m_dScale < quenvale::kOutlineZoom) {
        ByteGrid grid{area.width(), area.height(), 1, std::move(mask)};
        painter.drawImage(QRectF(area), WrapMask(grid, QRect(0, 0, area.width(),
                                                             area.height())));
        return;
    }
    // High zoom: the outline of each group of changed pixels, drawn just
    // outside them, so the pixels themselves stay in full view.
    auto at = [&](int x, int y) {
        if (x < area.left() || y < area.top() || x > area.right() || y > area.bottom())
            return false;
        return mask[std::size_t(y - area.top()) * area.width() + (x - area.left())] != 0;
    };
    std::vector<Edge> edges;
    for (int y = storedRect.top(); y <= storedRect.bottom(); ++y)
        for (int x = storedRect.left(); x <= storedRect.right(); ++x)
            if (at(x, y))
                AddEdges(edges, x, y, at(x, y - 1), at(x, y + 1), at(x - 1, y), at(x + 1, y));
    const QTransform toPane = painter.transform();
    painter.resetTransform();
    painter.setRenderHint(QPainter::Antialiasing, false);
    auto stroke = [&](const QColor& colour, double width, double distance) {
        StrokeEdges(painter, toPane, edges, colour, width, distance);
    };
    stroke(kOutlineOuter, 1.0, 2.5);
    stroke(kOutlineInner, 2.0, 1.0);
    painter.setTransform(toPane);
}
