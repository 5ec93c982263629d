#pragma once
// The import dialog: photos from a camera card (or any folder) copied into
// dated folders of a destination, cleaned on the way where their camera has
// a defect map. The run goes on a thread of its own while the dialog shows
// what is being done, the time left and a line for each photo; at the end it
// shows the summary and can open the destination in the browser.
//
// How to open it:
//     CImportDlg dialog(parent);
//     dialog.exec();
//     if (!dialog.FolderToShow().isEmpty()) ...open it...
#include "core/batch/import_run.h"
#include "gui/platform/background_job.h"
#include "gui/platform/dialog_template.h"
#include "gui/widgets/progress_static.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QStringList>

#include <atomic>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quenvale {

// The folder a card's photos are in, VOLUME/DCIM, for each volume root
// (a mount point) that holds one; in the order given.
QStringList CardFolders(const QStringList& volumeRoots);

// The mount points of the volumes mounted now that can be read.
QStringList MountedVolumeRoots();

// "About 3 minutes left" from the time gone and the share done; empty while
// too little is known to say (the first seconds, nothing done yet).
QString TimeLeftText(qint64 elapsedMs, double fraction);

}  // namespace quenvale

class CImportDlg : public QDialog {
    Q_OBJECT
public:
    // The sources offered are the cards in volumeRoots (the mounted volumes
    // when none are given), a folder chosen with Browse... added to them.
    explicit CImportDlg(QWidget* parent = nullptr,
                        const QStringList& volumeRoots = quenvale::MountedVolumeRoots());
    // A run still going on is stopped and waited for.
    ~CImportDlg() override;

    QWidget* Control(int controlId) const { return m_controls.Control(controlId); }
    bool IsRunning() const { return m_bRunning; }
    const quenvale::ImportSummary& Summary() const { return m_summary; }
    // The folder the person asked to see in the browser; empty when not asked.
    QString FolderToShow() const { return m_strFolderToShow; }
    QString Destination() const { return m_strDestination; }

    QComboBox* m_comboSource = nullptr;
    QLabel* m_textDestination = nullptr;
    QCheckBox* m_checkClean = nullptr;
    CProgressStatic m_progress;
    QLabel* m_textStatus = nullptr;
    QLabel* m_textTimeLeft = nullptr;
    QPlainTextEdit* m_editLog = nullptr;
    QLabel* m_textSummary = nullptr;
    QPushButton* m_buttonStart = nullptr;
    QPushButton* m_buttonShow = nullptr;

signals:
    // Emitted on the dialog's thread when a run has ended and its summary is shown.
    void importFinished();

public slots:
    void OnBrowseSource();
    void OnBrowseDestination();
    // Starts the import, or, while one goes on, asks it to stop after the photos being written.
    void OnStart();
    void OnShowInBrowser();
    void accept() override;
    void reject() override;

private:
    void AddSource(const QString& folder, const QString& text);
    void SetDestination(const QString& folder);
    void EnableSettings(bool enable);
    void OnPhotoStarted(int index, const QString& name, int count);
    void OnPhotoDone(const QString& line);
    void OnProgress(float fraction);
    void OnImportEnded();
    // While a run goes on: asks whether to stop it; true when the dialog may close.
    bool StopForClosing();

    quenvale::DialogControls m_controls;
    QList<QPushButton*> m_settingButtons;
    QString m_strDestination;
    QString m_strFolderToShow;
    bool m_bRunning = false;
    QElapsedTimer m_clock;

    // The run: the stop request it reads before each photo, what it hands
    // back when it ends, and its job (last, so it ends before the rest goes).
    std::atomic<bool> m_bStopRequested{false};
    quenvale::ImportSummary m_summary;
    quenvale::BackgroundJobs m_jobs{this};
};
