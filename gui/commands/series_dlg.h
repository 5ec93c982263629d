#pragma once
// The series cleaning dialog (131): the selected pictures, one operation with
// its two settings, a name template and a target directory, and the series run
// behind "Start...", which cleans the pictures on a thread of its own while
// the dialog shows its progress and log.
//
// How to open it (the command fills the pictures and the directory):
//     CSeriesDlg dialog(parent);
//     dialog.m_names = ...; dialog.m_paths = ...; dialog.m_strDirectory = folder;
//     dialog.exec();
// The controls are filled when the dialog is first shown.
#include "core/batch/series_run.h"
#include "gui/platform/background_job.h"
#include "gui/platform/dialog_template.h"
#include "gui/widgets/progress_static.h"

#include <QDialog>
#include <QSet>
#include <QStringList>

#include <atomic>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QTreeWidget;

class CSeriesDlg : public QDialog {
    Q_OBJECT
public:
    explicit CSeriesDlg(QWidget* parent = nullptr);
    // A run still going on is stopped and waited for.
    ~CSeriesDlg() override;

    void setVisible(bool visible) override;
    bool event(QEvent* event) override;

    QWidget* Control(int controlId) const { return m_controls.Control(controlId); }
    bool IsRunning() const { return m_bRunning; }
    // Whether a run of this dialog wrote a picture into folder.
    bool WroteInto(const QString& folder) const;

    QStringList m_paths;
    QStringList m_names;
    QString m_strDirectory;
    QString m_strTemplate;
    int m_nOperation = 0;
    int m_nSensibility = 0;
    int m_nQuality = 0;

    // The bar is a member; the other controls are made from the template and
    // belong to the dialog.
    QLabel* m_textQuality = nullptr;           // 1047
    QSlider* m_sliderQuality = nullptr;        // 1046
    CProgressStatic m_progress;                // 1045
    QLabel* m_textSensibility = nullptr;       // 1029
    QSlider* m_sliderSensibility = nullptr;    // 1028
    QPlainTextEdit* m_editLog = nullptr;       // 1024
    QComboBox* m_comboOperation = nullptr;     // 1014
    QLineEdit* m_editTemplate = nullptr;       // 1018
    QCheckBox* m_checkContinueNumbering = nullptr;  // 1049
    QLabel* m_textDirectory = nullptr;         // 1019
    QTreeWidget* m_listFiles = nullptr;        // 1015
    QCheckBox* m_checkKeepEncoding = nullptr;  // 1048, remembered between runs

signals:
    // Emitted on the dialog's thread when a run has ended and its closing line is in the log.
    void seriesFinished();

public slots:
    void OnChangeDirectory();
    // Starts the run, or, while one goes on, asks it to stop after the pictures being cleaned.
    void OnStartSeries();
    void OnSelchangeOperation(int index);
    void OnHScroll(QSlider* slider);
    void accept() override;  // OK
    void reject() override;  // Escape and the close box

protected:
    virtual bool OnInitDialog();

private:
    void OnPictureDone(const QString& line);
    void OnSeriesEnded();
    void EnableSettings(bool enable);
    // While a run goes on: asks whether to stop it; true when the dialog may close.
    bool StopForClosing();
    void StopAndWait();

    quenvale::DialogControls m_controls;
    QPushButton* m_buttonStart = nullptr;
    QPushButton* m_buttonDirectory = nullptr;
    bool m_bInitialised = false;
    bool m_bRunning = false;

    // The run: the stop request it reads between pictures, what it hands
    // back when it ends, and its job (last, so it ends before the rest goes).
    std::atomic<bool> m_bStopRequested{false};
    quenvale::SeriesSummary m_summary;
    QString m_strRunDirectory;
    QSet<QString> m_writtenFolders;  // canonical paths
    quenvale::BackgroundJobs m_jobs{this};
};
