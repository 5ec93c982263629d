/*
 * Runs the rename command on real files in temporary folders and works its modal dialog from
 * inside. WhenModal is handed a function before RenameSeriesPictures is called, because the
 * command does not return until that function has pressed OK or Cancel. The tests then compare
 * three results: the returned bool, the messages caught by MessageCapture, and the folder listing.
 * File sizes stand in for picture contents where a test must know which source ended up under
 * which number.
 */
#include "gui/commands/rename_dlg.h"

#include "core/base/local_date.h"
#include "gui/commands/rename_command.h"
#include "gui/templates/series_templates.h"
#include "gui/testing/gui_helpers.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

using namespace series_test;
namespace c = quenvale::rename_dialog;

class RenameDlgTest : public QObject {
    Q_OBJECT

private:
    // Row order matters to the callers: column 0 holds the current names and column 1 the new
    // ones, so equal indexes belong to the same picture.
    static QStringList Column(CRenameDlg* dialog, int column)
    {
        QStringList texts;
        for (int i = 0; i < dialog->m_listNames->topLevelItemCount(); ++i)
            texts << dialog->m_listNames->topLevelItem(i)->text(column);
        return texts;
    }
    // The cast gives null unless the id belongs to a push button, so pass button ids only.
    static void Press(CRenameDlg* dialog, int button)
    {
        qobject_cast<QPushButton*>(dialog->Control(button))->click();
    }

private slots:
    void refusesWithoutPicturesOrSelection()
    {
        MessageCapture messages;
        CPictureCatalogue empty;
        QVERIFY(!quenvale::RenameSeriesPictures(nullptr, QStringLiteral("/tmp"), empty));
        // The last argument lists the indexes of the selected pictures; here one picture exists
        // and none is selected. No WhenModal is set up, as both refusals come before a dialog
        // opens.
        const CPictureCatalogue none = Catalogue(QStringLiteral("/tmp"), {"a.jpg"}, {});
        QVERIFY(!quenvale::RenameSeriesPictures(nullptr, QStringLiteral("/tmp"), none));
        QCOMPARE(messages.texts, QStringList({QStringLiteral("No picture was displayed."),
                                              QStringLiteral("No picture was selected.")}));
    }

    void showsTheNewNamesAndRenamesInCatalogueOrder()
    {
        QTemporaryDir folder;
        const QStringList names{"b.JPG", "keep.jpg", "a.jpeg", "c.jpg"};
        QVERIFY(CopyPhotos(folder.path(), {"ColorfulCups.jpg", "Shell.jpg", "StormCmyk.jpg",
                                           "Grey.jpg"},
                           names));
        // Index 1, keep.jpg, is left out, so the numbers count selected pictures: a.jpeg at index
        // 2 gets 00001.
        const CPictureCatalogue catalogue = Catalogue(folder.path(), names, {0, 2, 3});
        MessageCapture messages;
        WhenModal<CRenameDlg>([&](CRenameDlg* dialog) {
            const QString date = QString::fromStdString(quenvale::DateCompact());
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Rename Series Pictures"));
            QCOMPARE(dialog->m_editTemplate->text(), date);
            QCOMPARE(dialog->m_editTemplate->selectedText(), date);
            QCOMPARE(dialog->m_listNames->headerItem()->text(0), QStringLiteral("Name"));
            QCOMPARE(Column(dialog, 0), QStringList({"b.JPG", "a.jpeg", "c.jpg"}));
            // Numbers have five digits and start at 0, and both .JPG and .jpeg turn into .jpg.
            QCOMPARE(Column(dialog, 1), QStringList({date + "00000.jpg", date + "00001.jpg",
                                                     date + "00002.jpg"}));
            // Typing replaces the selected date, and the new names follow each key.
            QTest::keyClicks(dialog->m_editTemplate, QStringLiteral("Trip 2002-03!"));
            // The space, the hyphen and the exclamation mark are dropped: "Trip 2002-03!" gives
            // Trip200203, then 00000 follows.
            QCOMPARE(Column(dialog, 1), QStringList({"Trip20020300000.jpg", "Trip20020300001.jpg",
                                                     "Trip20020300002.jpg"}));
            // Backspace takes away the "!", which added nothing to the name, so the preview stays
            // the same.
            QTest::keyClick(dialog->m_editTemplate, Qt::Key_Backspace);
            QCOMPARE(Column(dialog, 1).first(), QStringLiteral("Trip20020300000.jpg"));
            Press(dialog, c::kOk);
        });
        QVERIFY(quenvale::RenameSeriesPictures(nullptr, folder.path(), catalogue));
        QVERIFY(messages.texts.isEmpty());
        QCOMPARE(Listing(folder.path()), QStringList({"Trip20020300000.jpg", "Trip20020300001.jpg",
                                                      "Trip20020300002.jpg", "keep.jpg"}));
        // Each picture went to its own number.
        QCOMPARE(QFileInfo(folder.filePath("Trip20020300001.jpg")).size(),
                 QFileInfo(QStringLiteral(QUENVALE_PHOTOS "/StormCmyk.jpg")).size());
    }

    void cancelChangesNothing()
    {
        QTemporaryDir folder;
        QVERIFY(CopyPhotos(folder.path(), {"ColorfulCups.jpg"}, {"a.jpg", "b.jpg"}));
        const CPictureCatalogue catalogue = Catalogue(folder.path(), {"a.jpg", "b.jpg"}, {1});
        WhenModal<CRenameDlg>([&](CRenameDlg* dialog) { Press(dialog, c::kCancel); });
        QVERIFY(!quenvale::RenameSeriesPictures(nullptr, folder.path(), catalogue));
        QCOMPARE(Listing(folder.path()), QStringList({"a.jpg", "b.jpg"}));
        QVERIFY(catalogue.m_items[1]->m_bSelected);
    }

    void aNameTakenOutsideTheSelectionRenamesNothing()
    {
        QTemporaryDir folder;
        // With template T, a.jpg would become T00000.jpg and b.jpg T00001.jpg, which the
        // unselected first file already holds.
        const QStringList names{"T00001.jpg", "a.jpg", "b.jpg"};
        QVERIFY(CopyPhotos(folder.path(), {"ColorfulCups.jpg"}, names));
        const CPictureCatalogue catalogue = Catalogue(folder.path(), names, {1, 2});
        MessageCapture messages;
        WhenModal<CRenameDlg>([&](CRenameDlg* dialog) {
            dialog->m_editTemplate->setText(QStringLiteral("T"));
            Press(dialog, c::kOk);
        });
        QVERIFY(!quenvale::RenameSeriesPictures(nullptr, folder.path(), catalogue));
        QCOMPARE(messages.texts,
                 QStringList{folder.filePath("T00001.jpg")
                             + " exists already; nothing was renamed."});
        // a.jpg keeps its name although T00000.jpg was free: one clash stops the whole set.
        QCOMPARE(Listing(folder.path()), names);
    }

    void renamingTheSameSelectionTwiceWithOneTemplateWorks()
    {
        QTemporaryDir folder;
        QStringList names{"a.jpg", "b.jpg", "c.jpg"};
        QVERIFY(CopyPhotos(folder.path(), {"ColorfulCups.jpg", "Shell.jpg"}, names));
        MessageCapture messages;
        // In the second round the sources already bear the target names, so a name held by a
        // selected picture must not count as taken.
        for (int round = 0; round < 2; ++round) {
            const CPictureCatalogue catalogue = Catalogue(folder.path(), names, {0, 1, 2});
            WhenModal<CRenameDlg>([&](CRenameDlg* dialog) {
                dialog->m_editTemplate->setText(QStringLiteral("Set"));
                Press(dialog, c::kOk);
            });
            QVERIFY(quenvale::RenameSeriesPictures(nullptr, folder.path(), catalogue));
            names = Listing(folder.path());
            QCOMPARE(names, QStringList({"Set00000.jpg", "Set00001.jpg", "Set00002.jpg"}));
        }
        QVERIFY(messages.texts.isEmpty());
        // b.jpg was the copy of Shell.jpg; its size under 00001 shows that two rounds did not swap
        // pictures.
        QCOMPARE(QFileInfo(folder.filePath("Set00001.jpg")).size(),
                 QFileInfo(QStringLiteral(QUENVALE_PHOTOS "/Shell.jpg")).size());
    }
};

QTEST_MAIN(RenameDlgTest)
#include "rename_dlg_test.moc"
