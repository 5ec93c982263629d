// The import dialog: the cards it offers, a whole run with its progress, log
// and summary, Stop and closing during a run, the remembered destination, a
// failure of the whole import, and the way back to the browser.
#include "gui/commands/import_dlg.h"

#include "core/testing/exif_fixture.h"
#include "core/testing/test_files.h"
#include "gui/commands/import_command.h"
#include "gui/platform/file_dialogs.h"
#include "gui/platform/message_box.h"
#include "gui/platform/settings.h"
#include "gui/templates/import_templates.h"
#include "gui/testing/gui_helpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <filesystem>

namespace c = quenvale::import_dialog;
namespace fs = std::filesystem;

namespace {

// count photos taken on day ("YYYY:MM:DD") under folder/DCIM/subfolder, each
// with its own bytes (the time of day differs), named IMG_0001.JPG on.
void MakeCard(const QString& folder, int count, const std::string& day,
              const char* subfolder = "100TEST")
{
    const fs::path photos = fs::path(folder.toStdString()) / "DCIM" / subfolder;
    fs::create_directories(photos);
    // The picture data is the same in each file; the Exif time written below tells the photos of
    // one call apart.
    const std::vector<std::uint8_t> jpeg = quenvale::testing::GradientJpeg(48, 32);
    for (int i = 0; i < count; ++i) {
        char time[16];
        // The index becomes seconds after 08:00:00, so index 75 gives 08:01:15. The leading space
        // joins the time to day, as the Exif date format needs.
        std::snprintf(time, sizeof time, " %02d:%02d:%02d", 8 + i / 3600, i / 60 % 60, i % 60);
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.JPG", i + 1);
        quenvale::testing::WriteBytes(
            (photos / name).string(),
            quenvale::testing::WithExif(jpeg, {"Quenvale", "Test Body", "", day + time, 0, {}}));
    }
}

QStringList LogLines(const CImportDlg& dialog)
{
    const QString text = dialog.m_editLog->toPlainText();
    // Splitting an empty text would give one empty line, so an empty log is turned into an empty
    // list.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// Picks folder for the next folder dialog.
void AnswerFolder(const QString& folder)
{
    // folder is captured by value because the handler stays in place after this call, until the
    // next answer or cleanup replaces it.
    quenvale::SetFolderHandler([folder](QWidget*, const QString&) { return folder; });
}

// Clicks Start and waits up to 60 seconds for importFinished. False means a timeout, not a failed
// import, so callers check the outcome themselves.
bool RunToEnd(CImportDlg& dialog)
{
    // The spy has to exist before the click, and its count is looked at before waiting, because
    // wait only sees signals that come after it is called.
    QSignalSpy finished(&dialog, &CImportDlg::importFinished);
    QTest::mouseClick(dialog.m_buttonStart, Qt::LeftButton);
    return finished.count() > 0 || finished.wait(60000);
}

}  // namespace

// The tests share one temporary home for settings and data. The settings are emptied before each
// test and the folder handler is removed after it, so neither a remembered destination nor a
// folder answer reaches the next test.
class ImportDlgTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_home.filePath("config"));
        // No defect map of the person running the tests applies.
        qputenv("XDG_DATA_HOME", m_home.filePath("data").toLocal8Bit());
        // The Stop test presses one button twice in quick succession, first as Start and then as
        // Stop; with no interval the second press isn't taken for a double click.
        QApplication::setDoubleClickInterval(0);
    }

    void init() { quenvale::OpenSettings()->clear(); }
    void cleanup() { quenvale::SetFolderHandler({}); }

    void offersTheCardsAndThePicturesFolder()
    {
        QTemporaryDir volumes;
        const QString card = volumes.filePath("CARD");
        const QString disk = volumes.filePath("DISK");
        MakeCard(card, 0, "2026:04:01");
        QVERIFY(QDir().mkpath(disk + "/Photos"));
        // The disk has no DCIM folder and drops out, and the card named twice, once with a
        // trailing slash, is listed once.
        QCOMPARE(quenvale::CardFolders({disk, card, card + "/"}), QStringList{card + "/DCIM"});

        CImportDlg dialog(nullptr, {disk, card});
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Import Photos"));
        QCOMPARE(dialog.m_comboSource->count(), 1);
        QCOMPARE(dialog.m_comboSource->currentText(), card + "/DCIM");
        QVERIFY(dialog.m_buttonStart->isEnabled());
        QVERIFY(dialog.m_checkClean->isChecked());
        QVERIFY(!dialog.m_buttonShow->isEnabled());
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        QCOMPARE(dialog.Destination(),
                 pictures.isEmpty() ? QDir::homePath() + "/Pictures" : pictures);

        // No card: nothing to start until a folder is chosen.
        CImportDlg none(nullptr, {disk});
        QCOMPARE(none.m_comboSource->count(), 0);
        QVERIFY(!none.m_buttonStart->isEnabled());
        AnswerFolder(disk + "/Photos");
        QTest::mouseClick(none.findChild<QPushButton*>("control1102"), Qt::LeftButton);
        // A folder chosen by hand is taken as it is: it needs no DCIM folder to be listed and to
        // enable Start.
        QCOMPARE(none.m_comboSource->currentText(), disk + "/Photos");
        QVERIFY(none.m_buttonStart->isEnabled());
    }

    void importsIntoDatedFoldersAndRemembersTheDestination()
    {
        QTemporaryDir dir;
        const QString card = dir.filePath("card");
        const QString destination = dir.filePath("Photos");
        MakeCard(card, 3, "2026:04:01");
        // This photo has the same file name as one in 100TEST, but its date sends it to another
        // folder, so both keep their names.
        MakeCard(card, 1, "2025:12:31", "101TEST");

        CImportDlg dialog(nullptr, {card});
        AnswerFolder(destination);
        QTest::mouseClick(dialog.findChild<QPushButton*>("control1104"), Qt::LeftButton);
        QCOMPARE(dialog.m_textDestination->text(), destination);
        dialog.show();
        QVERIFY(RunToEnd(dialog));

        QCOMPARE(dialog.m_progress.m_fFraction, 1.0f);
        QCOMPARE(dialog.m_textStatus->text(), QStringLiteral("Done."));
        const QString summary = QStringLiteral("4 imported (0 cleaned), 0 already there, 0 failed");
        // The lines follow the order of the card's folders, not the dates: the 2025 photo comes
        // last among the photos, and the summary closes the log.
        QCOMPARE(LogLines(dialog),
                 (QStringList{"100TEST/IMG_0001.JPG -> 2026/2026-04-01/IMG_0001.JPG: copied",
                              "100TEST/IMG_0002.JPG -> 2026/2026-04-01/IMG_0002.JPG: copied",
                              "100TEST/IMG_0003.JPG -> 2026/2026-04-01/IMG_0003.JPG: copied",
                              "101TEST/IMG_0001.JPG -> 2025/2025-12-31/IMG_0001.JPG: copied",
                              summary}));
        QCOMPARE(dialog.m_textSummary->text(), summary);
        QCOMPARE(dialog.Summary().imported, 4);
        QCOMPARE(series_test::Listing(destination + "/2026/2026-04-01"),
                 (QStringList{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"}));
        QCOMPARE(series_test::Listing(destination + "/2025/2025-12-31"),
                 QStringList{"IMG_0001.JPG"});
        QCOMPARE(quenvale::testing::ReadBytes((destination + "/2026/2026-04-01/IMG_0002.JPG")
                                                  .toStdString()),
                 quenvale::testing::ReadBytes((card + "/DCIM/100TEST/IMG_0002.JPG").toStdString()));
        QVERIFY(dialog.m_buttonShow->isEnabled());
        QVERIFY(dialog.m_comboSource->isEnabled());

        // The same card again: nothing doubled.
        QVERIFY(RunToEnd(dialog));
        QCOMPARE(dialog.m_textSummary->text(),
                 QStringLiteral("0 imported (0 cleaned), 4 already there, 0 failed"));
        QCOMPARE(series_test::Listing(destination + "/2026/2026-04-01").size(), 3);

        // The next import offers the destination chosen.
        CImportDlg next(nullptr, {card});
        QCOMPARE(next.Destination(), destination);
    }

    void stopEndsWithFewerImportedAndARerunFinishes()
    {
        QTemporaryDir dir;
        const QString card = dir.filePath("card");
        // The run has to be long enough that photos are still waiting when Stop takes effect;
        // otherwise the checks on a partial import would fail.
        constexpr int kCount = 300;
        MakeCard(card, kCount, "2026:05:02");
        CImportDlg dialog(nullptr, {card});
        AnswerFolder(dir.filePath("out"));
        QTest::mouseClick(dialog.findChild<QPushButton*>("control1104"), Qt::LeftButton);
        dialog.show();

        // Stop pressed as soon as the first photo is in the log.
        bool pressed = false;
        // The lambda runs inside the change to the log, so it sees the dialog in the middle of the
        // run. The pressed flag keeps later log lines from clicking again.
        connect(dialog.m_editLog, &QPlainTextEdit::textChanged, &dialog, [&] {
            if (pressed || !dialog.IsRunning())
                return;
            pressed = true;
            QVERIFY(dialog.m_buttonStart->isEnabled());
            QCOMPARE(dialog.m_buttonStart->text(), QStringLiteral("Stop"));
            QVERIFY(dialog.m_textStatus->text().startsWith("Importing IMG_"));
            QVERIFY(dialog.m_textStatus->text().endsWith(QStringLiteral(" of %1)...").arg(kCount)));
            // The same button starts and stops the run. The click only asks for the stop: the
            // label changes to "Stopping..." and importFinished is still to come.
            QTest::mouseClick(dialog.m_buttonStart, Qt::LeftButton);
            QCOMPARE(dialog.m_buttonStart->text(), QStringLiteral("Stopping..."));
        });
        QVERIFY(RunToEnd(dialog));
        QVERIFY(pressed);
        const quenvale::ImportSummary first = dialog.Summary();
        QVERIFY(first.stopped);
        // How many photos get through before the stop depends on timing, so the test checks sums
        // instead of a fixed number. With 7 imported, 293 weren't started and the log has 8 lines,
        // one of them the summary.
        QVERIFY(first.imported > 0 && first.imported < kCount);
        QCOMPARE(first.imported + first.notStarted, kCount);
        QCOMPARE(LogLines(dialog).size(), first.imported + 1);
        QCOMPARE(dialog.m_textStatus->text(),
                 QStringLiteral("Stopped: %1 photos were not imported.").arg(first.notStarted));
        QVERIFY(dialog.m_progress.m_fFraction < 1.0f);
        QCOMPARE(dialog.m_buttonStart->text(), QStringLiteral("Start"));

        // The rest, and nothing twice.
        disconnect(dialog.m_editLog, nullptr, &dialog, nullptr);
        QVERIFY(RunToEnd(dialog));
        // In the same example the second run imports 293 and finds 7 already there, and the folder
        // ends with 300 files.
        QCOMPARE(dialog.Summary().imported, kCount - first.imported);
        QCOMPARE(dialog.Summary().already, first.imported);
        QCOMPARE(series_test::Listing(dir.filePath("out/2026/2026-05-02")).size(), kCount);
    }

    void closingDuringARunAsksWithNoTheDefault()
    {
        QTemporaryDir dir;
        MakeCard(dir.filePath("card"), 300, "2026:05:03");
        CImportDlg dialog(nullptr, {dir.filePath("card")});
        AnswerFolder(dir.filePath("out"));
        QTest::mouseClick(dialog.findChild<QPushButton*>("control1104"), Qt::LeftButton);
        dialog.show();
        QStringList asked;
        quenvale::MessageAnswer answer = quenvale::MessageAnswer::No;
        // The lambda refers to answer, so the test can change the reply between the two attempts
        // to close. Only a question with No as the default gets that reply; another kind of box
        // gets Ok.
        quenvale::SetMessageBoxHandler([&](const QString& text, quenvale::MessageButtons buttons) {
            asked << text;
            return buttons == quenvale::MessageButtons::YesNoDefaultNo
                       ? answer
                       : quenvale::MessageAnswer::Ok;
        });
        QTest::mouseClick(dialog.m_buttonStart, Qt::LeftButton);
        QVERIFY(dialog.IsRunning());
        dialog.reject();
        QVERIFY(dialog.isVisible());
        answer = quenvale::MessageAnswer::Yes;
        QTest::mouseClick(dialog.findChild<QPushButton*>("control2"), Qt::LeftButton);
        // The handler refers to local variables, so it is taken out before they go.
        quenvale::SetMessageBoxHandler({});
        // Nothing waits between the click and these checks, so the close itself must not return
        // before the import has stopped and its summary is written.
        QVERIFY(!dialog.isVisible());
        QVERIFY(!dialog.IsRunning());
        // Whatever had been done when it stopped is in the log, with its summary.
        QCOMPARE(asked.size(), 2);
        QVERIFY(asked[0].startsWith("An import is still going on."));
        QCOMPARE(LogLines(dialog).size(), dialog.Summary().imported + 1);
        QCOMPARE(LogLines(dialog).last(), dialog.m_textSummary->text());
        QVERIFY(!dialog.m_textSummary->text().isEmpty());
    }

    void aDestinationThatCannotBeMadeIsReported()
    {
        QTemporaryDir dir;
        MakeCard(dir.filePath("card"), 2, "2026:05:04");
        // A plain file under the destination's name makes it impossible to create a folder there.
        QFile file(dir.filePath("taken"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        CImportDlg dialog(nullptr, {dir.filePath("card")});
        AnswerFolder(dir.filePath("taken"));
        QTest::mouseClick(dialog.findChild<QPushButton*>("control1104"), Qt::LeftButton);
        series_test::MessageCapture messages;
        // importFinished comes for a failed import too, so RunToEnd still returns true.
        QVERIFY(RunToEnd(dialog));
        QCOMPARE(messages.texts.size(), 1);
        QCOMPARE(dialog.Summary().outcome.Kind(), quenvale::OutcomeKind::FileError);
        QCOMPARE(messages.texts[0], QString::fromStdString(dialog.Summary().outcome.Text()));
        // The failure concerns the whole import, so it stands once in the log and neither of the
        // two photos is counted as failed.
        QCOMPARE(LogLines(dialog),
                 (QStringList{messages.texts[0],
                              "0 imported (0 cleaned), 0 already there, 0 failed"}));
        QCOMPARE(dialog.m_textStatus->text(), QStringLiteral("The import stopped."));
        QVERIFY(!dialog.m_buttonShow->isEnabled());
    }

    void showInBrowserHandsTheDestinationBack()
    {
        QTemporaryDir dir;
        MakeCard(dir.filePath("card"), 1, "2026:05:05");
        const QString destination = dir.filePath("out");
        QStringList opened;
        bool seen = false;
        // This is set up before ImportPhotos is called, because that call doesn't return until the
        // dialog is closed; the steps run while it is open.
        series_test::WhenModal<CImportDlg>([&](CImportDlg* dialog) {
            seen = true;
            AnswerFolder(dir.filePath("card"));
            QTest::mouseClick(dialog->findChild<QPushButton*>("control1102"), Qt::LeftButton);
            AnswerFolder(destination);
            QTest::mouseClick(dialog->findChild<QPushButton*>("control1104"), Qt::LeftButton);
            QVERIFY(RunToEnd(*dialog));
            QCOMPARE(dialog->Summary().imported, 1);
            // ImportPhotos returns after this click, so the button closes the dialog as well as
            // asking for the destination to be opened.
            QTest::mouseClick(dialog->m_buttonShow, Qt::LeftButton);
        });
        quenvale::ImportPhotos(nullptr, [&](const QString& folder) { opened << folder; });
        QVERIFY(seen);
        QCOMPARE(opened, QStringList{destination});

        // Closed without asking: nothing to open.
        series_test::WhenModal<CImportDlg>([](CImportDlg* dialog) { dialog->reject(); });
        quenvale::ImportPhotos(nullptr, [&](const QString& folder) { opened << folder; });
        QCOMPARE(opened.size(), 1);
    }

    void timeLeft_data()
    {
        // QFETCH needs exactly the type named here, so the rows write out qint64; a plain number
        // would be an int.
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QString>("text");
        // Two seconds are too short for an estimate, so the text is empty although half is done.
        QTest::newRow("first seconds") << qint64(2000) << 0.5 << QString();
        QTest::newRow("nothing done") << qint64(9000) << 0.0 << QString();
        QTest::newRow("all done") << qint64(9000) << 1.0 << QString();
        // The expected texts fit elapsed * (1 - fraction) / fraction, in milliseconds: 4000 at 0.5
        // leaves 4 seconds, shown as 5, so the figure is rounded.
        QTest::newRow("seconds") << qint64(4000) << 0.5 << "About 5 seconds left";
        QTest::newRow("one minute") << qint64(60000) << 0.5 << "About 1 minute left";
        // Ten seconds for a tenth of the work leaves 90 seconds, shown as 2 minutes.
        QTest::newRow("minutes") << qint64(10000) << 0.1 << "About 2 minutes left";
        // One hour for a quarter of the work leaves three hours.
        QTest::newRow("hours") << qint64(3600000) << 0.25 << "About 3 hours left";
    }
    void timeLeft()
    {
        QFETCH(qint64, elapsed);
        QFETCH(double, fraction);
        QFETCH(QString, text);
        QCOMPARE(quenvale::TimeLeftText(elapsed, fraction), text);
    }
};

QTEST_MAIN(ImportDlgTest)
#include "import_dlg_test.moc"
