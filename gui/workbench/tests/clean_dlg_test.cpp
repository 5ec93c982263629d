// The workbench dialog: opening, cleaning on its worker and cancelling it, the
// sliders, Recover, Save, closing and its questions, the progress of a running
// operation, a picture that does not load, the remembered choices, the window
// that grows, and stepping through the changes.
#include "gui/testing/open_workbench.h"
#include "gui/workbench/clean_dlg.h"

#include "core/clean/catalogue.h"
#include "core/jpeg/picture_loading.h"
#include "core/testing/jpeg_fixtures.h"
#include "core/testing/test_files.h"
#include "core/thumbs/first_look.h"
#include "core/view/picture_changes.h"
#include "gui/commands/series_dlg.h"
#include "gui/platform/app_events.h"
#include "gui/platform/file_dialogs.h"
#include "gui/platform/local_path.h"
#include "gui/platform/message_box.h"
#include "gui/platform/settings.h"
#include "gui/templates/dialog_templates.h"
#include "gui/templates/series_templates.h"
#include "gui/testing/test_pictures.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>

using namespace quenvale;
using quenvale_test::MessageBoxes;
namespace ids = quenvale::clean_dialog;

namespace {

const QString kRecoverQuestion = "All changes will be erased,really want to continue?";
const QString kQuitQuestion = "Really want to quit without save changed picture?";
const QString kCancelRunQuestion = "Cancel the running operation?";

bool SameBits(const CBitmap& a, const CBitmap& b)
{
    return a.Width() == b.Width() && a.Height() == b.Height() && !a.IsEmpty()
           && std::memcmp(a.Bits(), b.Bits(), a.ByteCount()) == 0;
}

// Pixels where two grids of the same size differ.
qint64 ChangedPixels(const CBitmap& a, const CBitmap& b)
{
    qint64 changed = 0;
    for (std::size_t i = 0; i < a.ByteCount(); i += 3)
        changed += std::memcmp(a.Bits() + i, b.Bits() + i, 3) != 0;
    return changed;
}

}  // namespace

class CleanDlgTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void openingShowsTheDefaults();
    void openingPaintsAReducedDecodeWhileTheFullOneRuns();
    void openingAProgressiveFileShowsItsDcScanUntilTheFullPicture();
    void startCleanWithDefaultsCleansHotPixelsWith19And10();
    void slidersAtTheirEndsGiveTheCleaner99And0();
    void medianStatusEndsWithTheBlankAndMarksChanged();
    void slidersTheOperationDoesNotReadAreDisabled();
    void slidersWriteTheirValueTexts();
    void progressRepaintsTheBarOnlyWhenItsWidthChanges();
    void recoverAsksAndResetsOnlyOnYes();
    void saveAppliesTheJpgRule_data();
    void saveAppliesTheJpgRule();
    void saveAsksBeforeReplacingTheAppendedName();
    void saveOverAnExistingFileAsksOnItsBytes_data();
    void saveOverAnExistingFileAsksOnItsBytes();
    void failedSaveKeepsThePictureChanged();
    void okAsksOnlyWithUnsavedChanges();
    void escapeAndTheCloseButtonAskLikeOk();
    void enterAndEscapeKeepUnsavedWork();
    void escapeDuringARunAsksAndKeepsTheRun();
    void ctrlZGoesBackOneCopyAtATime();
    void everyButtonAndBoxNamesItsKey();
    void aPictureThatDoesNotLoadLeavesNothingToWorkOn();
    void operationListsTakeNoTypedText();
    void cancelLeavesTheCopyAsItWas();
    void theWindowAnswersWhileAnOperationRuns();
    void choicesAndGeometryAreRemembered();
    void theWindowGrowsFromTheTemplate();
    void nextAndPreviousChangeFollowReadingOrder();
    void keepEncodingIsRememberedAndKeepsTheFile();
    void anIncompletePictureSaysWhichRowsAreMissing();

private:
    std::unique_ptr<CCleanDlg> Open(const QString& path);
    void Click(CCleanDlg& dialog, int controlId);
    // Start Clean, waited for.
    bool Clean(CCleanDlg& dialog);

    QTemporaryDir m_dir;
    QString m_noisy;  // 160 x 120
    MessageBoxes m_boxes;
};

void CleanDlgTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath("config"));
    quenvale_test::QuietMouseGrabWarnings();
    m_noisy = m_dir.filePath("noisy.jpg");
    QVERIFY(quenvale_test::WriteNoisyJpeg(m_noisy, 160, 120));
}

void CleanDlgTest::init()
{
    OpenSettings()->clear();
    m_boxes.Clear();
    m_boxes.Install();
}

void CleanDlgTest::cleanup()
{
    SetMessageBoxHandler({});
    SetSaveFileHandler({});
}

std::unique_ptr<CCleanDlg> CleanDlgTest::Open(const QString& path)
{
    return quenvale_test::OpenLoadedWorkbench(path);
}

bool CleanDlgTest::Clean(CCleanDlg& dialog)
{
    if (!dialog.Control(ids::kStartClean)->isEnabled())
        return false;
    QTest::mouseClick(dialog.Control(ids::kStartClean), Qt::LeftButton);
    return QTest::qWaitFor([&] { return !dialog.IsCleaning(); }, 20000);
}

void CleanDlgTest::Click(CCleanDlg& dialog, int controlId)
{
    QWidget* button = dialog.Control(controlId);
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

void CleanDlgTest::openingShowsTheDefaults()
{
    const QString photo = QStringLiteral(QUENVALE_PHOTOS "/ColorfulCups.jpg");
    auto dialog = Open(photo);
    QVERIFY(dialog);
    QVERIFY(m_boxes.shown.isEmpty());
    QVERIFY(dialog->PictureLoaded());
    QCOMPARE(dialog->m_cleaner.m_nWidth, 200);
    QCOMPARE(dialog->m_cleaner.m_nHeight, 125);
    QVERIFY(SameBits(*dialog->m_cleaner.m_pOriginal, *dialog->m_cleaner.m_pWorking));
    QCOMPARE(dialog->m_viewOriginal.m_pBitmap, dialog->m_cleaner.m_pOriginal);
    QCOMPARE(dialog->m_viewCleaned.m_pBitmap, dialog->m_cleaner.m_pWorking);

    QCOMPARE(dialog->m_comboOperation->count(), kOperationCount);
    QCOMPARE(dialog->m_comboOperation->itemText(6), QString("Median Filter(1*3)"));
    QCOMPARE(dialog->m_comboOperation->currentText(), QString("Clean Hot Pixel"));
    QCOMPARE(dialog->m_nOperation, 1);
    QCOMPARE(dialog->m_sliderSensibility->minimum(), 0);
    QCOMPARE(dialog->m_sliderSensibility->maximum(), 99);
    QCOMPARE(dialog->m_sliderSensibility->value(), 80);
    QCOMPARE(dialog->m_sliderQuality->maximum(), 20);
    QCOMPARE(dialog->m_sliderQuality->value(), 10);
    QCOMPARE(dialog->m_textSensibility->text(), QString("80"));
    QCOMPARE(dialog->m_textQuality->text(), QString("10"));
    QVERIFY(dialog->m_sliderSensibility->isEnabled());
    QCOMPARE(dialog->m_textStatus->text(), QString());
    QCOMPARE(dialog->m_progress.m_fFraction, 0.0f);
    QVERIFY(!dialog->m_bChanged);
    QVERIFY(dialog->Control(ids::kStartClean)->isEnabled());
    // The title names the picture; the view starts fitted, with nothing to step through.
    QCOMPARE(dialog->windowTitle(), QString("ColorfulCups.jpg - Quenvale"));
    QVERIFY(dialog->View().fit);
    QCOMPARE(dialog->ViewStatusText(), QString("Fit %1%").arg(qRound(
                                           dialog->View().scale * 100)));
    QVERIFY(!dialog->Changes());
    QVERIFY(!dialog->Control(ids::kNextChange)->isEnabled());
    QVERIFY(!dialog->Control(ids::kPreviousChange)->isEnabled());
}

void CleanDlgTest::openingPaintsAReducedDecodeWhileTheFullOneRuns()
{
    const QString large = m_dir.filePath("large.jpg");
    QVERIFY(quenvale_test::WriteNoisyJpeg(large, 1600, 1200));
    CCleanDlg dialog;
    dialog.m_strPath = large;
    dialog.m_strName = "large.jpg";
    dialog.m_viewOriginal.setPalette(QPalette(Qt::black));
    dialog.show();
    // Nothing has reached the dialog from its decoding thread yet: the full
    // picture is not there, but the panes already show it, reduced and fitted.
    QVERIFY(dialog.IsLoading());
    QVERIFY(!dialog.PictureLoaded());
    QVERIFY(!dialog.Control(ids::kStartClean)->isEnabled());
    QVERIFY(dialog.View().fit);
    const QImage early = dialog.m_viewOriginal.viewport()->grab().toImage();
    const QPoint middle(early.width() / 2, early.height() / 2);
    QVERIFY(early.pixelColor(middle) != QColor(Qt::black));

    QTRY_VERIFY(!dialog.IsLoading());
    QVERIFY(dialog.PictureLoaded());
    // One decode, copied: the halves are equal and independent.
    QVERIFY(SameBits(*dialog.m_cleaner.m_pOriginal, *dialog.m_cleaner.m_pWorking));
    QVERIFY(dialog.m_cleaner.m_pOriginal->Bits() != dialog.m_cleaner.m_pWorking->Bits());
    QCOMPARE(dialog.m_cleaner.m_nWidth, 1600);
    QVERIFY(dialog.Control(ids::kStartClean)->isEnabled());
    QTRY_COMPARE(dialog.RunningWorkers(), 0);
}

void CleanDlgTest::openingAProgressiveFileShowsItsDcScanUntilTheFullPicture()
{
    // Large enough that an eighth of it fills the window's fitted pane.
    const QString path = m_dir.filePath("progressive.jpg");
    quenvale::testing::FixtureOptions options;
    options.width = 3200;
    options.height = 2400;
    options.hSamp = 1;
    options.vSamp = 1;
    options.progressive = true;
    options.metadata = false;
    quenvale::testing::WriteBytes(path.toStdString(), quenvale::testing::MakeJpeg(options));
    CCleanDlg dialog;
    dialog.m_strPath = path;
    dialog.m_strName = "progressive.jpg";
    dialog.m_viewOriginal.setPalette(QPalette(Qt::black));
    dialog.show();
    // The first paint, before anything came back from the decoding thread,
    // shows the DC scan, fitted (made beside the window, it is waited for);
    // nothing that would act on the picture is offered yet.
    const QImage early = dialog.m_viewOriginal.viewport()->grab().toImage();
    QVERIFY(dialog.IsLoading());
    QVERIFY(!dialog.PictureLoaded());
    QCOMPARE(dialog.FirstLookSourceShown(), int(quenvale::FirstLookSource::DcScan));
    for (const int id : {ids::kStartClean, ids::kSavePicture, ids::kRecover})
        QVERIFY2(!dialog.Control(id)->isEnabled(), qPrintable(QString::number(id)));
    const QPoint middle(early.width() / 2, early.height() / 2);
    QVERIFY(early.pixelColor(middle) != QColor(Qt::black));
    // 100% would show the eighth's blocks as if they were the picture's pixels.
    const double fitted = dialog.View().scale;
    dialog.OnZoom100();
    QVERIFY(dialog.View().fit);
    QCOMPARE(dialog.View().scale, fitted);

    QTRY_VERIFY(!dialog.IsLoading());
    QVERIFY(dialog.PictureLoaded());
    for (const int id : {ids::kStartClean, ids::kSavePicture, ids::kRecover})
        QVERIFY2(dialog.Control(id)->isEnabled(), qPrintable(QString::number(id)));
    // The full picture took its place: the same picture, fitted as before.
    const QImage full = dialog.m_viewOriginal.viewport()->grab().toImage();
    QCOMPARE(full.size(), early.size());
    const QColor a = early.pixelColor(middle), b = full.pixelColor(middle);
    QVERIFY2(std::abs(a.red() - b.red()) + std::abs(a.green() - b.green())
                     + std::abs(a.blue() - b.blue()) < 60,
             qPrintable(QStringLiteral("%1 against %2").arg(a.name(), b.name())));
    dialog.OnZoom100();
    QCOMPARE(dialog.View().scale, 1.0);
    QTRY_COMPARE(dialog.RunningWorkers(), 0);
}

void CleanDlgTest::startCleanWithDefaultsCleansHotPixelsWith19And10()
{
    auto dialog = Open(m_noisy);
    QVERIFY(dialog);
    QVERIFY(Clean(*dialog));

    CPixelCleaner expected;
    QVERIFY(expected.LoadPhoto(m_noisy.toStdString(), CPixelCleaner::SLOT_ORIGINAL).Ok());
    QVERIFY(expected.LoadPhoto(m_noisy.toStdString(), CPixelCleaner::SLOT_WORKING).Ok());
    CPixelCleaner neighbour;
    QVERIFY(neighbour.LoadPhoto(m_noisy.toStdString(), CPixelCleaner::SLOT_ORIGINAL).Ok());
    QVERIFY(neighbour.LoadPhoto(m_noisy.toStdString(), CPixelCleaner::SLOT_WORKING).Ok());
    expected.CleanHotPixels(19, 10);
    neighbour.CleanHotPixels(20, 10);
    // The fixture tells 19 from its neighbour, so the comparison below means something.
    QVERIFY(expected.m_nFound > 0);
    QVERIFY(neighbour.m_nFound != expected.m_nFound);

    QCOMPARE(dialog->m_cleaner.m_nFound, expected.m_nFound);
    QVERIFY(SameBits(*dialog->m_cleaner.m_pWorking, *expected.m_pWorking));
    QVERIFY(!SameBits(*dialog->m_cleaner.m_pWorking, *dialog->m_cleaner.m_pOriginal));
    // The count of changed pixels is the workbench's own: a replaced pixel
    // may keep its value.
    const qint64 changed = ChangedPixels(*expected.m_pWorking, *expected.m_pOriginal);
    QVERIFY(changed > 0);
    QCOMPARE(dialog->Changes()->changed, changed);
    QCOMPARE(dialog->m_textStatus->text(),
             QString("noisy.jpg W:160 H:120 Found hot %1 pixels. Changed %2 pixels.")
                 .arg(expected.m_nFound)
                 .arg(changed));
    QVERIFY(dialog->m_bChanged);
}

void CleanDlgTest::slidersAtTheirEndsGiveTheCleaner99And0()
{
    auto dialog = Open(m_noisy);
    QVERIFY(dialog);
    dialog->m_comboOperation->setCurrentIndex(3);  // purple fringing reads both arguments
    dialog->m_sliderSensibility->setValue(0);
    dialog->m_sliderQuality->setValue(20);
    QVERIFY(Clean(*dialog));

    auto run = [this](int strictness, int edge) {
        auto pair = std::make_unique<CPixelCleaner>();
        if (!pair->LoadPhoto(m_noisy.toStdString(), CPixelCleaner::SLOT_ORIGINAL))
            return std::unique_ptr<CPixelCleaner>();
        if (!pair->LoadPhoto(m_noisy.toStdString(), CPixelCleaner::SLOT_WORKING))
            return std::unique_ptr<CPixelCleaner>();
        pair->CleanPurpleFringing(strictness, edge);
        return pair;
    };
    const auto expected = run(99, 0);
    QVERIFY(expected);
    QVERIFY(!SameBits(*expected->m_pWorking, *run(99, 1)->m_pWorking));
    QVERIFY(!SameBits(*expected->m_pWorking, *run(98, 0)->m_pWorking));
    QVERIFY(SameBits(*dialog->m_cleaner.m_pWorking, *expected->m_pWorking));
    QCOMPARE(dialog->m_textStatus->text(),
             QString("noisy.jpg W:160 H:120 Found purple %1 pixels. Changed %2 pixels.")
                 .arg(expected->m_nFound)
                 .arg(ChangedPixels(*expected->m_pWorking, *expected->m_pOriginal)));
}

void CleanDlgTest::medianStatusEndsWithTheBlankAndMarksChanged()
{
    auto dialog = Open(m_noisy);
    QVERIFY(dialog);
    QVERIFY(Clean(*dialog));  // a count first; the median must not show it
    QVERIFY(dialog->m_cleaner.m_nFound > 0);
    dialog->m_bChanged = false;
    dialog->m_comboOperation->setCurrentIndex(5);
    QVERIFY(Clean(*dialog));
    // The changes are counted against the original, both operations together.
    const qint64 changed =
        ChangedPixels(*dialog->m_cleaner.m_pWorking, *dialog->m_cleaner.m_pOriginal);
    QCOMPARE(dialog->m_textStatus->text(),
             QString("noisy.jpg W:160 H:120 Changed %1 pixels.").arg(changed));
    QVERIFY(dialog->m_bChanged);
}

void CleanDlgTest::slidersTheOperationDoesNotReadAreDisabled()
{
    auto dialog = Open(m_noisy);
    QVERIFY(dialog);
    // The counting cleaners read the sensibility, only purple fringing the
    // quality; the medians and the camera's defect map read neither.
    struct Case {
        int index;
        bool sensibility;
        bool quality;
    };
    const Case cases[] = {{4, false, false}, {0, true, false}, {6, false, false},
                          {3, true, true},   {5, false, false}, {7, false, false},
                          {1, true, false},  {2, true, false},  {3, true, true}};
    for (const Case& c : cases) {
        dialog->m_comboOperation->setCurrentIndex(c.index);
        QCOMPARE(dialog->m_nOperation, c.index);
        QCOMPARE(dialog->m_sliderSensibility->isEnabled(), c.sensibility);
        QCOMPARE(dialog->m_textSensibility->isEnabled(), c.sensibility);
        QCOMPARE(dialog->m_sliderQuality->isEnabled(), c.quality);
        QCOMPARE(dialog->m_textQuality->isEnabled(), c.quality);
    }
    // A run greys both; its end gives back what the operation reads.
    dialog->m_comboOperation->setCurrentIndex(3);
    QVERIFY(Clean(*dialog));
    QVERIFY(dialog->m_sliderSensibility->isEnabled());
    QVERIFY(dialog->m_sliderQuality->isEnabled());
    dialog->m_comboOperation->setCurrentIndex(1);
    QVERIFY(!dialog->m_sliderQuality->isEnabled());
    // The window opens with the remembered choice greyed the same way.
    dialog->m_comboOperation->setCurrentIndex(4);
    dialog->m_bChanged = false;
    Click(*dialog, ids::kOk);
    dialog = Open(m_noisy);
    QVERIFY(dialog);
    QCOMPARE(dialog->m_nOperation, 4);
    QVERIFY(!dialog->m_sliderSensibility->isEnabled());
    QVERIFY(!dialog->m_sliderQuality->isEnabled());
}

void CleanDlgTest::slidersWriteTheirValueTexts()
{
    auto dialog = Open(m_noisy);
    QVERIFY(dialog);
    dialog->m_sliderSensibility->setFocus();
    QTest::keyClick(dialog->m_sliderSensibility, Qt::Key_Home);
    QCOMPARE(dialog->m_textSensibility->text(), QString("0"));
    QCOMPARE(dialog->m_nSensibility, 0);
    QTest::keyClick(dialog->m_sliderSensibility, Qt::Key_End);
    QCOMPARE(dialog->m_textSensibility->text(), QString("99"));
    dialog->m_sliderSensibility->setValue(33);
    QCOMPARE(dialog->m_textSensibility->text(), QString("33"));
    QCOMPARE(dialog->m_nSensibility, 33);
    dialog->m_sliderQuality->setValue(7);
    QCOMPARE(dialog->m_textQuality->text(), QString("7"));
    QCOMPARE(dialog->m_nQuality, 7);
    QCOMPARE(dialog->m_textSensibility->text(), QString("33"));
}

void CleanDlgTest::progressRepaintsTheBarOnlyWhenItsWidthChanges()
{
    // Tall, so that most rows move the bar by less than a pixel.
    const QString tall = m_dir.filePath("tall.jpg");
    QVERIFY(quenvale_test::WriteNoisyJpeg(tall, 40, 1000));
    auto dialog = Open(tall);
    QVERIFY(dialog);
    dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dialog.get()));

    // Records what the operation reports and how often the bar is painted.
    struct Recorder : QObject {
        QList<float> fractions;
        QList<int> splitsPainted;
        CProgressStatic* bar = nullptr;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == kShowProgressEvent)
                fractions << static_cast<ShowProgressEvent*>(event)->Fraction();
            if (watched == bar && event->type() == QEvent::Paint)
                splitsPainted << bar->SplitFor(bar->m_fFraction);
            return false;
        }
    } recorder;
    recorder.bar = &dialog->m_progress;
    dialog->installEventFilter(&recorder);
    dialog->m_progress.installEventFilter(&recorder);

    QVERIFY(Clean(*dialog));

    // Hot pixels on 1000 rows: 998 reports in the map pass, 996 in the second.
    // The dialog takes the latest of them whenever it is free, never a queue
    // of all of them; in order, and the last one always.
    QVERIFY(!recorder.fractions.isEmpty());
    QVERIFY(recorder.fractions.size() <= 998 + 996);
    QVERIFY(std::is_sorted(recorder.fractions.begin(), recorder.fractions.end()));
    QCOMPARE(dialog->m_progress.m_fFraction, recorder.fractions.last());
    QList<int> changes;
    int split = 0;
    for (float fraction : recorder.fractions) {
        const int next = dialog->m_progress.SplitFor(fraction);
        if (next != split)
            changes << next;
        split = next;
    }
    QVERIFY(!changes.isEmpty());
    QCOMPARE(recorder.splitsPainted, changes);  // painted when the blue part grew, only
    // Nothing resets the bar afterwards.
    QCOMPARE(dialog->m_progress.m_fFraction, float(0.5 * 997 / 998 + 0.5));
}

void CleanDlgTest::recoverAsksAndResetsOnlyOnYes()
{
    auto dialog = Open(m_noisy);
    QVERIFY(dialog);
    QVERIFY(Clean(*dialog));
    const QString status = dialog->m_textStatus->text();

    m_boxes.answers << MessageAnswer::No;
    Click(*dialog, ids::kRecover);
    QCOMPARE(m_boxes.shown, QStringList{kRecoverQuestion});
    QVERIFY(!SameBits(*dialog->m_cleaner.m_pWorking, *dialog->m_cleaner.m_pOriginal));
    QVERIFY(dialog->m_bChanged);
    QCOMPARE(dialog->m_textStatus->text(), status);
    QVERIFY(dialog->Changes());

    m_boxes.answers << MessageAnswer::Yes;
    Click(*dialog, ids::kRecover);
    QVERIFY(SameBits(*dialog->m_cleaner.m_pWorking, *dialog->m_cleaner.m_pOriginal));
    QVERIFY(!dialog->m_bChanged);
    // The line spoke of a copy that is gone; so did the changes.
    QCOMPARE(dialog->m_textStatus->text(), QString());
    QVERIFY(!dialog->Changes());
    QVERIFY(!dialog->Control(ids::kNextChange)->isEnabled());
    QVERIFY(dialog->m_progress.m_fFraction > 0.9f);
    QCOMPARE(m_boxes.unexpected, 0);
}

void CleanDlgTest::saveAppliesTheJpgRule_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::newRow("no extension") << "photo" << "photo.jpg";
    QTest::newRow(".jpeg kept") << "photo.jpeg" << "photo.jpeg";
    QTest::newRow(".jpg kept") << "photo.jpg" << "photo.jpg";
    QTest::newRow(".JPG kept") << "photo.JPG" << "photo.JPG";
    QTest::newRow(".JPEG kept") << "photo.JPEG" << "photo.JPEG";
    QTest::newRow(".Jpeg kept") << "photo.Jpeg" << "photo.Jpeg";
    QTest::newRow("other extension") << "photo.png" << "photo.png.jpg";
}

void CleanDlgTest::saveAppliesTheJpgRule()
{
    QFETCH(QString, typed);
    QFETCH(QString, written);
    QTemporaryDir target;
    auto dialog = Open(m_noisy);
    QVERIFY(dialog);
    QVERIFY(Clean(*dialog));
    SetSaveFileHandler([&](QWidget*) { return target.filePath(typed); });
    Click(*dialog, ids::kSavePicture);

    QVERIFY(m_boxes.shown.isEmpty());
    QCOMPARE(QDir(target.path()).entryList(QDir::Files), QStringList{written});
    // The dialog opened on the picture itself; the status line says where it went.
    QCOMPARE(LastSaveSuggestion(), m_dir.filePath("noisy-clean.jpg"));
    QCOMPARE(dialog->m_textStatus->text(), "Saved as " + target.filePath(written) + ".");
    CBitmap saved;
    QCOMPARE(DecodePictureFile(QFile::encodeName(target.filePath(written)).toStdString(), saved),
             DecodeStatus::Ok);
    QCOMPARE(saved.Width(), 160);
    QCOMPARE(saved.Height(), 120);
    QVERIFY(!dialog->m_bChanged);
    // A save leaves nothing to ask about.
    Click(*dialog, ids::kOk);
    QVERIFY(!dialog->isVisible());
    QVERIFY(m_boxes.shown.isEmpty());
}

void CleanDlgTest::saveAsksBeforeReplacingTheAppendedName()
{
    QTemporaryDir target;
    const QString existing = target.filePath("photo.jpg");
    {
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    auto dialog = Open(m_noisy);
    QVERIFY(dialog);
    QVERIFY(Clean(*dialog));
    SetSaveFileHandler([&](QWidget*) { return target.filePath("photo"); });

    m_boxes.answers << MessageAnswer::No;
    Click(*dialog, ids::kSavePicture);
    QCOMPARE(m_boxes.shown, QStringList{"photo.jpg already exists. Do you want to replace it?"});
    QCOMPARE(m_boxes.defaults, QList<MessageAnswer>{MessageAnswer::No});
    QFile kept(existing);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("keep me"));
    QVERIFY(dialog->m_bChanged);

    m_boxes.answers << MessageAnswer::Yes;
    Click(*dialog, ids::kSavePicture);
    CBitmap saved;
    QCOMPARE(DecodePictureFile(existing.toStdString(), saved), DecodeStatus::Ok);
    QVERIFY(!dialog->m_bChanged);

    // Cancelling the file dialog saves nothing and asks nothing.
    m_boxes.Clear();
    dialog->m_bChanged = true;
    SetSaveFileHandler([](QWidget*) { return QString(); });
    Click(*dialog, ids::kSavePicture);
    QVERIFY(m_boxes.shown.isEmpty());
    QVERIFY(dialog->m_bChanged);
}

// A name from an old camera card (Latin-1 "é") and the same name in UTF-8.
// The file dialog can only show the first as "caf\uFFFD.jpg"; whatever it makes
// of it, the program judges the target by its bytes and asks, No the default.
void CleanDlgTest::saveOverAnExistingFileAsksOnItsBytes_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("not UTF-8") << QByteArray("caf\xe9");
    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9");
}

void CleanDlgTest::saveOverAnExistingFileAsksOnItsBytes()
{
    QFETCH(QByteArray, name);
    QTemporaryDir dir;
    const std::string folder = LocalPath(dir.path()) + "/";
    const std::string original = folder + name.toStdString() + ".jpg";
    QVERIFY(quenvale_test::WriteNoisyJpeg(dir.filePath("made.jpg"), 160, 120));
    QVERIFY(std::rename((folder + "made.jpg").c_str(), original.c_str()) == 0);
    const auto contentOf = &quenvale_test::FileBytes;
    const QByteArray originalBytes = contentOf(original);
    QVERIFY(!originalBytes.isEmpty());

    // Opened as the browser opens it: the path's bytes carried losslessly.
    auto dialog = quenvale_test::OpenLoadedWorkbench(FromLocalPath(original),
                                                     DisplayName(FromLocalPath(original)).section('/', -1));
    QVERIFY(dialog);
    QVERIFY(dialog->PictureLoaded());
    QVERIFY(Clean(*dialog));

    // Enter in the dialog: the suggestion, in the picture's folder, is written
    // under the picture's own bytes and not over the picture.
    const std::string clean = folder + name.toStdString() + "-clean.jpg";
    SetSaveFileHandler([](QWidget*) { return LastSaveSuggestion(); });
    Click(*dialog, ids::kSavePicture);
    QCOMPARE(LastSaveSuggestion(), QFile::decodeName(QByteArray::fromStdString(clean)));
    QVERIFY(m_boxes.shown.isEmpty());
    QVERIFY(!contentOf(clean).isEmpty());
    QCOMPARE(contentOf(original), originalBytes);
    QCOMPARE(dialog->m_textStatus->text(),
             "Saved as " + QFile::decodeName(QByteArray::fromStdString(clean)) + ".");
    // Taken now: the next suggestion is the next free name.
    dialog->m_bChanged = true;
    Click(*dialog, ids::kSavePicture);
    const std::string clean2 = folder + name.toStdString() + "-clean-2.jpg";
    QCOMPARE(LastSaveSuggestion(), QFile::decodeName(QByteArray::fromStdString(clean2)));
    QVERIFY(!contentOf(clean2).isEmpty());
    QVERIFY(m_boxes.shown.isEmpty());

    // The dialog answers with the picture's own name: the stronger question,
    // naming it as the original; Enter (the default, No) keeps every byte.
    const QString shownName = QFile::decodeName(name + ".jpg");
    const QString originalQuestion =
        shownName + " is the original photo you are cleaning. Replacing it loses the original "
                    "for good. Do you want to replace it?";
    dialog->m_bChanged = true;
    SetSaveFileHandler([&](QWidget*) { return FromLocalPath(original); });
    m_boxes.answers << MessageAnswer::Ok;  // Enter
    Click(*dialog, ids::kSavePicture);
    QCOMPARE(m_boxes.shown, QStringList{originalQuestion});
    QCOMPARE(m_boxes.defaults, QList<MessageAnswer>{MessageAnswer::No});
    QCOMPARE(contentOf(original), originalBytes);
    QVERIFY(dialog->m_bChanged);

    // The name as the dialog shows it: for UTF-8 the original again; for the
    // Latin-1 name another file, and the original is untouched either way.
    m_boxes.Clear();
    const QString shownOriginal = QFile::decodeName(QByteArray::fromStdString(original));
    SetSaveFileHandler([&](QWidget*) { return shownOriginal; });
    m_boxes.answers << MessageAnswer::Ok;
    Click(*dialog, ids::kSavePicture);
    QCOMPARE(contentOf(original), originalBytes);
    if (LocalPath(shownOriginal) == original) {
        QCOMPARE(m_boxes.shown, QStringList{originalQuestion});
        QVERIFY(dialog->m_bChanged);
    } else {
        QVERIFY(m_boxes.shown.isEmpty());
        QVERIFY(!contentOf(LocalPath(shownOriginal)).isEmpty());
    }

    // Another existing file: the plain question, default No; Yes replaces it.
    m_boxes.Clear();
    dialog->m_bChanged = true;
    {
        std::FILE* stream = std::fopen(clean.c_str(), "wb");
        QVERIFY(stream);
        std::fputs("keep me", stream);
        std::fclose(stream);
    }
    SetSaveFileHandler([&](QWidget*) { return FromLocalPath(clean); });
    m_boxes.answers << MessageAnswer::Ok;
    Click(*dialog, ids::kSavePicture);
    QCOMPARE(m_boxes.shown,
             QStringList{QFile::decodeName(name + "-clean.jpg")
                         + " already exists. Do you want to replace it?"});
    QCOMPARE(m_boxes.defaults, QList<MessageAnswer>{MessageAnswer::No});
    QVERIFY(dialog->m_bChanged);
    QCOMPARE(contentOf(clean), QByteArray("keep me"));
    m_boxes.answers << MessageAnswer::Yes;
    Click(*dialog, ids::kSavePicture);
    QVERIFY(!dialog->m_bChanged);
    QVERIFY(contentOf(clean).startsWith("\xff\xd8"));
    QCOMPARE(contentOf(original), originalBytes);
    QCOMPARE(m_boxes.unexpected, 0);
    dialog.reset();
    // Qt cannot name what it cannot decode: the files go by their bytes.
    std::filesystem::remove_all(folder);
}

void CleanDlgTest::failedSaveKeepsThePictureChanged()
{
    auto dialog = Open(m_noisy);
    QVERIFY(dialog);
    QVERIFY(Clean(*dialog));
    SetSaveFileHandler([this](QWidget*) { return m_dir.filePath("no/such/folder/photo.jpg"); });
    Click(*dialog, ids::kSavePicture);
    QCOMPARE(m_boxes.shown.size(), 1);  // the writer's own text
    QVERIFY(!m_boxes.shown.first().isEmpty());
    QVERIFY(dialog->m_bChanged);
    m_boxes.answers << MessageAnswer::No;
    Click(*dialog, ids::kOk);
    QVERIFY(dialog->isVisible());
}

void CleanDlgTest::okAsksOnlyWithUnsavedChanges()
{
    {
        auto dialog = Open(m_noisy);
        QVERIFY(dialog);
        Click(*dialog, ids::kOk);
        QVERIFY(m_boxes.shown.isEmpty());
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
    }
    auto dialog = Open(m_noisy);
    QVERIFY(dialog);
    QVERIFY(Clean(*dialog));
    m_boxes.answers << MessageAnswer::No;
    Click(*dialog, ids::kOk);
    QCOMPARE(m_boxes.shown, QStringList{kQuitQuestion});
    QVERIFY(dialog->isVisible());
    m_boxes.answers << MessageAnswer::Yes;
    Click(*dialog, ids::kOk);
    QCOMPARE(m_boxes.shown.size(), 2);
    QVERIFY(!dialog->isVisible());

    // After Recover (Yes) there is nothing to ask about.
    dialog = Open(m_noisy);
    QVERIFY(dialog);
    QVERIFY(Clean(*dialog));
    m_boxes.Clear();
    m_boxes.answers << MessageAnswer::Yes;
    Click(*dialog, ids::kRecover);
    Click(*dialog, ids::kOk);
    QCOMPARE(m_boxes.shown, QStringList{kRecoverQuestion});
    QVERIFY(!dialog->isVisible());
}

void CleanDlgTest::escapeAndTheCloseButtonAskLikeOk()
{
    auto dialog = Open(m_noisy);
    QVERIFY(dialog);
    // Nothing to lose: Escape closes at once.
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    QVERIFY(m_boxes.shown.isEmpty());

    dialog = Open(m_noisy);
    QVERIFY(dialog);
    QVERIFY(Clean(*dialog));
    m_boxes.answers << MessageAnswer::No;
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    QCOMPARE(m_boxes.shown, QStringList{kQuitQuestion});
    QVERIFY(dialog->isVisible());
    // The window's close button asks the same.
    m_boxes.answers << MessageAnswer::No;
    QVERIFY(!dialog->close());
    QCOMPARE(m_boxes.shown, QStringList({kQuitQuestion, kQuitQuestion}));
    QVERIFY(dialog->isVisible());
    m_boxes.answers << MessageAnswer::Yes;
    QVERIFY(dialog->close());
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    QCOMPARE(m_boxes.unexpected, 0);
}

void CleanDlgTest::enterAndEscapeKeepUnsavedWork()
{
    auto dialog = Open(m_noisy);
    QVERIFY(dialog);
    auto* ok = qobject_cast<QPushButton*>(dialog->Control(ids::kOk));
    // Nothing to lose: OK is the default button and Enter closes at once.
    QVERIFY(ok->isDefault());
    dialog->m_comboOperation->setFocus();
    QTest::keyClick(dialog->m_comboOperation, Qt::Key_Return);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QVERIFY(m_boxes.shown.isEmpty());

    dialog = Open(m_noisy);
    QVERIFY(dialog);
    QVERIFY(Clean(*dialog));
    ok = qobject_cast<QPushButton*>(dialog->Control(ids::kOk));
    QVERIFY(!ok->isDefault());
    // Enter, wherever the focus is but on a button, does nothing at all.
    for (QWidget* focus : {static_cast<QWidget*>(dialog->m_comboOperation),
                           static_cast<QWidget*>(dialog->m_sliderQuality),
                           static_cast<QWidget*>(dialog.get())}) {
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_Return);
        QTest::keyClick(focus, Qt::Key_Enter);
    }
    QVERIFY(dialog->isVisible());
    QVERIFY(m_boxes.shown.isEmpty());

    // OK, Escape, Ctrl+W and the close button ask the same question, No by
    // default; the default answer keeps the window and the work.
    dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    m_boxes.answers << MessageBoxes::kDefault << MessageBoxes::kDefault
                    << MessageBoxes::kDefault << MessageBoxes::kDefault;
    Click(*dialog, ids::kOk);
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    QTest::keyClick(dialog.get(), Qt::Key_W, Qt::ControlModifier);
    QVERIFY(!dialog->close());
    QCOMPARE(m_boxes.shown, QStringList(4, kQuitQuestion));
    QCOMPARE(m_boxes.buttons, QList<MessageButtons>(4, MessageButtons::YesNoDefaultNo));
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->m_bChanged);
    QVERIFY(dialog->Changes());

    // A saved copy makes OK the default again.
    const QString saved = m_dir.filePath("enter-saved.jpg");
    SetSaveFileHandler([&](QWidget*) { return saved; });
    Click(*dialog, ids::kSavePicture);
    QVERIFY(!dialog->m_bChanged);
    QVERIFY(ok->isDefault());
    QFile::remove(saved);
    m_boxes.Clear();
    m_boxes.answers << MessageAnswer::Yes;
    QTest::keyClick(dialog.get(), Qt::Key_W, Qt::ControlModifier);
    QVERIFY(!dialog->isVisible());
    QVERIFY(m_boxes.shown.isEmpty());  // saved: nothing to ask about
}

void CleanDlgTest::escapeDuringARunAsksAndKeepsTheRun()
{
    const QString large = m_dir.filePath("escape.jpg");
    QVERIFY(quenvale_test::WriteNoisyJpeg(large, 1200, 900));
    auto dialog = Open(large);
    QVERIFY(dialog);
    dialog->m_comboOperation->setCurrentIndex(4);  // Median 3x3
    CPixelCleaner expected;
    expected.m_pWorking->Create(1200, 900);
    std::memcpy(expected.m_pWorking->Bits(), dialog->m_cleaner.m_pWorking->Bits(),
                expected.m_pWorking->ByteCount());
    expected.m_nWidth = 1200;
    expected.m_nHeight = 900;
    expected.MedianFilter3x3(0, 0);

    // Answered No at once: the run goes on and its result is taken.
    dialog->OnStartClean();
    bool runningWhileAsked = false;
    m_boxes.during = [&] { runningWhileAsked = dialog->IsCleaning(); };
    m_boxes.answers << MessageBoxes::kDefault;
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    QCOMPARE(m_boxes.shown, QStringList{kCancelRunQuestion});
    QCOMPARE(m_boxes.buttons.value(0), MessageButtons::YesNoDefaultNo);
    QVERIFY(runningWhileAsked);
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->IsCleaning());
    // Enter on the button that reads "Cancel" does not cancel either.
    QWidget* start = dialog->Control(ids::kStartClean);
    start->setEnabled(true);
    start->setFocus();
    QTest::keyClick(start, Qt::Key_Return);
    QVERIFY(dialog->IsCleaning());
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->IsCleaning(), 20000);
    QVERIFY(SameBits(*dialog->m_cleaner.m_pWorking, *expected.m_pWorking));
    QVERIFY(dialog->m_bChanged);
    QVERIFY(dialog->m_textStatus->text().startsWith("escape.jpg W:1200 H:900 Changed"));

    // The run ends while the question is open: shown as any finished run,
    // whatever the answer, since there is nothing left to cancel.
    for (const MessageAnswer answer : {MessageAnswer::No, MessageAnswer::Yes}) {
        QVERIFY(Clean(*dialog));  // back to a known copy: Recover, then one run
        m_boxes.Clear();
        m_boxes.answers << MessageAnswer::Yes;
        Click(*dialog, ids::kRecover);
        dialog->OnStartClean();
        m_boxes.Clear();
        m_boxes.during = [&] {
            QVERIFY(QTest::qWaitFor([&] { return !dialog->IsCleaning(); }, 20000));
        };
        m_boxes.answers << answer;
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
        QCOMPARE(m_boxes.shown, QStringList{kCancelRunQuestion});
        QVERIFY(!dialog->IsCleaning());
        QVERIFY(dialog->isVisible());
        QVERIFY(SameBits(*dialog->m_cleaner.m_pWorking, *expected.m_pWorking));
        QVERIFY(dialog->Changes());
        QCOMPARE(dialog->m_progress.m_fFraction > 0.5f, true);
    }

    // Yes while it runs cancels it, and the window stays.
    const QString status = dialog->m_textStatus->text();
    dialog->m_comboOperation->setCurrentIndex(5);
    dialog->OnStartClean();
    m_boxes.Clear();
    m_boxes.answers << MessageAnswer::Yes;
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    QVERIFY(!dialog->IsCleaning());
    QVERIFY(dialog->isVisible());
    QTRY_COMPARE(dialog->RunningWorkers(), 0);
    QCoreApplication::sendPostedEvents();
    QVERIFY(SameBits(*dialog->m_cleaner.m_pWorking, *expected.m_pWorking));
    QCOMPARE(dialog->m_textStatus->text(), status);
    QCOMPARE(m_boxes.unexpected, 0);
}

void CleanDlgTest::ctrlZGoesBackOneCopyAtATime()
{
    auto dialog = Open(m_noisy);
    QVERIFY(dialog);
    dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    auto copyOf = [&] {
        auto copy = std::make_unique<CBitmap>();
        copy->Create(160, 120);
        std::memcpy(copy->Bits(), dialog->m_cleaner.m_pWorking->Bits(), copy->ByteCount());
        return copy;
    };
    auto undo = [&] { QTest::keyClick(dialog.get(), Qt::Key_Z, Qt::ControlModifier); };

    QCOMPARE(dialog->UndoSteps(), 0);
    undo();  // nothing to go back to
    QVERIFY(SameBits(*dialog->m_cleaner.m_pWorking, *dialog->m_cleaner.m_pOriginal));

    QVERIFY(Clean(*dialog));  // hot pixels
    const auto hot = copyOf();
    const QString hotStatus = dialog->m_textStatus->text();
    const qint64 hotChanged = dialog->Changes()->changed;
    dialog->m_comboOperation->setCurrentIndex(5);
    QVERIFY(Clean(*dialog));  // then a median on top
    QVERIFY(!SameBits(*dialog->m_cleaner.m_pWorking, *hot));
    QCOMPARE(dialog->UndoSteps(), 2);

    undo();
    QVERIFY(SameBits(*dialog->m_cleaner.m_pWorking, *hot));
    QCOMPARE(dialog->m_textStatus->text(), hotStatus);
    QCOMPARE(dialog->Changes()->changed, hotChanged);
    QVERIFY(dialog->m_bChanged);
    undo();
    QVERIFY(SameBits(*dialog->m_cleaner.m_pWorking, *dialog->m_cleaner.m_pOriginal));
    QVERIFY(!dialog->Changes());
    QVERIFY(!dialog->m_bChanged);  // the original is nothing to lose
    QCOMPARE(dialog->UndoSteps(), 0);

    // Recover keeps its question, and Ctrl+Z brings its copy back.
    QVERIFY(Clean(*dialog));
    const auto median = copyOf();
    m_boxes.answers << MessageAnswer::Yes;
    Click(*dialog, ids::kRecover);
    QCOMPARE(m_boxes.shown, QStringList{kRecoverQuestion});
    QCOMPARE(m_boxes.buttons.value(0), MessageButtons::YesNoDefaultNo);
    undo();
    QVERIFY(SameBits(*dialog->m_cleaner.m_pWorking, *median));
    QVERIFY(dialog->m_bChanged);

    // A copy saved, then changed: back to it is nothing unsaved.
    const QString saved = m_dir.filePath("undo-saved.jpg");
    SetSaveFileHandler([&](QWidget*) { return saved; });
    Click(*dialog, ids::kSavePicture);
    QVERIFY(!dialog->m_bChanged);
    QFile::remove(saved);
    QVERIFY(Clean(*dialog));
    undo();
    QVERIFY(SameBits(*dialog->m_cleaner.m_pWorking, *median));
    QVERIFY(!dialog->m_bChanged);

    // The history keeps the last few copies only.
    for (int i = 0; i < 12; ++i)
        QVERIFY(Clean(*dialog));
    QCOMPARE(dialog->UndoSteps(), 8);
    // While a run is on, Ctrl+Z waits for it.
    dialog->OnStartClean();
    undo();
    QCOMPARE(dialog->UndoSteps(), 8);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->IsCleaning(), 20000);
    QCOMPARE(dialog->UndoSteps(), 8);
}

void CleanDlgTest::everyButtonAndBoxNamesItsKey()
{
    auto dialog = Open(m_noisy);
    QVERIFY(dialog);
    dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    const QList<QAbstractButton*> buttons = dialog->findChildren<QAbstractButton*>();
    QVERIFY(buttons.size() >= 9);
    for (QAbstractButton* button : buttons) {
        // A key in brackets: Alt with the underlined letter at least.
        const QString tip = button->toolTip();
        const int amp = button->text().indexOf('&');
        QVERIFY2(amp >= 0, qPrintable(button->text()));
        const QString alt = QString("Alt+%1").arg(button->text().at(amp + 1).toUpper());
        QVERIFY2(tip.contains(alt), qPrintable(button->text() + ": " + tip));
    }
    // The keys do what the tips say.
    QSignalSpy started(qobject_cast<QPushButton*>(dialog->Control(ids::kStartClean)),
                       &QPushButton::clicked);
    // Alt with a letter presses its button as a click would, shown pressed a moment.
    QTest::keyClick(dialog.get(), Qt::Key_C, Qt::AltModifier);
    QTRY_COMPARE(started.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->IsCleaning(), 20000);
    QVERIFY(dialog->m_bChanged);
    QVERIFY(dialog->Control(ids::kSavePicture)->toolTip().contains("Ctrl+S"));
    int asked = 0;
    SetSaveFileHandler([&](QWidget*) {
        ++asked;
        return QString();
    });
    QTest::keyClick(dialog.get(), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(asked, 1);
    QTest::keyClick(dialog.get(), Qt::Key_H, Qt::AltModifier);
    QTRY_VERIFY(dialog->m_checkShowChanges->isChecked());
    m_boxes.answers << MessageAnswer::Yes;
    QTest::keyClick(dialog.get(), Qt::Key_O, Qt::AltModifier);
    QTRY_VERIFY(!dialog->isVisible());
    QCOMPARE(m_boxes.shown, QStringList{kQuitQuestion});
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
}

void CleanDlgTest::aPictureThatDoesNotLoadLeavesNothingToWorkOn()
{
    const QString broken = m_dir.filePath("broken.jpg");
    {
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("\xff\xd8 not really a picture");
    }
    for (const QString& path : {broken, m_dir.filePath("missing.jpg")}) {
        m_boxes.Clear();
        auto dialog = std::make_unique<CCleanDlg>();
        dialog->m_strPath = path;
        dialog->m_strName = QFileInfo(path).fileName();
        for (CPhotoView* view : {&dialog->m_viewOriginal, &dialog->m_viewCleaned}) {
            view->m_nPictureWidth = 640;  // what a stale catalogue might still say
            view->m_nPictureHeight = 480;
        }
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        QTRY_VERIFY(!dialog->IsLoading());
        // Once, naming the file and why: the picture is decoded once.
        const QString told = path == broken
                                 ? QString("Cannot open broken.jpg: Can not find image data.")
                                 : QString("Cannot open missing.jpg: The file was not found.");
        QCOMPARE(m_boxes.shown, QStringList({told}));
        QVERIFY(!dialog->PictureLoaded());
        QVERIFY(dialog->LoadFailed());
        QCOMPARE(dialog->m_textStatus->text(), told);
        for (int id : {ids::kStartClean, ids::kRecover, ids::kSavePicture})
            QVERIFY(!dialog->Control(id)->isEnabled());
        QVERIFY(dialog->Control(ids::kOk)->isEnabled());
        // The panes paint nothing and panning them harms nothing.
        dialog->grab();
        QWidget* pane = &dialog->m_viewCleaned;
        QTest::mousePress(pane, Qt::LeftButton, {}, QPoint(50, 50));
        QTest::mouseMove(pane, QPoint(10, 10));
        QTest::mouseRelease(pane, Qt::LeftButton, {}, QPoint(10, 10));
        dialog->grab();
        // Calling the handlers directly does nothing either.
        SetSaveFileHandler([this](QWidget*) { return m_dir.filePath("never.jpg"); });
        dialog->OnStartClean();
        dialog->OnRecover();
        dialog->OnSavePicture();
        QVERIFY(!QFileInfo::exists(m_dir.filePath("never.jpg")));
        QCOMPARE(m_boxes.shown.size(), 1);
        // Zooming and stepping have nothing to show and harm nothing.
        for (int key : {Qt::Key_Plus, Qt::Key_1, Qt::Key_N, Qt::Key_P, Qt::Key_0})
            QTest::keyClick(dialog.get(), key);
        dialog->grab();
        QVERIFY(!dialog->m_bChanged);
        Click(*dialog, ids::kOk);
        QVERIFY(!dialog->isVisible());
    }
}

void CleanDlgTest::operationListsTakeNoTypedText()
{
    // Typed text used to be accepted and the previous operation run silently:
    // both lists offer the catalogue to choose from, nothing else.
    auto dialog = Open(m_noisy);
    QVERIFY(dialog);
    CSeriesDlg series;
    for (QComboBox* combo :
         {dialog->m_comboOperation,
          qobject_cast<QComboBox*>(series.Control(series_dialog::kOperation))}) {
        QVERIFY(combo);
        QVERIFY(!combo->isEditable());
        QCOMPARE(combo->lineEdit(), nullptr);
        QCOMPARE(combo->count(), kOperationCount);
        combo->setCurrentIndex(2);
        QTest::keyClicks(combo, "Sharpen");
        QCOMPARE(combo->count(), kOperationCount);
        QVERIFY(combo->currentIndex() >= 0);
        QCOMPARE(combo->currentText(), QString(kOperations[combo->currentIndex()].itemText));
    }
}

void CleanDlgTest::cancelLeavesTheCopyAsItWas()
{
    const QString large = m_dir.filePath("cancel.jpg");
    QVERIFY(quenvale_test::WriteNoisyJpeg(large, 1200, 900));
    auto dialog = Open(large);
    QVERIFY(dialog);
    // A first operation, kept: the cancelled one must return to this copy.
    QVERIFY(Clean(*dialog));
    const QString status = dialog->m_textStatus->text();
    const qint64 changedBefore = dialog->Changes()->changed;
    CBitmap before;
    before.Create(1200, 900);
    std::memcpy(before.Bits(), dialog->m_cleaner.m_pWorking->Bits(), before.ByteCount());
    dialog->m_bChanged = false;

    auto* start = qobject_cast<QPushButton*>(dialog->Control(ids::kStartClean));
    dialog->m_comboOperation->setCurrentIndex(4);  // Median 3x3
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(dialog->IsCleaning());
    QCOMPARE(start->text(), QString("Cancel"));
    // The settings and the other actions wait for the run.
    QVERIFY(!dialog->m_comboOperation->isEnabled());
    QVERIFY(!dialog->Control(ids::kRecover)->isEnabled());
    QVERIFY(!dialog->Control(ids::kSavePicture)->isEnabled());
    // A double-click on Start Clean does not cancel the run it started; the
    // button wakes later, and pressed then it cancels. Its slot is called here
    // at once, before the run can deliver anything through the event loop.
    QVERIFY(!start->isEnabled());
    dialog->OnStartClean();
    QVERIFY(!dialog->IsCleaning());
    QCOMPARE(start->text(), QString("Start &Clean"));
    QVERIFY(dialog->m_comboOperation->isEnabled());

    // Whatever the worker still delivers is dropped: the copy, the line and
    // the changes stay those of the first operation.
    QTRY_COMPARE(dialog->RunningWorkers(), 0);
    QCoreApplication::sendPostedEvents();
    QVERIFY(SameBits(*dialog->m_cleaner.m_pWorking, before));
    QCOMPARE(dialog->m_textStatus->text(), status);
    QCOMPARE(dialog->Changes()->changed, changedBefore);
    QVERIFY(!dialog->m_bChanged);

    // Started directly and cancelled at once, before it could deliver anything.
    dialog->OnStartClean();
    dialog->OnCancelClean();
    QTRY_COMPARE(dialog->RunningWorkers(), 0);
    QCoreApplication::sendPostedEvents();
    QVERIFY(SameBits(*dialog->m_cleaner.m_pWorking, before));

    // Run to its end it changes the copy like the operation itself.
    QVERIFY(Clean(*dialog));
    CPixelCleaner expected;
    expected.m_pWorking->Create(1200, 900);
    std::memcpy(expected.m_pWorking->Bits(), before.Bits(), before.ByteCount());
    expected.m_nWidth = 1200;
    expected.m_nHeight = 900;
    expected.MedianFilter3x3(0, 0);
    QVERIFY(SameBits(*dialog->m_cleaner.m_pWorking, *expected.m_pWorking));
    QVERIFY(dialog->m_bChanged);

    // Closing during a run asks first, and cancels the run when it closes.
    dialog->OnStartClean();
    m_boxes.answers << MessageAnswer::Yes;
    QVERIFY(dialog->close());
    QVERIFY(!dialog->IsCleaning());
    QVERIFY(!dialog->isVisible());
    QCOMPARE(m_boxes.shown, QStringList{kQuitQuestion});
}

void CleanDlgTest::theWindowAnswersWhileAnOperationRuns()
{
    const QString large = m_dir.filePath("answers.jpg");
    QVERIFY(quenvale_test::WriteNoisyJpeg(large, 1600, 1200));
    auto dialog = Open(large);
    QVERIFY(dialog);
    dialog->m_comboOperation->setCurrentIndex(4);
    dialog->OnStartClean();
    // The dialog's thread is free: a zoom and a repaint go through at once.
    dialog->SetZoom(4.0);
    QCOMPARE(dialog->View().scale, 4.0);
    QCOMPARE(dialog->m_viewCleaned.m_dScale, 4.0);
    dialog->m_viewCleaned.PaintNow();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->IsCleaning(), 20000);
    QVERIFY(dialog->Changes());
    QCOMPARE(dialog->View().scale, 4.0);  // the run leaves the view alone
}

void CleanDlgTest::choicesAndGeometryAreRemembered()
{
    QRect geometry;
    {
        auto dialog = Open(m_noisy);
        QVERIFY(dialog);
        dialog->m_comboOperation->setCurrentIndex(3);
        dialog->m_sliderSensibility->setValue(42);
        dialog->m_sliderQuality->setValue(17);
        dialog->resize(dialog->minimumSize() + QSize(120, 80));
        geometry = dialog->geometry();
        Click(*dialog, ids::kOk);
    }
    auto dialog = Open(m_noisy);
    QVERIFY(dialog);
    QCOMPARE(dialog->m_comboOperation->currentIndex(), 3);
    QCOMPARE(dialog->m_nOperation, 3);
    QCOMPARE(dialog->m_nSensibility, 42);
    QCOMPARE(dialog->m_textSensibility->text(), QString("42"));
    QCOMPARE(dialog->m_nQuality, 17);
    QCOMPARE(dialog->size(), geometry.size());
    Click(*dialog, ids::kOk);

    // A damaged settings file falls back to the description's defaults.
    {
        auto settings = OpenSettings();
        settings->setValue("workbench/operation", 99);
        settings->setValue("workbench/sensibility", -4);
        settings->setValue("workbench/quality", "plenty");
    }
    dialog = Open(m_noisy);
    QVERIFY(dialog);
    QCOMPARE(dialog->m_nOperation, kDefaultOperation);
    QCOMPARE(dialog->m_nSensibility, kDefaultSensibility);
    QCOMPARE(dialog->m_nQuality, 0);  // "plenty" reads as 0, which is a position
}

void CleanDlgTest::theWindowGrowsFromTheTemplate()
{
    auto dialog = Open(m_noisy);
    QVERIFY(dialog);
    // At the template's size every control is in its place.
    QDialog plain;
    const DialogControls reference = BuildDialog(CleanDialogTemplate(), &plain);
    QVERIFY(dialog->minimumSize().width() < plain.width());
    QVERIFY(dialog->minimumSize().height() < plain.height());
    QVERIFY(dialog->maximumSize().width() > 10000);
    QVERIFY(dialog->windowFlags() & Qt::WindowMaximizeButtonHint);
    dialog->resize(plain.size());
    for (const DialogControl& control : CleanDialogTemplate().controls)
        if (control.id != kNoControlId)
            QCOMPARE(dialog->Control(control.id)->geometry(),
                     reference.Control(control.id)->geometry());

    // Larger: the panes share the room equally and stay side by side; what
    // is below them keeps its distance to the bottom and its pane.
    const QRect okBefore = dialog->Control(ids::kOk)->geometry();
    const QRect comboBefore = dialog->m_comboOperation->geometry();
    const QRect leftBefore = dialog->m_viewOriginal.geometry();
    dialog->resize(plain.size() + QSize(400, 300));
    const QRect left = dialog->m_viewOriginal.geometry();
    const QRect right = dialog->m_viewCleaned.geometry();
    QCOMPARE(left.size(), right.size());
    QCOMPARE(left.width(), leftBefore.width() + 200);
    QCOMPARE(left.height(), leftBefore.height() + 300);
    QVERIFY(right.left() > left.right());
    QCOMPARE(dialog->Control(ids::kOk)->geometry(), okBefore.translated(0, 300));
    QCOMPARE(dialog->m_comboOperation->geometry(), comboBefore.translated(200, 300));
    QVERIFY(dialog->Control(ids::kShowChanges)->geometry().top() > right.bottom());
    // Still fitted to the larger panes.
    QVERIFY(dialog->View().fit);
    QCOMPARE(dialog->m_viewCleaned.View().offsetX, dialog->m_viewOriginal.View().offsetX);
}

void CleanDlgTest::nextAndPreviousChangeFollowReadingOrder()
{
    auto dialog = Open(m_noisy);
    QVERIFY(dialog);
    QVERIFY(Clean(*dialog));
    const PictureChanges* changes = dialog->Changes();
    QVERIFY(changes);
    const int count = int(changes->clusters.size());
    QVERIFY(count >= 3);
    // The groups in reading order of their first pixels.
    for (int i = 1; i < count; ++i) {
        const ChangeCluster& a = changes->clusters[std::size_t(i - 1)];
        const ChangeCluster& b = changes->clusters[std::size_t(i)];
        QVERIFY(a.firstY < b.firstY || (a.firstY == b.firstY && a.firstX < b.firstX));
    }
    auto centred = [&](int index) {
        // Both panes show the middle of the group in their middle, at 800%.
        const ChangeCluster& c = changes->clusters[std::size_t(index)];
        for (CPhotoView* view : {&dialog->m_viewOriginal, &dialog->m_viewCleaned}) {
            if (view->m_dScale != 8.0)
                return false;
            const QSize pane = view->PaneSize();
            const double x = PictureAt(view->m_nOffsetX, pane.width() / 2, 8.0);
            const double y = PictureAt(view->m_nOffsetY, pane.height() / 2, 8.0);
            // Near an edge the edge wins; then the group is still in view.
            const bool inView = c.left >= PictureAt(view->m_nOffsetX, 0, 8.0) - 1
                                && c.right <= PictureAt(view->m_nOffsetX, pane.width(), 8.0);
            if (!(std::abs(x - (c.left + c.right + 1) / 2.0) <= 1 || inView))
                return false;
            if (!(std::abs(y - (c.top + c.bottom + 1) / 2.0) <= 1
                  || (c.top >= PictureAt(view->m_nOffsetY, 0, 8.0) - 1
                      && c.bottom <= PictureAt(view->m_nOffsetY, pane.height(), 8.0))))
                return false;
        }
        return true;
    };

    QVERIFY(dialog->Control(ids::kNextChange)->isEnabled());
    QVERIFY(!dialog->Control(ids::kPreviousChange)->isEnabled());
    Click(*dialog, ids::kNextChange);
    QCOMPARE(dialog->ChangeIndex(), 0);
    QVERIFY(centred(0));
    QCOMPARE(dialog->ViewStatusText(), QString("800%  change 1 of %1").arg(count));
    QTest::keyClick(dialog.get(), Qt::Key_N);
    QCOMPARE(dialog->ChangeIndex(), 1);
    QVERIFY(centred(1));
    QTest::keyClick(dialog.get(), Qt::Key_N);
    QVERIFY(centred(2));
    QCOMPARE(dialog->ViewStatusText(), QString("800%  change 3 of %1").arg(count));
    QTest::keyClick(dialog.get(), Qt::Key_P);
    QCOMPARE(dialog->ChangeIndex(), 1);
    QVERIFY(dialog->Control(ids::kPreviousChange)->isEnabled());

    // A zoom the person chose is kept while stepping.
    QTest::keyClick(dialog.get(), Qt::Key_Minus);
    QCOMPARE(dialog->View().scale, 6.0);
    QTest::keyClick(dialog.get(), Qt::Key_N);
    QCOMPARE(dialog->View().scale, 6.0);
    QCOMPARE(dialog->ChangeIndex(), 2);
    // Fit again, and the next step is at 800% once more.
    QTest::keyClick(dialog.get(), Qt::Key_0);
    QVERIFY(dialog->View().fit);
    Click(*dialog, ids::kPreviousChange);
    QCOMPARE(dialog->View().scale, 8.0);
    QVERIFY(centred(1));

    // The last group ends the way forward.
    for (int i = 0; i < count + 2; ++i)
        dialog->OnNextChange();
    QCOMPARE(dialog->ChangeIndex(), count - 1);
    QVERIFY(centred(count - 1));
    QVERIFY(!dialog->Control(ids::kNextChange)->isEnabled());
    for (int i = 0; i < count + 2; ++i)
        dialog->OnPreviousChange();
    QCOMPARE(dialog->ChangeIndex(), 0);

    // Show changes marks both panes; the pixels themselves stay as they are.
    auto* show = qobject_cast<QCheckBox*>(dialog->Control(ids::kShowChanges));
    QVERIFY(show && !show->isChecked());
    const QImage plain = dialog->m_viewOriginal.viewport()->grab().toImage();
    show->setChecked(true);
    QVERIFY(dialog->m_viewOriginal.m_bShowChanges && dialog->m_viewCleaned.m_bShowChanges);
    const QImage marked = dialog->m_viewOriginal.viewport()->grab().toImage();
    QVERIFY(plain != marked);
    CBitmap copy;
    copy.Create(160, 120);
    std::memcpy(copy.Bits(), dialog->m_cleaner.m_pWorking->Bits(), copy.ByteCount());
    QVERIFY(SameBits(copy, *dialog->m_cleaner.m_pWorking));
}

QTEST_MAIN(CleanDlgTest)
// The box starts unchecked, is remembered for the next workbench, and a save
// with it keeps the file's tables and its metadata.
void CleanDlgTest::keepEncodingIsRememberedAndKeepsTheFile()
{
    using namespace quenvale::testing;
    const QString camera = m_dir.filePath("camera.jpg");
    const std::vector<std::uint8_t> source = MakeJpeg({});
    WriteBytes(camera.toStdString(), source);
    QTemporaryDir target;
    {
        auto dialog = Open(camera);
        QVERIFY(dialog);
        auto* box = qobject_cast<QCheckBox*>(dialog->Control(ids::kKeepEncoding));
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("&Keep the original encoding"));
        QVERIFY(box->isVisible());
        QVERIFY(!box->isChecked());
        box->setChecked(true);
        QVERIFY(Clean(*dialog));
        SetSaveFileHandler([&](QWidget*) { return target.filePath("kept.jpg"); });
        Click(*dialog, ids::kSavePicture);
        QVERIFY(m_boxes.shown.isEmpty());
        QCOMPARE(dialog->m_textStatus->text(),
                 "Saved as " + target.filePath("kept.jpg") + ", keeping the original encoding.");
    }
    const std::vector<std::uint8_t> kept = ReadBytes(target.filePath("kept.jpg").toStdString());
    QVERIFY(ReadCoefficients(kept).components[0].quant
            == ReadCoefficients(source).components[0].quant);
    const JpegMarkers markers = ReadMetadataMarkers(kept.data(), kept.size());
    QCOMPARE(markers.size(), FixtureMarkers().size());
    for (std::size_t i = 0; i < markers.size(); ++i)
        QVERIFY(markers[i].data == FixtureMarkers()[i].data);

    auto again = Open(camera);
    QVERIFY(again);
    auto* box = qobject_cast<QCheckBox*>(again->Control(ids::kKeepEncoding));
    QVERIFY(box->isChecked());
    box->setChecked(false);
    // Without it, the default save: quality 99 tables, the metadata still there.
    SetSaveFileHandler([&](QWidget*) { return target.filePath("plain.jpg"); });
    Click(*again, ids::kSavePicture);
    const std::vector<std::uint8_t> plain = ReadBytes(target.filePath("plain.jpg").toStdString());
    QVERIFY(ReadCoefficients(plain).components[0].quant
            != ReadCoefficients(source).components[0].quant);
    QCOMPARE(ReadMetadataMarkers(plain.data(), plain.size()).size(), FixtureMarkers().size());
}

void CleanDlgTest::anIncompletePictureSaysWhichRowsAreMissing()
{
    using namespace quenvale::testing;
    FixtureOptions tall;
    tall.height = 300;
    tall.metadata = false;
    std::vector<std::uint8_t> bytes = MakeJpeg(tall);
    bytes.resize(bytes.size() / 2);
    const QString cut = m_dir.filePath("cut.jpg");
    WriteBytes(cut.toStdString(), bytes);
    auto dialog = Open(cut);
    QVERIFY(dialog);
    QVERIFY(dialog->PictureLoaded());
    const QString status = dialog->m_textStatus->text();
    QVERIFY2(status.startsWith("cut.jpg is incomplete: rows ")
                 && status.endsWith(" to 300 of 300 could not be read."),
             qPrintable(status));
}

#include "clean_dlg_test.moc"
