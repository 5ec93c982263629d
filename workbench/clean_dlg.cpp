/*
 * Runs the cleaning dialog: it builds the controls from a template, loads one path into an
 * original and a working slot, and runs the chosen operation on m_cleaner. Because OnInitDialog
 * runs at the first show, the opener must set the public members before then. The combo and slider
 * slots only store their values in members, which OnStartClean reads later. m_bChanged ties
 * cleaning, recovering, saving and closing together, as it decides whether accept asks first. A
 * press on a pane starts a drag that gives both panes one shared offset, and EndDrag undoes what
 * BeginDrag set up.
 */
#include "workbench/clean_dlg.h"

#include "filters/catalogue.h"
#include "platform/app_events.h"
#include "platform/file_dialogs.h"
#include "platform/local_path.h"
#include "platform/message_box.h"
#include "platform/vector_state.h"
#include "platform/wait_cursor.h"
#include "res/dialog_templates.h"
#include "workbench/filter_controls.h"
#include "workbench/save_step.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>

namespace {

namespace ids = quenvale::clean_dialog;

const char* const kRecoverQuestion = "All changes will be erased,really want to continue?";
const char* const kQuitQuestion = "Really want to quit without save changed picture?";
const char* const kNotLoaded = "The picture could not be loaded.";

// A pane's window rectangle on the screen, border included.
QRect ScreenRect(const QWidget& pane)
{
    return QRect(pane.mapToGlobal(QPoint(0, 0)), pane.size());
}

}  // namespace

CCleanDlg::CCleanDlg(QWidget* parent) : QDialog(parent)
{
    // The callback supplies widgets for four control numbers; for the others it returns nullptr
    // and the template's own control is used. The panes and the bar are members, so they are
    // destroyed, and leave their parent, before the QDialog base deletes its remaining children.
    m_controls = quenvale::BuildDialog(
        quenvale::CleanDialogTemplate(), this,
        [this](const quenvale::DialogControl& control, QWidget*) -> QWidget* {
            switch (control.id) {
            case ids::kOriginalView: return &m_viewOriginal;
            case ids::kCleanedView: return &m_viewCleaned;
            case ids::kProgress: return &m_progress;
            case ids::kKeepEncoding:
                m_checkKeepEncoding =
                    quenvale::MakeKeepEncodingBox(quenvale::kWorkbenchKeepEncodingKey, this);
                return m_checkKeepEncoding;
            default: return nullptr;
            }
        });
    m_textQuality = m_controls.Get<QLabel>(ids::kQualityText);
    m_sliderQuality = m_controls.Get<QSlider>(ids::kQualitySlider);
    m_sliderSensibility = m_controls.Get<QSlider>(ids::kSensibilitySlider);
    m_textSensibility = m_controls.Get<QLabel>(ids::kSensibilityText);
    m_textStatus = m_controls.Get<QLabel>(ids::kStatus);
    m_comboOperation = m_controls.Get<QComboBox>(ids::kOperation);
    m_buttonStartClean = m_controls.Get<QPushButton>(ids::kStartClean);
    m_buttonRecover = m_controls.Get<QPushButton>(ids::kRecover);
    m_buttonSave = m_controls.Get<QPushButton>(ids::kSavePicture);

    // Filled before the signals are connected, so the index change that comes with the first item
    // does not reach OnSelchangeOperation.
    quenvale::FillOperationCombo(m_comboOperation);

    connect(m_controls.Get<QPushButton>(ids::kOk), &QPushButton::clicked, this,
            &CCleanDlg::accept);
    connect(m_buttonStartClean, &QPushButton::clicked, this, &CCleanDlg::OnStartClean);
    connect(m_buttonRecover, &QPushButton::clicked, this, &CCleanDlg::OnRecover);
    connect(m_buttonSave, &QPushButton::clicked, this, &CCleanDlg::OnSavePicture);
    connect(m_comboOperation, &QComboBox::currentIndexChanged, this,
            &CCleanDlg::OnSelchangeOperation);
    connect(m_sliderSensibility, &QSlider::valueChanged, this, &CCleanDlg::OnSensibilityMoved);
    connect(m_sliderQuality, &QSlider::valueChanged, this, &CCleanDlg::OnQualityMoved);

    // Operations report progress to whichever window is active: this one while it runs them.
    m_cleaner.SetProgressCallback(quenvale::ProgressToActiveWindow());
}

CCleanDlg::~CCleanDlg()
{
    // EndDrag may be called with no drag on: the grab and the filter are tested before they are
    // undone.
    EndDrag();
}

void CCleanDlg::setVisible(bool visible)
{
    // The opener fills in the name, path and picture size between construction
    // and exec(), so the picture is loaded on the first show.
    if (visible && !m_bInitialised) {
        // Set before loading, so a show request arriving while OnInitDialog runs cannot load
        // twice. It is never reset: hiding and showing the dialog again keeps the picture as it
        // stands and ignores a changed m_strPath.
        m_bInitialised = true;
        OnInitDialog();
    }
    if (!visible)
        EndDrag();
    QDialog::setVisible(visible);
}

bool CCleanDlg::PictureLoaded() const
{
    // The slots are loaded by separate calls, so one filled slot does not prove the other.
    return !m_cleaner.m_pOriginal->IsEmpty() && !m_cleaner.m_pWorking->IsEmpty();
}

bool CCleanDlg::OnInitDialog()
{
    m_cleaner.LoadPhoto(quenvale::LocalPath(m_strPath), CPixelCleaner::SLOT_ORIGINAL);
    m_cleaner.LoadPhoto(quenvale::LocalPath(m_strPath), CPixelCleaner::SLOT_WORKING);

    // The panes borrow these bitmaps. m_cleaner is declared before the panes in the class, so it
    // is destroyed after them; keep that order.
    m_viewOriginal.m_pBitmap = m_cleaner.m_pOriginal;
    m_viewCleaned.m_pBitmap = m_cleaner.m_pWorking;
    // A pane whose opener gave it no picture size is bounded by the picture loaded.
    for (CPhotoView* view : {&m_viewOriginal, &m_viewCleaned}) {
        // Both sizes must be unset before they are replaced: a pane given 800 by 0 keeps exactly
        // that.
        if (view->m_nPictureWidth <= 0 && view->m_nPictureHeight <= 0) {
            view->m_nPictureWidth = m_cleaner.m_nWidth;
            view->m_nPictureHeight = m_cleaner.m_nHeight;
        }
    }
    // The dialog is not on the screen yet: both panes paint as it first shows.
    m_viewOriginal.update();
    m_viewCleaned.update();

    m_nOperation = quenvale::kDefaultOperation;
    m_comboOperation->setCurrentIndex(m_nOperation);
    // Called directly because setCurrentIndex sends no signal when the index is already current,
    // and the sensibility slider must still be enabled or disabled to match.
    OnSelchangeOperation(m_nOperation);

    m_bDragOriginal = false;
    m_bDragCleaned = false;
    m_bChanged = false;

    m_nSensibility = quenvale::kDefaultSensibility;
    // The slider signals are already connected, so a value change during this setup also passes
    // through OnSensibilityMoved.
    quenvale::InitFilterSlider(m_sliderSensibility, m_textSensibility,
                               quenvale::kSensibilityMax, m_nSensibility);
    m_nQuality = quenvale::kDefaultQuality;
    quenvale::InitFilterSlider(m_sliderQuality, m_textQuality, quenvale::kQualityMax,
                               m_nQuality);

    // Without a picture there is nothing to clean, recover or save; the
    // loader has already said why.
    if (!PictureLoaded()) {
        // The slots test PictureLoaded themselves as well, since they are public and can be called
        // without the buttons.
        m_buttonStartClean->setEnabled(false);
        m_buttonRecover->setEnabled(false);
        m_buttonSave->setEnabled(false);
        m_textStatus->setText(QString::fromLatin1(kNotLoaded));
    } else if (const quenvale::PictureSource* source = m_cleaner.Source();
               source && source->Incomplete()) {
        // Cleaned all the same; the person must know part of it is missing.
        m_textStatus->setText(QString::fromStdString(quenvale::IncompleteText(
            m_strName.toStdString(), source->MissingFromRow(), m_cleaner.m_nHeight)));
    }
    // setVisible ignores this result, so the dialog is shown even when loading failed.
    return true;
}

bool CCleanDlg::event(QEvent* event)
{
    // An event taken by the progress bar stops here and does not reach QDialog.
    return m_progress.TakeProgressEvent(event) || QDialog::event(event);
}

void CCleanDlg::OnStartClean()
{
    if (!PictureLoaded())
        return;
    {
        quenvale::WaitCursor wait;
        quenvale::ClearUpperVectorState();
        quenvale::RunOperation(m_cleaner, m_nOperation,
                               quenvale::ArgumentsFromSliders(m_nOperation, m_nSensibility,
                                                              m_nQuality));
        // Set whatever m_nFound says, so even a run that finds nothing makes accept ask before
        // closing.
        m_bChanged = true;
    }
    const std::string line = quenvale::CleanStatusLine(
        m_strName.toStdString(), m_cleaner.m_nWidth, m_cleaner.m_nHeight, m_nOperation,
        m_cleaner.m_nFound);
    m_textStatus->setText(QString::fromStdString(line));
    // Painted at once rather than queued; the original pane needs no repaint.
    m_viewCleaned.repaint();
}

void CCleanDlg::OnSelchangeOperation(int index)
{
    // Qt sends -1 when a combo has no current item. A refused index leaves the previous operation
    // and the slider's state in place.
    if (!quenvale::IsOperationIndex(index))
        return;
    m_nOperation = index;
    m_sliderSensibility->setEnabled(quenvale::UsesSensibility(index));
}

void CCleanDlg::OnSensibilityMoved(int position)
{
    // Only stored for the next run; moving the slider does not clean anything.
    m_nSensibility = position;
    quenvale::ShowSliderValue(m_textSensibility, position);
}

void CCleanDlg::OnQualityMoved(int position)
{
    m_nQuality = position;
    quenvale::ShowSliderValue(m_textQuality, position);
}

void CCleanDlg::OnRecover()
{
    if (!PictureLoaded())
        return;
    // Any answer but Yes leaves the picture and m_bChanged untouched.
    if (quenvale::ShowMessageBox(QString::fromLatin1(kRecoverQuestion),
                                 quenvale::MessageButtons::YesNo)
        != quenvale::MessageAnswer::Yes)
        return;
    m_cleaner.Recover();
    m_viewCleaned.repaint();
    m_bChanged = false;
}

void CCleanDlg::OnSavePicture()
{
    if (!PictureLoaded())
        return;
    QString status;
    // The flag is cleared only after a successful save, so a cancelled or failed one still makes
    // accept ask. The box pointer stays null if the template has no such control, which counts as
    // unticked.
    if (quenvale::SaveCleanedPicture(this, m_cleaner, m_strPath,
                                     m_checkKeepEncoding && m_checkKeepEncoding->isChecked(),
                                     status))
        m_bChanged = false;
    // Cancelling leaves the status empty, and the line already shown then stays.
    if (!status.isEmpty())
        m_textStatus->setText(status);
}

void CCleanDlg::accept()
{
    if (m_bChanged
        && quenvale::ShowMessageBox(QString::fromLatin1(kQuitQuestion),
                                    quenvale::MessageButtons::YesNo)
               == quenvale::MessageAnswer::No)
        return;
    QDialog::accept();
}

void CCleanDlg::BeginDrag(const QPoint& screenPoint, bool inOriginal, bool inCleaned)
{
    // The point is in screen coordinates, so it stays comparable whichever widget receives the
    // later moves.
    m_ptDragLast = screenPoint;
    m_bDragOriginal = m_bDragOriginal || inOriginal;
    m_bDragCleaned = m_bDragCleaned || inCleaned;
    // The drag must end wherever the button comes up: over another control,
    // outside the dialog or outside the program.
    if (isVisible())
        grabMouse();
    // Moves without a button reach only a tracking widget; they are how a
    // release lost outside the program shows.
    setMouseTracking(true);
    // The flag pairs each filter installation with one removal, even if another press arrives
    // during a drag.
    if (!m_bWatchingRelease) {
        qApp->installEventFilter(this);
        m_bWatchingRelease = true;
    }
}

void CCleanDlg::EndDrag()
{
    m_bDragOriginal = false;
    m_bDragCleaned = false;
    // Tested first so that a grab held by another widget is not released.
    if (QWidget::mouseGrabber() == this)
        releaseMouse();
    setMouseTracking(false);
    if (m_bWatchingRelease) {
        qApp->removeEventFilter(this);
        m_bWatchingRelease = false;
    }
}

bool CCleanDlg::eventFilter(QObject* watched, QEvent* event)
{
    // Installed on the application, this sees a release before its target does. The event is
    // passed on, so the same release may also reach mouseReleaseEvent; ending twice does no harm.
    if (event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        EndDrag();
    return QDialog::eventFilter(watched, event);
}

void CCleanDlg::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // The panes handle no mouse events themselves, so Qt hands their presses up to the dialog.
        const QPoint point = event->globalPosition().toPoint();
        const bool inOriginal = ScreenRect(m_viewOriginal).contains(point);
        const bool inCleaned = ScreenRect(m_viewCleaned).contains(point);
        if (inOriginal || inCleaned)
            BeginDrag(point, inOriginal, inCleaned);
    }
    QDialog::mousePressEvent(event);
}

void CCleanDlg::PanFrom(CPhotoView& pane, const QPoint& point)
{
    // The picture follows the pointer: with offset 100, a move from x 300 to x 280 gives 100 + 300
    // - 280 = 120. For an inner width of 400, a picture 800 wide stops at 400, while one 300 wide
    // ends at -100, against the right edge.
    int x = pane.m_nOffsetX + m_ptDragLast.x() - point.x();
    int y = pane.m_nOffsetY + m_ptDragLast.y() - point.y();
    if (x < 0)
        x = 0;
    if (y < 0)
        y = 0;
    // Bounded by the inner area, so the last columns and rows come into view;
    // applied after the first limit, so a small picture gets a negative offset.
    if (x > pane.MaxOffsetX())
        x = pane.MaxOffsetX();
    if (y > pane.MaxOffsetY())
        y = pane.MaxOffsetY();
    // Updated even when the offset is held at a limit, so turning back moves the picture at once:
    // at offset 0, dragging 50 right changes nothing, and 10 left then gives 10.
    m_ptDragLast = point;
    if (x == m_viewCleaned.m_nOffsetX && y == m_viewCleaned.m_nOffsetY
        && x == m_viewOriginal.m_nOffsetX && y == m_viewOriginal.m_nOffsetY)
        return;
    // Both panes take the offset bounded by the dragged one, which keeps the same spot in view in
    // each.
    for (CPhotoView* view : {&m_viewCleaned, &m_viewOriginal}) {
        view->m_nOffsetX = x;
        view->m_nOffsetY = y;
    }
    m_viewCleaned.repaint();
    m_viewOriginal.repaint();
}

void CCleanDlg::mouseMoveEvent(QMouseEvent* event)
{
    // A release that never reached us (another program took the pointer)
    // must not leave the panes following a free mouse.
    if (IsDragging() && !(event->buttons() & Qt::LeftButton))
        EndDrag();
    const QPoint point = event->globalPosition().toPoint();
    // Outside the pane nothing moves and m_ptDragLast keeps its value, so on return the picture
    // catches up by the whole distance.
    if (m_bDragCleaned && ScreenRect(m_viewCleaned).contains(point))
        PanFrom(m_viewCleaned, point);
    if (m_bDragOriginal && ScreenRect(m_viewOriginal).contains(point))
        PanFrom(m_viewOriginal, point);
    QDialog::mouseMoveEvent(event);
}

void CCleanDlg::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        EndDrag();
    QDialog::mouseReleaseEvent(event);
}
