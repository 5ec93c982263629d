/*
 * Runs the series cleaning behind one dialog: the first showing fills the controls, OnStartSeries
 * copies the settings into a job, and the job cleans on its own thread. Progress reaches the bar
 * through event(), while log lines and the end of the run are posted back as OnPictureDone and
 * OnSeriesEnded. The threads share m_bStopRequested, which is atomic, and m_summary, which the job
 * writes before it posts the end and the dialog reads after that. Closing by accept or reject
 * first asks about a run still going on, then stops it, waits and delivers what it posted.
 */
#include "gui/commands/series_dlg.h"

#include "core/base/local_date.h"
#include "core/clean/catalogue.h"
#include "gui/platform/app_events.h"
#include "gui/platform/file_dialogs.h"
#include "gui/platform/local_path.h"
#include "gui/platform/message_box.h"
#include "gui/platform/remembered_choices.h"
#include "gui/platform/settings.h"
#include "gui/platform/wait_cursor.h"
#include "gui/templates/series_templates.h"
#include "gui/widgets/defect_controls.h"
#include "gui/widgets/filter_controls.h"
#include "gui/workbench/save_step.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>

namespace c = quenvale::series_dialog;

namespace {

constexpr const char* kContinueNumberingKey = "series/continueNumbering";


const char* const kChangeDirectoryTitle =
    "Select the directory where exporting pictures will located:";
const char* const kStartText = "Start...";
const char* const kStopText = "Stop";
const char* const kStoppingText = "Stopping...";
const char* const kStopQuestion =
    "A series run is still going on. Stop it once the pictures being cleaned now are "
    "written, and close?";

// Resolved on the folder's own bytes: a name that is not UTF-8 still compares.
QString CanonicalFolder(const QString& folder)
{
    // A folder that cannot be resolved, such as one since deleted, is returned as spelled, so it
    // then matches only the same spelling. Otherwise links and a trailing separator make no
    // difference: "/pics/" and "/pics" give one path.
    std::error_code error;
    const std::filesystem::path canonical =
        std::filesystem::canonical(quenvale::LocalPath(folder), error);
    return error ? folder : quenvale::FromLocalPath(canonical.string());
}

}  // namespace

CSeriesDlg::CSeriesDlg(QWidget* parent) : QDialog(parent)
{
    m_controls = quenvale::BuildDialog(
        quenvale::SeriesDialogTemplate(), this,
        [this](const quenvale::DialogControl& control, QWidget*) -> QWidget* {
            if (control.id == c::kKeepEncoding)
                return m_checkKeepEncoding =
                           quenvale::MakeKeepEncodingBox(quenvale::kSeriesKeepEncodingKey, this);
            // The bar is a member of this dialog, so its address is handed out; null leaves the
            // control to BuildDialog.
            return control.id == c::kProgress ? &m_progress : nullptr;
        });
    m_textQuality = m_controls.Get<QLabel>(c::kQualityText);
    m_sliderQuality = m_controls.Get<QSlider>(c::kQualitySlider);
    m_textSensibility = m_controls.Get<QLabel>(c::kSensibilityText);
    m_sliderSensibility = m_controls.Get<QSlider>(c::kSensibilitySlider);
    m_editLog = m_controls.Get<QPlainTextEdit>(c::kLog);
    m_comboOperation = m_controls.Get<QComboBox>(c::kOperation);
    m_editTemplate = m_controls.Get<QLineEdit>(c::kTemplate);
    m_textDirectory = m_controls.Get<QLabel>(c::kDirectory);
    m_listFiles = m_controls.Get<QTreeWidget>(c::kFiles);
    m_buttonStart = m_controls.Get<QPushButton>(c::kStart);
    m_buttonDirectory = m_controls.Get<QPushButton>(c::kChangeDirectory);
    m_checkContinueNumbering = m_controls.Get<QCheckBox>(c::kContinueNumbering);
    // Remembered for the next series, as the person left it.
    m_checkContinueNumbering->setChecked(
        quenvale::RememberedChoice(QString::fromLatin1(kContinueNumberingKey), false));
    // Connected after setChecked, so restoring the remembered choice does not store it again.
    connect(m_checkContinueNumbering, &QCheckBox::toggled, this, [](bool checked) {
        quenvale::RememberChoice(QString::fromLatin1(kContinueNumberingKey), checked);
    });

    // Filled before currentIndexChanged is connected, so adding the items does not run
    // OnSelchangeOperation.
    quenvale::FillOperationCombo(m_comboOperation);

    connect(m_controls.Get<QPushButton>(c::kOk), &QPushButton::clicked, this, &CSeriesDlg::accept);
    connect(m_buttonDirectory, &QPushButton::clicked, this, &CSeriesDlg::OnChangeDirectory);
    connect(m_buttonStart, &QPushButton::clicked, this, &CSeriesDlg::OnStartSeries);
    connect(m_comboOperation, &QComboBox::currentIndexChanged, this,
            &CSeriesDlg::OnSelchangeOperation);
    for (QSlider* slider : {m_sliderSensibility, m_sliderQuality})
        connect(slider, &QSlider::valueChanged, this, [this, slider] { OnHScroll(slider); });
}

CSeriesDlg::~CSeriesDlg()
{
    // The job works on this object's members, so it must end first; without the request the wait
    // would last for the whole series.
    m_bStopRequested = true;
    m_jobs.WaitAll();
}

void CSeriesDlg::setVisible(bool visible)
{
    if (visible && !m_bInitialised) {
        m_bInitialised = true;
        OnInitDialog();
    }
    QDialog::setVisible(visible);
}

namespace {

// The folder chosen last, kept as its own bytes (a name need not be UTF-8).
constexpr const char* kDirectoryKey = "series/directory";

// The folder the person chose last time, while it still exists; else fallback.
QString RememberedDirectory(const QString& fallback)
{
    const QByteArray bytes = quenvale::OpenSettings()->value(kDirectoryKey).toByteArray();
    if (bytes.isEmpty() || !std::filesystem::is_directory(bytes.toStdString()))
        return fallback;
    return quenvale::FromLocalPath(bytes.toStdString());
}

}  // namespace

bool CSeriesDlg::OnInitDialog()
{
    // A remembered folder wins over the one the command set, which serves only while no folder has
    // been chosen or the chosen one is gone.
    m_strDirectory = RememberedDirectory(m_strDirectory);
    m_textDirectory->setText(m_strDirectory);

    m_strTemplate = QString::fromStdString(quenvale::DateWithUnderscores());
    m_editTemplate->setText(m_strTemplate);

    m_nOperation = quenvale::kDefaultOperation;
    m_comboOperation->setCurrentIndex(m_nOperation);
    // setCurrentIndex sends no signal when the index is already current, so the call is made
    // directly to set the sliders.
    OnSelchangeOperation(m_nOperation);
    quenvale::OfferDefectOperation(m_comboOperation, m_paths);

    m_listFiles->setColumnCount(1);
    m_listFiles->setHeaderLabels({QStringLiteral("File name")});
    m_listFiles->setColumnWidth(0, 180);
    m_listFiles->clear();
    for (const QString& name : m_names)
        m_listFiles->addTopLevelItem(new QTreeWidgetItem(QStringList{name}));

    m_nSensibility = quenvale::kDefaultSensibility;
    quenvale::InitFilterSlider(m_sliderSensibility, m_textSensibility,
                               quenvale::kSensibilityMax, m_nSensibility);
    m_nQuality = quenvale::kDefaultQuality;
    quenvale::InitFilterSlider(m_sliderQuality, m_textQuality, quenvale::kQualityMax,
                               m_nQuality);
    return true;
}

bool CSeriesDlg::event(QEvent* event)
{
    return m_progress.TakeProgressEvent(event) || QDialog::event(event);
}

void CSeriesDlg::OnSelchangeOperation(int index)
{
    // An index that names no operation leaves the last valid one in m_nOperation.
    if (!quenvale::IsOperationIndex(index))
        return;
    m_nOperation = index;
    // A slider is live only when the operation uses it and no run goes on; EnableSettings applies
    // the same rule when a run starts and ends.
    m_sliderSensibility->setEnabled(quenvale::UsesSensibility(index) && !IsRunning());
    m_sliderQuality->setEnabled(quenvale::UsesQuality(index) && !IsRunning());
}

void CSeriesDlg::OnHScroll(QSlider* slider)
{
    if (slider == m_sliderSensibility) {
        m_nSensibility = slider->value();
        quenvale::ShowSliderValue(m_textSensibility, m_nSensibility);
    } else if (slider == m_sliderQuality) {
        m_nQuality = slider->value();
        quenvale::ShowSliderValue(m_textQuality, m_nQuality);
    }
}

void CSeriesDlg::OnChangeDirectory()
{
    const QString path = quenvale::AskFolder(this, QString::fromLatin1(kChangeDirectoryTitle));
    if (path.isEmpty())
        return;
    // The root folder already ends with the separator.
    m_strDirectory = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    m_textDirectory->setText(m_strDirectory);
    const std::string local = quenvale::LocalPath(m_strDirectory);
    quenvale::OpenSettings()->setValue(kDirectoryKey, QByteArray::fromStdString(local));
}

void CSeriesDlg::EnableSettings(bool enable)
{
    m_comboOperation->setEnabled(enable);
    m_sliderSensibility->setEnabled(enable && quenvale::UsesSensibility(m_nOperation));
    m_sliderQuality->setEnabled(enable && quenvale::UsesQuality(m_nOperation));
    m_editTemplate->setEnabled(enable);
    m_checkContinueNumbering->setEnabled(enable);
    m_buttonDirectory->setEnabled(enable);
    m_checkKeepEncoding->setEnabled(enable);
}

void CSeriesDlg::OnStartSeries()
{
    if (IsRunning()) {
        // While a run goes on the same button asks it to stop. The job sees the flag later, so the
        // button stays disabled until OnSeriesEnded.
        m_bStopRequested = true;
        m_buttonStart->setText(QString::fromLatin1(kStoppingText));
        m_buttonStart->setEnabled(false);
        return;
    }

    std::vector<quenvale::SeriesPicture> pictures;
    // A path without a name at the same index takes its file name: with three paths and two names,
    // the picture at index 2 does.
    for (int i = 0; i < m_paths.size(); ++i)
        pictures.push_back({quenvale::LocalPath(m_paths[i]),
                            i < m_names.size() ? m_names[i].toStdString()
                                               : QFileInfo(m_paths[i]).fileName().toStdString()});
    if (pictures.empty())
        return;

    quenvale::SeriesSettings settings;
    settings.operation = m_nOperation;
    settings.sensibility = m_nSensibility;
    settings.quality = m_nQuality;
    settings.keepEncoding = m_checkKeepEncoding->isChecked();
    settings.directory = quenvale::LocalPath(m_strDirectory);
    // The template as the box shows it now; the run keeps only what may name a file.
    settings.nameTemplate = m_editTemplate->text().toStdString();
    settings.continueNumbering = m_checkContinueNumbering->isChecked();

    if (!m_editLog->document()->isEmpty())
        m_editLog->appendPlainText(QString());
    m_progress.ShowFraction(0.0f);
    m_bRunning = true;
    // Cleared before the job starts, or a request left from the last run would end this one too.
    m_bStopRequested = false;
    // Kept apart from m_strDirectory, so the end of the run records the folder this run wrote
    // into.
    m_strRunDirectory = m_strDirectory;
    EnableSettings(false);

    // "Start..." becomes "Stop"; it wakes only after a double-click's interval, so a
    // double-click on "Start..." cannot stop the run it has just started.
    m_buttonStart->setText(QString::fromLatin1(kStopText));
    m_buttonStart->setEnabled(false);
    QTimer::singleShot(QApplication::doubleClickInterval(), this, [this] {
        // The run may have ended, or been asked to stop, before the interval is over; the button
        // then keeps the state set for that.
        if (IsRunning() && !m_bStopRequested)
            m_buttonStart->setEnabled(true);
    });

    // Counted now because pictures is moved into the job's lambda below.
    const int count = int(pictures.size());
    // The run's threads only post; the dialog's thread paints and writes the log.
    // A stop ends the run between pictures; what it did still arrives.
    m_jobs.Start(
        [this, pictures = std::move(pictures), settings, count](quenvale::JobControl& job) {
            quenvale::SeriesCallbacks callbacks;
            callbacks.progress = [&job](float fraction) { job.Progress(fraction); };
            callbacks.pictureDone = [this, &job, count](const quenvale::SeriesPictureResult& result) {
                // Made into text on the run's thread: the posted call holds its own copy of the
                // line and does not need result, a reference, after the callback returns.
                const QString line = QString::fromStdString(quenvale::SeriesLogLine(result, count));
                job.Post([this, line] { OnPictureDone(line); });
            };
            callbacks.stopRequested = [this] { return m_bStopRequested.load(); };
            m_summary = quenvale::RunSeries(pictures, settings, callbacks);
            job.Post([this] { OnSeriesEnded(); });
        },
        [this](float fraction) {
            // sendEvent delivers before it returns and does not take ownership, so the event may
            // live on the stack; event() hands it to the bar.
            quenvale::ShowProgressEvent event(fraction);
            QCoreApplication::sendEvent(this, &event);
        });
}

void CSeriesDlg::OnPictureDone(const QString& line)
{
    m_editLog->appendPlainText(line);
}

void CSeriesDlg::OnSeriesEnded()
{
    // StopAndWait calls this directly as well as delivering the posted call, so a second call for
    // the same run must do nothing, or the closing line would be logged twice.
    if (!m_bRunning)
        return;
    m_bRunning = false;
    // The job posts this call as its last step, so its thread may still be returning.
    m_jobs.WaitAll();
    if (!m_summary.outcome)
        m_editLog->appendPlainText(QString::fromStdString(m_summary.outcome.Text()));
    m_editLog->appendPlainText(QString::fromStdString(quenvale::SeriesClosingLine(m_summary)));
    // A run that wrote nothing leaves the set alone, so WroteInto does not make the browser
    // refresh for it.
    if (m_summary.written > 0)
        m_writtenFolders.insert(CanonicalFolder(m_strRunDirectory));

    EnableSettings(true);
    m_buttonStart->setText(QString::fromLatin1(kStartText));
    m_buttonStart->setEnabled(true);
    emit seriesFinished();
}

void CSeriesDlg::StopAndWait()
{
    // The flag comes before the wait, so the run stops between pictures rather than going through
    // the series.
    m_bStopRequested = true;
    {
        quenvale::WaitCursor wait;
        m_jobs.WaitAll();
    }
    // Deliver what the run posted, in order: its last log lines, then its end.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // Returns at once when the posted call has just run; otherwise it closes the run here.
    OnSeriesEnded();
}

bool CSeriesDlg::StopForClosing()
{
    if (!IsRunning())
        return true;
    if (quenvale::ShowMessageBox(QString::fromLatin1(kStopQuestion),
                                 quenvale::MessageButtons::YesNo) != quenvale::MessageAnswer::Yes)
        return false;
    // The run may have ended while the question was open.
    if (IsRunning())
        StopAndWait();
    return true;
}

void CSeriesDlg::accept()
{
    if (StopForClosing())
        QDialog::accept();
}

void CSeriesDlg::reject()
{
    if (StopForClosing())
        QDialog::reject();
}

bool CSeriesDlg::WroteInto(const QString& folder) const
{
    return m_writtenFolders.contains(CanonicalFolder(folder));
}
