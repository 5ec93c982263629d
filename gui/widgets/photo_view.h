#pragma once
// One pane of the workbench: a grid of the photo pair shown at the zoom and
// position the two panes share, with scroll bars where the scaled picture is
// larger than the pane. Below 100% it paints from reduced copies of the
// picture, smoothly; above, pixel for pixel enlarged. It can mark the pixels
// where the cleaned copy differs from the original, and show that difference
// amplified in place of the picture, and the entries of the camera's defect
// map. It neither owns nor copies what it shows.
//
// The picture may carry an orientation (EXIF 1..8): the pane shows it upright,
// while the grids keep the stored orientation. Offsets, sizes and the zoom are
// those of the upright picture.
//
// The view is reckoned in device pixels: at 100% one picture pixel covers one
// pixel of the screen, also on a screen scaled 2x, where a widget's logical
// pixel covers four. Offsets, the pane size and the zoom are all in device
// pixels; only the painter and the mouse speak logical pixels.
#include "core/view/view_zoom.h"

#include <QAbstractScrollArea>
#include <QRectF>
#include <QTransform>

#include <functional>
#include <vector>

class CBitmap;

namespace quenvale::defects {
struct Defect;
}

namespace quenvale {
class ViewPyramid;
struct PictureChanges;
}  // namespace quenvale

class CPhotoView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit CPhotoView(QWidget* parent = nullptr);

    // The largest offsets that still fill the pane: the scaled picture's size
    // less the pane's. Negative for a picture smaller than the pane.
    int MaxOffsetX() const;
    int MaxOffsetY() const;
    // The inner area the picture is painted in (without frame and scroll
    // bars), in device pixels.
    QSize PaneSize() const;
    // Device pixels to one logical pixel of the pane.
    double DeviceRatio() const;

    // Takes the shared view and moves the scroll bars to it.
    void SetView(const quenvale::ViewState& view);
    quenvale::ViewState View() const;
    // Paints the picture area at once.
    void PaintNow();

    // The stored picture's size turned upright, and the transform from stored
    // picture coordinates to upright ones.
    static QSize UprightSize(int width, int height, int orientation);
    static QTransform UprightTransform(int width, int height, int orientation);
    // The transform from stored picture coordinates to the pane's device pixels.
    QTransform PictureToPane() const;

    // Where the defects' marks lie in the pane, in device pixels, for those
    // within reach of the visible part: a small square round the defect's
    // pixel below kOutlineZoom, at and above it the box round its footprint
    // (whose pixels are outlined). Reckoned whether or not they are shown.
    struct DefectMark {
        int index;    // in *m_pDefects
        QRectF rect;
    };
    std::vector<DefectMark> DefectMarks() const;
    // The entry of *m_pDefects under paneAt (device pixels): its footprint
    // holds the pixel there, or its mark is within a few pixels; -1 for none.
    int DefectAt(QPointF paneAt) const;
    // The stored picture's pixel under paneAt; false outside the picture.
    bool PixelAt(QPointF paneAt, QPoint& pixel) const;

    CBitmap* m_pBitmap = nullptr;  // not owned; empty while the picture is loading
    const quenvale::ViewPyramid* m_pLevels = nullptr;  // reduced copies of the grid
    // The changes between the two halves, for the marks and the difference view.
    const CBitmap* m_pOriginal = nullptr;
    const CBitmap* m_pCleaned = nullptr;
    const quenvale::PictureChanges* m_pChanges = nullptr;
    bool m_bShowChanges = false;
    bool m_bShowDifference = false;
    // The entries of the camera's defect map, in stored picture coordinates,
    // marked over the picture while m_bShowDefects is set.
    const std::vector<quenvale::defects::Defect>* m_pDefects = nullptr;
    bool m_bShowDefects = false;

    int m_nOffsetX = 0;  // scaled (upright) picture point at the pane's left edge
    int m_nOffsetY = 0;
    double m_dScale = 1.0;
    bool m_bFit = false;
    int m_nPictureWidth = 0;  // upright size, set by whoever opens the workbench
    int m_nPictureHeight = 0;
    int m_nOrientation = 1;   // how the stored grid is turned to stand upright
    // Called before each paint: whoever opens the workbench hands over a
    // reduced look still on its way, so a first paint is not an empty pane.
    std::function<void()> m_beforePaint;

signals:
    // The person moved a scroll bar; the other pane follows.
    void scrolledTo(int offsetX, int offsetY);
    // The wheel turned over the pane at a point of the picture area.
    void wheelTurned(QPoint paneAt, int steps);
    void paneResized();
    // A context menu was asked for over the picture area at paneAt (device
    // pixels), globalAt on the screen.
    void contextMenuAt(QPoint paneAt, QPoint globalAt);

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void UpdateScrollBars();
    void PaintPicture(QPainter& painter, const QRect& storedRect);
    void PaintDifference(QPainter& painter, const QRect& storedRect);
    void PaintMarks(QPainter& painter, const QRect& storedRect);
    void PaintDefects(QPainter& painter);

    bool m_bSettingBars = false;
    int m_nWheelRest = 0;  // wheel angle not yet turned into a step
};
