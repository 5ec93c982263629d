// Pictures of the defect maps as a person sees them, from a synthetic camera:
//   quenvale-defects-shot LEARN.png WORKBENCH.png
// the result of "Learn Camera Defects..." over 20 photos of one camera and one
// of another, with its grid of the first defects found, then the workbench
// after "Clean Camera Defects" on a new photo, at 800% on one repaired blob
// with both the changes and the map's entries marked. The camera samples its
// scenes on a colour-filter mosaic, so each defect is the blob a real one is.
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
    testing::SyntheticCamera camera(400, 250, 60, 1717, testing::SensorModel::Mosaic);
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
    if (!report.outcome) {
        std::fprintf(stderr, "%s\n", report.outcome.Text().c_str());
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
    // Marks on the changed pixels and on the map's entries; ticked last, the
    // map's entries are what Next steps through.
    if (auto* marks = qobject_cast<QCheckBox*>(dialog.Control(clean_dialog::kShowChanges)))
        marks->setChecked(true);
    if (auto* marks = qobject_cast<QCheckBox*>(dialog.Control(clean_dialog::kShowDefects)))
        marks->setChecked(true);
    Settle(100);
    // On to a stuck one well inside the picture, so the view centres on it.
    auto* next = qobject_cast<QPushButton*>(dialog.Control(clean_dialog::kNextChange));
    const auto wanted = [&] {
        const defects::DefectMap* map = dialog.ShownDefectMap();
        if (!map || dialog.DefectIndex() < 0)
            return false;
        const defects::Defect& d = map->defects[std::size_t(dialog.DefectIndex())];
        return d.kind == defects::DefectKind::Stuck && d.x > 60 && d.x < 340 && d.y > 50 &&
               d.y < 200;
    };
    while (next->isEnabled() && !wanted())
        next->click();
    Settle(500);
    return dialog.grab().save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
