/*
 * Exercises the series dialog in two ways: through CleanSeriesPictures, where WhenModal supplies
 * the user's actions, and as a plain object whose names, paths and directory the test fills in
 * before show(). A run goes on after the start call returns, so tests create a QSignalSpy on
 * seriesFinished first, start, and then wait on it before reading the log and the folder.
 * Remembered choices live in one settings store shared by all slots, which is why several of them
 * clear it.
 */
#include "core/clean/catalogue.h"
#include "gui/commands/series_dlg.h"

#include "core/base/local_date.h"
#include "core/testing/jpeg_fixtures.h"
#include "core/testing/test_files.h"
#include "gui/commands/series_command.h"
#include "gui/platform/app_events.h"
#include "gui/platform/file_dialogs.h"
#include "gui/platform/local_path.h"
#include "gui/platform/settings.h"
#include "gui/templates/series_templates.h"
#include "gui/testing/gui_helpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>

using namespace series_test;
namespace c = quenvale::series_dialog;

class SeriesDlgTest : public QObject {
    Q_OBJECT

private:
    // A member, so that the settings folder outlives the single slots and is removed with the test
    // object.
    QTemporaryDir m_config;
    // The log has one line for each picture and a summary at the end. An empty log still gives a
    // list of one empty string.
    static QStringList LogLines(CSeriesDlg* dialog)
    {
        return dialog->m_editLog->toPlainText().split(QLatin1Char('\n'));
    }
    // One button both starts and stops; its text, "Start...", "Stop" or "Stopping...", shows the
    // state of the run.
    static QPushButton* StartButton(CSeriesDlg* dialog)
    {
        return qobject_cast<QPushButton*>(dialog->Control(c::kStart));
    }

private slots:
    void initTestCase()
    {
        // Remembered choices go to a test folder from the first dialog on.
        QVERIFY(m_config.isValid());
        // setPath does not affect QSettings objects that exist already, so it must come before the
        // first OpenSettings().
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_config.path());
        quenvale::OpenSettings()->clear();
    }

    void refusesWithoutPicturesOrSelection()
    {
        MessageCapture messages;
        CPictureCatalogue empty;
        QVERIFY(!quenvale::CleanSeriesPictures(nullptr, QStringLiteral("/tmp"), empty));
        const CPictureCatalogue none = Catalogue(QStringLiteral("/tmp"), {"a.jpg", "b.jpg"}, {});
        QVERIFY(!quenvale::CleanSeriesPictures(nullptr, QStringLiteral("/tmp"), none));
        QCOMPARE(messages.texts, QStringList({QStringLiteral("No picture was displayed."),
                                              QStringLiteral("No picture was selected.")}));
    }

    void opensWithTheSelectionAndTheDefaults()
    {
        const QStringList names{"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg", "IMG_4.jpg", "IMG_5.jpg"};
        // The selection is given out of order as 4, 0, 2, yet the dialog must list pictures 1, 3
        // and 5 in catalogue order.
        const CPictureCatalogue catalogue = Catalogue(QStringLiteral("/photos"), names, {4, 0, 2});
        // The checks in the lambda count only if it ran; this flag proves it after the command
        // returns.
        bool seen = false;
        WhenModal<CSeriesDlg>([&](CSeriesDlg* dialog) {
            seen = true;
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Quenvale"));
            QCOMPARE(dialog->m_paths, QStringList({"/photos/IMG_1.jpg", "/photos/IMG_3.jpg",
                                                   "/photos/IMG_5.jpg"}));
            QCOMPARE(dialog->m_listFiles->topLevelItemCount(), 3);
            QCOMPARE(dialog->m_listFiles->headerItem()->text(0), QStringLiteral("File name"));
            QCOMPARE(dialog->m_listFiles->topLevelItem(1)->text(0), QStringLiteral("IMG_3.jpg"));
            QCOMPARE(dialog->m_comboOperation->currentText(), QStringLiteral("Clean Hot Pixel"));
            QCOMPARE(dialog->m_comboOperation->count(), quenvale::kOperationCount);
            // The operation is kept as the index in the combo box, so 1 stands for the second
            // entry.
            QCOMPARE(dialog->m_nOperation, 1);
            QCOMPARE(dialog->m_nSensibility, 80);
            QCOMPARE(dialog->m_textSensibility->text(), QStringLiteral("80"));
            QCOMPARE(dialog->m_sliderSensibility->maximum(), 99);
            QCOMPARE(dialog->m_nQuality, 10);
            QCOMPARE(dialog->m_textQuality->text(), QStringLiteral("10"));
            QCOMPARE(dialog->m_sliderQuality->maximum(), 20);
            QCOMPARE(dialog->m_textDirectory->text(), QStringLiteral("/photos"));
            QCOMPARE(dialog->m_editTemplate->text(),
                     QString::fromStdString(quenvale::DateWithUnderscores()));
            QCOMPARE(dialog->m_progress.m_fFraction, 0.0f);

            // The sensibility only steers the four cleaners, the quality
            // only purple fringing: the workbench's rule.
            dialog->m_comboOperation->setCurrentIndex(6);
            QCOMPARE(dialog->m_nOperation, 6);
            QVERIFY(!dialog->m_sliderSensibility->isEnabled());
            QVERIFY(!dialog->m_sliderQuality->isEnabled());
            // Index 6 switched both sliders off; going back to 1 must bring the sensibility back
            // and leave the quality off, while 3 uses both.
            dialog->m_comboOperation->setCurrentIndex(1);
            QVERIFY(dialog->m_sliderSensibility->isEnabled());
            QVERIFY(!dialog->m_sliderQuality->isEnabled());
            dialog->m_comboOperation->setCurrentIndex(3);
            QVERIFY(dialog->m_sliderSensibility->isEnabled());
            QVERIFY(dialog->m_sliderQuality->isEnabled());

            // The value texts follow every step of a drag.
            dialog->m_sliderSensibility->setSliderDown(true);
            // With the slider held down, setSliderPosition acts like a mouse drag. Each of the ten
            // steps from 79 to 70 must reach the text and the member before the release.
            for (int value = 79; value >= 70; --value) {
                dialog->m_sliderSensibility->setSliderPosition(value);
                QCOMPARE(dialog->m_textSensibility->text(), QString::number(value));
                QCOMPARE(dialog->m_nSensibility, value);
            }
            dialog->m_sliderSensibility->setSliderDown(false);
            // Operation 3 is still chosen, so the quality slider is enabled and takes the key: one
            // step from 10 to 11.
            QTest::keyClick(dialog->m_sliderQuality, Qt::Key_Right);
            QCOMPARE(dialog->m_textQuality->text(), QStringLiteral("11"));
            QCOMPARE(dialog->m_nQuality, 11);
            dialog->reject();
        });
        QVERIFY(!quenvale::CleanSeriesPictures(nullptr, QStringLiteral("/photos"), catalogue));
        QVERIFY(seen);
        // Leaving the dialog by reject must not touch the selection in the catalogue.
        QVERIFY(catalogue.m_items[0]->m_bSelected && !catalogue.m_items[1]->m_bSelected);
    }

    void changesTheDirectory()
    {
        CSeriesDlg dialog;
        dialog.m_strDirectory = QStringLiteral("/photos");
        dialog.show();
        QString title;
        // The handler captures this by reference, so changing it between clicks changes what the
        // next folder question returns.
        QString answer = QStringLiteral("/tmp/Out");
        quenvale::SetFolderHandler([&](QWidget*, const QString& t) {
            title = t;
            return answer;
        });
        auto* button = qobject_cast<QPushButton*>(dialog.Control(c::kChangeDirectory));
        button->click();
        QCOMPARE(title,
                 QStringLiteral("Select the directory where exporting pictures will located:"));
        // The chosen folder gets a closing slash, in the member and in the text shown.
        QCOMPARE(dialog.m_strDirectory, QStringLiteral("/tmp/Out/"));
        QCOMPARE(dialog.m_textDirectory->text(), QStringLiteral("/tmp/Out/"));
        answer.clear();  // cancelled
        button->click();
        QCOMPARE(dialog.m_strDirectory, QStringLiteral("/tmp/Out/"));
        // The root ends in a slash already and must not get a second one.
        answer = QStringLiteral("/");
        button->click();
        QCOMPARE(dialog.m_strDirectory, QStringLiteral("/"));
        // The handler refers to local variables, so it has to go before this slot returns.
        quenvale::SetFolderHandler({});
        // Choosing a folder stores it; without this, later dialogs could open with it instead of
        // the directory their test sets.
        quenvale::OpenSettings()->clear();
    }

    // The folder chosen is where the next series goes, in this run or the
    // next, as long as it exists; its name may hold any bytes.
    void remembersTheDirectoryAcrossRuns()
    {
        QTemporaryDir out;
        // The byte 0xE9 alone is not valid UTF-8, so an ordinary QString conversion would lose it.
        // LocalPath and FromLocalPath must carry it there and back unchanged.
        const QString chosen =
            quenvale::FromLocalPath(quenvale::LocalPath(out.path()) + "/caf\xe9");
        QVERIFY(std::filesystem::create_directory(quenvale::LocalPath(chosen)));
        {
            // The inner block destroys this dialog before the next one is made, so the folder can
            // only come from the settings.
            CSeriesDlg dialog;
            dialog.m_strDirectory = QStringLiteral("/photos");
            dialog.show();
            QCOMPARE(dialog.m_strDirectory, QStringLiteral("/photos"));  // nothing chosen yet
            quenvale::SetFolderHandler([&](QWidget*, const QString&) { return chosen; });
            qobject_cast<QPushButton*>(dialog.Control(c::kChangeDirectory))->click();
            quenvale::SetFolderHandler({});
        }
        CSeriesDlg next;
        // Set before show(), because opening the dialog is what replaces this directory with the
        // remembered one.
        next.m_strDirectory = QStringLiteral("/photos");
        next.show();
        // Compared as local paths, so that the bytes of the name count and not just its displayed
        // form.
        QCOMPARE(quenvale::LocalPath(next.m_strDirectory), quenvale::LocalPath(chosen) + "/");
        QCOMPARE(next.m_textDirectory->text(), next.m_strDirectory);
        next.close();

        // A folder that is gone gives way to the browser's folder.
        QVERIFY(std::filesystem::remove(quenvale::LocalPath(chosen)));
        // The settings still name the removed folder; the check for its existence happens when a
        // dialog opens.
        CSeriesDlg after;
        after.m_strDirectory = QStringLiteral("/photos");
        after.show();
        QCOMPARE(after.m_strDirectory, QStringLiteral("/photos"));
        quenvale::OpenSettings()->clear();
    }

    void showsProgressThatArrives()
    {
        CSeriesDlg dialog;
        dialog.show();
        // sendEvent delivers at once and does not take ownership, so an event on the stack is
        // right here; postEvent would need one from the heap.
        quenvale::ShowProgressEvent event(0.5f);
        QCoreApplication::sendEvent(&dialog, &event);
        QCOMPARE(dialog.m_progress.m_fFraction, 0.5f);
        QCOMPARE(dialog.Control(c::kProgress), &dialog.m_progress);
    }

    void runsTheSeriesIntoTheBrowsersFolder()
    {
        QTemporaryDir folder;
        const QStringList names{"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg", "other.jpg"};
        QVERIFY(CopyPhotos(folder.path(), {"ColorfulCups.jpg", "StormCmyk.jpg", "Shell.jpg"},
                           names));
        // other.jpg stays unselected and must come through without a numbered copy.
        const CPictureCatalogue catalogue = Catalogue(folder.path(), names, {0, 1, 2});
        MessageCapture messages;
        WhenModal<CSeriesDlg>([&](CSeriesDlg* dialog) {
            // Created before the start, so that the end of the run cannot be missed.
            QSignalSpy finished(dialog, &CSeriesDlg::seriesFinished);
            // The space is dropped and the digit belongs to the template: "Run 1" gives Run1, then
            // 00000, hence Run100000.jpg.
            dialog->m_editTemplate->setText(QStringLiteral("Run 1"));
            StartButton(dialog)->click();
            // A run goes on: "Start..." cannot start another, and the settings wait for it.
            QVERIFY(dialog->IsRunning());
            QCOMPARE(StartButton(dialog)->text(), QStringLiteral("Stop"));
            QVERIFY(!StartButton(dialog)->isEnabled());
            QVERIFY(!dialog->m_comboOperation->isEnabled());
            QVERIFY(!dialog->m_editTemplate->isEnabled());
            // click() on a disabled button does nothing, so this second click neither stops the
            // run nor starts another; the single signal and the three written pictures below
            // confirm it.
            StartButton(dialog)->click();
            // wait() runs the event loop for up to 60 seconds, which lets the run report back to
            // the dialog.
            QVERIFY(finished.wait(60000));
            QCOMPARE(finished.count(), 1);
            const QStringList log = LogLines(dialog);
            // Three pictures and the summary. The count in brackets starts at 1, the number in the
            // file name at 0.
            QCOMPARE(log.size(), 4);
            QVERIFY(log[0].startsWith("(1 of 3) IMG_0001.jpg -> Run100000.jpg: Found hot "));
            QVERIFY(log[1].startsWith("(2 of 3) IMG_0002.jpg -> Run100001.jpg: Found hot "));
            QVERIFY(log[2].startsWith("(3 of 3) IMG_0003.jpg -> Run100002.jpg: Found hot "));
            QCOMPARE(log[3], QStringLiteral("Series finished: 3 written, 0 failed."));
            QCOMPARE(dialog->m_progress.m_fFraction, 1.0f);
            QCOMPARE(StartButton(dialog)->text(), QStringLiteral("Start..."));
            QVERIFY(StartButton(dialog)->isEnabled());
            QVERIFY(dialog->m_editTemplate->isEnabled());

            // Again with the same template: nothing is replaced.
            StartButton(dialog)->click();
            QVERIFY(finished.wait(60000));
            // Pictures that fail are counted and the run still reaches its end, with a finished
            // and not a stopped summary.
            QCOMPARE(LogLines(dialog).last(),
                     QStringLiteral("Series finished: 0 written, 3 failed."));
            QVERIFY(LogLines(dialog).contains(
                "(2 of 3) IMG_0002.jpg -> Run100001.jpg failed: Run100001.jpg exists already; it "
                "was not replaced."));
            dialog->accept();
        });
        QVERIFY(quenvale::CleanSeriesPictures(nullptr, folder.path(), catalogue));
        QVERIFY(messages.texts.isEmpty());
        // Listing puts capitals before small letters, so other.jpg comes last.
        QCOMPARE(Listing(folder.path()),
                 QStringList({"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg", "Run100000.jpg",
                              "Run100001.jpg", "Run100002.jpg", "other.jpg"}));
    }

    // The box starts unchecked, is remembered for the next dialog, is out of
    // reach during a run, and the run keeps the files' encoding and metadata.
    void keepEncodingIsRememberedAndReachesTheRun()
    {
        using namespace quenvale::testing;
        QTemporaryDir folder;
        // A generated JPEG with known metadata markers, so that the output can be compared with it
        // exactly.
        const std::vector<std::uint8_t> source = MakeJpeg({});
        WriteBytes(folder.filePath("camera.jpg").toStdString(), source);
        {
            CSeriesDlg dialog;
            // m_names and m_paths run in parallel: the same index must mean the same picture in
            // both.
            dialog.m_names = QStringList{"camera.jpg"};
            dialog.m_paths = QStringList{folder.filePath("camera.jpg")};
            dialog.m_strDirectory = folder.path() + QLatin1Char('/');
            dialog.show();
            auto* box = qobject_cast<QCheckBox*>(dialog.Control(c::kKeepEncoding));
            QVERIFY(box);
            QCOMPARE(box->text(), QStringLiteral("Keep the original encoding"));
            QVERIFY(!box->isChecked());
            box->setChecked(true);
            dialog.m_editTemplate->setText(QStringLiteral("K"));
            QSignalSpy finished(&dialog, &CSeriesDlg::seriesFinished);
            StartButton(&dialog)->click();
            QVERIFY(!box->isEnabled());
            QVERIFY(finished.wait(60000));
            QVERIFY(box->isEnabled());
        }
        const std::vector<std::uint8_t> kept =
            ReadBytes(folder.filePath("K00000.jpg").toStdString());
        // Equal quantization tables show that the picture was written with the source's own
        // compression settings and not with those of the quality default.
        QVERIFY(ReadCoefficients(kept).components[0].quant
                == ReadCoefficients(source).components[0].quant);
        // Compares the number of metadata markers, not their contents.
        QCOMPARE(quenvale::ReadMetadataMarkers(kept.data(), kept.size()).size(),
                 FixtureMarkers().size());

        CSeriesDlg again;
        again.m_names = QStringList{"camera.jpg"};
        again.m_paths = QStringList{folder.filePath("camera.jpg")};
        again.show();
        QVERIFY(qobject_cast<QCheckBox*>(again.Control(c::kKeepEncoding))->isChecked());
    }

    void aRunElsewhereLeavesTheBrowserAlone()
    {
        // Source and target are separate folders, so a listing of the second shows just what the
        // run wrote.
        QTemporaryDir folder;
        QTemporaryDir elsewhere;
        QVERIFY(CopyPhotos(folder.path(), {"ColorfulCups.jpg"}, {"a.jpg"}));
        CSeriesDlg dialog;
        dialog.m_names = QStringList{"a.jpg"};
        dialog.m_paths = QStringList{folder.filePath("a.jpg")};
        dialog.m_strDirectory = elsewhere.path() + QLatin1Char('/');
        dialog.show();
        dialog.m_comboOperation->setCurrentIndex(4);
        // Dots and slashes are dropped from the template: "../up" gives up00000.jpg, which stays
        // inside the chosen folder.
        dialog.m_editTemplate->setText(QStringLiteral("../up"));
        QSignalSpy finished(&dialog, &CSeriesDlg::seriesFinished);
        StartButton(&dialog)->click();
        QVERIFY(finished.wait(60000));
        // For operation 4 the line ends at the new name; the default operation adds a colon and
        // what it found.
        QCOMPARE(LogLines(&dialog).first(), QStringLiteral("(1 of 1) a.jpg -> up00000.jpg"));
        QCOMPARE(Listing(elsewhere.path()), QStringList{"up00000.jpg"});
        // The dialog's directory ends in a slash and this path does not, so the comparison has to
        // accept both forms.
        QVERIFY(dialog.WroteInto(elsewhere.path()));
        QVERIFY(!dialog.WroteInto(folder.path()));
    }

    // The box starts unchecked, numbers a series on from the highest number
    // present for its template, and is remembered for the next dialog.
    void continueNumberingIsRememberedAndReachesTheRun()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Drops choices stored by earlier slots, so the box is seen in its default state.
        quenvale::OpenSettings()->clear();
        QTemporaryDir folder;
        // T00007.jpg is the highest number for template T, so the one picture of the series must
        // become T00008.jpg and not T00000.jpg.
        QVERIFY(CopyPhotos(folder.path(), {"Shell.jpg", "Shell.jpg"}, {"a.jpg", "T00007.jpg"}));
        {
            CSeriesDlg dialog;
            dialog.m_names = QStringList{"a.jpg"};
            dialog.m_paths = QStringList{folder.filePath("a.jpg")};
            // Given without a closing slash, yet the output must still land inside this folder.
            dialog.m_strDirectory = folder.path();
            dialog.show();
            QCheckBox* box = dialog.m_checkContinueNumbering;
            QCOMPARE(box->text(), QStringLiteral("Continue numbering after existing pictures"));
            QVERIFY(!box->isChecked());
            box->click();
            dialog.m_editTemplate->setText(QStringLiteral("T"));
            QSignalSpy finished(&dialog, &CSeriesDlg::seriesFinished);
            StartButton(&dialog)->click();
            QVERIFY(!box->isEnabled());
            QVERIFY(finished.wait(60000));
            QVERIFY(box->isEnabled());
            QVERIFY(LogLines(&dialog).first().startsWith("(1 of 1) a.jpg -> T00008.jpg: "));
        }
        QCOMPARE(Listing(folder.path()), QStringList({"T00007.jpg", "T00008.jpg", "a.jpg"}));
        CSeriesDlg again;
        // Checked without show(): this box is restored on construction, whereas the remembered
        // directory is tested after show().
        QVERIFY(again.m_checkContinueNumbering->isChecked());
        // The third dialog is made while this one is still open and has run nothing, so the click
        // itself must store the choice.
        again.m_checkContinueNumbering->click();
        CSeriesDlg third;
        QVERIFY(!third.m_checkContinueNumbering->isChecked());
    }

    void stopsBetweenPicturesAndOnClosing()
    {
        QTemporaryDir folder;
        QStringList names;
        // Eight pictures give the run enough work to be stopped before its end.
        for (int i = 0; i < 8; ++i)
            names << QStringLiteral("P%1.jpg").arg(i);
        QVERIFY(CopyPhotos(folder.path(), {"Path.jpg"}, names));
        CSeriesDlg dialog;
        dialog.m_names = names;
        for (const QString& name : names)
            dialog.m_paths << folder.filePath(name);
        dialog.m_strDirectory = folder.path();
        dialog.show();
        QSignalSpy finished(&dialog, &CSeriesDlg::seriesFinished);

        dialog.m_editTemplate->setText(QStringLiteral("A"));
        // Called directly because the button is disabled just after a start, and a click would be
        // ignored.
        dialog.OnStartSeries();
        dialog.OnStartSeries();  // "Stop"
        // Stopping is not immediate: the run ends later and reports it through seriesFinished like
        // a complete one.
        QCOMPARE(StartButton(&dialog)->text(), QStringLiteral("Stopping..."));
        QVERIFY(finished.wait(60000));
        QVERIFY(LogLines(&dialog).last().startsWith("Series stopped: "));
        QVERIFY(LogLines(&dialog).last().endsWith(" not started."));
        // A full run would log eight pictures and a summary, nine lines; fewer means that at least
        // one picture was never started.
        QVERIFY(LogLines(&dialog).size() < 9);

        // Closing while a run goes on asks first; No keeps the dialog and the run.
        MessageCapture messages(quenvale::MessageAnswer::No);
        // A new template keeps this run clear of the files written under A, which would make its
        // pictures fail.
        dialog.m_editTemplate->setText(QStringLiteral("B"));
        dialog.OnStartSeries();
        dialog.reject();
        QCOMPARE(messages.texts.size(), 1);
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.IsRunning());
        messages.Answer(quenvale::MessageAnswer::Yes);
        // With Yes, reject() returns only once the run is over: the checks below read the state
        // and the last log line without waiting for the signal.
        dialog.reject();
        QVERIFY(!dialog.isVisible());
        QVERIFY(!dialog.IsRunning());
        QVERIFY(LogLines(&dialog).last().startsWith("Series stopped: "));
        // Nothing half-written stays: every file is a picture of the series or a source.
        for (const QString& name : Listing(folder.path()))
            QVERIFY2(name.endsWith(".jpg") && !name.contains(".jpg."), qPrintable(name));
    }
};

// Supplies main() with the QApplication that widgets need. The moc file is included after it
// because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(SeriesDlgTest)
#include "series_dlg_test.moc"
