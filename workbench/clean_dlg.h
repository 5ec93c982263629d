#pragma once
// The cleaning workbench (dialog 129): the original and a cleaned copy of one
// picture side by side, the seven operations, Recover and Save picture.
//
// How to open it:
//     CCleanDlg dialog(parent);
//     dialog.m_strName = item.m_strName;
//     dialog.m_strPath = item.m_strPath;
//     dialog.m_viewOriginal.m_nPictureWidth = item.m_nWidth;
//     dialog.m_viewOriginal.m_nPictureHeight = item.m_nHeight;
//     dialog.m_viewCleaned.m_nPictureWidth = item.m_nWidth;
//     dialog.m_viewCleaned.m_nPictureHeight = item.m_nHeight;
//     dialog.exec();
// The picture is loaded when the dialog is first shown, not when it is made.
// A picture size left at 0 is taken from the loaded picture.
#include "photo/pixel_cleaner.h"
#include "platform/dialog_template.h"
#include "workbench/photo_view.h"
#include "workbench/progress_static.h"

#include <QDialog>
#include <QPoint>
#include <QPointer>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

class CCleanDlg : public QDialog {
    Q_OBJECT
public:
    explicit CCleanDlg(QWidget* parent = nullptr);
    ~CCleanDlg() override;

    void setVisible(bool visible) override;
    bool event(QEvent* event) override;

    // The widget of a control number of the template, for tests and tools.
    QWidget* Control(int controlId) const { return m_controls.Control(controlId); }
    // True when both halves of the photo pair hold the picture.
    bool PictureLoaded() const;
    bool IsDragging() const { return m_bDragOriginal || m_bDragCleaned; }

    QString m_strName;  // file name without folder, for the status line
    QString m_strPath;  // full path, loaded when the dialog opens
    CPixelCleaner m_cleaner;
    int m_nOperation = 0;
    QPoint m_ptDragLast;  // screen coordinates
    bool m_bDragOriginal = false;
    bool m_bDragCleaned = false;
    bool m_bChanged = false;
    int m_nSensibility = 0;
    int m_nQuality = 0;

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
    QCheckBox* m_checkKeepEncoding = nullptr;  // 1048, remembered between runs

public slots:
    void OnStartClean();
    void OnSelchangeOperation(int index);
    void OnRecover();
    void OnSavePicture();
    void accept() override;  // OK

protected:
    virtual bool OnInitDialog();
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnSensibilityMoved(int position);
    void OnQualityMoved(int position);
    void PanFrom(CPhotoView& pane, const QPoint& screenPoint);
    void BeginDrag(const QPoint& screenPoint, bool inOriginal, bool inCleaned);
    void EndDrag();

    quenvale::DialogControls m_controls;
    QPushButton* m_buttonStartClean = nullptr;
    QPushButton* m_buttonRecover = nullptr;
    QPushButton* m_buttonSave = nullptr;
    bool m_bInitialised = false;
    bool m_bWatchingRelease = false;
};
