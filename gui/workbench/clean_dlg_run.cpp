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
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cstring>

using namespace quenvale::workbench_parts;

void CCleanDlg::StartWorker(std::function<void()> job)
{
    ReapWorkers();
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_workers.push_back({std::thread([job = std::move(job), done] {
                             job();
                             done->store(true);
                         }),
                         done});
}

void CCleanDlg::ReapWorkers()
{
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

void CCleanDlg::JoinWorkers()
{
    for (Worker& worker : m_workers)
        if (worker.thread.joinable())
            worker.thread.join();
    m_workers.clear();
}

int CCleanDlg::RunningWorkers() const
{
    int running = 0;
    for (const Worker& worker : m_workers)
        running += !worker.done->load();
    return running;
}

bool CCleanDlg::event(QEvent* event)
{
    return m_progress.TakeProgressEvent(event) || QDialog::event(event);
}

void CCleanDlg::OnStartClean()
{
    if (m_bCleaning) {
        OnCancelClean();
        return;
    }
    if (!PictureLoaded() || m_bLoading)
        return;
    // The defects operation cleans with the camera's map, checked before the run.
    auto map = std::make_shared<quenvale::defects::DefectMap>();
    quenvale::OperationArguments arguments =
        quenvale::ArgumentsFromSliders(m_nOperation, m_nSensibility, m_nQuality);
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

    const int run = ++m_nRun;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    m_cancel = cancel;
    m_bCleaning = true;
    m_buttonStartClean->setText(QString::fromLatin1(kCancelText));
    // "Start Clean" becomes "Cancel"; it wakes only after a double-click's
    // interval, so a double-click cannot cancel the run it has just started.
    m_buttonStartClean->setEnabled(false);
    QTimer::singleShot(QApplication::doubleClickInterval(), this, [this, run] {
        if (m_bCleaning && m_nRun == run)
            m_buttonStartClean->setEnabled(true);
    });
    EnableActions();
    m_buttonStartClean->setEnabled(false);

    // The worker only posts, and only when the dialog has taken its last
    // report: an operation reports before every row, and a queue of thousands
    // of reports would keep the dialog from answering anything else.
    struct Reports {
        std::atomic<float> latest{0.0f};
        std::atomic<bool> pending{false};
    };
    auto reports = std::make_shared<Reports>();
    result->pair.SetProgressCallback([this, cancel, run, reports](float fraction) {
        reports->latest.store(fraction);
        if (cancel->load() || reports->pending.exchange(true))
            return;
        QMetaObject::invokeMethod(
            this,
            [this, run, reports] {
                // Cleared before the read: a report stored meanwhile posts anew.
                reports->pending.store(false);
                const float latest = reports->latest.load();
                if (!m_bCleaning || m_nRun != run)
                    return;
                quenvale::ShowProgressEvent event(latest);
                QCoreApplication::sendEvent(this, &event);
            },
            Qt::QueuedConnection);
    });
    const int operation = m_nOperation;
    const CBitmap* original = m_cleaner.m_pOriginal;
    auto originalLevels = m_originalLevels;
    StartWorker([this, result, cancel, run, operation, arguments, map, original,
                 originalLevels] {
        quenvale::ClearUpperVectorState();
        quenvale::RunOperation(result->pair, operation, arguments);
        if (cancel->load())
            return;
        auto changes = std::make_shared<quenvale::PictureChanges>();
        const CBitmap& cleaned = *result->pair.m_pWorking;
        if (!quenvale::ComparePictures(original->Bits(), cleaned.Bits(), cleaned.Width(),
                                       cleaned.Height(), *changes,
                                       [&cancel] { return cancel->load(); }))
            return;
        result->changes = changes;
        result->levels = changes->changed == 0
                             ? originalLevels
                             : std::make_shared<const quenvale::ViewPyramid>(
                                   cleaned.Bits(), cleaned.Width(), cleaned.Height(), 3,
                                   quenvale::Reduction::Average);
        if (cancel->load())
            return;
        QMetaObject::invokeMethod(
            this, [this, run, result] { OnCleanDone(run, result); }, Qt::QueuedConnection);
    });
}

void CCleanDlg::OnCancelClean()
{
    if (!m_bCleaning)
        return;
    if (m_cancel)
        m_cancel->store(true);
    ++m_nRun;  // whatever the run still posts is not wanted any more
    m_progress.ShowFraction(0.0f);
    EndCleaning();
}

void CCleanDlg::EndCleaning()
{
    m_bCleaning = false;
    m_buttonStartClean->setText(QString::fromLatin1(kStartCleanText));
    EnableActions();
}

void CCleanDlg::OnCleanDone(int run, std::shared_ptr<CleanResult> result)
{
    if (!m_bCleaning || run != m_nRun)
        return;
    PutCopyAside();
    result->pair.m_pWorking->MoveTo(*m_cleaner.m_pWorking);
    m_cleaner.m_nFound = result->pair.m_nFound;
    m_nCopyId = ++m_nLastCopyId;
    m_bChanged = true;
    m_cleanedLevels = result->levels ? result->levels : m_originalLevels;
    m_viewCleaned.m_pLevels = m_cleanedLevels.get();
    ShowChanges(result->changes);

    std::string line = quenvale::CleanStatusLine(m_strName.toStdString(), m_cleaner.m_nWidth,
                                                 m_cleaner.m_nHeight, m_nOperation,
                                                 m_cleaner.m_nFound);
    QString text = QString::fromStdString(line);
    if (!text.endsWith(QLatin1Char(' ')))
        text += QLatin1Char(' ');
    text += QString::fromLatin1(kChangedFormat).arg(m_changes ? m_changes->changed : 0);
    m_textStatus->setText(text);
    EndCleaning();
    m_viewCleaned.PaintNow();
}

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
    if (!quenvale::IsOperationIndex(index))
        return;
    m_nOperation = index;
    EnableSliders();
}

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
    while (!m_undo.empty() && (m_undo.size() > kUndoSteps || bytes > budget)) {
        bytes -= m_undo.front().Bytes(m_originalLevels.get());
        m_undo.erase(m_undo.begin());
    }
}

int CCleanDlg::UndoSteps() const { return int(m_undo.size()); }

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
    if (quenvale::SaveCleanedPicture(this, m_cleaner, m_strPath,
                                     m_checkKeepEncoding && m_checkKeepEncoding->isChecked(),
                                     status)) {
        m_bChanged = false;
        m_nSavedCopyId = m_nCopyId;
        EnableActions();
    }
    if (!status.isEmpty())
        m_textStatus->setText(status);
}
