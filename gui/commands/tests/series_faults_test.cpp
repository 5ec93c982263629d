// The series dialog when a picture's write fails part way, under a file-size
// limit and on a nearly full disk: the log says why, the run goes on, and the
// folder holds nothing of the failed picture, not even a temporary.
#include "gui/commands/series_dlg.h"

#include "core/testing/write_fault_tools.h"
#include "gui/templates/series_templates.h"
#include "gui/testing/gui_helpers.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

namespace ft = quenvale::fault_testing;
namespace c = quenvale::series_dialog;

namespace {

// Room for ColorfulCups (~120 KB written with its metadata) but not for Shell
// (~260 KB written).
constexpr std::uint64_t kRoom = 176 * 1024;

}  // namespace

class SeriesFaultsTest : public QObject {
    Q_OBJECT
private slots:
    void aFailedWriteIsLoggedAndLeavesNothingBehind_data()
    {
        QTest::addColumn<bool>("fullDisk");
        QTest::newRow("file size limit") << false;
        QTest::newRow("nearly full disk") << true;
    }

    void aFailedWriteIsLoggedAndLeavesNothingBehind()
    {
        QFETCH(bool, fullDisk);
        ft::FaultFolder faultFolder(fullDisk);
        if (!faultFolder.Ready())
            QSKIP(faultFolder.Why().c_str());
        const std::string& folder = faultFolder.Path();
        ft::CopyFile(ft::MadePhoto(720, 1440), folder + "/big.jpg");
        ft::CopyFile(QUENVALE_PHOTOS "/ColorfulCups.jpg", folder + "/small.jpg");
        ft::WriteFile(folder + "/notes.txt", "not part of the series");
        if (fullDisk) {
            std::string why;
            QVERIFY2(faultFolder.FillLeaving(kRoom, &why), why.c_str());
        }
        const ft::Snapshot before = ft::TakeSnapshot(folder);

        series_test::MessageCapture messages;
        const QString qFolder = QString::fromStdString(folder);
        CSeriesDlg dialog;
        dialog.m_names = QStringList{"big.jpg", "small.jpg"};
        dialog.m_paths = QStringList{qFolder + "/big.jpg", qFolder + "/small.jpg"};
        dialog.m_strDirectory = qFolder + "/";
        dialog.show();
        dialog.m_editTemplate->setText(QStringLiteral("T"));
        QSignalSpy finished(&dialog, &CSeriesDlg::seriesFinished);
        {
            std::optional<ft::ScopedFileSizeLimit> limit;
            if (!fullDisk) {
                limit.emplace(kRoom);
                QVERIFY(limit->Active());
            }
            qobject_cast<QPushButton*>(dialog.Control(c::kStart))->click();
            QVERIFY(finished.wait(60000));
        }

        const QString error = QString::fromLatin1(ft::kWriteFailedText);
        const QStringList log = dialog.m_editLog->toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(log.size(), 3);
        QCOMPARE(log[0], "(1 of 2) big.jpg -> T00000.jpg failed: " + error);
        // Under the limit the small picture always fits; on the nearly full
        // disk it races the large one, cleaned in parallel, for the room.
        const bool smallWritten = log[1].startsWith("(2 of 2) small.jpg -> T00001.jpg: Found hot ");
        if (!fullDisk)
            QVERIFY2(smallWritten, qPrintable(log[1]));
        else if (!smallWritten)
            QCOMPARE(log[1], "(2 of 2) small.jpg -> T00001.jpg failed: " + error);
        QCOMPARE(log[2], smallWritten ? QStringLiteral("Series finished: 1 written, 1 failed.")
                                      : QStringLiteral("Series finished: 0 written, 2 failed."));
        QVERIFY(messages.texts.isEmpty());

        const ft::Snapshot after = ft::TakeSnapshot(folder);
        QCOMPARE(QString::fromStdString(ft::SnapshotChanges(
                     before, after, [](const std::string& name) { return name == "T00001.jpg"; })),
                 QString());
        QCOMPARE(after.count("T00001.jpg") == 1, smallWritten);
        if (smallWritten)
            QCOMPARE(ft::DecodedSize(folder + "/T00001.jpg"), (ft::PictureSize{200, 125}));
        QVERIFY(ft::Temporaries(folder).empty());
    }
};

QTEST_MAIN(SeriesFaultsTest)
#include "series_faults_test.moc"
