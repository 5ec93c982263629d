// The workbench dialog: opening, cleaning, the sliders, Recover, Save, closing,
// the progress of a running operation, and a picture that does not load.
#include "workbench/clean_dlg.h"

#include "filters/catalogue.h"
#include "photo/picture_loading.h"
#include "platform/app_events.h"
#include "platform/file_dialogs.h"
#include "platform/message_box.h"
#include "res/dialog_templates.h"
#include "test_pictures.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>
#include <set>

using namespace quenvale;
using quenvale_test::MessageBoxes;
namespace ids = quenvale::clean_dialog;

namespace {

// Compared whole with the text the dialog shows, so spacing and wording here must match the
// dialog's string exactly; a change there has to be repeated here.
const QString kRecoverQuestion = "All changes will be erased,really want to continue?";
const QString kQuitQuestion = "Really want to quit without save changed picture?";

// The sizes are compared before the bits, because memcmp reads a.ByteCount() bytes from both
// buffers and a smaller b would be read past its end. Two empty bitmaps count as different, so a
// pair of failed loads can't pass as a match.
bool SameBits(const CBitmap& a, const CBitmap& b)
{
    return a.Width() == b.Width() && a.Height() == b.Height() && !a.IsEmpty()
           && std::memcmp(a.Bits(), b.Bits(), a.ByteCount()) == 0;
}

}  // namespace

// QTest runs the private slots as tests, in the order declared. initTestCase runs once, init and
// cleanup run around each test, and a slot ending in _data supplies the rows for the test of the
// same name. The tests reach into the dialog's members directly, so renaming a member there breaks
// them here.
class CleanDlgTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void openingShowsTheDefaults();
    void startCleanWithDefaultsCleansHotPixelsWith19And10();
    void slidersAtTheirEndsGiveTheCleaner99And0();
    void medianStatusEndsWithTheBlankAndMarksChanged();
    void choosingAMedianDisablesOnlyTheSensibilitySlider();
    void slidersWriteTheirValueTexts();
    void progressRepaintsTheBarOnlyWhenItsWidthChanges();
    void recoverAsksAndResetsOnlyOnYes();
    void saveAppliesTheJpgRule_data();
    void saveAppliesTheJpgRule();
    void saveAsksBeforeReplacingTheAppendedName();
    void failedSaveKeepsThePictureChanged();
    void okAsksOnlyWithUnsavedChanges();
    void escapeClosesWithoutAsking();
    void aPictureThatDoesNotLoadLeavesNothingToWorkOn();

private:
    // Gives back a dialog that is shown with its picture loaded, or null when the window did not
    // appear. Callers check the pointer with QVERIFY before using it.
    std::unique_ptr<CCleanDlg> Open(const QString& path);
    void Click(CCleanDlg& dialog, int controlId);

    // Holds the generated pictures for the whole run; QTemporaryDir deletes the folder when the
    // test object goes.
    QTemporaryDir m_dir;
    QString m_noisy;  // 160 x 120
    // Stands in for the person at the message boxes: shown collects the texts, answers holds the
    // replies queued for the questions to come.
    MessageBoxes m_boxes;
};

// A failed QVERIFY here makes QTest skip the remaining tests, which is right because nearly all of
// them open the noisy picture written at the end.
void CleanDlgTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    RouteCoreMessagesToBoxes();
    quenvale_test::QuietMouseGrabWarnings();
    m_noisy = m_dir.filePath("noisy.jpg");
    QVERIFY(quenvale_test::WriteNoisyJpeg(m_noisy, 160, 120));
}

void CleanDlgTest::init()
{
    // Clearing comes first so that texts and unused answers of the previous test can't leak into
    // the counts and comparisons of this one.
    m_boxes.Clear();
    m_boxes.Install();
}

// Runs after a failed test too. The save handlers capture locals of the test by reference, so they
// must be dropped before another test could call them.
void CleanDlgTest::cleanup()
{
    SetMessageBoxHandler({});
    SetSaveFileHandler({});
}

// Plays the part of the code that opens the dialog: path, name and picture size are filled in
// before show(), because the dialog has loaded the picture by the time the window is exposed.
std::unique_ptr<CCleanDlg> CleanDlgTest::Open(const QString& path)
{
    auto dialog = std::make_unique<CCleanDlg>();
    dialog->m_strPath = path;
    dialog->m_strName = QFileInfo(path).fileName();
    CBitmap probe;
    DecodedInfo info;
    // Decoded just to learn the size; the probe bitmap is thrown away and the dialog loads the
    // file again for itself.
    DecodePictureFile(QFile::encodeName(path).toStdString(), probe, &info);
    for (CPhotoView* view : {&dialog->m_viewOriginal, &dialog->m_viewCleaned}) {
        view->m_nPictureWidth = info.width;
        view->m_nPictureHeight = info.height;
    }
    dialog->show();
    if (!QTest::qWaitForWindowExposed(dialog.get()))
        return nullptr;
    return dialog;
}

// A failed QVERIFY returns from this helper alone: the failure is recorded, but the calling test
// runs on to its next line.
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
    // The file is loaded into two slots, so before any cleaning the working bitmap must be a
    // bit-for-bit copy of the original.
    QVERIFY(SameBits(*dialog->m_cleaner.m_pOriginal, *dialog->m_cleaner.m_pWorking));
    // Pointers are compared, not pixels: the panes show the cleaner's own bitmaps, so a cleaning
    // becomes visible without copying anything to the pane.
    QCOMPARE(dialog->m_viewOriginal.m_pBitmap, dialog->m_cleaner.m_pOriginal);
    QCOMPARE(dialog->m_viewCleaned.m_pBitmap, dialog->m_cleaner.m_pWorking);

    QCOMPARE(dialog->m_comboOperation->count(), kOperationCount);
    QCOMPARE(dialog->m_comboOperation->itemText(6), QString("Median Filter(1*3)"));
    QCOMPARE(dialog->m_comboOperation->currentText(), QString("Clean Hot Pixel"));
    // The operation number is the combo box index, here 1 for "Clean Hot Pixel", the entry shown
    // at opening.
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
    QCOMPARE(dialog->windowTitle(), QString("Quenvale"));
}

// The cleaner gets the sliders reversed: sensibility 80 becomes 99 - 80 = 19 and quality 10
// becomes 20 - 10 = 10. The expected result comes from a separate cleaner called with these
// numbers directly.
void CleanDlgTest::startCleanWithDefaultsCleansHotPixelsWith19And10()
{
    auto dialog = Open(m_noisy);
    QVERIFY(dialog);
    Click(*dialog, ids::kStartClean);

    CPixelCleaner expected;
    // Both slots are filled from the same file, as in the dialog, so that the two cleanings start
    // from equal pictures.
    expected.LoadPhoto(m_noisy.toStdString(), CPixelCleaner::SLOT_ORIGINAL);
    expected.LoadPhoto(m_noisy.toStdString(), CPixelCleaner::SLOT_WORKING);
    // A second object is needed because a cleaning leaves its results in m_nFound and m_pWorking;
    // sharing one cleaner would overwrite the counts to be compared.
    CPixelCleaner neighbour;
    neighbour.LoadPhoto(m_noisy.toStdString(), CPixelCleaner::SLOT_ORIGINAL);
    neighbour.LoadPhoto(m_noisy.toStdString(), CPixelCleaner::SLOT_WORKING);
    expected.CleanHotPixels(19, 10);
    neighbour.CleanHotPixels(20, 10);
    // The fixture tells 19 from its neighbour, so the comparison below means something.
    QVERIFY(expected.m_nFound > 0);
    QVERIFY(neighbour.m_nFound != expected.m_nFound);

    QCOMPARE(dialog->m_cleaner.m_nFound, expected.m_nFound);
    QVERIFY(SameBits(*dialog->m_cleaner.m_pWorking, *expected.m_pWorking));
    // Without this check the comparison above would also pass if neither cleaning had changed a
    // pixel.
    QVERIFY(!SameBits(*dialog->m_cleaner.m_pWorking, *dialog->m_cleaner.m_pOriginal));
    QCOMPARE(dialog->m_textStatus->text(),
             QString("noisy.jpg W:160 H:120 Found hot %1 pixels.").arg(expected.m_nFound));
    QVERIFY(dialog->m_bChanged);
}

// Checks the reversal at its limits: sensibility 0 gives 99 - 0 = 99, and quality 20 gives 20 - 20
// = 0.
void CleanDlgTest::slidersAtTheirEndsGiveTheCleaner99And0()
{
    auto dialog = Open(m_noisy);
    QVERIFY(dialog);
    dialog->m_comboOperation->setCurrentIndex(3);  // purple fringing reads both arguments
    dialog->m_sliderSensibility->setValue(0);
    dialog->m_sliderQuality->setValue(20);
    Click(*dialog, ids::kStartClean);

    // Loads a fresh cleaner for each pair of arguments, so that no run sees the result of another.
    // The caller owns the returned object, and the bitmaps are reached through it.
    auto run = [this](int strictness, int edge) {
        auto pair = std::make_unique<CPixelCleaner>();
        pair->LoadPhoto(m_noisy.toStdString(), CPixelCleaner::SLOT_ORIGINAL);
        pair->LoadPhoto(m_noisy.toStdString(), CPixelCleaner::SLOT_WORKING);
        pair->CleanPurpleFringing(strictness, edge);
        return pair;
    };
    const auto expected = run(99, 0);
    // This and the next line change one argument by one step and expect other pixels. Both
    // arguments are thus shown to matter for this picture, and a mapping that is off by one in
    // either would be noticed. The temporary cleaner lives until the end of the statement, long
    // enough for the comparison.
    QVERIFY(!SameBits(*expected->m_pWorking, *run(99, 1)->m_pWorking));
    QVERIFY(!SameBits(*expected->m_pWorking, *run(98, 0)->m_pWorking));
    QVERIFY(SameBits(*dialog->m_cleaner.m_pWorking, *expected->m_pWorking));
    QCOMPARE(dialog->m_textStatus->text(),
             QString("noisy.jpg W:160 H:120 Found purple %1 pixels.").arg(expected->m_nFound));
}

void CleanDlgTest::medianStatusEndsWithTheBlankAndMarksChanged()
{
    auto dialog = Open(m_noisy);
    QVERIFY(dialog);
    Click(*dialog, ids::kStartClean);  // a count first; the median must not show it
    QVERIFY(dialog->m_cleaner.m_nFound > 0);
    // Cleared by hand, since the hot pixel run has already set it; the check at the end then
    // proves that the median run sets it by itself.
    dialog->m_bChanged = false;
    dialog->m_comboOperation->setCurrentIndex(5);
    Click(*dialog, ids::kStartClean);
    // The text stops after the blank where the other operations go on with "Found ...". A count
    // left over from the first run would show up here.
    QCOMPARE(dialog->m_textStatus->text(), QString("noisy.jpg W:160 H:120 "));
    QVERIFY(dialog->m_bChanged);
}

void CleanDlgTest::choosingAMedianDisablesOnlyTheSensibilitySlider()
{
    auto dialog = Open(m_noisy);
    QVERIFY(dialog);
    // The order crosses the border between 3 and 4 in both directions, so the slider must be
    // enabled again as well as disabled. No index follows itself, because setting the current
    // index again would signal no change.
    for (int index : {4, 0, 6, 3, 5, 1, 2}) {
        dialog->m_comboOperation->setCurrentIndex(index);
        QCOMPARE(dialog->m_nOperation, index);
        // Indexes 0 to 3 use the sensibility, from 4 on it is disabled: 3 gives true, 4 gives
        // false.
        QCOMPARE(dialog->m_sliderSensibility->isEnabled(), index < 4);
        QVERIFY(dialog->m_sliderQuality->isEnabled());
    }
}

// Moves the sliders both by key and by setValue, because text and member have to follow either
// way. Home goes to the minimum 0 and End to the maximum 99.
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
    // The quality slider has just moved; the sensibility text must still hold its own last value.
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
    // Waited for before the recorder goes in, so that paints caused by opening and activating are
    // not counted as paints of the operation.
    QVERIFY(QTest::qWaitForWindowActive(dialog.get()));

    // Records what the operation reports and how often the bar is painted.
    struct Recorder : QObject {
        QList<float> fractions;
        QList<int> splitsPainted;
        CProgressStatic* bar = nullptr;
        // An event filter sees an event before its receiver does. Returning false passes it on, so
        // the dialog still handles the report and the bar still paints.
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == kShowProgressEvent)
                fractions << static_cast<ShowProgressEvent*>(event)->Fraction();
            // The filter also sits on the dialog, whose own paints must not count. The split is
            // worked out from the fraction the bar holds at the moment it is about to paint.
            if (watched == bar && event->type() == QEvent::Paint)
                splitsPainted << bar->SplitFor(bar->m_fFraction);
            return false;
        }
    } recorder;
    recorder.bar = &dialog->m_progress;
    dialog->installEventFilter(&recorder);
    dialog->m_progress.installEventFilter(&recorder);

    Click(*dialog, ids::kStartClean);

    // Hot pixels on 1000 rows: 998 reports in the map pass, 996 in the second.
    QCOMPARE(recorder.fractions.size(), 998 + 996);
    // The bar keeps the last fraction reported even when that report did not move it by a pixel
    // and so caused no paint.
    QCOMPARE(dialog->m_progress.m_fFraction, recorder.fractions.last());
    QList<int> changes;
    // Replays the reports as the bar should have treated them, starting from an empty bar. Splits
    // of 0, 0, 1, 1, 2 would leave 1, 2 in changes.
    int split = 0;
    for (float fraction : recorder.fractions) {
        const int next = dialog->m_progress.SplitFor(fraction);
        if (next != split)
            changes << next;
        split = next;
    }
    QVERIFY(changes.size() > 50);  // the bar moved all along...
    QVERIFY(changes.size() < recorder.fractions.size() / 2);  // ...by whole pixels only
    // Equal lists mean one paint for each change, in order. A paint put off until later would
    // merge several changes into one and shorten the painted list.
    QCOMPARE(recorder.splitsPainted, changes);
    // Nothing resets the bar afterwards.
    QCOMPARE(dialog->m_progress.m_fFraction, float(0.5 * 997 / 998 + 0.5));
}

void CleanDlgTest::recoverAsksAndResetsOnlyOnYes()
{
    auto dialog = Open(m_noisy);
    QVERIFY(dialog);
    Click(*dialog, ids::kStartClean);
    // Taken before Recover, because the status line must keep telling the last cleaning after the
    // picture has been reset.
    const QString status = dialog->m_textStatus->text();

    // The answer has to be queued before the click, as the question is asked and answered while
    // the click is being handled.
    m_boxes.answers << MessageAnswer::No;
    Click(*dialog, ids::kRecover);
    QCOMPARE(m_boxes.shown, QStringList{kRecoverQuestion});
    QVERIFY(!SameBits(*dialog->m_cleaner.m_pWorking, *dialog->m_cleaner.m_pOriginal));
    QVERIFY(dialog->m_bChanged);

    m_boxes.answers << MessageAnswer::Yes;
    Click(*dialog, ids::kRecover);
    QVERIFY(SameBits(*dialog->m_cleaner.m_pWorking, *dialog->m_cleaner.m_pOriginal));
    QVERIFY(!dialog->m_bChanged);
    QCOMPARE(dialog->m_textStatus->text(), status);
    // Recover leaves the bar where the cleaning stopped, close to full.
    QVERIFY(dialog->m_progress.m_fFraction > 0.9f);
    QCOMPARE(m_boxes.unexpected, 0);
}

void CleanDlgTest::saveAppliesTheJpgRule_data()
{
    // The first column is the name the file dialog hands back, the second the one file that may be
    // in the folder afterwards.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::newRow("no extension") << "photo" << "photo.jpg";
    QTest::newRow(".jpeg kept") << "photo.jpeg" << "photo.jpeg";
    QTest::newRow(".jpg kept") << "photo.jpg" << "photo.jpg";
    QTest::newRow("letter case counts") << "photo.JPG" << "photo.JPG.jpg";
    QTest::newRow("other extension") << "photo.png" << "photo.png.jpg";
}

void CleanDlgTest::saveAppliesTheJpgRule()
{
    QFETCH(QString, typed);
    QFETCH(QString, written);
    QTemporaryDir target;
    auto dialog = Open(m_noisy);
    QVERIFY(dialog);
    Click(*dialog, ids::kStartClean);
    // Replaces the system's file dialog, which a test could not operate. The lambda refers to
    // target and typed, which outlive the click below.
    SetSaveFileHandler([&](QWidget*) { return target.filePath(typed); });
    Click(*dialog, ids::kSavePicture);

    QVERIFY(m_boxes.shown.isEmpty());
    // Lists the whole folder rather than looking for one name, so a second file written under the
    // typed name would fail the test too.
    QCOMPARE(QDir(target.path()).entryList(QDir::Files), QStringList{written});
    CBitmap saved;
    // Decoding the file again proves that a real picture was written, with the size it had when
    // loaded.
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
        // The inner block closes the file before the dialog tries to replace it, and makes sure
        // its content is on disk.
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    auto dialog = Open(m_noisy);
    QVERIFY(dialog);
    Click(*dialog, ids::kStartClean);
    // The handler returns a name without extension, which does not exist yet. The clash with
    // photo.jpg appears once ".jpg" has been added, so the dialog has to ask about it itself.
    SetSaveFileHandler([&](QWidget*) { return target.filePath("photo"); });

    m_boxes.answers << MessageAnswer::No;
    Click(*dialog, ids::kSavePicture);
    QCOMPARE(m_boxes.shown, QStringList{"photo.jpg already exists.\nDo you want to replace it?"});
    QFile kept(existing);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("keep me"));
    QVERIFY(dialog->m_bChanged);

    m_boxes.answers << MessageAnswer::Yes;
    Click(*dialog, ids::kSavePicture);
    CBitmap saved;
    // The old content was plain text, so a successful decode shows that the file was really
    // replaced.
    QCOMPARE(DecodePictureFile(existing.toStdString(), saved), DecodeStatus::Ok);
    QVERIFY(!dialog->m_bChanged);

    // Cancelling the file dialog saves nothing and asks nothing.
    m_boxes.Clear();
    // The save above has just cleared the flag. It is set by hand so that the last check can tell
    // whether a cancelled save leaves it alone.
    dialog->m_bChanged = true;
    SetSaveFileHandler([](QWidget*) { return QString(); });
    Click(*dialog, ids::kSavePicture);
    QVERIFY(m_boxes.shown.isEmpty());
    QVERIFY(dialog->m_bChanged);
}

void CleanDlgTest::failedSaveKeepsThePictureChanged()
{
    auto dialog = Open(m_noisy);
    QVERIFY(dialog);
    Click(*dialog, ids::kStartClean);
    // The folders in this path do not exist, so the file cannot be created and the save fails.
    SetSaveFileHandler([this](QWidget*) { return m_dir.filePath("no/such/folder/photo.jpg"); });
    Click(*dialog, ids::kSavePicture);
    QCOMPARE(m_boxes.shown.size(), 1);  // the writer's own text
    QVERIFY(!m_boxes.shown.first().isEmpty());
    QVERIFY(dialog->m_bChanged);
    // The change still counts as unsaved, so OK asks its question, and the answer No keeps the
    // dialog open.
    m_boxes.answers << MessageAnswer::No;
    Click(*dialog, ids::kOk);
    QVERIFY(dialog->isVisible());
}

// Goes through three cases: an untouched picture closes at once, a cleaned one asks until Yes is
// given, and one that was cleaned and then recovered closes without the quit question.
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
    Click(*dialog, ids::kStartClean);
    m_boxes.answers << MessageAnswer::No;
    Click(*dialog, ids::kOk);
    QCOMPARE(m_boxes.shown, QStringList{kQuitQuestion});
    QVERIFY(dialog->isVisible());
    m_boxes.answers << MessageAnswer::Yes;
    QTest::keyClick(dialog.get(), Qt::Key_Return);  // Enter presses OK, the default button
    // The list was not cleared in between, so it holds the refused question and the accepted one.
    QCOMPARE(m_boxes.shown.size(), 2);
    QVERIFY(!dialog->isVisible());

    // After Recover (Yes) there is nothing to ask about.
    dialog = Open(m_noisy);
    QVERIFY(dialog);
    Click(*dialog, ids::kStartClean);
    m_boxes.Clear();
    // One answer for the Recover question; OK must close without needing another.
    m_boxes.answers << MessageAnswer::Yes;
    Click(*dialog, ids::kRecover);
    Click(*dialog, ids::kOk);
    QCOMPARE(m_boxes.shown, QStringList{kRecoverQuestion});
    QVERIFY(!dialog->isVisible());
}

// Escape rejects the dialog and, unlike OK, asks nothing even though the cleaning has left unsaved
// changes.
void CleanDlgTest::escapeClosesWithoutAsking()
{
    auto dialog = Open(m_noisy);
    QVERIFY(dialog);
    Click(*dialog, ids::kStartClean);
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    QVERIFY(m_boxes.shown.isEmpty());
}

// Covers two ways to fail: a file that exists but can't be decoded, and one that isn't there. The
// dialog is built by hand instead of through Open(), so that the panes can claim a size no bitmap
// will back up.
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
        // The loader's message, once for each of the two loads.
        QCOMPARE(m_boxes.shown,
                 QStringList({"Can not find image data.", "Can not find image data."}));
        QVERIFY(!dialog->PictureLoaded());
        QCOMPARE(dialog->m_textStatus->text(), QString("The picture could not be loaded."));
        // All three buttons need a picture to work on; OK stays enabled so that the dialog can be
        // left.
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
        // The buttons are disabled, so a click would not get this far. Direct calls check that the
        // handlers themselves stop when no picture is loaded.
        dialog->OnStartClean();
        dialog->OnRecover();
        dialog->OnSavePicture();
        QVERIFY(!QFileInfo::exists(m_dir.filePath("never.jpg")));
        // Still the loader's two messages: Recover did not even ask its question.
        QCOMPARE(m_boxes.shown.size(), 2);
        QVERIFY(!dialog->m_bChanged);
        Click(*dialog, ids::kOk);
        QVERIFY(!dialog->isVisible());
    }
}

// Supplies main() with a QApplication, which the widgets need. The generated .moc file is included
// below because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(CleanDlgTest)
#include "clean_dlg_test.moc"
