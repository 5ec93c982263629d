// Pictures of the defect maps as a person sees them, from a synthetic camera:
//   quenvale-defects-shot LEARN.png WORKBENCH.png
// the result of "Learn Camera Defects..." over 20 photos of one camera and one
// of another, then the workbench after "Clean Camera Defects" on a new photo.
#include "core/clean/catalogue.h"
#include "tools/screenshots/settle.h"
#include "core/clean/defect_photos.h"
#include "core/testing/exif_fixture.h"
#include "core/testing/synthetic_series.h"
#include "core/testing/test_files.h"
#include "gui/commands/learn_defects_dlg.h"
#include "gui/templates/dialog_templates.h"
#include "gui/workbench/clean_dlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using quenvale::screenshots::Settle;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: quenvale-defects-shot LEARN.png WORKBENCH.png\n");
        return 2;
    }
    QTemporaryDir folder;
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder.filePath("data")));
    using namespace quenvale;
    testing::SyntheticCamera camera(400, 250, 60, 1717);
    auto write = [&](const QString& name, int frame, const char* model, const char* serial) {
        const auto pixels = camera.WithDefects(camera.Scene(frame), frame);
        const QString path = folder.filePath(name);
        testing::WriteBytes(QFile::encodeName(path).toStdString(),
                            testing::WithExif(testing::EncodeBgrJpeg(pixels.data(), 400, 250, 90),
                                              {"Canon", model, serial, "2026:03:14 09:12:00",
                                               0, {}}));
        return path;
    };
    std::vector<std::filesystem::path> photos;
    for (int f = 0; f < 20; ++f)
        photos.emplace_back(QFile::encodeName(
            write(QStringLiteral("IMG_%1.jpg").arg(4100 + f), f, "Canon EOS 5D", "0420101234"))
                                .toStdString());
    photos.emplace_back(QFile::encodeName(
        write(QStringLiteral("IMG_0007.jpg"), 40, "Canon EOS 40D", "1180402211")).toStdString());
    const defects::LearnReport report = defects::LearnDefectMap(photos, {});
    if (!report.ok) {
        std::fprintf(stderr, "%s\n", report.error.c_str());
        return 1;
    }
    CLearnDefectsDlg result(report);
    result.show();
    Settle(300);
    if (!result.grab().save(QString::fromLocal8Bit(argv[1])))
        return 1;
    result.hide();

    const QString fresh = write(QStringLiteral("IMG_4127.jpg"), 27, "Canon EOS 5D", "0420101234");
    CCleanDlg dialog;
    dialog.m_strPath = fresh;
    dialog.m_strName = QStringLiteral("IMG_4127.jpg");
    dialog.resize(1100, 700);
    dialog.show();
    while (dialog.IsLoading())
        Settle(50);
    dialog.m_comboOperation->setCurrentIndex(OperationFromName("defects"));
    qobject_cast<QPushButton*>(dialog.Control(clean_dialog::kStartClean))->click();
    while (dialog.IsCleaning())
        Settle(50);
    // Marks on the changed pixels, and a step to the first cleaned defect.
    if (auto* marks = qobject_cast<QCheckBox*>(dialog.Control(clean_dialog::kShowChanges)))
        marks->setChecked(true);
    Settle(100);
    for (int step = 0; step < 3; ++step)
        qobject_cast<QPushButton*>(dialog.Control(clean_dialog::kNextChange))->click();
    Settle(500);
    return dialog.grab().save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
