// The workbench running an operation on the copy, Recover, the undo history
// and saving.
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
#include <QTimer>

#include <cstring>

using namespace quenvale::workbench_parts;

// Wraps the job so that it never sees its JobControl: work started this way can neither report
// progress nor ask whether it was cancelled. A run that needs both goes to m_jobs.Start directly,
// as OnStartClean does.
void CCleanDlg::StartWorker(std::function<void()> job)
{
    m_jobs.Start([job = std::move(job)](quenvale::JobControl&) { job(); });
}

// Not the same as IsCleaning: OnCancelClean ends the cleaning state at once, without waiting for
// the job to leave its thread.
int CCleanDlg::RunningWorkers() const
{
    return m_jobs.RunningCount();
}

// Progress figures come back to the dialog as events, sent by the progress callback in
// OnStartClean. The bar is offered each event first, and what it does not take goes on to QDialog.
bool CCleanDlg::event(QEvent* event)
{
    return m_progress.TakeProgressEvent(event) || QDialog::event(event);
}

void CCleanDlg::OnStartClean()
{
    // The same button starts and cancels, so a press during a run ends up here.
    if (m_bCleaning) {
        OnCancelClean();
        return;
    }
    if (!PictureLoaded() || m_bLoading)
        return;
    // The defects operation cleans with the camera's map, checked before the run.
    auto map = std::make_shared<quenvale::defects::DefectMap>();
    // The cleaners take strictness, not slider positions: the default sensibility 80 becomes 99 -
    // 80 = 19 and the default quality 10 becomes 20 - 10 = 10.
    quenvale::OperationArguments arguments =
        quenvale::ArgumentsFromSliders(m_nOperation, m_nSensibility, m_nQuality);
    // A refusal here leaves the dialog as it was, since no state has been changed yet.
    if (!quenvale::DefectMapForOperation(m_nOperation, m_strPath, m_cleaner.m_nWidth,
                                         m_cleaner.m_nHeight, *map, arguments))
        return;

    // The operation works on a copy: the cleaned pane keeps showing the copy as
    // it was, and a cancelled run leaves nothing half cleaned.
    auto result = std::make_shared<CleanResult>();
    const int w = m_cleaner.m_nWidth;
    const int h = m_cleaner.m_nHeight;
    result->pair.m_pWorking->Create(w, h);
    std::memcpy(result->pair.m_pWorking->Bits(), m_cleaner.m_pWorking->Bits(),
                m_cleaner.m_pWorking->ByteCount());
    result->pair.m_nWidth = w;
    result->pair.m_nHeight = h;
    result->pair.m_nFound = m_cleaner.m_nFound;

    m_bCleaning = true;
    m_buttonStartClean->setText(QString::fromLatin1(kCancelText));
    EnableActions();
    // "Start Clean" becomes "Cancel"; it wakes only after a double-click's
    // interval, so a double-click cannot cancel the run it has just started.
    m_buttonStartClean->setEnabled(false);

    // An operation reports before every row; the job hands the dialog only
    // the latest figure, and nothing once the run is cancelled.
    const int operation = m_nOperation;
    // The job reads the original through this bare pointer on its own thread, so these pixels must
    // stay in place and unchanged until the job has ended, even after a cancel has freed the
    // dialog.
    const CBitmap* original = m_cleaner.m_pOriginal;
    auto originalLevels = m_originalLevels;
    // The job never names map; capturing it keeps the map alive for anything in arguments that
    // refers to it.
    m_runJob = m_jobs.Start(
        [this, result, operation, arguments, map, original,
         originalLevels](quenvale::JobControl& job) {
            quenvale::ClearUpperVectorState();
            result->pair.SetProgressCallback([&job](float fraction) { job.Progress(fraction); });
            quenvale::RunOperation(result->pair, operation, arguments);
            // The callback refers to job, which the posted result can outlive, so it is taken off
            // before the result leaves.
            result->pair.SetProgressCallback(nullptr);
            if (job.Cancelled())
                return;
            auto changes = std::make_shared<quenvale::PictureChanges>();
            const CBitmap& cleaned = *result->pair.m_pWorking;
            // Compared with the original, not with the copy before this run, so the count covers
            // all operations so far together.
            if (!quenvale::ComparePictures(original->Bits(), cleaned.Bits(), cleaned.Width(),
                                           cleaned.Height(), *changes, job.CancelledFunction()))
                return;
            result->changes = changes;
            // No changed pixel means the same picture, so the original's pyramid is shared instead
            // of building an equal one.
            result->levels = changes->changed == 0
                                 ? originalLevels
                                 : std::make_shared<const quenvale::ViewPyramid>(
                                       cleaned.Bits(), cleaned.Width(), cleaned.Height(), 3,
                                       quenvale::Reduction::Average);
            job.Post([this, result] { OnCleanDone(result); });
        },
        [this](float fraction) {
            // A figure that arrives after the run has ended must not move the bar again, least of
            // all after a cancel has set it to zero.
            if (!m_bCleaning)
                return;
            quenvale::ShowProgressEvent event(fraction);
            QCoreApplication::sendEvent(this, &event);
        });
    // The timer remembers its own run. With an interval of 400 ms, a run that is over after 100 ms
    // and followed by another at 200 ms would otherwise wake the button only 200 ms into the
    // second run.
    QTimer::singleShot(QApplication::doubleClickInterval(), this, [this, job = m_runJob] {
        if (m_bCleaning && m_runJob == job)
            m_buttonStartClean->setEnabled(true);
    });
}

// Does not wait for the worker. The run works on its own pixels, so the dialog's copy needs no
// restoring.
void CCleanDlg::OnCancelClean()
{
    if (!m_bCleaning)
        return;
    if (m_runJob)
        m_runJob->Cancel();  // whatever the run still posts is not wanted any more
    m_runJob.reset();
    m_progress.ShowFraction(0.0f);
    EndCleaning();
}

// Shared by a cancelled and a finished run. The flag goes down before EnableActions, so the
// controls are set for a dialog that is no longer cleaning.
void CCleanDlg::EndCleaning()
{
    m_bCleaning = false;
    m_buttonStartClean->setText(QString::fromLatin1(kStartCleanText));
    EnableActions();
}

// Takes over a finished run on the dialog's side. The comparison and the pyramid are already made,
// so only moving and showing are left.
void CCleanDlg::OnCleanDone(std::shared_ptr<CleanResult> result)
{
    if (!m_bCleaning)
        return;
    m_runJob.reset();
    // Must come before the copy, its count, id, levels and status line change: it stores all of
    // them as one undo step.
    PutCopyAside();
    // The pixels move into the existing bitmap object, so the cleaned pane's pointer to it stays
    // valid.
    result->pair.m_pWorking->MoveTo(*m_cleaner.m_pWorking);
    m_cleaner.m_nFound = result->pair.m_nFound;
    // Each cleaned copy gets a new id and 0 stands for the original; OnUndo tells by the id
    // whether a copy is saved.
    m_nCopyId = ++m_nLastCopyId;
    m_bChanged = true;
    // The view holds only a bare pointer to the pyramid that m_cleanedLevels owns, so the two are
    // always replaced together.
    m_cleanedLevels = result->levels ? result->levels : m_originalLevels;
    m_viewCleaned.m_pLevels = m_cleanedLevels.get();
    ShowChanges(result->changes);

    std::string line = quenvale::CleanStatusLine(m_strName.toStdString(), m_cleaner.m_nWidth,
                                                 m_cleaner.m_nHeight, m_nOperation,
                                                 m_cleaner.m_nFound);
    QString text = QString::fromStdString(line);
    // Some status lines already end in a blank, as the medians' "noisy.jpg W:160 H:120 " does;
    // others end in "pixels." and need one before the count of changes.
    if (!text.endsWith(QLatin1Char(' ')))
        text += QLatin1Char(' ');
    text += QString::fromLatin1(kChangedFormat).arg(m_changes ? m_changes->changed : 0);
    m_textStatus->setText(text);
    EndCleaning();
    m_viewCleaned.PaintNow();
}

// Both views point into m_changes without owning it, so it is replaced here, where they are
// redirected too. Null means nothing to show; index -1 makes the next step go to the first group.
void CCleanDlg::ShowChanges(std::shared_ptr<const quenvale::PictureChanges> changes)
{
    m_changes = std::move(changes);
    m_nChangeIndex = -1;
    for (CPhotoView* view : {&m_viewOriginal, &m_viewCleaned}) {
        view->m_pChanges = m_changes.get();
        view->viewport()->update();
    }
    UpdateInspection();
}

void CCleanDlg::OnSelchangeOperation(int index)
{
    // An index that is no operation leaves the last choice in force.
    if (!quenvale::IsOperationIndex(index))
        return;
    m_nOperation = index;
    EnableSliders();
}

// Keeps the slider's position as it is; it is turned into the cleaner's argument when a run
// starts.
void CCleanDlg::OnSensibilityMoved(int position)
{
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
    if (!PictureLoaded() || m_bLoading || m_bCleaning)
        return;
    if (quenvale::ShowMessageBox(QString::fromLatin1(kRecoverQuestion),
                                 quenvale::MessageButtons::YesNoDefaultNo)
        != quenvale::MessageAnswer::Yes)
        return;
    // Ctrl+Z still brings the copy back.
    PutCopyAside();
    m_cleaner.Recover();
    // The copy equals the original again, so both panes can share one pyramid.
    m_cleanedLevels = m_originalLevels;
    m_viewCleaned.m_pLevels = m_cleanedLevels.get();
    ShowChanges(nullptr);
    // The line described the copy that is gone.
    m_textStatus->clear();
    m_viewCleaned.PaintNow();
    m_nCopyId = 0;
    m_bChanged = false;
    EnableActions();
}

// Hands the working pixels to a new undo step with everything OnUndo needs to restore them. The
// caller must fill m_pWorking again before it is painted.
void CCleanDlg::PutCopyAside()
{
    UndoStep step;
    step.copy = std::make_shared<CBitmap>();
    m_cleaner.m_pWorking->MoveTo(*step.copy);
    step.changes = m_changes;
    step.levels = m_cleanedLevels;
    step.found = m_cleaner.m_nFound;
    step.status = m_textStatus->text();
    step.copyId = m_nCopyId;
    m_undo.push_back(std::move(step));

    const std::size_t budget = UndoBudget(m_cleaner.m_pOriginal->ByteCount());
    std::size_t bytes = 0;
    for (const UndoStep& kept : m_undo)
        bytes += kept.Bytes(m_originalLevels.get());
    // The oldest steps go first. A single step larger than the budget is dropped as well, so the
    // history can end up empty. What is subtracted was added just above, so the unsigned sum
    // cannot wrap.
    while (!m_undo.empty() && (m_undo.size() > kUndoSteps || bytes > budget)) {
        bytes -= m_undo.front().Bytes(m_originalLevels.get());
        m_undo.erase(m_undo.begin());
    }
}

int CCleanDlg::UndoSteps() const { return int(m_undo.size()); }

// Goes one way: the present copy is replaced and not kept, so there is no redo.
void CCleanDlg::OnUndo()
{
    if (m_undo.empty() || m_bCleaning || m_bLoading || !PictureLoaded())
        return;
    UndoStep step = std::move(m_undo.back());
    m_undo.pop_back();
    step.copy->MoveTo(*m_cleaner.m_pWorking);
    m_cleaner.m_nFound = step.found;
    m_cleanedLevels = step.levels ? step.levels : m_originalLevels;
    m_viewCleaned.m_pLevels = m_cleanedLevels.get();
    ShowChanges(step.changes);
    m_textStatus->setText(step.status);
    // If copy 1 is saved and a further run makes copy 2, undoing returns to id 1, which equals
    // m_nSavedCopyId, and nothing counts as unsaved.
    m_nCopyId = step.copyId;
    // The original and a copy saved since are on disk; anything else is not.
    m_bChanged = m_nCopyId != 0 && m_nCopyId != m_nSavedCopyId;
    m_viewCleaned.PaintNow();
    EnableActions();
}

void CCleanDlg::OnSavePicture()
{
    if (!PictureLoaded() || m_bLoading || m_bCleaning)
        return;
    QString status;
    // Without the check box the picture is saved without keeping the encoding.
    if (quenvale::SaveCleanedPicture(this, m_cleaner, m_strPath,
                                     m_checkKeepEncoding && m_checkKeepEncoding->isChecked(),
                                     status)) {
        m_bChanged = false;
        m_nSavedCopyId = m_nCopyId;
        EnableActions();
    }
    // The status is empty when the person cancelled or kept an existing file; the line then goes
    // on describing the copy.
    if (!status.isEmpty())
        m_textStatus->setText(status);
}
