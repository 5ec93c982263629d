// The import dialog at the end of an import from a card, as a person sees it:
//   quenvale-import-shot OUTPUT.png
// A card of a synthetic camera whose defect map is known (its photos are
// cleaned) and of one without a map (copied), one photo imported before.
#include "core/batch/import_run.h"
#include "tools/screenshots/settle.h"
#include "core/clean/camera_identity.h"
#include "core/clean/defect_map.h"
#include "core/testing/exif_fixture.h"
#include "core/testing/synthetic_series.h"
#include "core/testing/test_files.h"
#include "gui/commands/import_dlg.h"
#include "gui/platform/file_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <filesystem>

using quenvale::screenshots::Settle;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Checked after QApplication is built, since it takes Qt's own options out of argc and argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: quenvale-import-shot OUTPUT.png\n");
        return 2;
    }
    using namespace quenvale;
    namespace fs = std::filesystem;
    // Nothing of the person's own: maps, remembered choices.
    QTemporaryDir folder;
    // Set before any map path is asked for, so that the map written below is the one the import
    // finds.
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder.filePath("data")));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.filePath("config"));
    const std::string root = QFile::encodeName(folder.path()).toStdString();

    constexpr int kWidth = 400, kHeight = 250;
    const testing::SyntheticCamera camera(kWidth, kHeight, 60, 1717);
    // The map is filed under this identity, and write() puts the same three values into the
    // photos' EXIF; if they differed, no photo would be cleaned.
    const defects::CameraIdentity mapped{"Canon", "Canon EOS 5D", "0420101234"};
    defects::DefectMap map;
    map.camera = mapped;
    map.width = kWidth;
    map.height = kHeight;
    map.photos = 20;
    // The synthetic camera knows its defects, so the map is filled from them directly instead of
    // being learned from photos.
    for (const testing::SensorDefect& d : camera.Defects())
        map.defects.push_back({d.x, d.y, "2026-03-10", d.kind, {}});
    defects::Normalise(map.defects);
    const fs::path mapPath = defects::CameraMapPath(mapped);
    fs::create_directories(mapPath.parent_path());
    if (const Outcome written = defects::WriteDefectMap(mapPath, map); !written) {
        std::fprintf(stderr, "%s\n", written.Text().c_str());
        return 1;
    }

    const fs::path card = fs::path(root) / "EOS_DIGITAL";
    // The body changes only the EXIF. Every photo is drawn by the same synthetic camera, so
    // whether it is cleaned or copied depends on the identity alone.
    auto write = [&](const fs::path& path, int frame, const defects::CameraIdentity& body,
                     const char* date) {
        fs::create_directories(path.parent_path());
        const auto pixels = camera.WithDefects(camera.Scene(frame), frame);
        testing::WriteBytes(path.string(),
                            testing::WithExif(testing::EncodeBgrJpeg(pixels.data(), kWidth,
                                                                     kHeight, 90),
                                              {body.make, body.model, body.serial, date, 0, {}}));
    };
    const defects::CameraIdentity other{"Canon", "Canon EOS 40D", "1180402211"};
    const char* dates[] = {"2026:03:14 09:12:00", "2026:03:14 09:40:10", "2026:03:14 17:02:45",
                           "2026:03:15 07:55:30", "2026:03:15 08:01:02"};
    // IMG_4127 to IMG_4131, over two days; the third, IMG_4129, comes from the camera without a
    // map.
    for (int i = 0; i < 5; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.JPG", 4127 + i);
        write(card / "DCIM" / "100CANON" / name, i, i == 2 ? other : mapped, dates[i]);
    }
    write(card / "DCIM" / "101CANON" / "IMG_0007.JPG", 9, other, "2026:03:16 12:30:00");
    write(card / "DCIM" / "101CANON" / "IMG_0008.JPG", 10, other, "2026:03:16 12:31:00");

    // One photo came in with an earlier import.
    const fs::path destination = fs::path(root) / "Pictures";
    // Run into the same destination, so its index knows IMG_0007 when the dialog imports the card.
    // Of the seven photos that leaves four to clean, two to copy and one to skip.
    ImportOptions earlier;
    earlier.sources = {(card / "DCIM" / "101CANON" / "IMG_0007.JPG").string()};
    earlier.destination = destination.string();
    RunImport(earlier, {});

    // The card offered as a mounted volume holding a DCIM folder.
    CImportDlg dialog(nullptr, {QFile::decodeName(card.string().c_str())});
    // Answers the request for a folder with the destination, so that no file dialog opens and
    // waits for a person. It must be in place before the click below.
    SetFolderHandler([&](QWidget*, const QString&) {
        return QFile::decodeName(destination.string().c_str());
    });
    dialog.findChild<QPushButton*>(QStringLiteral("control1104"))->click();
    dialog.show();
    QEventLoop loop;
    // Connected before the import can start, so its end is not missed.
    QObject::connect(&dialog, &CImportDlg::importFinished, &loop, &QEventLoop::quit);
    // The click waits until the event loop runs and the window has had time to appear.
    QTimer::singleShot(300, &dialog, [&dialog] { dialog.m_buttonStart->click(); });
    // Ends the wait after two minutes if the import has not finished.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    Settle(300);
    if (!dialog.grab().save(QString::fromLocal8Bit(argv[1])))
        return 1;
    // After such a timeout the picture is still saved, but the status is 1 because it does not
    // show a finished import.
    return dialog.IsRunning() ? 1 : 0;
}
