#pragma once
// What learning a camera's defects found, shown after the browser's "Learn
// Camera Defects..." command: the camera, the photos used and left out, the
// defects and how many are new, and where the map is kept.
#include "core/clean/defect_photos.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;

class CLearnDefectsDlg : public QDialog {
    Q_OBJECT
public:
    CLearnDefectsDlg(const quenvale::defects::LearnReport& report, QWidget* parent = nullptr);

    // The shown values, for tests and for the screenshot tool.
    QString Field(const char* objectName) const;

private:
    void OnOpenFolder();

    quenvale::defects::LearnReport m_report;
};
