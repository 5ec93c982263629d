// The workbench's view of both panes: zoom, going from change to change,
// and panning with the mouse.
#include "gui/workbench/clean_dlg.h"

#include "core/clean/catalogue.h"
#include "core/clean/defect_map.h"
#include "core/jpeg/exif_info.h"
#include "core/jpeg/picture_loading.h"
#include "core/view/picture_changes.h"
#include "core/view/view_pyramid.h"
#include "gui/platform/app_events.h"
#include "gui/platform/file_dialogs.h"
#include "gui/platform/local_path.h"
#include "gui/platform/message_box.h"
#include "gui/platform/settings.h"
#include "gui/platform/vector_state.h"
#include "gui/templates/dialog_templates.h"
#include "gui/widgets/defect_controls.h"
#include "gui/widgets/filter_controls.h"
#include "gui/workbench/clean_dlg_parts.h"
#include "gui/workbench/save_step.h"

#include <QApplication>
#include <QMouseEvent>

#include <cmath>

using namespace quenvale::workbench_parts;

// The common end of zooming, scrolling, panning and stepping: callers put the view they want in
// m_view, and this brings it within the picture, gives it to both panes and refreshes the status
// text and buttons. Callers therefore need not clamp offsets themselves.
void CCleanDlg::ApplyView()
{
    const QSize pane = m_viewCleaned.PaneSize();
    m_view = quenvale::Reclamped(m_view, m_viewCleaned.m_nPictureWidth,
                                 m_viewCleaned.m_nPictureHeight, pane.width(), pane.height());
    for (CPhotoView* view : {&m_viewCleaned, &m_viewOriginal})
        view->SetView(m_view);
    // Scroll bars that came or went change the pane: fit or clamp once more.
    const QSize after = m_viewCleaned.PaneSize();
    // Done once more and not in a loop, so scroll bars that keep coming and going cannot hold the
    // dialog here.
    if (after != pane) {
        m_view = quenvale::Reclamped(m_view, m_viewCleaned.m_nPictureWidth,
                                     m_viewCleaned.m_nPictureHeight, after.width(),
                                     after.height());
        for (CPhotoView* view : {&m_viewCleaned, &m_viewOriginal})
            view->SetView(m_view);
    }
    UpdateInspection();
}

// Zooms so that the picture point under paneAt stays there. The point is worked out with the old
// scale and offsets, so this must happen before m_view is replaced.
void CCleanDlg::ZoomAbout(double scale, QPoint paneAt)
{
    const int w = m_viewCleaned.m_nPictureWidth;
    const int h = m_viewCleaned.m_nPictureHeight;
    // Until the full picture is there the panes show a reduced first look:
    // zoomed in, it would pass for the picture's own pixels.
    if (w <= 0 || h <= 0 || m_bLoading)
        return;
    const QSize pane = m_viewCleaned.PaneSize();
    const double x = quenvale::PictureAt(m_view.offsetX, paneAt.x(), m_view.scale);
    const double y = quenvale::PictureAt(m_view.offsetY, paneAt.y(), m_view.scale);
    m_view = quenvale::ZoomAround(scale, x, y, paneAt.x(), paneAt.y(), w, h, pane.width(),
                                  pane.height());
    // From now on stepping through changes or defects keeps this scale, until OnZoomFit clears the
    // flag.
    m_bZoomChosen = true;
    ApplyView();
}

// A scale of zero or less asks for the fitted view. Any other scale is applied around the middle
// of the pane.
void CCleanDlg::SetZoom(double scale)
{
    if (scale <= 0) {
        OnZoomFit();
        return;
    }
    const QSize pane = m_viewCleaned.PaneSize();
    ZoomAbout(scale, QPoint(pane.width() / 2, pane.height() / 2));
}

// Leaves the fitted state, since a fitted view is placed by its fit and not by chosen offsets.
void CCleanDlg::ScrollTo(int offsetX, int offsetY)
{
    m_view.offsetX = offsetX;
    m_view.offsetY = offsetY;
    m_view.fit = false;
    ApplyView();
}

void CCleanDlg::OnZoomIn() { SetZoom(quenvale::ZoomIn(m_view.scale)); }

// ZoomOut is told the scale at which the whole picture fits, which depends on the present pane
// size and so is worked out each time.
void CCleanDlg::OnZoomOut()
{
    const QSize pane = m_viewCleaned.PaneSize();
    const double fit = quenvale::FitScale(m_viewCleaned.m_nPictureWidth,
                                          m_viewCleaned.m_nPictureHeight, pane.width(),
                                          pane.height());
    SetZoom(quenvale::ZoomOut(m_view.scale, fit));
}

// Has no check for loading, unlike ZoomAbout, so the reduced first look can be fitted too. It also
// forgets a chosen zoom: the next step to a change uses kNavigationZoom again.
void CCleanDlg::OnZoomFit()
{
    m_view.fit = true;
    m_bZoomChosen = false;
    ApplyView();
}

void CCleanDlg::OnZoom100() { SetZoom(1.0); }

// Positive steps zoom in and negative ones out. Three steps are worked out one after the other but
// applied as one zoom, around the mouse instead of the middle of the pane.
void CCleanDlg::OnWheel(QPoint paneAt, int steps)
{
    const QSize pane = m_viewCleaned.PaneSize();
    const double fit = quenvale::FitScale(m_viewCleaned.m_nPictureWidth,
                                          m_viewCleaned.m_nPictureHeight, pane.width(),
                                          pane.height());
    double scale = m_view.scale;
    for (int i = 0; i < std::abs(steps); ++i)
        scale = steps > 0 ? quenvale::ZoomIn(scale) : quenvale::ZoomOut(scale, fit);
    ZoomAbout(scale, paneAt);
}

// Before the first step the index is -1, so this goes to 0. At the end it stays: with five groups,
// index 4 gives min(5, 4) = 4, and the last group is centred again.
void CCleanDlg::OnNextChange()
{
    if (StepsThroughDefects()) {
        if (!m_defectMap.defects.empty())
            GoToDefect(std::min(m_nDefectIndex + 1, int(m_defectMap.defects.size()) - 1));
        return;
    }
    // GoToChange indexes the list without a check, so a missing or empty one has to be stopped
    // here.
    if (!m_changes || m_changes->clusters.empty())
        return;
    const int last = int(m_changes->clusters.size()) - 1;
    GoToChange(std::min(m_nChangeIndex + 1, last));
}

// Never goes below the first entry: from index 0, or from -1 before any step, it goes to 0.
void CCleanDlg::OnPreviousChange()
{
    if (StepsThroughDefects()) {
        if (!m_defectMap.defects.empty())
            GoToDefect(std::max(m_nDefectIndex - 1, 0));
        return;
    }
    if (!m_changes || m_changes->clusters.empty())
        return;
    GoToChange(std::max(m_nChangeIndex - 1, 0));
}

// Needs m_changes to be set and index to lie within its clusters. The index is stored before
// centring because the centring ends in UpdateInspection, which shows it.
void CCleanDlg::GoToChange(int index)
{
    const quenvale::ChangeCluster& cluster = m_changes->clusters[std::size_t(index)];
    // The middle of the group, turned upright as the panes show it.
    m_nChangeIndex = index;
    // The right and bottom edges belong to the group, hence the + 1: columns 10 to 12 give (10 +
    // 12 + 1) / 2 = 11.5, the middle of column 11.
    CentreOnStored(QPointF((cluster.left + cluster.right + 1) / 2.0,
                           (cluster.top + cluster.bottom + 1) / 2.0));
}

void CCleanDlg::GoToDefect(int index)
{
    const quenvale::defects::Defect& defect = m_defectMap.defects[std::size_t(index)];
    m_nDefectIndex = index;
    // The half leads to the middle of the pixel: a defect at x = 7 covers 7 to 8 and is centred at
    // 7.5.
    CentreOnStored(QPointF(defect.x + 0.5, defect.y + 0.5));
}

// Takes a point in the stored picture's coordinates, while the panes show it turned by its
// orientation. The transform needs the stored size from m_cleaner; centring needs the size as
// shown, which for a quarter turn of 160 x 120 is 120 x 160.
void CCleanDlg::CentreOnStored(QPointF stored)
{
    const QPointF upright =
        CPhotoView::UprightTransform(m_cleaner.m_nWidth, m_cleaner.m_nHeight, m_nOrientation)
            .map(stored);
    // Using the navigation zoom does not set m_bZoomChosen, so later steps go on using it until
    // the person picks a scale.
    const double scale = m_bZoomChosen ? m_view.scale : quenvale::kNavigationZoom;
    const QSize pane = m_viewCleaned.PaneSize();
    m_view = quenvale::CentreOn(scale, upright.x(), upright.y(), m_viewCleaned.m_nPictureWidth,
                                m_viewCleaned.m_nPictureHeight, pane.width(), pane.height());
    ApplyView();
}

// Builds texts such as "800%  change 1 of 12": the index counts from 0, the text from 1. While the
// index is -1 only the zoom is told.
QString CCleanDlg::ViewStatusText() const
{
    QString text = m_view.fit ? QStringLiteral("Fit %1").arg(PercentText(m_view.scale))
                              : PercentText(m_view.scale);
    if (StepsThroughDefects()) {
        if (m_nDefectIndex >= 0)
            text += QStringLiteral("  defect %1 of %2")
                        .arg(m_nDefectIndex + 1)
                        .arg(m_defectMap.defects.size());
    } else if (m_changes && m_nChangeIndex >= 0)
        text += QStringLiteral("  change %1 of %2")
                    .arg(m_nChangeIndex + 1)
                    .arg(m_changes->clusters.size());
    return text;
}

// Has to run whenever the view, the index or the list stepped through changes; ApplyView and
// ShowChanges both end with it.
void CCleanDlg::UpdateInspection()
{
    m_textView->setText(ViewStatusText());
    const bool defects = StepsThroughDefects();
    const int count = defects ? int(m_defectMap.defects.size())
                              : m_changes ? int(m_changes->clusters.size()) : 0;
    const int index = defects ? m_nDefectIndex : m_nChangeIndex;
    // With three entries and index -1, Next is enabled because -1 < 2, while Previous stays off
    // until the index is at least 1.
    m_buttonNext->setEnabled(count > 0 && index < count - 1);
    m_buttonPrevious->setEnabled(count > 0 && index > 0);
    // The buttons say what they step through; their keys stay.
    m_buttonNext->setText(defects ? QStringLiteral("&Next defect")
                                  : QStringLiteral("&Next change"));
    m_buttonPrevious->setText(defects ? QStringLiteral("&Previous defect")
                                      : QStringLiteral("&Previous change"));
}

// --- panning by dragging ---------------------------------------------------

void CCleanDlg::BeginDrag(const QPoint& screenPoint, bool inOriginal, bool inCleaned)
{
    m_ptDragLast = screenPoint;
    // Flags are only added here; EndDrag clears both.
    m_bDragOriginal = m_bDragOriginal || inOriginal;
    m_bDragCleaned = m_bDragCleaned || inCleaned;
    // The drag must end wherever the button comes up: over another control,
    // outside the dialog or outside the program.
    if (isVisible())
        grabMouse();
    // Moves without a button reach only a tracking widget; they are how a
    // release lost outside the program shows.
    setMouseTracking(true);
    // The flag pairs each installed filter with one removal in EndDrag.
    if (!m_bWatchingRelease) {
        qApp->installEventFilter(this);
        m_bWatchingRelease = true;
    }
}

// One release can lead here twice, through eventFilter and then mouseReleaseEvent, so every step
// must do no harm when the drag is already over.
void CCleanDlg::EndDrag()
{
    m_bDragOriginal = false;
    m_bDragCleaned = false;
    if (QWidget::mouseGrabber() == this)
        releaseMouse();
    setMouseTracking(false);
    if (m_bWatchingRelease) {
        qApp->removeEventFilter(this);
        m_bWatchingRelease = false;
    }
}

// While a drag is on, this filter sits on the whole application and so sees a release meant for
// another widget. It only watches: the event still goes on to its receiver.
bool CCleanDlg::eventFilter(QObject* watched, QEvent* event)
{
    // The type is tested first, as the cast is valid only for a mouse event.
    if (event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        EndDrag();
    return QDialog::eventFilter(watched, event);
}

void CCleanDlg::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // Screen coordinates are used throughout a drag, because presses and moves are compared
        // with two different panes.
        const QPoint point = event->globalPosition().toPoint();
        const bool inOriginal = ScreenRect(m_viewOriginal).contains(point);
        const bool inCleaned = ScreenRect(m_viewCleaned).contains(point);
        if (inOriginal || inCleaned)
            BeginDrag(point, inOriginal, inCleaned);
    }
    QDialog::mousePressEvent(event);
}

void CCleanDlg::PanTo(const QPoint& point)
{
    // The picture follows the mouse, at any zoom, within the picture's edges;
    // both panes show the same, so either one's drag moves the shared view.
    // The mouse moves in logical pixels, the view in device pixels.
    const double ratio = m_viewCleaned.DeviceRatio();
    quenvale::ViewState next = m_view;
    // The offset grows as the mouse goes left, so the picture follows it: from x = 100 to 90 at a
    // ratio of 2 adds (100 - 90) * 2 = 20 device pixels.
    next.offsetX += int(std::lround((m_ptDragLast.x() - point.x()) * ratio));
    next.offsetY += int(std::lround((m_ptDragLast.y() - point.y()) * ratio));
    // Moves on even when the edge stops the picture, so turning back after pushing against an edge
    // moves the picture at once.
    m_ptDragLast = point;
    const quenvale::ViewState before = m_view;
    m_view = next;
    ApplyView();
    // Compared after ApplyView has clamped the view, so pushing against an edge repaints nothing.
    if (m_view.offsetX != before.offsetX || m_view.offsetY != before.offsetY) {
        m_viewCleaned.PaintNow();
        m_viewOriginal.PaintNow();
    }
}

void CCleanDlg::mouseMoveEvent(QMouseEvent* event)
{
    // A release that never reached us (another program took the pointer)
    // must not leave the panes following a free mouse.
    if (IsDragging() && !(event->buttons() & Qt::LeftButton))
        EndDrag();
    const QPoint point = event->globalPosition().toPoint();
    // The picture moves only while the mouse is over a pane the drag began in. Outside it
    // m_ptDragLast stays put, so on coming back the picture catches up with the whole distance in
    // one step.
    if ((m_bDragCleaned && ScreenRect(m_viewCleaned).contains(point))
        || (m_bDragOriginal && ScreenRect(m_viewOriginal).contains(point)))
        PanTo(point);
    QDialog::mouseMoveEvent(event);
}

// Ends the drag when the release reaches the dialog itself; releases elsewhere are caught by
// eventFilter.
void CCleanDlg::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        EndDrag();
    QDialog::mouseReleaseEvent(event);
}
