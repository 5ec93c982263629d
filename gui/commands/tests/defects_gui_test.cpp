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
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QPushButton>
#include <QRegularExpression>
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
    // The learn command does not return while its dialogs are open, so the timer works from inside
    // their event loop. A tick that finds some other modal widget, or none, gets null from the
    // cast; on the result dialog it calls read before accept closes it. A run that ends in a
    // message box instead shows no such dialog, and read is not called.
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

// Each test starts with no defect map: init empties the data folder, while the photos of m_cameraA
// are made once and stay. Tests get a map either by learning from those photos (LearnCameraA) or
// by writing its text (WriteMapA), and then look at the dialogs and the file. m_shown collects the
// texts of message boxes, so an empty list means that no box was shown.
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
    void workbenchMarksAndStepsThroughTheMap();
    void workbenchRemovesAndAddsDefectsByHand();
    void removedDefectIsNotLearnedAgain();

private:
    QString Photo(const QString& name, int frame, const std::string& serial, int width = 96);
    std::unique_ptr<CCleanDlg> OpenWorkbench(const QString& path);
    bool ItemEnabled(QComboBox* combo, int index) const;
    void LearnCameraA();
    void WriteMapA(const std::string& body);
    QString MapTextA() const;

    QTemporaryDir m_dir;
    QStringList m_shown;  // message box texts
    QStringList m_cameraA;
};

void DefectsGuiTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Maps are looked up under XDG_DATA_HOME, so this must be set before anything asks for the
    // folder; otherwise the tests would write among the person's own maps.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath("data")));
    // The operation chosen here is remembered; other tests must not meet it.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath("config")));
    for (int f = 0; f < 6; ++f)
        m_cameraA.append(Photo(QStringLiteral("A%1.jpg").arg(f), f, "A-1"));
}

void DefectsGuiTest::init()
{
    m_shown.clear();
    // The handler answers in place of a real box, which would wait for a click and hold up the
    // test.
    SetMessageBoxHandler([this](const QString& text, MessageButtons) {
        m_shown.append(text);
        return MessageAnswer::Ok;
    });
    // The photos lie beside this folder, not in it, so only maps from the last test go.
    QDir(m_dir.filePath("data")).removeRecursively();
}

void DefectsGuiTest::cleanup()
{
    SetMessageBoxHandler({});
}

QString DefectsGuiTest::Photo(const QString& name, int frame, const std::string& serial, int width)
{
    // The camera is made with the same arguments for every serial, so the Exif serial alone tells
    // two bodies of one width apart. The same frame gives the same scene, and a name used twice
    // overwrites the earlier file: other.jpg is written by two tests, each for its own use.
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
    // QVERIFY leaves only this function on failure; the calling test goes on, already marked as
    // failed.
    QVERIFY(defects::LearnDefectMap(photos, {}).outcome.Ok());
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
    // The first comparison alone would pass if both sides ignored XDG_DATA_HOME together, so the
    // path is also checked in full.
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
    // Entries count from 0, so mid(3, 3) takes entries 3, 4 and 5: the rename command, the new
    // entry and a separator after it.
    QCOMPARE(texts.mid(3, 3), (QStringList{"Rename Series Pictures", "Learn Camera Defects...",
                                           "-"}));
    QVERIFY(learn);
    learn->trigger();
    QCOMPARE(chosen, 1);
}

void DefectsGuiTest::learnCommandShowsWhatWasLearned()
{
    QStringList photos = m_cameraA;
    // Six photos of A-1 and one of B-2: the map is made for A-1, and the odd one must be reported
    // as left out.
    photos.append(Photo(QStringLiteral("other.jpg"), 7, "B-2"));
    QStringList camera, used, found, added, map, leftOut, firstCaption;
    QList<int> crops;
    QSize cropSize;
    LearnReadingResults(photos, 2, [&](CLearnDefectsDlg& dialog) {
        crops << dialog.CropsShown();
        firstCaption << dialog.Field("cropCaption0");
        if (auto* crop = dialog.findChild<QLabel*>(QStringLiteral("crop0")))
            cropSize = crop->pixmap().size();
        camera << dialog.Field("camera");
        used << dialog.Field("photosUsed");
        found << dialog.Field("defects");
        added << dialog.Field("added");
        map << dialog.Field("mapPath");
        leftOut << dialog.Field("leftOut");
    });
    // Checked first because the code below reads index 1 of these lists, which exists only when
    // both runs showed a result.
    QCOMPARE(camera.size(), 2);
    QVERIFY(m_shown.isEmpty());
    QCOMPARE(camera, QStringList(2, QStringLiteral("Quenvale Gui Body, serial A-1")));
    QCOMPARE(used, QStringList(2, QStringLiteral("6")));
    QVERIFY(found[0].toInt() > 0);
    // The second run learns from the same photos, so it finds as many defects and adds none to the
    // map.
    QCOMPARE(found[1], found[0]);
    QCOMPARE(added[0], found[0] + QStringLiteral(" (the first map of this camera)"));
    QCOMPARE(added[1], QStringLiteral("0"));
    QCOMPARE(map[0], m_dir.filePath("data/quenvale/defects/Quenvale_Gui_Body_A-1.txt"));
    QCOMPARE(leftOut[0], QStringLiteral("other.jpg: taken by Quenvale Gui Body, serial B-2"));

    // The grid: the first defects of the map, each cropped at 800% and named.
    defects::DefectMap learned;
    const auto mapPath = defects::CameraMapPath({"Quenvale", "Gui Body", "A-1"});
    QVERIFY(defects::ReadDefectMap(mapPath, learned).Ok());
    // With fewer defects than kCropsReported each one gets a crop; with more, the grid stops at
    // that number.
    QCOMPARE(crops[0], std::min(int(learned.defects.size()), defects::kCropsReported));
    QCOMPARE(crops[1], crops[0]);
    const defects::Defect& first = learned.defects.front();
    QCOMPARE(firstCaption[0], QStringLiteral("%1, %2 %3")
                                  .arg(first.x)
                                  .arg(first.y)
                                  .arg(defects::KindName(first.kind)));
    // A crop shows 13 by 13 pixels, each drawn 8 wide and 8 high, so it is 104 by 104 on screen.
    QCOMPARE(cropSize, QSize(8 * 13, 8 * 13));
}

void DefectsGuiTest::learnCommandSaysWhyNothingWasLearned()
{
    // Two photos are one short of the minimum, so a message box comes instead of the result dialog
    // and the command can be called without the watcher.
    LearnCameraDefectsOf(nullptr, m_cameraA.mid(0, 2));
    QCOMPARE(m_shown, QStringList{QStringLiteral(
                          "At least 3 photos of Quenvale Gui Body, serial A-1 are needed to "
                          "learn its defects; 2 could be used.")});
}

void DefectsGuiTest::learnCommandSaysWhenThePhotosShowOneScene()
{
    // A burst: five photos of one scene, one of another.
    QStringList photos;
    // Frame 3 five times under different names makes the burst; frame 4 brings the count to 6,
    // above the minimum of 3, so too few photos cannot be the reason for finding nothing.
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
    // The operation stays in the list without a map and is just disabled, so the indexes of the
    // operations are the same either way.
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
    // Frame 30 is not among the frames 0 to 5 the map was learned from, so the map is tried on a
    // picture it has not seen.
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
            // Three bytes a pixel and 96 pixels a row: the pixel at x 2, y 1 starts at (1 * 96 +
            // 2) * 3 = 294.
            const std::size_t i = (std::size_t(y) * 96 + x) * 3;
            if (std::equal(before + i, before + i + 3, after + i))
                continue;
            ++changed;
            // any_of adds 0 or 1, so a pixel inside two footprints still counts once. InFootprint
            // takes the offset from the defect: pixel 11, 10 is 1, 0 from a defect at 10, 10.
            mappedChanged += std::any_of(map.defects.begin(), map.defects.end(),
                                         [&](const defects::Defect& d) {
                                             return defects::InFootprint(d, x - d.x, y - d.y);
                                         });
        }
    }
    // Without a change the next comparison would hold as 0 == 0 and prove nothing.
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
    // The serial is A-1, so the map is found; the width of 128 against the map's 96 is what stops
    // the cleaning.
    auto dialog = OpenWorkbench(Photo(QStringLiteral("wide.jpg"), 3, "A-1", 128));
    QVERIFY(dialog);
    dialog->m_comboOperation->setCurrentIndex(OperationFromName("defects"));
    QTest::mouseClick(dialog->Control(clean_dialog::kStartClean), Qt::LeftButton);
    // Checked right after the click, with no wait: the refusal comes before any cleaning starts.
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
    // D-4 never gets a map, so in the second pass a single mapped picture in the selection is
    // enough to enable the operation.
    for (bool learned : {false, true}) {
        if (learned)
            LearnCameraA();
        // A new dialog for each pass, because the combo is set up only at the first showing; names
        // and paths must be in place before show().
        CSeriesDlg dialog;
        dialog.m_names = QStringList{QStringLiteral("D.jpg"), QStringLiteral("A0.jpg")};
        dialog.m_paths = QStringList{other, m_cameraA[0]};
        dialog.m_strDirectory = m_dir.path();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(ItemEnabled(dialog.m_comboOperation, defects), learned);
    }
}

void DefectsGuiTest::WriteMapA(const std::string& body)
{
    const std::filesystem::path path = defects::CameraMapPath({"Quenvale", "Gui Body", "A-1"});
    std::filesystem::create_directories(path.parent_path());
    // The header has the camera and size that Photo gives the A-1 pictures, since the workbench
    // refuses to clean with a map of another size.
    const std::string text = "# make: Quenvale\n# model: Gui Body\n# serial: A-1\n"
                             "# size: 96 x 64\n# photos: 6\n" + body;
    testing::WriteBytes(path.string(), std::vector<std::uint8_t>(text.begin(), text.end()));
}

QString DefectsGuiTest::MapTextA() const
{
    QFile file(QFile::decodeName(
        defects::CameraMapPath({"Quenvale", "Gui Body", "A-1"}).string().c_str()));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

namespace {

// Each entry gives x, y, the day first seen and the kind; the first also has a footprint, three
// rows split by slashes, which is a plus round its own pixel. The tests use the entries by index,
// 0 to 2 in this order, and the note is there to show that edits leave foreign lines alone.
const char* const kThreeDefects = "# my note: the sensor was cleaned in May\n"
                                  "10 10 2026-01-01 hot .#./###/.#.\n"
                                  "50 30 2026-01-02 stuck\n"
                                  "80 50 2026-01-03 dark\n";

// Where a pane shows the middle of the stored picture's pixel x, y.
QPoint PaneAtPixel(const CPhotoView& pane, int x, int y)
{
    // Half a pixel is added to reach the middle: at 800% a pixel is 8 wide, so its middle lies 4
    // from its edge, clear of rounding into a neighbour.
    return pane.PictureToPane().map(QPointF(x + 0.5, y + 0.5)).toPoint();
}

}  // namespace

void DefectsGuiTest::workbenchMarksAndStepsThroughTheMap()
{
    // No map: the box cannot be ticked and says why.
    auto dialog = OpenWorkbench(m_cameraA[0]);
    QVERIFY(dialog);
    auto* showDefects = qobject_cast<QCheckBox*>(dialog->Control(clean_dialog::kShowDefects));
    auto* showChanges = qobject_cast<QCheckBox*>(dialog->Control(clean_dialog::kShowChanges));
    auto* next = qobject_cast<QPushButton*>(dialog->Control(clean_dialog::kNextChange));
    auto* previous = qobject_cast<QPushButton*>(dialog->Control(clean_dialog::kPreviousChange));
    QVERIFY(showDefects && showChanges && next && previous);
    QVERIFY(!showDefects->isEnabled());
    QVERIFY2(showDefects->toolTip().startsWith("There is no defect map of Quenvale Gui Body"),
             qPrintable(showDefects->toolTip()));

    WriteMapA(kThreeDefects);
    dialog = OpenWorkbench(m_cameraA[0]);
    QVERIFY(dialog);
    // The assignment above destroyed the first workbench together with its controls, so the
    // pointers must be fetched again.
    showDefects = qobject_cast<QCheckBox*>(dialog->Control(clean_dialog::kShowDefects));
    showChanges = qobject_cast<QCheckBox*>(dialog->Control(clean_dialog::kShowChanges));
    next = qobject_cast<QPushButton*>(dialog->Control(clean_dialog::kNextChange));
    previous = qobject_cast<QPushButton*>(dialog->Control(clean_dialog::kPreviousChange));
    QVERIFY(showDefects->isEnabled());
    QVERIFY(!next->isEnabled());  // nothing cleaned yet, defects not shown
    showDefects->setChecked(true);
    QVERIFY(dialog->StepsThroughDefects());
    QVERIFY(next->isEnabled());
    QCOMPARE(next->text(), QStringLiteral("&Next defect"));

    // Low zoom: a small square on each entry's pixel, the same on both panes.
    dialog->SetZoom(1.0);
    dialog->ScrollTo(0, 0);
    for (CPhotoView* pane : {&dialog->m_viewOriginal, &dialog->m_viewCleaned}) {
        QVERIFY(pane->m_bShowDefects);
        const auto marks = pane->DefectMarks();
        QCOMPARE(int(marks.size()), 3);
        const int xs[] = {10, 50, 80}, ys[] = {10, 30, 50};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(marks[std::size_t(i)].index, i);
            QCOMPARE(marks[std::size_t(i)].rect.center(),
                     pane->PictureToPane().map(QPointF(xs[i] + 0.5, ys[i] + 0.5)));
            QVERIFY(marks[std::size_t(i)].rect.width() < 16);
        }
    }
    // ... and painted there, in a colour of its own.
    const QRectF mark = dialog->m_viewCleaned.DefectMarks()[1].rect;
    const QImage painted = dialog->m_viewCleaned.viewport()->grab().toImage();
    QCOMPARE(painted.pixelColor(QPoint(int(mark.left()), int(mark.center().y()))),
             QColor(0, 230, 255));

    // From the fitted picture Next steps to each entry at 800%, where the mark
    // is the box round its footprint.
    dialog->OnZoomFit();
    QTest::mouseClick(next, Qt::LeftButton);
    // DefectIndex counts from 0 and the status text from 1, so index 0 reads as defect 1 of 3.
    QCOMPARE(dialog->DefectIndex(), 0);
    QCOMPARE(dialog->View().scale, 8.0);
    QVERIFY2(dialog->ViewStatusText().endsWith("defect 1 of 3"),
             qPrintable(dialog->ViewStatusText()));
    auto marks = dialog->m_viewCleaned.DefectMarks();
    QCOMPARE(marks.front().index, 0);
    // The entry at 10, 10 has a footprint of 3 by 3, so its box starts one pixel before, at 9, 9.
    QCOMPARE(marks.front().rect,
             dialog->m_viewCleaned.PictureToPane().mapRect(QRectF(9, 9, 3, 3)));
    // Two more clicks go from 0 to 1 to 2, the last entry; Next is then disabled and does not wrap
    // round.
    QTest::mouseClick(next, Qt::LeftButton);
    QTest::mouseClick(next, Qt::LeftButton);
    QCOMPARE(dialog->DefectIndex(), 2);
    QVERIFY(!next->isEnabled());
    QTest::mouseClick(previous, Qt::LeftButton);
    QCOMPARE(dialog->DefectIndex(), 1);
    marks = dialog->m_viewCleaned.DefectMarks();
    const QSize paneSize = dialog->m_viewCleaned.PaneSize();
    const QPointF middle(paneSize.width() / 2.0, paneSize.height() / 2.0);
    // Stepping also scrolls: the mark of entry 1 must cover the middle of the pane.
    QVERIFY(std::any_of(marks.begin(), marks.end(), [&](const CPhotoView::DefectMark& m) {
        return m.index == 1 && m.rect.contains(middle);
    }));

    // The box ticked last drives Next and Previous; unticked, it hands them back.
    showChanges->setChecked(true);
    QVERIFY(!dialog->StepsThroughDefects());
    QCOMPARE(next->text(), QStringLiteral("&Next change"));
    showDefects->setChecked(false);
    showDefects->setChecked(true);
    QVERIFY(dialog->StepsThroughDefects());
    showDefects->setChecked(false);
    QVERIFY(!dialog->StepsThroughDefects());
    QVERIFY(dialog->m_viewCleaned.m_bShowChanges && !dialog->m_viewCleaned.m_bShowDefects);
}

void DefectsGuiTest::workbenchRemovesAndAddsDefectsByHand()
{
    WriteMapA(kThreeDefects);
    auto dialog = OpenWorkbench(m_cameraA[0]);
    QVERIFY(dialog);
    qobject_cast<QCheckBox*>(dialog->Control(clean_dialog::kShowDefects))->setChecked(true);
    CPhotoView& pane = dialog->m_viewCleaned;
    dialog->SetZoom(1.0);
    dialog->ScrollTo(0, 0);

    // A right-click on the picture opens the menu.
    QStringList popped;
    // The menu holds up sendEvent until it closes, so the reader is queued first and runs inside
    // the menu's own loop. If no menu opens, popped stays empty and the comparison fails.
    QTimer::singleShot(0, [&] {
        if (auto* shown = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : shown->actions())
                popped << action->text();
            shown->close();
        }
    });
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, PaneAtPixel(pane, 50, 30),
                                 pane.viewport()->mapToGlobal(PaneAtPixel(pane, 50, 30)));
    QApplication::sendEvent(pane.viewport(), &rightClick);
    QCOMPARE(popped, (QStringList{"Remove defect", "Add defect here"}));

    // At 100% the pointer a few pixels off the mark still finds it; adding waits for 400%.
    const QPoint nearStuck = PaneAtPixel(pane, 50, 30) + QPoint(6, 0);
    // At 100% the 6 pane pixels are 6 picture pixels, so the pointer is at 56, 30 and the entry at
    // 50, 30. DefectMenu hands the menu to the caller, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(dialog->DefectMenu(pane, nearStuck));
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 2);
    QAction* remove = menu->actions()[0];
    QAction* add = menu->actions()[1];
    QCOMPARE(remove->text(), QStringLiteral("Remove defect"));
    QCOMPARE(add->text(), QStringLiteral("Add defect here"));
    QVERIFY(remove->isEnabled());
    QVERIFY(!add->isEnabled());
    const QString before = MapTextA();
    QVERIFY(!dialog->AddDefectAt(pane, nearStuck));
    QCOMPARE(MapTextA(), before);
    // The point 30, 50 is about 28 pixels from the nearest entry, too far to count as pointing at
    // it.
    std::unique_ptr<QMenu> nothing(dialog->DefectMenu(pane, PaneAtPixel(pane, 30, 50)));
    QVERIFY(!nothing->actions()[0]->isEnabled());

    remove->trigger();
    QString text = MapTextA();
    // The leading line end matters: the two comment lines about the removal also contain 50 30,
    // but not at the start of a line, so only the entry itself would match.
    QVERIFY2(!text.contains("\n50 30 "), qPrintable(text));
    QVERIFY(text.contains(QRegularExpression(
        "\n# \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d UTC: removed by hand: 50 30 2026-01-02 stuck\n")));
    QVERIFY(text.contains(QRegularExpression("\n# removed: 50 30 \\d{4}-\\d\\d-\\d\\d\n")));
    QVERIFY(text.contains("\n# my note: the sensor was cleaned in May\n"));
    QVERIFY(text.endsWith("\n10 10 2026-01-01 hot .#./###/.#.\n80 50 2026-01-03 dark\n"));
    QCOMPARE(int(dialog->ShownDefectMap()->defects.size()), 2);
    QCOMPARE(int(pane.DefectMarks().size()), 2);
    QVERIFY(m_shown.isEmpty());

    // At 800% a pixel can be pointed at: added as hot, first seen the photo's day.
    dialog->SetZoom(8.0);
    const QPoint at = PaneAtPixel(pane, 60, 40);
    QVERIFY(QRect(QPoint(0, 0), pane.PaneSize()).contains(at));
    menu.reset(dialog->DefectMenu(pane, at));
    QVERIFY(menu->actions()[1]->isEnabled());
    QVERIFY(!menu->actions()[0]->isEnabled());
    menu->actions()[1]->trigger();
    text = MapTextA();
    // The entry's day is the one in the photo's Exif, 2026:05:01, not the day of the edit, which
    // stands in the part of the line that the pattern skips.
    QVERIFY(text.contains(QRegularExpression(
        "\n# [^\n]* UTC: added by hand: 60 40 2026-05-01 hot\n")));
    QVERIFY2(text.endsWith("\n10 10 2026-01-01 hot .#./###/.#.\n60 40 2026-05-01 hot\n"
                           "80 50 2026-01-03 dark\n"),
             qPrintable(text));
    QVERIFY(text.contains("\n# removed: 50 30 "));
    // The new entry is under the pointer now: it can go again, not be added twice.
    menu.reset(dialog->DefectMenu(pane, at));
    QVERIFY(menu->actions()[0]->isEnabled());
    QVERIFY(!menu->actions()[1]->isEnabled());
}

void DefectsGuiTest::removedDefectIsNotLearnedAgain()
{
    LearnCameraA();
    const std::filesystem::path path = defects::CameraMapPath({"Quenvale", "Gui Body", "A-1"});
    defects::DefectMap learned;
    QVERIFY(defects::ReadDefectMap(path, learned).Ok());
    QVERIFY(!learned.defects.empty());
    // A copy, so the position stays known after the entry is gone from the file.
    const defects::Defect gone = learned.defects.front();

    auto dialog = OpenWorkbench(m_cameraA[0]);
    QVERIFY(dialog);
    qobject_cast<QCheckBox*>(dialog->Control(clean_dialog::kShowDefects))->setChecked(true);
    // Stepping to the first defect brings it into the pane, so the point given to RemoveDefectAt
    // is on the visible picture.
    dialog->OnNextChange();
    QCOMPARE(dialog->DefectIndex(), 0);
    QVERIFY(dialog->RemoveDefectAt(dialog->m_viewCleaned,
                                   PaneAtPixel(dialog->m_viewCleaned, gone.x, gone.y)));

    std::vector<std::filesystem::path> photos;
    for (const QString& photo : m_cameraA)
        photos.emplace_back(QFile::encodeName(photo).toStdString());
    // The same six photos that found the defect the first time: only the remembered removal can
    // keep it out.
    const defects::LearnReport again = defects::LearnDefectMap(photos, {});
    QVERIFY2(again.outcome.Ok(), again.outcome.Text().c_str());
    QCOMPARE(again.added, 0);
    defects::DefectMap relearned;
    QVERIFY(defects::ReadDefectMap(path, relearned).Ok());
    QCOMPARE(relearned.defects.size(), learned.defects.size() - 1);
    // Not even a close neighbour may come back in its place: with the removed one at 20, 20 an
    // entry at 21, 21 fails and one at 22, 20 passes.
    for (const defects::Defect& d : relearned.defects)
        QVERIFY(std::abs(d.x - gone.x) > 1 || std::abs(d.y - gone.y) > 1);
    QCOMPARE(int(relearned.removed.size()), 1);
    // The record of the edit stays through the learning's rewrite.
    const QString record = QStringLiteral(": removed by hand: %1 %2 ").arg(gone.x).arg(gone.y);
    // The time before this text varies, so the search starts at the colon after it.
    QVERIFY(MapTextA().contains(record));
    for (const defects::DefectCrop& crop : again.crops)
        QVERIFY(crop.defect.x != gone.x || crop.defect.y != gone.y);
}

QTEST_MAIN(DefectsGuiTest)
#include "defects_gui_test.moc"
