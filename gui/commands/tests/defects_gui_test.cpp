// The defect maps where people reach them: the learn command and its result
// dialog, and the defects operation in the workbench and the series dialog.
#include "core/clean/camera_identity.h"
#include "core/clean/catalogue.h"
#include "core/clean/defect_photos.h"
#include "core/testing/exif_fixture.h"
#include "core/testing/synthetic_series.h"
#include "core/testing/test_files.h"
#include "gui/browser/thumb_panel.h"
#include "gui/commands/learn_defects_command.h"
#include "gui/commands/learn_defects_dlg.h"
#include "gui/commands/series_dlg.h"
#include "gui/platform/message_box.h"
#include "gui/templates/dialog_templates.h"
#include "gui/testing/open_workbench.h"
#include "gui/workbench/clean_dlg.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdlib>
#include <functional>

using namespace quenvale;

namespace {

// Runs the learn command over photos `runs` times; each result dialog, which
// comes after the progress dialog, is watched for, handed to read, accepted.
void LearnReadingResults(const QStringList& photos, int runs,
                         const std::function<void(CLearnDefectsDlg&)>& read)
{
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<CLearnDefectsDlg*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        read(*dialog);
        dialog->accept();
    });
    watch.start();
    for (int run = 0; run < runs; ++run)
        LearnCameraDefectsOf(nullptr, photos);
}

}  // namespace

class DefectsGuiTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void dataFolderIsTheDesktopsOwn();
    void panelMenuOffersTheCommandAfterTheSeriesCommands();
    void learnCommandShowsWhatWasLearned();
    void learnCommandSaysWhyNothingWasLearned();
    void learnCommandSaysWhenThePhotosShowOneScene();
    void workbenchOffersTheOperationOnlyWithAMap();
    void workbenchCleansTheMappedPixels();
    void workbenchRefusesAPictureOfAnotherSize();
    void seriesDialogOffersTheOperationWhenOnePictureHasAMap();

private:
    QString Photo(const QString& name, int frame, const std::string& serial, int width = 96);
    std::unique_ptr<CCleanDlg> OpenWorkbench(const QString& path);
    bool ItemEnabled(QComboBox* combo, int index) const;
    void LearnCameraA();

    QTemporaryDir m_dir;
    QStringList m_shown;  // message box texts
    QStringList m_cameraA;
};

void DefectsGuiTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath("data")));
    // The operation chosen here is remembered; other tests must not meet it.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath("config")));
    for (int f = 0; f < 6; ++f)
        m_cameraA.append(Photo(QStringLiteral("A%1.jpg").arg(f), f, "A-1"));
}

void DefectsGuiTest::init()
{
    m_shown.clear();
    SetMessageBoxHandler([this](const QString& text, MessageButtons) {
        m_shown.append(text);
        return MessageAnswer::Ok;
    });
    QDir(m_dir.filePath("data")).removeRecursively();
}

void DefectsGuiTest::cleanup()
{
    SetMessageBoxHandler({});
}

QString DefectsGuiTest::Photo(const QString& name, int frame, const std::string& serial, int width)
{
    testing::SyntheticCamera camera(width, 64, 8, 5);
    const auto pixels = camera.WithDefects(camera.Scene(frame), frame);
    const QString path = m_dir.filePath(name);
    testing::WriteBytes(QFile::encodeName(path).toStdString(),
                        testing::WithExif(testing::EncodeBgrJpeg(pixels.data(), width, 64, 90),
                                          {"Quenvale", "Gui Body", serial,
                                           "2026:05:01 10:00:00", 0, {}}));
    return path;
}

void DefectsGuiTest::LearnCameraA()
{
    std::vector<std::filesystem::path> photos;
    for (const QString& path : m_cameraA)
        photos.emplace_back(QFile::encodeName(path).toStdString());
    QVERIFY(defects::LearnDefectMap(photos, {}).ok);
}

std::unique_ptr<CCleanDlg> DefectsGuiTest::OpenWorkbench(const QString& path)
{
    return quenvale_test::OpenLoadedWorkbench(path);
}

bool DefectsGuiTest::ItemEnabled(QComboBox* combo, int index) const
{
    auto* model = qobject_cast<QStandardItemModel*>(combo->model());
    return model && model->item(index) && model->item(index)->isEnabled();
}

void DefectsGuiTest::dataFolderIsTheDesktopsOwn()
{
    const QString gui = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                        QStringLiteral("/quenvale/defects");
    QCOMPARE(gui, QFile::decodeName(defects::DefectsFolder().c_str()));
    QCOMPARE(gui, m_dir.filePath("data/quenvale/defects"));
}

void DefectsGuiTest::panelMenuOffersTheCommandAfterTheSeriesCommands()
{
    CThumbPanel panel(PanelSettings{80, std::string(), 1});
    int chosen = 0;
    panel.AddMenuEntry(QString::fromLatin1(kLearnCameraDefectsText), [&chosen] { ++chosen; });
    QMenu menu;
    panel.FillContextMenu(menu);
    QStringList texts;
    QAction* learn = nullptr;
    for (QAction* action : menu.actions()) {
        texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        if (action->text() == QLatin1String(kLearnCameraDefectsText))
            learn = action;
    }
    QCOMPARE(texts.mid(3, 3), (QStringList{"Rename Series Pictures", "Learn Camera Defects...",
                                           "-"}));
    QVERIFY(learn);
    learn->trigger();
    QCOMPARE(chosen, 1);
}

void DefectsGuiTest::learnCommandShowsWhatWasLearned()
{
    QStringList photos = m_cameraA;
    photos.append(Photo(QStringLiteral("other.jpg"), 7, "B-2"));
    QStringList camera, used, found, added, map, leftOut;
    LearnReadingResults(photos, 2, [&](CLearnDefectsDlg& dialog) {
        camera << dialog.Field("camera");
        used << dialog.Field("photosUsed");
        found << dialog.Field("defects");
        added << dialog.Field("added");
        map << dialog.Field("mapPath");
        leftOut << dialog.Field("leftOut");
    });
    QCOMPARE(camera.size(), 2);
    QVERIFY(m_shown.isEmpty());
    QCOMPARE(camera, QStringList(2, QStringLiteral("Quenvale Gui Body, serial A-1")));
    QCOMPARE(used, QStringList(2, QStringLiteral("6")));
    QVERIFY(found[0].toInt() > 0);
    QCOMPARE(found[1], found[0]);
    QCOMPARE(added[0], found[0] + QStringLiteral(" (the first map of this camera)"));
    QCOMPARE(added[1], QStringLiteral("0"));
    QCOMPARE(map[0], m_dir.filePath("data/quenvale/defects/Quenvale_Gui_Body_A-1.txt"));
    QCOMPARE(leftOut[0], QStringLiteral("other.jpg: taken by Quenvale Gui Body, serial B-2"));
}

void DefectsGuiTest::learnCommandSaysWhyNothingWasLearned()
{
    LearnCameraDefectsOf(nullptr, m_cameraA.mid(0, 2));
    QCOMPARE(m_shown, QStringList{QStringLiteral(
                          "At least 3 photos of Quenvale Gui Body, serial A-1 are needed to "
                          "learn its defects; 2 could be used.")});
}

void DefectsGuiTest::learnCommandSaysWhenThePhotosShowOneScene()
{
    // A burst: five photos of one scene, one of another.
    QStringList photos;
    for (int f = 0; f < 5; ++f)
        photos.append(Photo(QStringLiteral("burst%1.jpg").arg(f), 3, "C-3"));
    photos.append(Photo(QStringLiteral("other.jpg"), 4, "C-3"));
    QStringList same, found;
    LearnReadingResults(photos, 1, [&](CLearnDefectsDlg& dialog) {
        same << dialog.Field("sameScene");
        found << dialog.Field("defects");
    });
    QCOMPARE(same, QStringList{QStringLiteral("5 of the 6 photos show the same scene; a defect "
                                              "map needs photos of different scenes.")});
    QCOMPARE(found, QStringList{QStringLiteral("0")});
}

void DefectsGuiTest::workbenchOffersTheOperationOnlyWithAMap()
{
    const int defects = OperationFromName("defects");
    auto dialog = OpenWorkbench(m_cameraA[0]);
    QVERIFY(dialog);
    QCOMPARE(dialog->m_comboOperation->count(), kOperationCount);
    QCOMPARE(dialog->m_comboOperation->itemText(defects), QStringLiteral("Clean Camera Defects"));
    QVERIFY(!ItemEnabled(dialog->m_comboOperation, defects));
    QVERIFY(ItemEnabled(dialog->m_comboOperation, kDefaultOperation));

    LearnCameraA();
    dialog = OpenWorkbench(m_cameraA[0]);
    QVERIFY(dialog);
    QVERIFY(ItemEnabled(dialog->m_comboOperation, defects));
    // Another body of the same model has no map.
    dialog = OpenWorkbench(Photo(QStringLiteral("C.jpg"), 9, "C-3"));
    QVERIFY(dialog);
    QVERIFY(!ItemEnabled(dialog->m_comboOperation, defects));
}

void DefectsGuiTest::workbenchCleansTheMappedPixels()
{
    LearnCameraA();
    defects::DefectMap map;
    QVERIFY(defects::ReadDefectMap(defects::CameraMapPath({"Quenvale", "Gui Body", "A-1"}), map)
                .Ok());
    const QString fresh = Photo(QStringLiteral("fresh.jpg"), 30, "A-1");
    auto dialog = OpenWorkbench(fresh);
    QVERIFY(dialog);
    dialog->m_comboOperation->setCurrentIndex(OperationFromName("defects"));
    QVERIFY(!dialog->m_sliderSensibility->isEnabled());
    QTest::mouseClick(dialog->Control(clean_dialog::kStartClean), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return !dialog->IsCleaning(); }, 20000));
    QVERIFY(m_shown.isEmpty());
    // Only pixels of the defects' footprints changed.
    const std::uint8_t* before = dialog->m_cleaner.m_pOriginal->Bits();
    const std::uint8_t* after = dialog->m_cleaner.m_pWorking->Bits();
    int changed = 0, mappedChanged = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 96; ++x) {
            const std::size_t i = (std::size_t(y) * 96 + x) * 3;
            if (std::equal(before + i, before + i + 3, after + i))
                continue;
            ++changed;
            mappedChanged += std::any_of(map.defects.begin(), map.defects.end(),
                                         [&](const defects::Defect& d) {
                                             return defects::InFootprint(d, x - d.x, y - d.y);
                                         });
        }
    }
    QVERIFY(changed > 0);
    QCOMPARE(mappedChanged, changed);
    // The workbench's own count of changed pixels, which its marks show one by one.
    QCOMPARE(dialog->m_textStatus->text(),
             QStringLiteral("fresh.jpg W:96 H:64 Found defects %1 pixels. Changed %2 pixels.")
                 .arg(map.defects.size())
                 .arg(changed));
}

void DefectsGuiTest::workbenchRefusesAPictureOfAnotherSize()
{
    LearnCameraA();
    auto dialog = OpenWorkbench(Photo(QStringLiteral("wide.jpg"), 3, "A-1", 128));
    QVERIFY(dialog);
    dialog->m_comboOperation->setCurrentIndex(OperationFromName("defects"));
    QTest::mouseClick(dialog->Control(clean_dialog::kStartClean), Qt::LeftButton);
    QVERIFY(!dialog->IsCleaning());
    QCOMPARE(m_shown, QStringList{QStringLiteral(
                          "The photo is 128 x 64 pixels, but the defect map of Quenvale Gui "
                          "Body, serial A-1 was learned from photos of 96 x 64 pixels.")});
    QVERIFY(!dialog->m_bChanged);
}

void DefectsGuiTest::seriesDialogOffersTheOperationWhenOnePictureHasAMap()
{
    const int defects = OperationFromName("defects");
    const QString other = Photo(QStringLiteral("D.jpg"), 11, "D-4");
    for (bool learned : {false, true}) {
        if (learned)
            LearnCameraA();
        CSeriesDlg dialog;
        dialog.m_names = QStringList{QStringLiteral("D.jpg"), QStringLiteral("A0.jpg")};
        dialog.m_paths = QStringList{other, m_cameraA[0]};
        dialog.m_strDirectory = m_dir.path();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(ItemEnabled(dialog.m_comboOperation, defects), learned);
    }
}

QTEST_MAIN(DefectsGuiTest)
#include "defects_gui_test.moc"
