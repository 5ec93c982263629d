#pragma once
// What learning a camera's defects found, shown after the browser's "Learn
// Camera Defects..." command: the camera, the photos used and left out, the
// defects and how many are new, where the map is kept, and beside the counts a
// grid of the first defects found, each cropped from a photo at 800%.
#include "core/clean/defect_photos.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;

class CLearnDefectsDlg : public QDialog {
    Q_OBJECT
public:
    CLearnDefectsDlg(const quenvale::defects::LearnReport& report, QWidget* parent = nullptr);

    // The shown values, for tests and for the screenshot tool.
    // A label's text or a list's lines by object name: "camera", "photosUsed",
    // "defects", "added", "mapPath", "sameScene", "leftOut", "cropCaption0"...
    QString Field(const char* objectName) const;
    // The crops in the grid (labels "crop0", "crop1"... with their pictures).
    int CropsShown() const;

private:
    void OnOpenFolder();

    quenvale::defects::LearnReport m_report;
};
