// The browser window and its folder tree: start-up, folder changes, layout,
// scrolling, the commands, help and About.
#include "core/base/file_moves.h"
#include "core/batch/rename_journal.h"
#include "core/batch/series_naming.h"
#include "gui/browser/browser_commands.h"
#include "gui/browser/browser_dlg.h"
#include "gui/platform/app_events.h"
#include "gui/platform/local_path.h"
#include "gui/platform/message_box.h"
#include "gui/workbench/clean_dlg.h"

#include "gui/commands/export_html_dlg.h"
#include "gui/commands/import_dlg.h"
#include "gui/platform/file_dialogs.h"
#include "gui/testing/gui_helpers.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QSettings>

#include "gui/platform/settings.h"
#include <QSplitter>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// The build must define QUENVALE_PHOTOS as a string literal, since QStringLiteral accepts nothing
// else.
const QString kPhotos = QStringLiteral(QUENVALE_PHOTOS);

// QVERIFY returns from this helper only, so the calling test runs on after a failed copy, with the
// failure recorded. QFile::copy does not overwrite, so each name must be new to folder.
void CopyPhotos(const QString& folder, const QStringList& names)
{
    QDir().mkpath(folder);
    for (const QString& name : names)
        QVERIFY(QFile::copy(kPhotos + "/" + name, folder + "/" + name));
}

// Gives the texts in the order the tree shows them. A collapsed folder with a placeholder gives
// one empty string.
QStringList ChildTexts(QTreeWidgetItem* item)
{
    QStringList texts;
    for (int i = 0; i < item->childCount(); ++i)
        texts.append(item->child(i)->text(0));
    return texts;
}

std::unique_ptr<CPictureItem> FakeItem(int index)
{
    auto item = std::make_unique<CPictureItem>();
    item->m_strName = QStringLiteral("p%1.jpg").arg(index);
    item->m_strPath = QStringLiteral("/nowhere/") + item->m_strName;
    item->m_nWidth = 800 + index;
    item->m_nHeight = 600;
    item->m_thumbnail = QImage(70, 52, QImage::Format_RGB32);
    item->m_nThumbWidth = 70;
    item->m_nThumbHeight = 52;
    item->m_bThumbnailReady = true;
    return item;
}

}  // namespace

// QDesktopServices calls its handler by slot name on a QObject, so open must stay a slot taking a
// QUrl. It records the address where a program would otherwise be started.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};

// Qt Test runs the private slots in the order they are declared, with init and cleanup around each
// test. Every test so gets a new window and cleared settings, while m_dir and m_home last for the
// whole run. A test must therefore use folder names below m_dir that no other test uses.
class BrowserDlgTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startsInTheWorkingFolderWithItsPicturesLoaded();
    void startInAMissingFolderShowsNothingUntilRefresh();
    void treeListsSubfoldersIgnoringCaseAndRereadsOnExpansion();
    void selectPathFailsWithoutSelecting();
    void splitterTakesAQuarterAndIsRemembered();
    void scrollsByRowsWithinTheRange();
    void newPicturesAppearWithoutRefresh();
    void aCommandUnderWayIsNotListedUnder();
    void enterOpensTheFocusedPictureInsteadOfClosing();
    void selectAllUnselectAllAndCleanSingle();
    void statusLineShowsTwoLines();
    void helpOpensThePageBesideTheProgram();
    void aboutBoxShowsTheVersion();
    void contextMenuCommandsReachTheWindow();
    void importPhotosByKeyOrMenuAndBackToTheDestination();
    void picturesOpenInTheWorkbench();
    void anInterruptedRenameIsFinishedOnlyWhenAsked();
    void aForeignOrLinkedJournalRenamesNothing();
    void staleSaveTemporariesAreRemovedWhenTheFolderOpens();
    void enterAndEscapeChooseTheDefaultOfACustomQuestion();
    void titleNamesTheFolderAndStatusDescribesTheFocusedCell();

private:
    void Prepare();
    std::unique_ptr<CBrowserDlg> m_dialog;
    QTemporaryDir m_dir;
    // The working folder before the test, put back by cleanup because a test may change it for the
    // whole process.
    QString m_previousDir;
    // Names of the pictures handed to the replaced opener since init, in order.
    QList<QString> m_opened;
    QTemporaryDir m_home;  // settings and the thumbnail cache of the tests
};

// Runs before init makes the first window, so that settings and cached thumbnails go below m_home
// and not into the folders of the person running the tests.
void BrowserDlgTest::initTestCase()
{
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_home.filePath("config"));
    qputenv("XDG_CACHE_HOME", m_home.filePath("cache").toLocal8Bit());
}

void BrowserDlgTest::init()
{
    m_previousDir = QDir::currentPath();
    m_opened.clear();
    // Takes the place of the workbench, whose modal loop would hold up the test; the name is
    // recorded and the call returns at once.
    CThumbPanel::SetPictureOpener([this](const CPictureItem& item) {
        m_opened.append(item.m_strName);
    });
    // Cleared before the window is made, because a new window takes over a saved splitter position
    // and one test's layout would reach the next.
    quenvale::OpenSettings()->clear();
    m_dialog = std::make_unique<CBrowserDlg>(80);
    quenvale::SetMainWindow(m_dialog.get());
}

void BrowserDlgTest::cleanup()
{
    // Withdrawn before the window is destroyed, so that the global main window is never a pointer
    // to a deleted dialog.
    quenvale::SetMainWindow(nullptr);
    m_dialog.reset();
    CThumbPanel::SetPictureOpener({});
    QDir::setCurrent(m_previousDir);
}

// Does the part of start-up that needs no folder. OnInitDialog would also load the process's
// working folder, so tests that open their own folder call this instead.
void BrowserDlgTest::Prepare()
{
    m_dialog->m_ctlTree.DisplayTree();
    m_dialog->m_bLayoutReady = true;
}

void BrowserDlgTest::startsInTheWorkingFolderWithItsPicturesLoaded()
{
    const QString folder = m_dir.filePath("start");
    CopyPhotos(folder, {"Shell.jpg", "ColorfulCups.jpg"});
    // OnInitDialog takes its folder from the process, so the change has to come first; cleanup
    // undoes it.
    QVERIFY(QDir::setCurrent(folder));
    QVERIFY(m_dialog->OnInitDialog());
    QVERIFY(m_dialog->m_bLayoutReady);
    QCOMPARE(m_dialog->m_strFolder, QDir::currentPath());
    QCOMPARE(int(m_dialog->m_ctlPanel.m_items.size()), 2);
    // Shell.jpg was copied first, so finding ColorfulCups.jpg at index 0 shows that the list is
    // sorted and not in order of creation.
    QCOMPARE(m_dialog->m_ctlPanel.m_items[0]->m_strName, QStringLiteral("ColorfulCups.jpg"));
    QCOMPARE(m_dialog->m_ctlTree.GetItemPath(m_dialog->m_ctlTree.currentItem()), folder);
    // The window does not wait for the thumbnails: they arrive afterwards.
    QTRY_VERIFY(m_dialog->m_ctlPanel.IsLoaded());
    QVERIFY(m_dialog->m_ctlPanel.m_items[1]->m_bThumbnailReady);
    // Shell.jpg is second in the sorted list, so the last progress message counts it as 2 of 2.
    QVERIFY(m_dialog->m_ctlStatus.text().startsWith(QStringLiteral("(2 of 2) Shell.jpg loaded")));
}

// StartIn keeps a folder as the current one even when the tree cannot select it. That is what lets
// OnRefresh find the pictures once the folder exists.
void BrowserDlgTest::startInAMissingFolderShowsNothingUntilRefresh()
{
    Prepare();
    const QString folder = m_dir.filePath("later");
    const QRect panelBefore = m_dialog->m_ctlPanel.geometry();
    m_dialog->StartIn(folder);
    QCOMPARE(m_dialog->m_strFolder, folder);
    QVERIFY(m_dialog->m_ctlPanel.m_items.empty());
    // SelectPath gave up in IsValidPath, before it expanded or selected anything.
    QCOMPARE(m_dialog->m_ctlTree.currentItem(), nullptr);
    QCOMPARE(m_dialog->m_ctlPanel.geometry(), panelBefore);  // no layout yet

    CopyPhotos(folder, {"Storm.jpg", "Grey.jpg"});
    m_dialog->OnRefresh();
    QCOMPARE(int(m_dialog->m_ctlPanel.m_items.size()), 2);
    // Storm.jpg was copied first but sorts after Grey.jpg, which puts it at index 1.
    QCOMPARE(m_dialog->m_ctlPanel.m_items[1]->m_strPath, folder + "/Storm.jpg");
    QTRY_VERIFY(m_dialog->m_ctlStatus.text().startsWith(QStringLiteral("(2 of 2) Storm.jpg")));
}

void BrowserDlgTest::treeListsSubfoldersIgnoringCaseAndRereadsOnExpansion()
{
    Prepare();
    const QString folder = m_dir.filePath("tree");
    // The names mix letter case, a leading dot and numbers, to cover the sorting. Alpha/inner
    // gives Alpha a subfolder and so a placeholder, which beta must not have.
    for (const char* name : {"beta", "Alpha", "gamma", ".hidden", "Alpha/inner", "trip 10",
                             "Trip 9"})
        QVERIFY(QDir().mkpath(folder + "/" + name));
    // A plain file among the folders; the comparison of the child texts below fails if the tree
    // lists it.
    QFile file(folder + "/picture.jpg");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    CFolderTree& tree = m_dialog->m_ctlTree;
    QCOMPARE(tree.topLevelItemCount(), 1);
    QCOMPARE(tree.GetItemPath(tree.topLevelItem(0)), QStringLiteral("/"));
    int changes = 0;
    QString folderAtChange;
    // Reads m_strFolder at the moment of the change, so the check below can tell a folder taken
    // during SelectPath from one taken by a later event.
    connect(&tree, &QTreeWidget::currentItemChanged, this, [&] {
        ++changes;
        folderAtChange = m_dialog->m_strFolder;
    });
    // The trailing slash must still lead to the same item. The count stays at 1 because SelectPath
    // expands the folders on the way and makes only the last one current.
    QVERIFY(tree.SelectPath(folder + "/"));
    QCOMPARE(changes, 1);
    QCOMPARE(folderAtChange, folder);  // the browser took the folder before SelectPath returned
    QTreeWidgetItem* item = tree.currentItem();
    QVERIFY(item->isExpanded());
    // Natural order, as file managers sort: trip 9 before trip 10.
    QCOMPARE(ChildTexts(item),
             (QStringList{".hidden", "Alpha", "beta", "gamma", "Trip 9", "trip 10"}));
    QCOMPARE(item->child(1)->childCount(), 1);  // Alpha has a subfolder: expandable
    QVERIFY(CFolderTree::IsPlaceholder(item->child(1)->child(0)));
    QCOMPARE(item->child(2)->childCount(), 0);  // beta has none
    QCOMPARE(tree.GetItemPath(item->child(1)), folder + "/Alpha");

    // Made while the branch is open, so the tree does not know it yet. Collapsing cuts the six
    // children down to one placeholder, and expanding reads the disk again and finds seven.
    QVERIFY(QDir().mkpath(folder + "/delta"));
    item->setExpanded(false);
    QCOMPARE(item->childCount(), 1);
    QVERIFY(CFolderTree::IsPlaceholder(item->child(0)));
    item->setExpanded(true);
    QCOMPARE(ChildTexts(item), (QStringList{".hidden", "Alpha", "beta", "delta", "gamma",
                                            "Trip 9", "trip 10"}));
}

// A missing folder, a relative path and an empty one are all refused by IsValidPath. No folder is
// expanded on the way, which is why the root must still be closed afterwards.
void BrowserDlgTest::selectPathFailsWithoutSelecting()
{
    Prepare();
    CFolderTree& tree = m_dialog->m_ctlTree;
    QVERIFY(!tree.SelectPath(m_dir.filePath("missing")));
    QVERIFY(!tree.SelectPath(QStringLiteral("relative/path")));
    QVERIFY(!tree.SelectPath(QString()));
    QCOMPARE(tree.currentItem(), nullptr);
    QVERIFY(!tree.topLevelItem(0)->isExpanded());
    QVERIFY(tree.IsValidPath(m_dir.path()));
    QVERIFY(!tree.IsValidPath(m_dir.filePath("missing")));
    // Names match exactly: a path written in other letter case is another folder.
    const QString upper = m_dir.filePath("CaseFolder");
    // The folder has to exist before its parent is first expanded, because SelectPath does not
    // read an open branch again. The lookup in the other letter case fails without expanding
    // anything.
    QVERIFY(QDir().mkpath(upper));
    QVERIFY(!tree.SelectPath(m_dir.filePath("casefolder")));
    QVERIFY(tree.SelectPath(upper));
}

void BrowserDlgTest::splitterTakesAQuarterAndIsRemembered()
{
    Prepare();
    m_dialog->resize(800, 580);
    m_dialog->show();
    // Sizes are compared below, and the layout has its real ones only after the window is shown.
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
    // Small windows stop at a size where every control still reads whole.
    QVERIFY(m_dialog->minimumWidth() >= 600);
    QVERIFY(m_dialog->minimumHeight() >= 400);
    // Qt holds a resize to the minimum size, so this request ends at 600 by 400 or more and the
    // button keeps room for its whole text.
    m_dialog->resize(380, 260);
    QVERIFY(m_dialog->width() >= m_dialog->minimumWidth());
    QVERIFY(m_dialog->m_ctlUnselectAll.width() >= m_dialog->m_ctlUnselectAll.sizeHint().width());
    m_dialog->resize(800, 580);
    QTRY_COMPARE(m_dialog->width(), 800);
    m_dialog->SplitAtQuarter();  // what a window with nothing saved does
    const QList<int> sizes = m_dialog->m_pSplitter->sizes();
    // A quarter of the window's width of 800.
    QCOMPARE(sizes.front(), 200);
    QCOMPARE(m_dialog->m_ctlTree.width(), 200);

    // Moved by the person, kept for the next window.
    m_dialog->m_pSplitter->setSizes({300, sizes[1] - 100});
    // reject() ends in done(), so the layout is saved as when a person closes the window.
    m_dialog->reject();
    // Made within the same test, because init would clear the saved settings before another one
    // starts.
    CBrowserDlg next(80);
    next.resize(800, 580);
    QCOMPARE(next.m_pSplitter->sizes().front(), 300);
}

void BrowserDlgTest::scrollsByRowsWithinTheRange()
{
    Prepare();
    m_dialog->resize(800, 580);
    m_dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
    // Lays out the panel for the new size, so that the columns and rows read next are those on
    // screen.
    m_dialog->OnSize();
    CThumbPanel& panel = m_dialog->m_ctlPanel;
    const int columns = panel.Grid().columns;
    const int rows = panel.Grid().rows;
    QVERIFY(columns >= 2 && rows >= 2);
    QScrollBar& bar = m_dialog->m_ctlScrollBar;

    bar.triggerAction(QAbstractSlider::SliderSingleStepAdd);  // nothing hidden: ignored
    QCOMPARE(panel.m_nFirstRow, 0);

    // One item more than the screen holds: with 4 columns and 3 rows that is 13, which need a
    // fourth row, so one row is hidden and the bar's maximum is 1.
    for (int i = 0; i < columns * rows + 1; ++i)
        panel.m_items.push_back(FakeItem(i));
    // Items pushed straight into the panel bypass the loading of a folder, so the painting and the
    // scroll bar have to be brought up to date by hand.
    panel.PaintNow();
    m_dialog->UpdateScrollBar();
    QCOMPARE(bar.maximum(), 1);
    bar.triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(panel.m_nFirstRow, 1);
    bar.triggerAction(QAbstractSlider::SliderSingleStepAdd);  // at the end: stays
    QCOMPARE(panel.m_nFirstRow, 1);
    QCOMPARE(bar.value(), 1);
    bar.triggerAction(QAbstractSlider::SliderSingleStepSub);
    QCOMPARE(panel.m_nFirstRow, 0);
    bar.triggerAction(QAbstractSlider::SliderPageStepSub);  // at the top: stays
    QCOMPARE(panel.m_nFirstRow, 0);

    // A click in the track pages by the rows on screen.
    for (int i = columns * rows + 1; i < 3 * columns * rows; ++i)
        panel.m_items.push_back(FakeItem(i));
    panel.PaintNow();
    m_dialog->UpdateScrollBar();
    QCOMPARE(bar.maximum(), 2 * rows + 1);
    bar.triggerAction(QAbstractSlider::SliderPageStepAdd);
    QCOMPARE(panel.m_nFirstRow, rows);
    // With 3 rows on screen the maximum is 7 and the page steps go 3, 6 and then 7, held at the
    // end and not 9. One page back from there is 4, which is rows + 1.
    bar.triggerAction(QAbstractSlider::SliderPageStepAdd);
    bar.triggerAction(QAbstractSlider::SliderPageStepAdd);
    QCOMPARE(panel.m_nFirstRow, 2 * rows + 1);
    bar.triggerAction(QAbstractSlider::SliderPageStepSub);
    QCOMPARE(panel.m_nFirstRow, rows + 1);

    // Imitates a drag: the handle moves while it is held, and the panel follows when it is let go.
    // Row 3 is always within the range, since at least 2 rows give a maximum of 5 or more.
    bar.setSliderDown(true);
    bar.setSliderPosition(3);
    QCOMPARE(panel.m_nFirstRow, rows + 1);  // dragging does nothing yet
    bar.setSliderDown(false);
    QCOMPARE(panel.m_nFirstRow, 3);
    // Letting the handle go also reports the new first row in the status line.
    QCOMPARE(m_dialog->m_ctlStatus.text(), QStringLiteral("3"));
    QCOMPARE(bar.value(), 3);

    // Each folder opens at its top.
    const QString folder = m_dir.filePath("few");
    CopyPhotos(folder, {"Shell.jpg"});
    // The panel still stands at row 3 with rows hidden. A single picture leaves nothing to scroll,
    // so the first row, the hidden rows and the maximum must all return to 0.
    QVERIFY(m_dialog->m_ctlTree.SelectPath(folder));
    QCOMPARE(panel.m_nFirstRow, 0);
    QCOMPARE(panel.m_nHiddenRows, 0);
    QCOMPARE(bar.maximum(), 0);
}

void BrowserDlgTest::newPicturesAppearWithoutRefresh()
{
    Prepare();
    const QString folder = m_dir.filePath("watched");
    CopyPhotos(folder, {"Shell.jpg", "Grey.jpg"});
    m_dialog->StartIn(folder);
    QTRY_VERIFY(m_dialog->m_ctlPanel.IsLoaded());
    CThumbPanel& panel = m_dialog->m_ctlPanel;
    // Grey.jpg sorts first, so index 1 is Shell.jpg. The mark is set here to see whether it
    // outlives the new listing.
    panel.m_items[1]->m_bSelected = true;  // Shell.jpg
    // Used only to compare addresses later. A listing that replaced the item would leave this
    // pointer dangling, so it must not be dereferenced.
    const CPictureItem* kept = panel.m_items[1].get();

    // The new name sorts before Shell.jpg and takes the place of the removed Grey.jpg, so
    // Shell.jpg is at index 1 both before and after.
    QVERIFY(QFile::copy(kPhotos + "/Wood.jpg", folder + "/Added.jpg"));
    QVERIFY(QFile::remove(folder + "/Grey.jpg"));
    QTRY_COMPARE(int(panel.m_items.size()), 2);
    // The number of pictures is 2 before and after the change, so it is the name that waits for
    // the folder to be listed again.
    QTRY_COMPARE(panel.m_items[0]->m_strName, QStringLiteral("Added.jpg"));
    QTRY_VERIFY(panel.IsLoaded());
    QVERIFY(panel.m_items[0]->m_bThumbnailReady);
    // The unchanged picture kept its item, thumbnail and mark.
    QCOMPARE(panel.m_items[1].get(), kept);
    QVERIFY(panel.m_items[1]->m_bSelected);
}

void BrowserDlgTest::aCommandUnderWayIsNotListedUnder()
{
    Prepare();
    const QString folder = m_dir.filePath("busy");
    CopyPhotos(folder, {"Shell.jpg", "Grey.jpg"});
    // A file where the page's image folder should be: every copy fails with a box.
    QFile blocker(folder + "/img");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    m_dialog->StartIn(folder);
    QTRY_VERIFY(m_dialog->m_ctlPanel.IsLoaded());
    m_dialog->OnSelectAll();
    int boxes = 0;
    // Stays at -1 if no box ever comes, which cannot be mistaken for a number of items.
    int itemsDuringBox = -1;
    series_test::MessageCapture capture;
    quenvale::SetMessageBoxHandler([&](const QString&, quenvale::MessageButtons) {
        // While the export waits on this box, a picture arrives in the folder.
        if (boxes++ == 0) {
            QFile::copy(kPhotos + "/Wood.jpg", folder + "/Arrived.jpg");
            // Runs the event loop for 800 ms, long enough to give the folder watcher and the timer
            // for new listings a chance to act while the export is still waiting.
            QTest::qWait(800);
            itemsDuringBox = int(m_dialog->m_ctlPanel.m_items.size());
        }
        return quenvale::MessageAnswer::Ok;
    });
    // Arranged before the command is sent, because OnCommand does not return until the modal
    // dialog has been closed.
    series_test::WhenModal<CExportHtmlDlg>([](CExportHtmlDlg* dialog) { dialog->accept(); });
    m_dialog->OnCommand(quenvale::kCmdExportHtmlPage);
    // Only the two pictures marked at the start are exported; the one that arrived during the
    // first box adds no third box.
    QCOMPARE(boxes, 2);  // one failed copy each
    QCOMPARE(itemsDuringBox, 2);  // the catalogue the export walks stayed as it was
    // The change seen during the command is not lost but put off: Grey.jpg, Shell.jpg and
    // Arrived.jpg are listed after it ends.
    QTRY_COMPARE(int(m_dialog->m_ctlPanel.m_items.size()), 3);  // listed once it was done
}

// QDialog normally treats Enter as a press of its default button, which can close the window. Here
// the key must open the panel's focused picture wherever the keyboard focus is, and do nothing
// when no picture is focused.
void BrowserDlgTest::enterOpensTheFocusedPictureInsteadOfClosing()
{
    Prepare();
    CThumbPanel& panel = m_dialog->m_ctlPanel;
    m_dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
    m_dialog->m_ctlTree.setFocus();
    for (int i = 0; i < 3; ++i)
        panel.m_items.push_back(FakeItem(i));
    QTest::keyClick(m_dialog.get(), Qt::Key_Return);  // nothing focused in the panel
    QVERIFY(m_opened.isEmpty());
    QVERIFY(m_dialog->isVisible());
    panel.SetFocusIndex(2);
    // Sent to the tree, yet it is the panel's focused cell, p2.jpg, that opens.
    QTest::keyClick(&m_dialog->m_ctlTree, Qt::Key_Return);
    QCOMPARE(m_opened, QList<QString>{"p2.jpg"});
    QVERIFY(m_dialog->isVisible());
    QTest::keyClick(&panel, Qt::Key_Enter);
    // One more than before: the key is handled once, not by the panel and then again by the
    // window.
    QCOMPARE(m_opened.size(), 2);
    QVERIFY(m_dialog->isVisible());
}

void BrowserDlgTest::selectAllUnselectAllAndCleanSingle()
{
    Prepare();
    CThumbPanel& panel = m_dialog->m_ctlPanel;
    m_dialog->OnSelectAll();  // empty: nothing to do, no fault
    for (int i = 0; i < 3; ++i)
        panel.m_items.push_back(FakeItem(i));
    QTest::mouseClick(&m_dialog->m_ctlSelectAll, Qt::LeftButton);
    for (auto& item : panel.m_items)
        QVERIFY(item->m_bSelected);
    m_dialog->OnCommand(quenvale::kCmdUnselectAll);
    for (auto& item : panel.m_items)
        QVERIFY(!item->m_bSelected);

    m_dialog->OnCleanSinglePicture();  // nothing hit
    QVERIFY(m_opened.isEmpty());
    // Set by hand in place of a click on the third cell. The command uses this index and resets it
    // to -1, so the same click cannot open a picture twice.
    panel.m_nHitIndex = 2;
    m_dialog->OnCommand(quenvale::kCmdCleanSinglePicture);
    QCOMPARE(m_opened, QList<QString>{"p2.jpg"});
    QCOMPARE(panel.m_nHitIndex, -1);
    m_dialog->OnCleanSinglePicture();  // used once: nothing until the next click
    QCOMPARE(m_opened.size(), 1);
    // Three items have the indexes 0 to 2, so 3 is the first one out of range and must open
    // nothing.
    panel.m_nHitIndex = 3;  // left over from a larger folder
    m_dialog->OnCleanSinglePicture();
    QCOMPARE(m_opened.size(), 1);
}

// The text goes through SendStatus and not straight to the label, so its way to the window is
// covered too. The pair \r\n must arrive as a single \n.
void BrowserDlgTest::statusLineShowsTwoLines()
{
    quenvale::SendStatus(QStringLiteral("first\r\nsecond"));
    QCOMPARE(m_dialog->m_ctlStatus.text(), QStringLiteral("first\nsecond"));
}

void BrowserDlgTest::helpOpensThePageBesideTheProgram()
{
    const QString page = QCoreApplication::applicationDirPath() + QStringLiteral("/help.htm");
    QStringList boxes;
    // The handler returned here is the one in force before, and it is put back at the end so that
    // later tests do not write into this test's list.
    const auto previous = quenvale::SetMessageBoxHandler(
        [&boxes](const QString& text, quenvale::MessageButtons) {
            boxes.append(text);
            return quenvale::MessageAnswer::Ok;
        });
    UrlCatcher catcher;
    // From here on file addresses go to the catcher, so the test can see which page would be shown
    // without starting a program.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    // A page left by an earlier run would hide the case of the missing page.
    QFile::remove(page);
    QTest::mouseClick(&m_dialog->m_ctlHelp, Qt::LeftButton);  // no page: said so
    QCOMPARE(boxes, QStringList{QStringLiteral("The help page %1 was not found.").arg(page)});
    QVERIFY(catcher.urls.isEmpty());

    QFile file(page);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QTest::mouseClick(&m_dialog->m_ctlHelp, Qt::LeftButton);
    // The last click below needs the platform's own way of opening files. The catcher is also a
    // local object and must not stay registered after the test.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(catcher.urls.size(), 1);
    QCOMPARE(catcher.urls.front().toLocalFile(), page);
    // Still the one box about the missing page: opening the page raised no other.
    QCOMPARE(boxes.size(), 1);
    // No program to show it (the headless platform has none): said so.
    QTest::mouseClick(&m_dialog->m_ctlHelp, Qt::LeftButton);
    QCOMPARE(boxes.size(), 2);
    QVERIFY(boxes.back().contains(QStringLiteral("could not be opened")));
    QFile::remove(page);
    quenvale::SetMessageBoxHandler(previous);
}

void BrowserDlgTest::aboutBoxShowsTheVersion()
{
    QString caption;
    QStringList texts;
    // Queued first, because OnSysCommand blocks in the box's own event loop; the timer fires
    // there, reads the box and closes it.
    QTimer::singleShot(0, this, [&] {
        QWidget* box = QApplication::activeModalWidget();
        QVERIFY(box);
        caption = box->windowTitle();
        for (QLabel* label : box->findChildren<QLabel*>())
            texts.append(label->text());
        QPushButton* ok = box->findChild<QPushButton*>();
        QVERIFY(ok);
        // Ends the modal loop, so that OnSysCommand returns and the collected texts can be
        // compared.
        ok->click();
    });
    m_dialog->OnSysCommand(quenvale::kCmdAbout);
    QCOMPARE(caption, QStringLiteral("About Quenvale"));
    QVERIFY(texts.contains(QStringLiteral("Quenvale Version 1.2")));
}

// Emits the panel's signal directly, so no menu has to pop up. It is the connection from the panel
// to the window's commands that is tested.
void BrowserDlgTest::contextMenuCommandsReachTheWindow()
{
    Prepare();
    const QString folder = m_dir.filePath("menu");
    CopyPhotos(folder, {"Shell.jpg"});
    m_dialog->StartIn(folder);
    // A refresh builds the items anew and so loses this mark, unlike the listing after a change on
    // disk, which keeps the marks of unchanged pictures.
    m_dialog->m_ctlPanel.m_items[0]->m_bSelected = true;
    emit m_dialog->m_ctlPanel.CommandChosen(quenvale::kCmdRefresh);
    QCOMPARE(int(m_dialog->m_ctlPanel.m_items.size()), 1);
    QVERIFY(!m_dialog->m_ctlPanel.m_items[0]->m_bSelected);  // rebuilt from disk
    emit m_dialog->m_ctlPanel.CommandChosen(quenvale::kCmdSelectAll);
    QVERIFY(m_dialog->m_ctlPanel.m_items[0]->m_bSelected);
}

void BrowserDlgTest::importPhotosByKeyOrMenuAndBackToTheDestination()
{
    Prepare();
    const QString start = m_dir.filePath("before");
    CopyPhotos(start, {"Shell.jpg"});
    m_dialog->StartIn(start);
    m_dialog->show();
    QApplication::setActiveWindow(m_dialog.get());
    QVERIFY(QTest::qWaitForWindowActive(m_dialog.get()));

    // The menu names the command and its key.
    QMenu menu;
    // Fills a local menu that is never shown, so its entries can be searched and triggered without
    // a modal popup.
    m_dialog->m_ctlPanel.FillContextMenu(menu);
    QAction* entry = nullptr;
    for (QAction* action : menu.actions())
        if (action->text() == QStringLiteral("Import Photos...\tCtrl+I"))
            entry = action;
    QVERIFY(entry);
    bool opened = false;
    // Must be in place before the entry is triggered, since the dialog runs modally inside
    // trigger().
    series_test::WhenModal<CImportDlg>([&](CImportDlg* dialog) {
        opened = true;
        dialog->reject();
    });
    entry->trigger();
    QVERIFY(opened);
    QCOMPARE(m_dialog->m_strFolder, start);

    // Ctrl+I, an import into a folder the tree has not seen, and Show in Browser.
    const QString card = m_dir.filePath("card/DCIM");
    CopyPhotos(card, {"Storm.jpg"});
    const QString destination = m_dir.filePath("imported");
    int imported = -1;
    series_test::WhenModal<CImportDlg>([&](CImportDlg* dialog) {
        // Answers both folder questions by their title: the one containing "from" gets the card,
        // the other one the destination.
        quenvale::SetFolderHandler([&](QWidget*, const QString& title) {
            return title.contains(QStringLiteral("from")) ? card : destination;
        });
        QTest::mouseClick(dialog->findChild<QPushButton*>("control1102"), Qt::LeftButton);
        QTest::mouseClick(dialog->findChild<QPushButton*>("control1104"), Qt::LeftButton);
        quenvale::SetFolderHandler({});
        // Made before Start is clicked, so that a signal sent during the click is counted. The
        // check below looks at the count first, because wait() sees only signals that come after
        // it is called.
        QSignalSpy finished(dialog, &CImportDlg::importFinished);
        QTest::mouseClick(dialog->m_buttonStart, Qt::LeftButton);
        QVERIFY(finished.count() > 0 || finished.wait(60000));
        imported = dialog->Summary().imported;
        QTest::mouseClick(dialog->m_buttonShow, Qt::LeftButton);
    });
    // The first dialog took the activation with it, and the shortcut needs the window to be active
    // again.
    m_dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_dialog.get()));
    QTest::keyClick(m_dialog.get(), Qt::Key_I, Qt::ControlModifier);
    // The card holds only Storm.jpg. A value of -1 would mean that the dialog never came or the
    // import did not finish.
    QCOMPARE(imported, 1);
    QCOMPARE(m_dialog->m_strFolder, destination);
    QVERIFY(m_dialog->m_ctlTree.currentItem());
    // This folder did not exist when StartIn expanded its parent, and SelectPath does not read an
    // open branch again. The item can be found only because the branch was read anew in between.
    QCOMPARE(m_dialog->m_ctlTree.GetItemPath(m_dialog->m_ctlTree.currentItem()), destination);
}

void BrowserDlgTest::picturesOpenInTheWorkbench()
{
    CThumbPanel::SetPictureOpener({});  // the real workbench
    CPictureItem item;
    item.m_strName = QStringLiteral("Shell.jpg");
    item.m_strPath = kPhotos + "/Shell.jpg";
    QVERIFY(item.MakeThumbnail(70));
    QString path, name;
    QSize original, cleaned;
    // Queued before OpenPicture, which blocks until the workbench closes. The values are copied
    // out first, because the workbench is gone when the checks run.
    QTimer::singleShot(0, this, [&] {
        auto* workbench = qobject_cast<CCleanDlg*>(QApplication::activeModalWidget());
        QVERIFY(workbench);
        path = workbench->m_strPath;
        name = workbench->m_strName;
        original = QSize(workbench->m_viewOriginal.m_nPictureWidth,
                         workbench->m_viewOriginal.m_nPictureHeight);
        cleaned = QSize(workbench->m_viewCleaned.m_nPictureWidth,
                        workbench->m_viewCleaned.m_nPictureHeight);
        workbench->reject();
    });
    CThumbPanel::OpenPicture(item);
    QCOMPARE(path, item.m_strPath);
    QCOMPARE(name, item.m_strName);
    // Both panes must know the full size of the picture, 90 by 180, and not that of the thumbnail
    // made above.
    QCOMPARE(original, QSize(90, 180));
    QCOMPARE(cleaned, QSize(90, 180));
}

namespace {

// A rename of names in folder to T00000.jpg, T00001.jpg, ... cut short, as a
// kill leaves it: the real journal is written and the first two pictures are
// moved to their temporary names by a process that is gone by then.
void InterruptRename(const QString& folder, const QStringList& names)
{
    // The journal and the temporary names carry the process id of their writer. A child that has
    // ended leaves files whose process no longer runs, which the test's own process could not do.
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string local = quenvale::LocalPath(folder);
        std::vector<quenvale::JournalEntry> entries;
        for (int i = 0; i < names.size(); ++i) {
            const std::string name = names[i].toStdString();
            // An entry holds the old, the temporary and the new name. For process 4711 the first
            // one is Grey.jpg, .Grey.jpg.quenvale-rename-4711-0-0.tmp and T00000.jpg.
            entries.push_back({name,
                               quenvale::HiddenTemporaryStem(name, "rename")
                                   + std::to_string(long(::getpid())) + "-" + std::to_string(i)
                                   + "-0.tmp",
                               quenvale::SeriesFileName("T", i)});
        }
        quenvale::RenameJournal journal(local, entries);
        // The journal is written before the first move, so the moves that follow can be traced
        // back from it.
        if (journal.Begin() != 0)
            ::_exit(1);
        // Stops after two moves, so of three names the last keeps its old one. The child then
        // leaves by _exit, which runs no destructors and no exit handlers, neither the journal's
        // nor those inherited from the test program.
        for (std::size_t i = 0; i < 2 && i < entries.size(); ++i)
            quenvale::MoveNoReplace(local + "/" + entries[i].oldName,
                                    local + "/" + entries[i].temporaryName);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Also 0 only when the journal could be written, as the child ends with 1 otherwise.
    QCOMPARE(WEXITSTATUS(status), 0);
}

// Includes hidden entries, because the temporary names and the journal begin with a dot. The order
// by name lets two listings be compared directly.
QStringList Listing(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// One question as the choice handler received it, kept so that the checks can run after StartIn
// has returned.
struct Asked {
    QString text;
    QStringList buttons;
    int defaultButton = -1;
};

}  // namespace

// A kill left pictures under hidden temporary names and the journal of the
// rename beside them. Opening the folder asks, with Leave it as the default;
// Leave it changes nothing, Finish gives every picture its new name.
void BrowserDlgTest::anInterruptedRenameIsFinishedOnlyWhenAsked()
{
    Prepare();
    QList<Asked> asked;
    // The index of the chosen button, 2 for Leave it and 0 for Finish. The handler reads it by
    // reference, so the test can change the answer between two folders.
    int answer = 2;
    const auto previousChoice = quenvale::SetChoiceHandler(
        [&](const QString& text, const QStringList& buttons, int defaultButton) {
            asked.append({text, buttons, defaultButton});
            return answer;
        });
    QStringList boxes;
    const auto previousBox = quenvale::SetMessageBoxHandler(
        [&boxes](const QString& text, quenvale::MessageButtons) {
            boxes.append(text);
            return quenvale::MessageAnswer::Ok;
        });
    const QStringList names{"Grey.jpg", "Shell.jpg", "Storm.jpg"};

    // Both folders are there before the tree lists their parent.
    const QString left = m_dir.filePath("left");
    const QString finished = m_dir.filePath("finished");
    CopyPhotos(left, names);
    InterruptRename(left, names);
    CopyPhotos(finished, names);
    InterruptRename(finished, names);
    const QStringList before = Listing(left);
    QCOMPARE(before.size(), 4);  // two hidden, one not yet reached, the journal
    answer = 2;
    m_dialog->StartIn(left);
    QCOMPARE(asked.size(), 1);
    QVERIFY2(asked[0].text.startsWith("An interrupted renaming was found in " + left + ": 2 "
                                      "pictures are under a temporary name.\nFinish renames:\n"
                                      "Grey.jpg -> T00000.jpg (now .Grey.jpg.quenvale-rename-"),
             qPrintable(asked[0].text));
    QVERIFY(asked[0].text.contains("\nShell.jpg -> T00001.jpg (now .Shell.jpg.quenvale-rename-"));
    QVERIFY(asked[0].text.contains("\nStorm.jpg -> T00002.jpg\nUndo gives the pictures under a "
                                   "temporary name their old name back. Leave it changes "
                                   "nothing."));
    QCOMPARE(asked[0].buttons, (QStringList{"Finish", "Undo", "Leave it"}));
    QCOMPARE(asked[0].defaultButton, 2);
    QCOMPARE(Listing(left), before);
    QVERIFY(boxes.isEmpty());
    // Left alone, it is not asked again each time the folder opens.
    m_dialog->OnSelChangedTree();
    QCOMPARE(asked.size(), 1);

    answer = 0;
    m_dialog->StartIn(finished);
    QCOMPARE(asked.size(), 2);
    // The listing shows hidden files too, so this also proves that the journal and the temporary
    // names are gone.
    QCOMPARE(Listing(finished), (QStringList{"T00000.jpg", "T00001.jpg", "T00002.jpg"}));
    // Three, not two: the pictures under temporary names and Storm.jpg, which still had its old
    // name, are all counted.
    QCOMPARE(boxes, QStringList{"A renaming in this folder was interrupted. 3 pictures took "
                                "their new names."});
    QCOMPARE(int(m_dialog->m_ctlPanel.m_items.size()), 3);

    quenvale::SetChoiceHandler(previousChoice);
    quenvale::SetMessageBoxHandler(previousBox);
}

// A journal that the program never wrote (a folder from a card, an archive, a
// share) renames nothing and asks nothing: it is reported once and left alone,
// and a journal that is a link to a device is not even read.
void BrowserDlgTest::aForeignOrLinkedJournalRenamesNothing()
{
    Prepare();
    int questions = 0;
    // Counts the question and answers 0, which is Finish. If the window did ask, the renaming
    // would go ahead and the listings would differ as well.
    const auto previousChoice = quenvale::SetChoiceHandler(
        [&questions](const QString&, const QStringList&, int) { return ++questions, 0; });
    QStringList boxes;
    const auto previousBox = quenvale::SetMessageBoxHandler(
        [&boxes](const QString& text, quenvale::MessageButtons) {
            boxes.append(text);
            return quenvale::MessageAnswer::Ok;
        });
    // Ended and waited for at once, this child leaves the id of a process that no longer runs, so
    // the journal below cannot be taken for a renaming still under way.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);

    const QString crafted = m_dir.filePath("crafted");
    const QString linked = m_dir.filePath("linked");
    CopyPhotos(linked, {"Grey.jpg"});
    // /dev/zero never comes to an end, so a plain attempt to read the whole journal through this
    // link would not finish.
    QVERIFY(QFile::link("/dev/zero", linked + "/.quenvale-rename-journal"));
    CopyPhotos(crafted, {"Grey.jpg", "Shell.jpg"});
    QVERIFY(QFile::rename(crafted + "/Grey.jpg", crafted + "/a.jpg"));
    QVERIFY(QFile::rename(crafted + "/Shell.jpg", crafted + "/b.jpg"));
    QFile notes(crafted + "/notes.txt");
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.close();
    QVERIFY(QDir(crafted).mkdir("Holiday"));
    QFile journal(crafted + "/.quenvale-rename-journal");
    QVERIFY(journal.open(QIODevice::WriteOnly));
    // The lines have the three names of a real entry, but the temporary ones lack the form
    // .Grey.jpg.quenvale-rename-... that the program gives them. Two lines also name a text file
    // and a folder, which are no pictures.
    journal.write(QStringLiteral("quenvale rename journal 1\npid %1\nstep 1\n"
                                 "a.jpg\t.a.jpg\tz.jpg\n"
                                 "notes.txt\t.notes.txt\tz2.jpg\n"
                                 "Holiday\t.Holiday\tz3.jpg\n"
                                 "b.jpg\tb.jpg.old\tz4.jpg\n")
                      .arg(gone)
                      .toUtf8());
    // Closing writes out the buffered text, so the window finds the whole journal.
    journal.close();
    const QStringList before = Listing(crafted);
    m_dialog->StartIn(crafted);
    QCOMPARE(Listing(crafted), before);
    QCOMPARE(questions, 0);
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].startsWith("A renaming journal in " + crafted + " was left alone"),
             qPrintable(boxes[0]));
    QVERIFY(boxes[0].endsWith("Nothing was renamed."));
    // The journal is refused but the folder still opens, with a.jpg and b.jpg as its pictures.
    QCOMPARE(int(m_dialog->m_ctlPanel.m_items.size()), 2);
    // Reported once: opening the folder again says nothing more.
    m_dialog->OnSelChangedTree();
    QCOMPARE(boxes.size(), 1);

    m_dialog->StartIn(linked);
    QCOMPARE(questions, 0);
    QCOMPARE(boxes.size(), 2);
    QVERIFY2(boxes[1].contains("it is not a regular file"), qPrintable(boxes[1]));
    // The link itself must remain too, as the journal is to be left alone and not deleted.
    QCOMPARE(Listing(linked), (QStringList{".quenvale-rename-journal", "Grey.jpg"}));

    quenvale::SetChoiceHandler(previousChoice);
    quenvale::SetMessageBoxHandler(previousBox);
}

// A save's temporary of a process that is gone is removed when its folder
// opens; one of this program, still running, is kept.
void BrowserDlgTest::staleSaveTemporariesAreRemovedWhenTheFolderOpens()
{
    Prepare();
    // Provides the id of an ended process for the stale name; the running one uses the id of the
    // test itself.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const QString folder = m_dir.filePath("saves");
    CopyPhotos(folder, {"Shell.jpg"});
    // The process id stands after "quenvale-save-". For process 4711 the name is
    // .T00001.jpg.quenvale-save-4711-00ab.tmp, and this number is the only thing besides the
    // picture's name that sets the two files apart.
    const QString stale = QStringLiteral(".T00001.jpg.quenvale-save-%1-00ab.tmp").arg(gone);
    const QString running =
        QStringLiteral(".T00002.jpg.quenvale-save-%1-00ab.tmp").arg(::getpid());
    for (const QString& name : {stale, running}) {
        QFile save(folder + "/" + name);
        QVERIFY(save.open(QIODevice::WriteOnly));
    }
    QStringList boxes;
    const auto previous = quenvale::SetMessageBoxHandler(
        [&boxes](const QString& text, quenvale::MessageButtons) {
            boxes.append(text);
            return quenvale::MessageAnswer::Ok;
        });
    m_dialog->StartIn(folder);
    quenvale::SetMessageBoxHandler(previous);
    QCOMPARE(boxes, QStringList{"1 unfinished save was removed: the program saving it had "
                                "stopped."});
    QCOMPARE(Listing(folder), (QStringList{running, "Shell.jpg"}));
}

// The real box of a question with buttons of its own: a reflex (Enter, Esc)
// chooses its default, never another button.
void BrowserDlgTest::enterAndEscapeChooseTheDefaultOfACustomQuestion()
{
    // A box of its own for each key, so that one key's result cannot hide the other's.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        QStringList shown;
        // Fires inside the modal loop of AskChoice, which has not returned yet, so the reference
        // to shown is still valid.
        QTimer::singleShot(50, [key, &shown] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            for (QAbstractButton* button : box->buttons())
                shown.append(button->text());
            QTest::keyClick(box, key);
        });
        QCOMPARE(quenvale::AskChoice(QStringLiteral("What now?"),
                                     {QStringLiteral("Finish"), QStringLiteral("Undo"),
                                      QStringLiteral("Leave it")},
                                     2),
                 2);
        // QMessageBox arranges its buttons by the platform's custom, so only the set of texts is
        // compared and not their order.
        shown.sort();
        QCOMPARE(shown, (QStringList{"Finish", "Leave it", "Undo"}));
    }
}

// The title names the folder on screen; the panel lists it in natural order;
// moving the keyboard's focus shows that picture's name, size and date.
void BrowserDlgTest::titleNamesTheFolderAndStatusDescribesTheFocusedCell()
{
    Prepare();
    const QString folder = m_dir.filePath("Holiday 2024");
    QDir().mkpath(folder);
    // Compared character by character without regard to case, 10 would come before 9, because '1'
    // sorts before '9'. Natural order compares the numbers, so Holiday 9.jpg must come first.
    QVERIFY(QFile::copy(kPhotos + "/Shell.jpg", folder + "/holiday 10.jpg"));
    QVERIFY(QFile::copy(kPhotos + "/Grey.jpg", folder + "/Holiday 9.jpg"));
    QFile broken(folder + "/holiday 11.jpg");
    QVERIFY(broken.open(QIODevice::WriteOnly));
    // These 13 characters are the file size expected in the status line further down.
    broken.write("not a picture");
    broken.close();
    const QDateTime when(QDate(2023, 7, 14), QTime(16, 5));
    QFile shell(folder + "/holiday 10.jpg");
    // Qt sets a file's time only while the file is open. Nothing is written here, so closing does
    // not replace the time just set.
    QVERIFY(shell.open(QIODevice::ReadWrite));
    QVERIFY(shell.setFileTime(when, QFileDevice::FileModificationTime));
    shell.close();

    QCOMPARE(m_dialog->windowTitle(), QStringLiteral("Quenvale"));
    m_dialog->StartIn(folder);
    QCOMPARE(m_dialog->windowTitle(), QStringLiteral("Holiday 2024 - Quenvale"));
    CThumbPanel& panel = m_dialog->m_ctlPanel;
    QCOMPARE(int(panel.m_items.size()), 3);
    QCOMPARE(panel.m_items[0]->m_strName, QStringLiteral("Holiday 9.jpg"));
    QCOMPARE(panel.m_items[1]->m_strName, QStringLiteral("holiday 10.jpg"));
    // Waits for the loading, since the sizes in pixels and the number of unreadable pictures are
    // not complete before.
    QTRY_VERIFY(panel.IsLoaded());

    m_dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
    panel.setFocus();
    panel.SetFocusIndex(0);
    // Moves the focus from cell 0 to cell 1, which is holiday 10.jpg with the date set above.
    QTest::keyClick(&panel, Qt::Key_Right);
    const qint64 size = QFileInfo(folder + "/holiday 10.jpg").size();
    // The third line belongs to the whole folder and not to the focused picture: it counts holiday
    // 11.jpg, the file that is no picture.
    QCOMPARE(m_dialog->m_ctlStatus.text(),
             QStringLiteral("holiday 10.jpg\nWidth:%1 pixels Height:%2 pixels File size:%3 bytes "
                            "Modified:2023-07-14 16:05\n1 picture could not be read")
                 .arg(panel.m_items[1]->m_nWidth)
                 .arg(panel.m_items[1]->m_nHeight)
                 .arg(size));
    QVERIFY(panel.m_items[1]->m_nWidth > 0);
    // A file that is no picture has no size in pixels to tell.
    QTest::keyClick(&panel, Qt::Key_Right);
    QVERIFY2(m_dialog->m_ctlStatus.text().startsWith(
                 "holiday 11.jpg\nCould not be read File size:13 bytes Modified:"),
             qPrintable(m_dialog->m_ctlStatus.text()));

    // The root has no name after its slash, so the title shows "/" itself and not an empty name.
    m_dialog->StartIn(QStringLiteral("/"));
    QCOMPARE(m_dialog->windowTitle(), QStringLiteral("/ - Quenvale"));
}

// Makes a main with the QApplication that widgets need. The .moc file is included after it because
// the Q_OBJECT classes are defined in this source file and not in a header.
QTEST_MAIN(BrowserDlgTest)
#include "browser_dlg_test.moc"
