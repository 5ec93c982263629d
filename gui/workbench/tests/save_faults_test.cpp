// The workbench's Save when the write fails part way, under a file-size limit
// and on a nearly full disk: the picture at the chosen name stays as it was,
// nothing else in its folder changes, no temporary stays, the message box
// gives the reason, and the cleaned copy can still be saved once there is room.
#include "gui/workbench/clean_dlg.h"

#include "core/testing/write_fault_tools.h"
#include "gui/platform/file_dialogs.h"
#include "gui/platform/message_box.h"
#include "gui/templates/dialog_templates.h"
#include "gui/testing/test_pictures.h"

#include <QTest>

#include <cstdio>
#include <memory>
#include <optional>

using namespace quenvale;
using quenvale_test::MessageBoxes;
namespace ft = quenvale::fault_testing;
namespace ids = quenvale::clean_dialog;

namespace {

// Shell.jpg (720 x 1440) is written as ~260 KB: far more than this.
constexpr std::uint64_t kRoom = 176 * 1024;

}  // namespace

class SaveFaultsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        quenvale_test::QuietMouseGrabWarnings();
    }
    void cleanup()
    {
        SetMessageBoxHandler({});
        SetSaveFileHandler({});
    }

    void aFailedSaveLeavesTheFolderAsItWas_data()
    {
        QTest::addColumn<bool>("fullDisk");
        QTest::newRow("file size limit") << false;
        QTest::newRow("nearly full disk") << true;
    }

    void aFailedSaveLeavesTheFolderAsItWas()
    {
        QFETCH(bool, fullDisk);
        ft::FaultFolder faultFolder(fullDisk);
        if (!faultFolder.Ready())
            QSKIP(faultFolder.Why().c_str());
        const std::string& folder = faultFolder.Path();
        const std::string photo = folder + "/photo.jpg";
        const std::string target = folder + "/cleaned.jpg";  // an earlier save, to be replaced
        ft::CopyFile(ft::MadePhoto(720, 1440), photo);
        ft::CopyFile(QUENVALE_PHOTOS "/GreenMeadow.jpg", target);
        ft::WriteFile(folder + "/notes.txt", "not part of any save");

        MessageBoxes boxes;
        boxes.Install();
        CCleanDlg dialog;
        dialog.m_strPath = QString::fromStdString(photo);
        dialog.m_strName = QStringLiteral("photo.jpg");
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTRY_VERIFY(dialog.PictureLoaded());
        QTest::mouseClick(dialog.Control(ids::kStartClean), Qt::LeftButton);
        QTRY_VERIFY(!dialog.IsCleaning());
        QVERIFY(dialog.m_bChanged);

        if (fullDisk) {
            std::string why;
            QVERIFY2(faultFolder.FillLeaving(kRoom, &why), why.c_str());
        }
        const ft::Snapshot before = ft::TakeSnapshot(folder);
        SetSaveFileHandler([&](QWidget*) { return QString::fromStdString(target); });
        {
            std::optional<ft::ScopedFileSizeLimit> limit;
            if (!fullDisk) {
                limit.emplace(kRoom);
                QVERIFY(limit->Active());
            }
            boxes.answers << MessageAnswer::Yes;  // replacing the earlier save
            QTest::mouseClick(dialog.Control(ids::kSavePicture), Qt::LeftButton);
        }

        const QString replace = "cleaned.jpg already exists. Do you want to replace it?";
        QCOMPARE(boxes.shown, (QStringList{replace, QString::fromLatin1(ft::kWriteFailedText)}));
        QVERIFY(dialog.m_bChanged);
        QCOMPARE(QString::fromStdString(ft::SnapshotChanges(before, ft::TakeSnapshot(folder))),
                 QString());
        QVERIFY(ft::Temporaries(folder).empty());

        // With room again the same copy is saved whole over the earlier one.
        if (fullDisk)
            QVERIFY(std::remove((folder + "/filler").c_str()) == 0);
        boxes.Clear();
        boxes.answers << MessageAnswer::Yes;
        QTest::mouseClick(dialog.Control(ids::kSavePicture), Qt::LeftButton);
        QCOMPARE(boxes.shown, QStringList{replace});
        QVERIFY(!dialog.m_bChanged);
        QCOMPARE(ft::DecodedSize(target), (ft::PictureSize{720, 1440}));
        QVERIFY(ft::Temporaries(folder).empty());
    }
};

QTEST_MAIN(SaveFaultsTest)
#include "save_faults_test.moc"
