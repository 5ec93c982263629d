#pragma once
// The cleaning workbench (dialog 129): the original and a cleaned copy of one
// picture side by side, the operations of the catalogue, Recover and Save
// picture; and the inspection of what an operation changed: a shared zoom
// from the fitted picture to 1600%, marks over every changed pixel, the
// amplified difference, and stepping from one group of changes to the next.
//
// How to open it:
//     CCleanDlg dialog(parent);
//     dialog.m_strName = item.m_strName;
//     dialog.m_strPath = item.m_strPath;
//     dialog.exec();
// The picture is loaded when the dialog is first shown, not when it is made:
// the file is read and decoded once, on a thread of its own, while the panes
// already show a reduced decode of it. Start Clean runs on a thread of its
// own too, on a copy of the cleaned picture; its button cancels it meanwhile.
#include "core/clean/defect_map.h"
#include "core/clean/pixel_cleaner.h"
#include "core/jpeg/picture_loading.h"
#include "core/view/view_pyramid.h"
#include "core/view/view_zoom.h"
#include "gui/platform/background_job.h"
#include "gui/platform/dialog_template.h"
#include "gui/widgets/photo_view.h"
#include "gui/widgets/progress_static.h"

#include <QDialog>
#include <QPoint>
#include <QString>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QSlider;

namespace quenvale {
class ViewPyramid;
struct PictureChanges;
}  // namespace quenvale

class CCleanDlg : public QDialog {
    Q_OBJECT
public:
    explicit CCleanDlg(QWidget* parent = nullptr);
    // A load or an operation still running is waited for (a cancelled one
    // stops at its next check).
    ~CCleanDlg() override;

    void setVisible(bool visible) override;
    bool event(QEvent* event) override;

    // The widget of a control number of the template, for tests and tools.
    QWidget* Control(int controlId) const;
    // True when both halves of the photo pair hold the picture.
    bool PictureLoaded() const;
    // The file is still being decoded.
    bool IsLoading() const { return m_bLoading; }
    // Where the panes' first look came from (a quenvale::FirstLookSource), or
    // -1 when there was none and the panes waited for the full picture.
    int FirstLookSourceShown() const { return m_nFirstLookSource; }
    // Reads the picture's file and checks its header now, before the window
    // is shown; false, after the person was told why, when it cannot be
    // loaded. The first show reads it otherwise, and decodes it in any case.
    bool ReadPicture();
    // The picture was tried and could not be loaded; the person was told why.
    bool LoadFailed() const { return m_bLoadFailed; }
    // An operation is running (its button reads "Cancel").
    bool IsCleaning() const { return m_bCleaning; }
    // Threads of this dialog that have not ended yet, cancelled ones included.
    int RunningWorkers() const;
    bool IsDragging() const { return m_bDragOriginal || m_bDragCleaned; }

    // The shared view of both panes.
    const quenvale::ViewState& View() const { return m_view; }
    // Zooms to scale about the panes' centre; 0 fits the picture.
    void SetZoom(double scale);
    // Scrolls both panes to the offsets (clamped) at the present zoom.
    void ScrollTo(int offsetX, int offsetY);
    // The changes between the original and the cleaned copy; null before the
    // first operation and after Recover.
    const quenvale::PictureChanges* Changes() const { return m_changes.get(); }
    // The group of changes shown last by Next or Previous change, -1 for none.
    int ChangeIndex() const { return m_nChangeIndex; }
    QString ViewStatusText() const;

    // The defect map of the photo's camera, read once the picture is loaded;
    // null when the camera has none (Show defects then says why, in its tip).
    const quenvale::defects::DefectMap* ShownDefectMap() const
    {
        return m_bHaveDefectMap ? &m_defectMap : nullptr;
    }
    // The entry shown last by Next or Previous while they step through the
    // defects, -1 for none.
    int DefectIndex() const { return m_nDefectIndex; }
    // Next and Previous go through the map's entries rather than the changes:
    // Show defects is ticked, and was ticked after Show changes or alone.
    bool StepsThroughDefects() const;
    // The context menu of a pane at paneAt (device pixels of the pane): "Remove
    // defect" over an entry, "Add defect here" at 400% and more. Null when the
    // camera has no map. The caller owns the menu; its actions do the edits.
    QMenu* DefectMenu(CPhotoView& pane, QPoint paneAt);
    // The edits the menu's actions make: the camera's map file is read again,
    // changed, and written in one piece with a line saying what was done by
    // hand and when. False, after telling the person why when it was not for
    // a plain reason (no entry there, too little zoom), when nothing changed.
    bool RemoveDefectAt(const CPhotoView& pane, QPoint paneAt);
    bool AddDefectAt(const CPhotoView& pane, QPoint paneAt);
    // Copies Ctrl+Z can still go back to.
    int UndoSteps() const;

    QString m_strName;  // file name without folder, for the status line and title
    QString m_strPath;  // full path, loaded when the dialog opens
    // Set by an opener that shows nothing else (`quenvale PICTURE`): after a
    // failed load has been told, the window closes instead of staying empty.
    bool m_bCloseWhenUnreadable = false;
    CPixelCleaner m_cleaner;
    int m_nOperation = 0;
    QPoint m_ptDragLast;  // screen coordinates
    bool m_bDragOriginal = false;
    bool m_bDragCleaned = false;
    bool m_bChanged = false;
    int m_nSensibility = 0;
    int m_nQuality = 0;
    int m_nOrientation = 1;  // EXIF orientation: how the panes turn the picture upright

    // The panes and the bar are members; the other controls are made from the
    // template and belong to the dialog.
    CProgressStatic m_progress;   // 1045
    CPhotoView m_viewCleaned;     // 1012
    CPhotoView m_viewOriginal;    // 1008
    QLabel* m_textQuality = nullptr;        // 1047
    QSlider* m_sliderQuality = nullptr;     // 1046
    QSlider* m_sliderSensibility = nullptr; // 1021
    QLabel* m_textSensibility = nullptr;    // 1022
    QLabel* m_textStatus = nullptr;         // 1010
    QComboBox* m_comboOperation = nullptr;  // 1009
    QCheckBox* m_checkShowChanges = nullptr;     // 1050
    QCheckBox* m_checkShowDifference = nullptr;  // 1053
    QLabel* m_textView = nullptr;                // 1054, inside the status line
    QCheckBox* m_checkKeepEncoding = nullptr;    // 1048, remembered between runs
    QCheckBox* m_checkShowDefects = nullptr;     // 1055

public slots:
    // Starts the chosen operation; while one runs, cancels it.
    void OnStartClean();
    void OnCancelClean();
    void OnSelchangeOperation(int index);
    void OnRecover();
    void OnSavePicture();
    // Ctrl+Z: the cleaned copy as it was before the last operation or Recover.
    void OnUndo();
    void OnNextChange();
    void OnPreviousChange();
    void OnZoomIn();
    void OnZoomOut();
    void OnZoomFit();
    void OnZoom100();
    void accept() override;  // OK
    void reject() override;  // Escape and the close button
    void done(int result) override;

protected:
    virtual bool OnInitDialog();
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct CleanResult;
    struct UndoStep;

    void BuildInspectionControls();
    void LayOut();
    bool IsInspectionControl(const QWidget* widget) const;
    void RestoreChoices();
    void SaveChoices();
    void StartLoading();
    void OnLoaded(std::shared_ptr<CBitmap> original, std::shared_ptr<CBitmap> working,
                  std::shared_ptr<quenvale::PictureFileBytes> bytes,
                  const quenvale::DecodedInfo& info);
    void OnLevelsReady(std::shared_ptr<const quenvale::ViewPyramid> levels);
    // Shows the first look once it is made, waiting for it at most wait.
    void TakeFirstLook(std::chrono::milliseconds wait);
    // message: LoadFailureText, naming the file and why it failed.
    void OnLoadFailed(const std::string& message);
    void OnCleanDone(std::shared_ptr<CleanResult> result);
    void EndCleaning();
    void EnableActions();
    void EnableSliders();
    void SetUpKeys();
    bool AskBeforeClosing();
    void AskBeforeCancelling();
    // Moves the cleaned copy, with what is shown of it, into the history.
    void PutCopyAside();
    void StartWorker(std::function<void()> job);

    void OnSensibilityMoved(int position);
    void OnQualityMoved(int position);
    void PanTo(const QPoint& screenPoint);
    void BeginDrag(const QPoint& screenPoint, bool inOriginal, bool inCleaned);
    void EndDrag();

    void ApplyView();
    void ZoomAbout(double scale, QPoint paneAt);
    void OnWheel(QPoint paneAt, int steps);
    void GoToChange(int index);
    void CentreOnStored(QPointF stored);
    void GoToDefect(int index);
    void LoadDefectMap();
    void OnShowDefects(bool on);
    void ShowDefectMenu(CPhotoView* pane, QPoint paneAt, QPoint globalAt);
    // Reads the map again, lets edit change it, writes it; the shown map follows.
    bool EditDefectMap(const std::function<bool(quenvale::defects::DefectMap&)>& edit);
    void ShowChanges(std::shared_ptr<const quenvale::PictureChanges> changes);
    void UpdateInspection();

    quenvale::DialogControls m_controls;
    std::vector<std::pair<QWidget*, QRect>> m_templateGeometry;
    QSize m_templateSize;
    QPushButton* m_buttonOk = nullptr;
    QPushButton* m_buttonStartClean = nullptr;
    QPushButton* m_buttonRecover = nullptr;
    QPushButton* m_buttonSave = nullptr;
    QPushButton* m_buttonPrevious = nullptr;
    QPushButton* m_buttonNext = nullptr;
    bool m_bInitialised = false;
    bool m_bWatchingRelease = false;

    // The view both panes share, and whether the person chose its zoom.
    quenvale::ViewState m_view;
    bool m_bZoomChosen = false;

    std::shared_ptr<const quenvale::ViewPyramid> m_originalLevels;
    std::shared_ptr<const quenvale::ViewPyramid> m_cleanedLevels;
    std::shared_ptr<const quenvale::PictureChanges> m_changes;
    int m_nChangeIndex = -1;

    quenvale::defects::DefectMap m_defectMap;
    std::filesystem::path m_defectMapPath;
    bool m_bHaveDefectMap = false;
    int m_nDefectIndex = -1;
    // Show defects was ticked after Show changes: it drives Next and Previous.
    bool m_bDefectsTickedLast = false;

    bool m_bLoading = false;
    // The first look, made on a worker while the window shows itself: the
    // grid and the pyramid level it stands for, and where it came from.
    struct FirstLook {
        int source = -1;  // a FirstLookSource, -1 when none could be made
        int level = 0;
        quenvale::ByteGrid grid;
    };
    std::future<FirstLook> m_firstLook;
    bool m_bFirstPaintWaited = false;
    int m_nFirstLookSource = -1;
    bool m_bLoadFailed = false;
    // What ReadPicture read, until the first show decodes it.
    bool m_bRead = false;
    std::shared_ptr<quenvale::PictureFileBytes> m_readBytes;
    quenvale::DecodedInfo m_readInfo;
    quenvale::PictureHeader m_readHeader;
    bool m_bCleaning = false;
    quenvale::JobPtr m_runJob;  // the run whose results are still wanted

    // Ctrl+Z's history, oldest first. Copies are told apart by a number: 0 is
    // the original (and a copy made the original again by Recover).
    std::vector<UndoStep> m_undo;
    int m_nCopyId = 0;
    int m_nLastCopyId = 0;
    int m_nSavedCopyId = 0;

    // Last, so that every job has ended before anything it reads goes.
    quenvale::BackgroundJobs m_jobs{this};
};
