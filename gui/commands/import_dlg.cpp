/*
 * Runs a photo import behind a dialog: a background job does the copying, and only the dialog's
 * thread touches widgets. OnStart copies the settings into an options value and starts the job,
 * whose callbacks post names, log lines and fractions back. The job's last post leads to
 * OnImportEnded, which waits for the job, shows the summary and unlocks the settings. m_bRunning
 * belongs to the dialog's thread, while the atomic m_bStopRequested carries a stop request to the
 * run. Both accept and reject go through StopForClosing, so neither closes the dialog over a live
 * run.
 */
#include "gui/commands/import_dlg.h"

#include "gui/platform/file_dialogs.h"
#include "gui/platform/local_path.h"
#include "gui/platform/message_box.h"
#include "gui/platform/settings.h"
#include "gui/platform/wait_cursor.h"
#include "gui/templates/import_templates.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTimer>

#include <cmath>
#include <filesystem>

namespace c = quenvale::import_dialog;

namespace {

// The destination chosen last, kept as its own bytes (a name need not be UTF-8).
constexpr const char* kDestinationKey = "import/destination";

const char* const kSourceTitle = "Select the folder to import photos from:";
const char* const kDestinationTitle = "Select the folder to import photos into:";
const char* const kStartText = "Start";
const char* const kStopText = "Stop";
const char* const kStoppingText = "Stopping...";
const char* const kStopQuestion =
    "An import is still going on. Stop it once the photos being written now are "
    "finished, and close?";

// The error_code overload makes a missing or unreadable path count as no folder instead of
// throwing.
bool IsFolder(const QString& path)
{
    std::error_code error;
    return std::filesystem::is_directory(quenvale::LocalPath(path), error);
}

// The destination the person chose last while it still exists; else the
// desktop's pictures folder.
QString StartingDestination()
{
    const QByteArray bytes = quenvale::OpenSettings()->value(kDestinationKey).toByteArray();
    if (!bytes.isEmpty() && IsFolder(quenvale::FromLocalPath(bytes.toStdString())))
        return quenvale::FromLocalPath(bytes.toStdString());
    // This fallback is not tested for existence, so OnImportEnded checks the destination before it
    // enables the show button.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return pictures.isEmpty() ? QDir::homePath() + QStringLiteral("/Pictures") : pictures;
}

}  // namespace

namespace quenvale {

QStringList CardFolders(const QStringList& volumeRoots)
{
    QStringList folders;
    for (const QString& root : volumeRoots) {
        // A root of "/" already ends in a slash and gives "/DCIM"; "/media/card" gives
        // "/media/card/DCIM".
        const QString dcim = root.endsWith(QLatin1Char('/')) ? root + QStringLiteral("DCIM")
                                                              : root + QStringLiteral("/DCIM");
        if (IsFolder(dcim) && !folders.contains(dcim))
            folders.append(dcim);
    }
    return folders;
}

QStringList MountedVolumeRoots()
{
    QStringList roots;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
        if (volume.isValid() && volume.isReady())
            roots.append(FromLocalPath(QFile::encodeName(volume.rootPath()).toStdString()));
    return roots;
}

QString TimeLeftText(qint64 elapsedMs, double fraction)
{
    // Before a few seconds have gone the rate says little (the first photo
    // may be a large one, the card still waking): better nothing than a jumping guess.
    if (elapsedMs < 3000 || fraction <= 0.0 || fraction >= 1.0)
        return {};
    // Assumes the rest goes at the average rate so far: 30 s gone at a fraction of 0.25 gives 30 *
    // 0.75 / 0.25 = 90 s, which is shown as 2 minutes because lround takes 1.5 up.
    const double seconds = double(elapsedMs) / 1000.0 * (1.0 - fraction) / fraction;
    if (seconds < 60.0) {
        // Rounded up to a multiple of five, so the text changes in calm steps: 42 s reads as 45,
        // and the last moments read as 5.
        const int s = std::max(1, int(std::ceil(seconds / 5.0)) * 5);
        return QStringLiteral("About %1 seconds left").arg(s);
    }
    const int minutes = int(std::lround(seconds / 60.0));
    if (minutes == 1)
        return QStringLiteral("About 1 minute left");
    // Minutes run up to 119. From 120 on the hours start at 2, so they need no singular form.
    if (minutes < 120)
        return QStringLiteral("About %1 minutes left").arg(minutes);
    return QStringLiteral("About %1 hours left").arg(int(std::lround(seconds / 3600.0)));
}

}  // namespace quenvale

CImportDlg::CImportDlg(QWidget* parent, const QStringList& volumeRoots) : QDialog(parent)
{
    // The progress control is a member of the dialog, so the builder is handed its address; null
    // is returned for every other id.
    m_controls = quenvale::BuildDialog(
        quenvale::ImportDialogTemplate(), this,
        [this](const quenvale::DialogControl& control, QWidget*) -> QWidget* {
            return control.id == c::kProgress ? &m_progress : nullptr;
        });
    m_comboSource = m_controls.Get<QComboBox>(c::kSource);
    m_textDestination = m_controls.Get<QLabel>(c::kDestination);
    m_checkClean = m_controls.Get<QCheckBox>(c::kClean);
    m_textStatus = m_controls.Get<QLabel>(c::kStatus);
    m_textTimeLeft = m_controls.Get<QLabel>(c::kTimeLeft);
    m_editLog = m_controls.Get<QPlainTextEdit>(c::kLog);
    m_textSummary = m_controls.Get<QLabel>(c::kSummary);
    m_buttonStart = m_controls.Get<QPushButton>(c::kStart);
    m_buttonShow = m_controls.Get<QPushButton>(c::kShowInBrowser);
    auto* browseSource = m_controls.Get<QPushButton>(c::kBrowseSource);
    auto* browseDestination = m_controls.Get<QPushButton>(c::kBrowseDestination);
    m_settingButtons = {browseSource, browseDestination};
    // One photo, one line, however long its names.
    m_editLog->setLineWrapMode(QPlainTextEdit::NoWrap);

    // The core's own default: a camera's map, once learned, applies to every import.
    m_checkClean->setChecked(quenvale::ImportOptions{}.clean);
    // AddSource selects what it adds, so with several cards the last one starts out chosen.
    for (const QString& card : quenvale::CardFolders(volumeRoots))
        AddSource(card, quenvale::DisplayName(card));
    SetDestination(StartingDestination());
    m_buttonStart->setEnabled(m_comboSource->count() > 0);

    connect(browseSource, &QPushButton::clicked, this, &CImportDlg::OnBrowseSource);
    connect(browseDestination, &QPushButton::clicked, this, &CImportDlg::OnBrowseDestination);
    connect(m_buttonStart, &QPushButton::clicked, this, &CImportDlg::OnStart);
    connect(m_buttonShow, &QPushButton::clicked, this, &CImportDlg::OnShowInBrowser);
    connect(m_controls.Get<QPushButton>(c::kClose), &QPushButton::clicked, this,
            &CImportDlg::reject);
}

CImportDlg::~CImportDlg()
{
    // The job's callbacks hold this, so it must end while the members still exist. The flag is set
    // first, or the wait would last for the whole import.
    m_bStopRequested = true;
    m_jobs.WaitAll();
}

void CImportDlg::AddSource(const QString& folder, const QString& text)
{
    // The path travels as its bytes; the text is only for reading.
    const QByteArray bytes = QByteArray::fromStdString(quenvale::LocalPath(folder));
    // Entries are matched by path bytes, not by the text shown, so a folder that is already listed
    // is selected again and not added twice.
    int index = m_comboSource->findData(bytes);
    if (index < 0) {
        m_comboSource->addItem(text, bytes);
        index = m_comboSource->count() - 1;
        m_comboSource->setItemData(index, text, Qt::ToolTipRole);
    }
    m_comboSource->setCurrentIndex(index);
}

void CImportDlg::SetDestination(const QString& folder)
{
    m_strDestination = folder;
    m_textDestination->setText(quenvale::DisplayName(folder));
}

void CImportDlg::OnBrowseSource()
{
    const QString path = quenvale::AskFolder(this, QString::fromLatin1(kSourceTitle));
    if (path.isEmpty())
        return;
    AddSource(path, quenvale::DisplayName(path));
    m_buttonStart->setEnabled(true);
}

void CImportDlg::OnBrowseDestination()
{
    const QString path = quenvale::AskFolder(this, QString::fromLatin1(kDestinationTitle));
    if (path.isEmpty())
        return;
    SetDestination(path);
    // Saved only after a choice in the folder dialog, so the pictures folder used as a fallback is
    // not recorded as one.
    quenvale::OpenSettings()->setValue(kDestinationKey,
                                       QByteArray::fromStdString(quenvale::LocalPath(path)));
}

// Locked during a run. OnImportEnded and OnShowInBrowser read m_strDestination, which must still
// be the folder that run wrote to.
void CImportDlg::EnableSettings(bool enable)
{
    m_comboSource->setEnabled(enable);
    m_checkClean->setEnabled(enable);
    for (QPushButton* button : m_settingButtons)
        button->setEnabled(enable);
}

void CImportDlg::OnStart()
{
    // While a run goes on, the same button means stop. It stays disabled as "Stopping..." until
    // OnImportEnded restores it, so the request is made once.
    if (IsRunning()) {
        m_bStopRequested = true;
        m_buttonStart->setText(QString::fromLatin1(kStoppingText));
        m_buttonStart->setEnabled(false);
        m_textStatus->setText(QStringLiteral("Stopping once the photos being written are done..."));
        return;
    }
    // With no source in the list the index is -1 and there is nothing to import.
    if (m_comboSource->currentIndex() < 0)
        return;

    quenvale::ImportOptions options;
    options.sources = {m_comboSource->currentData().toByteArray().toStdString()};
    options.destination = quenvale::LocalPath(m_strDestination);
    options.clean = m_checkClean->isChecked();

    if (!m_editLog->document()->isEmpty())
        m_editLog->appendPlainText(QString());
    m_textSummary->clear();
    m_textTimeLeft->clear();
    m_textStatus->setText(QStringLiteral("Looking for photos..."));
    m_progress.ShowFraction(0.0f);
    m_buttonShow->setEnabled(false);
    // Both flags are set before the job starts: the handlers ignore posts while m_bRunning is
    // false, and a stop request left from the run before would end this one at once.
    m_bRunning = true;
    m_bStopRequested = false;
    EnableSettings(false);
    m_clock.start();

    // "Start" becomes "Stop"; it wakes only after a double-click's interval, so a
    // double-click on "Start" cannot stop the import it has just started.
    m_buttonStart->setText(QString::fromLatin1(kStopText));
    m_buttonStart->setEnabled(false);
    // When this fires the import may already have ended or been told to stop, and the button must
    // then keep the state it was given. The dialog is the timer's context object, so the call is
    // dropped if the dialog is gone.
    QTimer::singleShot(QApplication::doubleClickInterval(), this, [this] {
        if (IsRunning() && !m_bStopRequested)
            m_buttonStart->setEnabled(true);
    });

    // The run's threads only post; the dialog's thread paints and writes the log.
    m_jobs.Start(
        [this, options](quenvale::JobControl& job) {
            // The callbacks build their strings on the run's side and post them by value; they
            // read no widget. The options were captured as a copy for the same reason.
            quenvale::ImportCallbacks callbacks;
            callbacks.photoStarted = [this, &job](int index, const quenvale::ImportSource& photo,
                                                  int count) {
                const QString name = QFileInfo(quenvale::DisplayName(photo.name)).fileName();
                job.Post([this, index, name, count] { OnPhotoStarted(index, name, count); });
            };
            callbacks.photoDone = [this, &job](const quenvale::ImportPhotoResult& result) {
                QString line = quenvale::DisplayName(quenvale::ImportLine(result));
                if (!result.note.empty())
                    line += QStringLiteral(" (") + quenvale::DisplayName(result.note) +
                            QLatin1Char(')');
                // A name holding a line break still makes one line of the log.
                line.replace(QLatin1Char('\n'), QChar(0x2424));
                job.Post([this, line] { OnPhotoDone(line); });
            };
            callbacks.progress = [&job](std::uint64_t done, std::uint64_t total) {
                // With a total of zero there is nothing to divide by, and the work counts as
                // complete.
                job.Progress(total == 0 ? 1.0f : float(double(done) / double(total)));
            };
            callbacks.stopRequested = [this] { return m_bStopRequested.load(); };
            // Written by the job without a lock. The dialog's own code reads it only in
            // OnImportEnded, after waiting for the job.
            m_summary = quenvale::RunImport(options, callbacks);
            // Posted last, so the lines and names posted before it come first.
            job.Post([this] { OnImportEnded(); });
        },
        [this](float fraction) { OnProgress(fraction); });
}

void CImportDlg::OnPhotoStarted(int index, const QString& name, int count)
{
    // After a stop request, a photo that was already announced must not overwrite the "Stopping"
    // text.
    if (!m_bRunning || m_bStopRequested)
        return;
    m_textStatus->setText(
        QStringLiteral("Importing %1 (%2 of %3)...").arg(name).arg(index + 1).arg(count));
}

void CImportDlg::OnPhotoDone(const QString& line)
{
    m_editLog->appendPlainText(line);
}

void CImportDlg::OnProgress(float fraction)
{
    if (!m_bRunning)
        return;
    m_progress.ShowFraction(fraction);
    m_textTimeLeft->setText(quenvale::TimeLeftText(m_clock.elapsed(), fraction));
}

void CImportDlg::OnImportEnded()
{
    // The end can arrive twice, from the job's post and from StopForClosing; the second call finds
    // the flag cleared and does nothing.
    if (!m_bRunning)
        return;
    m_bRunning = false;
    // The end is posted from inside the job, which may still be returning. After this wait nothing
    // writes m_summary.
    m_jobs.WaitAll();
    const QString summary = QString::fromStdString(quenvale::ImportSummaryLine(m_summary));
    const quenvale::Outcome& stoppedBy = m_summary.outcome;
    // Despite its name, stoppedBy tests true when the run met no failure; false means that it
    // holds an error text.
    if (!stoppedBy)
        m_editLog->appendPlainText(quenvale::DisplayName(stoppedBy.Text()));
    m_editLog->appendPlainText(summary);
    m_textSummary->setText(summary);
    m_textTimeLeft->clear();
    // Three endings: a failure, a stop that left photos over, and a full run. A stop with 28 of 40
    // photos not started reports 28; one asked for during the last photo leaves none and reads
    // "Done."
    if (!stoppedBy)
        m_textStatus->setText(QStringLiteral("The import stopped."));
    else if (m_summary.notStarted > 0)
        m_textStatus->setText(QStringLiteral("Stopped: %1 photos were not imported.")
                                  .arg(m_summary.notStarted));
    else {
        m_textStatus->setText(QStringLiteral("Done."));
        m_progress.ShowFraction(1.0f);
    }
    EnableSettings(true);
    m_buttonShow->setEnabled(IsFolder(m_strDestination));
    m_buttonStart->setText(QString::fromLatin1(kStartText));
    m_buttonStart->setEnabled(true);
    // The box comes after the controls are restored, so the dialog behind it already shows the
    // final state. importFinished is emitted once the box has been answered.
    if (!stoppedBy)
        quenvale::ShowMessageBox(quenvale::DisplayName(stoppedBy.Text()));
    emit importFinished();
}

void CImportDlg::OnShowInBrowser()
{
    // Set before accept, because the caller reads it as soon as exec returns.
    m_strFolderToShow = m_strDestination;
    accept();
}

// Returns true at once when idle. During a run, a No leaves both the dialog and the import as they
// were; a Yes stops the run, waits for it and shows its end before the dialog closes.
bool CImportDlg::StopForClosing()
{
    if (!IsRunning())
        return true;
    if (quenvale::ShowMessageBox(QString::fromLatin1(kStopQuestion),
                                 quenvale::MessageButtons::YesNoDefaultNo)
        != quenvale::MessageAnswer::Yes)
        return false;
    // The question runs an event loop of its own, so the import may have ended while it was open;
    // then there is nothing left to stop.
    if (IsRunning()) {
        m_bStopRequested = true;
        {
            quenvale::WaitCursor wait;
            // This thread handles no events while it waits, so what the run posts meanwhile stays
            // queued until the delivery below.
            m_jobs.WaitAll();
        }
        // Deliver what the run posted, in order: its last lines, then its end.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        OnImportEnded();
    }
    return true;
}

void CImportDlg::accept()
{
    if (StopForClosing())
        QDialog::accept();
}

// QDialog sends Escape and the window's close button here too, so they ask the same question as
// the Close button.
void CImportDlg::reject()
{
    if (StopForClosing())
        QDialog::reject();
}
