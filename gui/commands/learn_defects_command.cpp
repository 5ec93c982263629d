#include "gui/commands/learn_defects_command.h"

#include "core/clean/defect_photos.h"
#include "gui/commands/learn_defects_dlg.h"
#include "gui/commands/selected_pictures.h"
#include "gui/platform/local_path.h"
#include "gui/platform/message_box.h"

#include <QPointer>
#include <QProgressDialog>

#include <atomic>
#include <system_error>
#include <thread>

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

    QProgressDialog progress(QStringLiteral("Learning camera defects from %1 photos...")
                                 .arg(paths.size()),
                             QStringLiteral("Stop"), 0, 1000, parent);
    progress.setWindowTitle(QStringLiteral("Learn Camera Defects"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.setAutoClose(false);
    progress.setAutoReset(false);

    // The photos are decoded and searched on a thread of their own; what it
    // finds comes back to this thread through the event queue.
    std::atomic<bool> stop{false};
    defects::LearnReport report;
    QPointer<QProgressDialog> shown(&progress);
    defects::LearnCallbacks callbacks;
    callbacks.stopRequested = [&stop] { return stop.load(); };
    callbacks.progress = [shown](float fraction) {
        QMetaObject::invokeMethod(
            shown.data(),
            [shown, fraction] {
                if (shown)
                    shown->setValue(int(fraction * 1000.0f));
            },
            Qt::QueuedConnection);
    };
    QObject::connect(&progress, &QProgressDialog::canceled, [&stop] { stop = true; });
    auto learn = [&] {
        report = defects::LearnDefectMap(photos, {}, callbacks);
        QMetaObject::invokeMethod(
            shown.data(), [shown] { if (shown) shown->done(0); }, Qt::QueuedConnection);
    };
    std::thread worker;
    try {
        worker = std::thread(learn);
    } catch (const std::system_error&) {
        // No thread to be had: learn here, the progress dialog shows the result at once.
        learn();
    }
    progress.exec();
    stop = stop || progress.wasCanceled();
    if (worker.joinable())
        worker.join();

    if (!report.ok) {
        ShowMessageBox(QString::fromStdString(report.error));
        return;
    }
    CLearnDefectsDlg result(report, parent);
    result.exec();
}

}  // namespace quenvale
