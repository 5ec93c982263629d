/*
 * Learns a camera's defect map from photos on a background job, behind a progress dialog. The job
 * fills a report on this function's stack and posts its progress and its end to the dialog's
 * thread. A failed report ends in a message box, a good one in the result dialog.
 */
#include "gui/commands/learn_defects_command.h"

#include "core/clean/defect_photos.h"
#include "gui/commands/learn_defects_dlg.h"
#include "gui/commands/selected_pictures.h"
#include "gui/platform/background_job.h"
#include "gui/platform/local_path.h"
#include "gui/platform/message_box.h"

#include <QProgressDialog>


namespace quenvale {

void LearnCameraDefects(QWidget* parent, const CPictureCatalogue& catalogue)
{
    QStringList names, paths;
    if (!CollectSelectedPictures(catalogue, names, paths))
        return;
    LearnCameraDefectsOf(parent, paths);
}

void LearnCameraDefectsOf(QWidget* parent, const QStringList& paths)
{
    std::vector<std::filesystem::path> photos;
    for (const QString& path : paths)
        photos.emplace_back(LocalPath(path));

    // The bar counts in thousandths, so a fraction of 0.4375 sets it to 437.
    QProgressDialog progress(QStringLiteral("Learning camera defects from %1 photos...")
                                 .arg(paths.size()),
                             QStringLiteral("Stop"), 0, 1000, parent);
    progress.setWindowTitle(QStringLiteral("Learn Camera Defects"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    // By default QProgressDialog resets and hides itself when its value reaches the maximum. A
    // fraction of 1.0 would then close it before the job has handed over its report.
    progress.setAutoClose(false);
    progress.setAutoReset(false);

    // The photos are decoded and searched on a thread of their own; what it
    // finds comes back to this thread through the event queue.
    defects::LearnReport report;
    {
        // The job refers to photos, report and progress by reference, so all three are declared
        // outside this scope and outlive jobs. The report is read only after the scope has ended.
        BackgroundJobs jobs(&progress);
        const JobPtr job = jobs.Start(
            [&photos, &report, &progress](JobControl& control) {
                defects::LearnCallbacks callbacks;
                callbacks.stopRequested = control.CancelledFunction();
                callbacks.progress = [&control](float fraction) { control.Progress(fraction); };
                report = defects::LearnDefectMap(photos, {}, callbacks);
                // Posted and not called directly, because a widget may be used only on the thread
                // that owns it.
                control.Post([&progress] { progress.done(0); });
            },
            [&progress](float fraction) { progress.setValue(int(fraction * 1000.0f)); });
        // Stop lets the learning end with what it has; the dialog closes when it has.
        QObject::connect(&progress, &QProgressDialog::canceled, [job] {
            job->Cancel();
        });
        progress.exec();
    }

    if (!report.outcome) {
        ShowMessageBox(QString::fromStdString(report.outcome.Text()));
        return;
    }
    CLearnDefectsDlg result(report, parent);
    result.exec();
}

}  // namespace quenvale
