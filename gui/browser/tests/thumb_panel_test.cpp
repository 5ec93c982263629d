// The picture catalogue and the thumbnail panel: listing and refilling with
// their status texts and messages, thumbnails, and the mouse.
#include "core/jpeg/bitmap.h"
#include "core/testing/exif_fixture.h"
#include "gui/browser/browser_commands.h"
#include "gui/browser/thumb_panel.h"
#include "gui/catalogue/picture_item.h"
#include "gui/catalogue/picture_texts.h"
#include "gui/platform/app_events.h"
#include "gui/platform/message_box.h"

#include <QAction>
#include <QDir>
#include <QSignalSpy>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// QUENVALE_PHOTOS has to expand to a string literal for QStringLiteral to accept it. The tests
// below depend on exact facts about the pictures in that folder, such as ColorfulCups.jpg being
// 200 x 125 pixels and 52612 bytes, so replacing a picture means changing the expected texts too.
const QString kPhotos = QStringLiteral(QUENVALE_PHOTOS);

// count gradient pictures named p000.jpg, p001.jpg, ... of width x height in folder.
void MakePictures(const QString& folder, int count, int width, int height)
{
    // The JPEG is encoded once and the same bytes are written to each file. The QByteArray
    // constructor makes a deep copy, so the result outlives the vector local to the lambda.
    const QByteArray bytes = [&] {
        const std::vector<std::uint8_t> jpeg = quenvale::testing::GradientJpeg(width, height);
        return QByteArray(reinterpret_cast<const char*>(jpeg.data()), qsizetype(jpeg.size()));
    }();
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        // The zero padding (7 gives p007.jpg) keeps name order equal to number order, which the
        // tests need when they match list indexes to pictures.
        QFile file(folder + QStringLiteral("/p%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
        // QVERIFY leaves the enclosing function with a plain return when it fails, so this helper
        // has to return void.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
}

// The main window of the tests: it records the status texts it is sent.
class StatusLog : public QWidget {
public:
    // The list is borrowed, not owned, and has to outlive this widget.
    explicit StatusLog(QStringList* log) : m_log(log) {}
    bool event(QEvent* event) override
    {
        // The type is checked before the cast, since only an event of this type is known to carry
        // a text. Returning true marks it as handled; other events take the normal widget path.
        if (event->type() == quenvale::kShowStatusEvent) {
            m_log->append(QStringLiteral("status:")
                          + static_cast<quenvale::ShowStatusEvent*>(event)->Text());
            return true;
        }
        return QWidget::event(event);
    }

private:
    QStringList* m_log;
};

// Builds a picture that needs no file: the thumbnail is already in memory and marked ready. The
// size is what 1600 x 1200 gives in a box of 70 (70 * 1200 / 1600 = 52.5, cut to 52). The file
// size is 1000 plus the index, so a status text shows which item it came from.
std::unique_ptr<CPictureItem> FakeItem(int index)
{
    auto item = std::make_unique<CPictureItem>();
    item->m_strName = QStringLiteral("p%1.jpg").arg(index);
    item->m_strPath = QStringLiteral("/nowhere/") + item->m_strName;
    item->m_nWidth = 1600;
    item->m_nHeight = 1200;
    item->m_nFileSize = 1000 + std::uint64_t(index);
    item->m_thumbnail = QImage(70, 52, QImage::Format_RGB32);
    item->m_thumbnail.fill(Qt::darkGreen);
    item->m_nThumbWidth = 70;
    item->m_nThumbHeight = 52;
    item->m_bThumbnailReady = true;
    return item;
}

}  // namespace

// Drives one CThumbPanel at a time, either with real files through ListFolder and Refill or with
// made-up items put straight into m_items. QtTest calls init before each test slot and cleanup
// after it, so each test starts with a new panel, empty logs and the recording handlers in place.
// What the panel reports comes back through m_log, m_opened and its signals. Loading finishes in
// the event loop, so tests wait for IsLoaded before they look at thumbnails.
class ThumbPanelTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void refillSendsOneStatusPerPictureInOrderAndCountsBrokenOnes();
    void refillDropsSelectionsAndKeepsScrollAndHit();
    void makeThumbnailGivesTheDescribedSizes();
    void captionsBreakAfterThirteenCharacters();
    void clickTogglesOnlyTheHitPicture();
    void clickBesideCellsClearsEveryMark();
    void doubleClickOpensThePictureAndSelectsOnlyIt();
    void rightClickSelectsAndShowsTheMenu();
    void rightClickOnEmptySpaceGreysCleanSingle();
    void hiddenRowsAndScrolledHits();
    void tooSmallPanelIgnoresClicks();
    void paintsSelectedCellsNavy();
    void keyboardMovesFocusSelectsOpensAndScrolls();
    void changingFolderCancelsTheRest();
    void picturesOnScreenComeFirst();
    void openingABrokenPictureSaysWhichAndWhyOnce();

private:
    void FillFake(int count);
    QPoint CellPoint(int column, int row, int dx = 10, int dy = 10) const;

    // Status texts and message boxes share this list, with the prefixes "status:" and "message:",
    // so one comparison checks both their order and that nothing else was reported.
    QStringList m_log;
    std::unique_ptr<StatusLog> m_main;
    // Not shown by init: tests that send mouse or key events show it and wait for its exposure
    // first.
    std::unique_ptr<CThumbPanel> m_panel;
    // Names of the pictures handed to the opener that init installs, in the order they were
    // opened.
    QList<QString> m_opened;
    // The handler that was in place before init, kept so that cleanup can put it back.
    quenvale::MessageBoxHandler m_previousBoxes;
};

void ThumbPanelTest::init()
{
    m_log.clear();
    m_opened.clear();
    m_main = std::make_unique<StatusLog>(&m_log);
    quenvale::SetMainWindow(m_main.get());
    // Boxes are recorded and answered at once with the default for their buttons, so no modal box
    // can stop the test run.
    m_previousBoxes = quenvale::SetMessageBoxHandler(
        [this](const QString& text, quenvale::MessageButtons buttons) {
            m_log.append(QStringLiteral("message:") + text);
            return quenvale::DefaultAnswer(buttons);
        });
    // The opener is static, shared by all panels, so it has to be taken out again in cleanup.
    CThumbPanel::SetPictureOpener([this](const CPictureItem& item) {
        m_opened.append(item.m_strName);
    });
    // 80 is the side of a cell's square. The thumbnail inside it fits a box of 70, which is where
    // the sizes expected below come from.
    m_panel = std::make_unique<CThumbPanel>(PanelSettings{80, std::string(), 2});
    // A client area of 400 x 400 inside the one-pixel frame.
    m_panel->resize(402, 402);
}

void ThumbPanelTest::cleanup()
{
    // The panel goes first, while the main window and the handlers it may use still exist.
    m_panel.reset();
    CThumbPanel::SetPictureOpener({});
    // Menu runners set by the tests capture local variables by reference, so they must not stay
    // installed after the test. Clearing them here also covers a test that a failed QVERIFY ended
    // early.
    CThumbPanel::SetMenuRunner({});
    quenvale::SetMessageBoxHandler(m_previousBoxes);
    // Unset before the widget is destroyed, so the registered main window does not point to a
    // deleted object.
    quenvale::SetMainWindow(nullptr);
    m_main.reset();
}

// Replaces the items without listing or loading anything. The first row and the hit index stay as
// they were, which lets a test carry a scroll position over to a new set of items.
void ThumbPanelTest::FillFake(int count)
{
    m_panel->m_items.clear();
    for (int i = 0; i < count; ++i)
        m_panel->m_items.push_back(FakeItem(i));
}

// Gives a point in widget coordinates, counted from the corner of a cell. Cells start 5 pixels
// into the client area and repeat every 90 pixels across and 105 down, so column 2, row 0 starts
// at (185, 5). The row is the one on screen: scrolling is not taken into account.
QPoint ThumbPanelTest::CellPoint(int column, int row, int dx, int dy) const
{
    const QPoint client = m_panel->contentsRect().topLeft();
    return client + QPoint(5 + 90 * column + dx, 5 + 105 * row + dy);
}

void ThumbPanelTest::refillSendsOneStatusPerPictureInOrderAndCountsBrokenOnes()
{
    QTemporaryDir dir;
    QVERIFY(QFile::copy(kPhotos + "/ColorfulCups.jpg", dir.filePath("a.jpg")));
    // Two kinds of unreadable picture follow, one with bytes that are no JPEG and one with no
    // bytes at all.
    QFile junk(dir.filePath("b.jpg"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("junk");
    junk.close();
    QFile empty(dir.filePath("c.jpg"));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    QVERIFY(QFile::copy(kPhotos + "/Honeywave.jpg", dir.filePath("d.JPG")));
    QVERIFY(QFile::copy(kPhotos + "/StormCmyk.jpg", dir.filePath("A.jpeg")));
    // A folder with a picture's name: it must not be listed, so six entries give five pictures.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("x.jpg")));

    QCOMPARE(m_panel->ListFolder(dir.path()), 5);
    // Names ending in jpg come before those ending in jpeg, whatever their case; a plain sort by
    // name would put A.jpeg first.
    QCOMPARE(m_panel->m_names,
             (QStringList{"a.jpg", "b.jpg", "c.jpg", "d.JPG", "A.jpeg"}));
    QCOMPARE(m_panel->m_paths.front(), dir.filePath("a.jpg"));
    QVERIFY(m_panel->m_items.empty());  // listing leaves the items alone

    int broken = 0;
    // Connected before Refill so that no change of the count is missed.
    connect(m_panel.get(), &CThumbPanel::BrokenCountChanged, this,
            [&broken](int count) { broken = count; });
    QCOMPARE(m_panel->Refill(), 5);
    // Every cell is there at once, its thumbnail to come.
    QCOMPARE(int(m_panel->m_items.size()), 5);
    QTRY_VERIFY(m_panel->IsLoaded());
    // No box for a broken picture: the two are counted instead.
    QCOMPARE(broken, 2);
    QCOMPARE(m_panel->BrokenCount(), 2);
    // Broken pictures also get their status and their number in the sequence, with a width and
    // height of 0 but the file's real size: "junk" is 4 bytes.
    const QStringList expected{
        "status:(1 of 5) a.jpg loaded\r\nWidth:200 pixels Height:125 pixels File size:52612 bytes",
        "status:(2 of 5) b.jpg loaded\r\nWidth:0 pixels Height:0 pixels File size:4 bytes",
        "status:(3 of 5) c.jpg loaded\r\nWidth:0 pixels Height:0 pixels File size:0 bytes",
        "status:(4 of 5) d.JPG loaded\r\nWidth:135 pixels Height:240 pixels File size:6220 bytes",
        "status:(5 of 5) A.jpeg loaded\r\nWidth:120 pixels Height:80 pixels File size:8850 bytes",
    };
    QCOMPARE(m_log, expected);
    QCOMPARE(int(m_panel->m_items.size()), 5);
    const auto& items = m_panel->m_items;
    QVERIFY(items[0]->m_bThumbnailReady);
    // 200 x 125 fitted into 70: the height is 70 * 125 / 200 = 43.75, cut to 43.
    QCOMPARE(items[0]->m_thumbnail.size(), QSize(70, 43));
    QVERIFY(!items[1]->m_bThumbnailReady);
    QVERIFY(items[1]->IsBroken());
    QVERIFY(items[2]->IsBroken());
    QVERIFY(!items[0]->IsBroken());
    // A tall picture is limited by its height: 70 * 135 / 240 = 39.375, cut to 39.
    QCOMPARE(QSize(items[3]->m_nThumbWidth, items[3]->m_nThumbHeight), QSize(39, 70));
    QCOMPARE(items[4]->m_strPath, dir.filePath("A.jpeg"));
}

void ThumbPanelTest::refillDropsSelectionsAndKeepsScrollAndHit()
{
    QTemporaryDir dir;
    QVERIFY(QFile::copy(kPhotos + "/Shell.jpg", dir.filePath("s.jpg")));
    m_panel->ListFolder(dir.path());
    m_panel->Refill();
    QTRY_VERIFY(m_panel->IsLoaded());
    m_panel->m_items[0]->m_bSelected = true;
    // Neither value fits a folder of one picture. Refill leaves both as they are, so after it the
    // hit index may lie beyond the items.
    m_panel->m_nFirstRow = 2;
    m_panel->m_nHitIndex = 7;
    m_panel->Refill();
    QTRY_VERIFY(m_panel->IsLoaded());
    QVERIFY(!m_panel->m_items[0]->m_bSelected);
    QCOMPARE(m_panel->m_nFirstRow, 2);
    QCOMPARE(m_panel->m_nHitIndex, 7);

    // A folder that does not exist lists as empty, and the Refill after it removes the old items.
    QCOMPARE(m_panel->ListFolder(dir.filePath("gone")), 0);
    QCOMPARE(m_panel->Refill(), 0);
    QVERIFY(m_panel->m_items.empty());
}

void ThumbPanelTest::makeThumbnailGivesTheDescribedSizes()
{
    CPictureItem item;
    QVERIFY(!item.MakeThumbnail(70));  // no name, no path
    item.m_strName = QStringLiteral("Honeywave.jpg");
    item.m_strPath = kPhotos + "/Honeywave.jpg";
    // Works on the item alone, without a panel, and fills in the stored width and height, the file
    // size and the ready flag along with the thumbnail.
    QVERIFY(item.MakeThumbnail(70));
    QCOMPARE(QSize(item.m_nWidth, item.m_nHeight), QSize(135, 240));
    QCOMPARE(item.m_thumbnail.size(), QSize(39, 70));
    QCOMPARE(item.m_nFileSize, std::uint64_t(6220));
    QVERIFY(item.m_bThumbnailReady);

    CBitmap full;
    int width = 0, height = 0;
    // Reads the file named in the call, not the item's own path, yet stores that file's size in
    // the item: 6220 becomes 5568.
    QVERIFY(item.LoadThumbnailSource(kPhotos + "/FreshFlower.jpg", full, width, height));
    QCOMPARE(QSize(width, height), QSize(200, 151));
    QCOMPARE(item.m_nFileSize, std::uint64_t(5568));
    // ScaleBitmap gives exactly the size it is asked for; working out the proportions is left to
    // the caller.
    const QImage scaled = CPictureItem::ScaleBitmap(full, 70, 52);
    QCOMPARE(scaled.size(), QSize(70, 52));

    CPictureItem missing;
    missing.m_strName = QStringLiteral("gone.jpg");
    missing.m_strPath = QStringLiteral("/nowhere/gone.jpg");
    QVERIFY(!missing.MakeThumbnail(70));  // quietly: the cell shows it
    QVERIFY(missing.IsBroken());
    // Called directly, the loader reports the failure in a message box, which is the one entry in
    // the log. It leaves the width and height of the earlier call untouched.
    QVERIFY(!missing.LoadThumbnailSource(missing.m_strPath, full, width, height));
    QCOMPARE(QSize(width, height), QSize(200, 151));  // unchanged
    QCOMPARE(m_log, (QStringList{"message:Can not find image data."}));
}

void ThumbPanelTest::captionsBreakAfterThirteenCharacters()
{
    QCOMPARE(quenvale::CaptionText(QStringLiteral("abcdefghijklmnopqrst")),
             QStringLiteral("abcdefghijklm\nnopqrst"));
    // Exactly thirteen characters fit on one line, so no break and no empty second line is added.
    QCOMPARE(quenvale::CaptionText(QStringLiteral("abcdefghijklm")),
             QStringLiteral("abcdefghijklm"));
    // Thirteen characters, one of them outside the basic plane: never split.
    const QString wide = QStringLiteral("abcdefghijkl") + QString::fromUcs4(U"\U0001F600") + "xy";
    // The emoji takes two UTF-16 units, so the break comes after 14 units. Counting units instead
    // of characters would cut between its two halves.
    QCOMPARE(quenvale::CaptionText(wide),
             QStringLiteral("abcdefghijkl") + QString::fromUcs4(U"\U0001F600") + "\nxy");
}

void ThumbPanelTest::clickTogglesOnlyTheHitPicture()
{
    FillFake(5);
    // Marked beforehand to show that a click leaves the marks of other pictures alone.
    m_panel->m_items[3]->m_bSelected = true;
    m_panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_panel.get()));
    QTest::mouseClick(m_panel.get(), Qt::LeftButton, {}, CellPoint(1, 0));
    QVERIFY(m_panel->m_items[1]->m_bSelected);
    QVERIFY(m_panel->m_items[3]->m_bSelected);
    QCOMPARE(m_panel->m_nHitIndex, 1);
    QCOMPARE(m_log.last(),
             QStringLiteral("status:p1.jpg\r\nWidth:1600 pixels Height:1200 pixels File size:1001 "
                            "bytes"));
    // Offsets 79 and 100 are the last that hit: the area is 80 pixels wide and 101 high, the
    // square plus the upper part of its caption.
    QTest::mouseClick(m_panel.get(), Qt::LeftButton, {}, CellPoint(1, 0, 79, 100));
    QVERIFY(!m_panel->m_items[1]->m_bSelected);  // the hit rectangle's last pixel
    QVERIFY(m_panel->m_items[3]->m_bSelected);
}

void ThumbPanelTest::clickBesideCellsClearsEveryMark()
{
    FillFake(5);
    for (auto& item : m_panel->m_items)
        item->m_bSelected = true;
    m_panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_panel.get()));
    // A leftover hit, so that the -1 below has to come from the click.
    m_panel->m_nHitIndex = 2;
    // The caption band's lower rows, 21 pixels below the square: no hit.
    QTest::mouseClick(m_panel.get(), Qt::LeftButton, {}, CellPoint(0, 0, 40, 80 + 22));
    QCOMPARE(m_panel->m_nHitIndex, -1);
    for (auto& item : m_panel->m_items)
        QVERIFY(!item->m_bSelected);
}

void ThumbPanelTest::doubleClickOpensThePictureAndSelectsOnlyIt()
{
    FillFake(6);
    m_panel->m_items[0]->m_bSelected = true;
    m_panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_panel.get()));
    m_panel->m_nHitIndex = 4;
    QTest::mouseDClick(m_panel.get(), Qt::LeftButton, {}, CellPoint(2, 0));
    QCOMPARE(m_opened, QList<QString>{"p2.jpg"});
    // The earlier mark on item 0 is gone as well: a double click replaces the selection where a
    // single click adds to it.
    for (int i = 0; i < 6; ++i)
        QCOMPARE(m_panel->m_items[std::size_t(i)]->m_bSelected, i == 2);
    // The next plain clicks work as ever (far apart, so no second double-click).
    QTest::mouseClick(m_panel.get(), Qt::LeftButton, {}, CellPoint(0, 1));
    QTest::mouseClick(m_panel.get(), Qt::LeftButton, {}, CellPoint(2, 0));
    // Column 0 of row 1 is item 1 * 4 + 0 = 4. The second click took the mark off item 2 that the
    // double click had set.
    QVERIFY(m_panel->m_items[4]->m_bSelected);
    QVERIFY(!m_panel->m_items[2]->m_bSelected);
    QCOMPARE(m_opened.size(), 1);

    m_opened.clear();
    // Column 3 of row 2 would be item 11, and there are only six.
    QTest::mouseDClick(m_panel.get(), Qt::LeftButton, {}, CellPoint(3, 2));  // empty place
    QVERIFY(m_opened.isEmpty());
}

void ThumbPanelTest::rightClickSelectsAndShowsTheMenu()
{
    FillFake(5);
    m_panel->m_items[1]->m_bSelected = true;
    m_panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_panel.get()));
    QStringList texts;
    bool singleEnabled = false;
    QList<int> chosen;
    connect(m_panel.get(), &CThumbPanel::CommandChosen, this,
            [&chosen](int command) { chosen.append(command); });
    // Stands in for showing the menu, which would otherwise wait for a person. It notes the
    // entries as the panel built them and then triggers the second one, Clean Single Picture.
    CThumbPanel::SetMenuRunner([&](QMenu& menu, const QPoint&) {
        for (QAction* action : menu.actions()) {
            texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
            // Each command's action carries its number as data, so entries are recognised without
            // relying on their text.
            if (action->data().toInt() == quenvale::kCmdCleanSinglePicture)
                singleEnabled = action->isEnabled();
        }
        menu.actions().at(1)->trigger();
    });
    QTest::mouseClick(m_panel.get(), Qt::RightButton, {}, CellPoint(1, 0));
    QVERIFY(m_panel->m_items[1]->m_bSelected);  // set, not toggled
    QCOMPARE(m_panel->m_nHitIndex, 1);
    QVERIFY(singleEnabled);
    QCOMPARE(texts, (QStringList{"Clean Series Pictures", "Clean Single Picture",
                                 "Export Html Page", "Rename Series Pictures", "-", "Select All",
                                 "Unselect All", "Refresh", "-", "&About Quenvale..."}));
    // The triggered entry comes out of the panel as a CommandChosen signal with its number.
    QCOMPARE(chosen, QList<int>{quenvale::kCmdCleanSinglePicture});
}

void ThumbPanelTest::rightClickOnEmptySpaceGreysCleanSingle()
{
    FillFake(5);
    m_panel->m_items[0]->m_bSelected = true;
    m_panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_panel.get()));
    // Starts as true so that only a greyed entry seen in the menu can make it false.
    bool singleEnabled = true;
    int shown = 0;
    CThumbPanel::SetMenuRunner([&](QMenu& menu, const QPoint&) {
        ++shown;
        for (QAction* action : menu.actions()) {
            if (action->data().toInt() == quenvale::kCmdCleanSinglePicture)
                singleEnabled = action->isEnabled();
        }
    });
    QTest::mouseClick(m_panel.get(), Qt::RightButton, {}, CellPoint(3, 2));
    QCOMPARE(shown, 1);
    // Cleaning a single picture depends on the picture under the pointer, not on the marks: item 0
    // is marked and the entry is still greyed.
    QVERIFY(!singleEnabled);
    QCOMPARE(m_panel->m_nHitIndex, -1);
    QVERIFY(m_panel->m_items[0]->m_bSelected);  // marks kept
}

void ThumbPanelTest::hiddenRowsAndScrolledHits()
{
    FillFake(14);
    // Columns, rows and hidden rows are worked out while painting, so they have to be painted
    // before they are read.
    m_panel->PaintNow();  // also when not shown
    QCOMPARE(m_panel->m_nColumns, 4);
    QCOMPARE(m_panel->m_nRows, 3);
    QCOMPARE(m_panel->m_nHiddenRows, 1);
    m_panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_panel.get()));
    m_panel->m_nFirstRow = 1;
    m_panel->PaintNow();
    QTest::mouseClick(m_panel.get(), Qt::LeftButton, {}, CellPoint(0, 0));
    // With the first row at 1, the top left cell holds item 1 * 4 + 0 = 4.
    QCOMPARE(m_panel->m_nHitIndex, 4);
    QVERIFY(m_panel->m_items[4]->m_bSelected);

    FillFake(16);
    m_panel->PaintNow();
    QCOMPARE(m_panel->m_nHiddenRows, 2);
    FillFake(12);
    // Twelve pictures fit in 4 columns by 3 rows, so the old first row must not shift what is
    // drawn or hit. If it did, this click would land on no picture.
    m_panel->m_nFirstRow = 2;  // left over from an earlier folder
    m_panel->PaintNow();
    QCOMPARE(m_panel->m_nHiddenRows, 0);
    QTest::mouseClick(m_panel.get(), Qt::LeftButton, {}, CellPoint(0, 0));
    QCOMPARE(m_panel->m_nHitIndex, 0);  // drawn from the top, hit where drawn
}

void ThumbPanelTest::tooSmallPanelIgnoresClicks()
{
    FillFake(3);
    // 99 pixels leave 97 inside the frame, which the panel treats as too narrow to lay out a
    // column.
    m_panel->resize(99, 402);
    m_panel->m_nHiddenRows = 5;
    int shown = 0;
    CThumbPanel::SetMenuRunner([&](QMenu&, const QPoint&) { ++shown; });
    m_panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_panel.get()));
    m_panel->PaintNow();
    QCOMPARE(m_panel->m_nHiddenRows, 5);  // kept: nothing was laid out
    m_panel->m_items[0]->m_bSelected = true;
    QTest::mouseClick(m_panel.get(), Qt::LeftButton, {}, CellPoint(0, 0));
    QTest::mouseClick(m_panel.get(), Qt::RightButton, {}, CellPoint(0, 0));
    // The click neither toggled the mark nor cleared it, as a click beside the cells of a larger
    // panel would.
    QVERIFY(m_panel->m_items[0]->m_bSelected);
    QCOMPARE(shown, 0);
}

void ThumbPanelTest::paintsSelectedCellsNavy()
{
    FillFake(3);
    m_panel->m_items[1]->m_bSelected = true;
    // Ready and loaded together tell three states apart: ready shows the thumbnail, loaded but not
    // ready is broken, and neither means the thumbnail is still to come.
    m_panel->m_items[0]->m_bThumbnailReady = false;  // a failed picture: a marked cell
    m_panel->m_items[0]->m_bLoaded = true;
    m_panel->m_items[2]->m_bThumbnailReady = false;  // still loading: an empty square
    m_panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_panel.get()));
    const QImage shot = m_panel->grab().toImage();
    const QPoint client = m_panel->contentsRect().topLeft();
    // The background colour, taken from the 5 pixel margin left of the first column, where no cell
    // is drawn.
    const QColor face = shot.pixelColor(client + QPoint(2, 300));
    QCOMPARE(shot.pixelColor(client + QPoint(5 + 40, 5 + 40)), QColor(176, 0, 0));  // broken
    QCOMPARE(shot.pixelColor(client + QPoint(185 + 40, 5 + 40)), face);  // pending
    QCOMPARE(shot.pixelColor(client + QPoint(95 + 1, 5 + 1)), QColor(0, 0, 128));  // border
    QCOMPARE(shot.pixelColor(client + QPoint(95 + 2, 5 + 80 + 20)), QColor(0, 0, 128));  // band
    // Selection colours the border and the caption band, while the thumbnail in the middle keeps
    // its own colours.
    QCOMPARE(shot.pixelColor(client + QPoint(95 + 40, 5 + 40)), QColor(Qt::darkGreen));
}

void ThumbPanelTest::keyboardMovesFocusSelectsOpensAndScrolls()
{
    FillFake(30);  // 4 columns, 3 rows on screen
    QSignalSpy scroll(m_panel.get(), &CThumbPanel::FirstRowRequested);
    m_panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_panel.get()));
    m_panel->setFocus();
    QTRY_VERIFY(m_panel->hasFocus());
    QCOMPARE(m_panel->FocusIndex(), 0);
    // Each move starts where the one before ended. Up from item 0 stays there, and Page Down goes
    // three rows of four, from 0 to 12.
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        int focus;
    } moves[] = {
        {Qt::Key_Right, Qt::NoModifier, 1}, {Qt::Key_Down, Qt::NoModifier, 5},
        {Qt::Key_Left, Qt::NoModifier, 4},  {Qt::Key_Up, Qt::NoModifier, 0},
        {Qt::Key_Up, Qt::NoModifier, 0},    {Qt::Key_End, Qt::NoModifier, 29},
        {Qt::Key_Home, Qt::NoModifier, 0},  {Qt::Key_PageDown, Qt::NoModifier, 12},
        {Qt::Key_PageUp, Qt::NoModifier, 0},
    };
    for (const auto& move : moves) {
        QTest::keyClick(m_panel.get(), Qt::Key(move.key), move.modifiers);
        QCOMPARE(m_panel->FocusIndex(), move.focus);
    }
    // End and Page Down asked for rows that bring the focus into view.
    QVERIFY(scroll.size() >= 2);
    QCOMPARE(scroll.at(0).at(0).toInt(), 7 - 3 + 1);  // row of item 29 at the bottom
    for (const auto& item : m_panel->m_items)
        QVERIFY(!item->m_bSelected);  // moving alone selects nothing

    QTest::keyClick(m_panel.get(), Qt::Key_Space);
    QVERIFY(m_panel->m_items[0]->m_bSelected);
    QCOMPARE(m_log.back(), QStringLiteral("status:p0.jpg\r\n")
                               + quenvale::PictureSizeText(1600, 1200, 1000));
    QTest::keyClick(m_panel.get(), Qt::Key_Space);
    QVERIFY(!m_panel->m_items[0]->m_bSelected);
    // The focus is on item 0, just unmarked with Space. Shift with an arrow marks the item it
    // leaves as well as the one it reaches, so two steps mark 0 to 2.
    QTest::keyClick(m_panel.get(), Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(m_panel.get(), Qt::Key_Right, Qt::ShiftModifier);
    for (int i = 0; i < 30; ++i)
        QCOMPARE(m_panel->m_items[std::size_t(i)]->m_bSelected, i <= 2);
    QTest::keyClick(m_panel.get(), Qt::Key_A, Qt::ControlModifier);
    for (const auto& item : m_panel->m_items)
        QVERIFY(item->m_bSelected);

    QTest::keyClick(m_panel.get(), Qt::Key_Return);
    // Return opens the picture with the focus only, although all thirty are marked, and makes it
    // the hit picture.
    QCOMPARE(m_opened, QList<QString>{"p2.jpg"});
    QCOMPARE(m_panel->m_nHitIndex, 2);

    QStringList menus;
    CThumbPanel::SetMenuRunner([&menus](QMenu& menu, const QPoint&) {
        for (QAction* action : menu.actions())
            if (action->data().toInt() == quenvale::kCmdCleanSinglePicture)
                menus.append(action->isEnabled() ? "enabled" : "greyed");
    });
    QTest::keyClick(m_panel.get(), Qt::Key_Menu);
    QTest::keyClick(m_panel.get(), Qt::Key_F10, Qt::ShiftModifier);
    QTest::keyClick(m_panel.get(), Qt::Key_F10);  // F10 alone is not the menu
    QCOMPARE(menus, (QStringList{"enabled", "enabled"}));
}

void ThumbPanelTest::changingFolderCancelsTheRest()
{
    QTemporaryDir dir;
    // Many large pictures, so that most are still waiting when the first thumbnail arrives and the
    // folder changes.
    MakePictures(dir.filePath("big"), 300, 1600, 1200);
    MakePictures(dir.filePath("small"), 3, 200, 150);
    QSignalSpy arrived(m_panel.get(), &CThumbPanel::ThumbnailArrived);
    m_panel->ListFolder(dir.filePath("big"));
    m_panel->Refill();
    QTRY_VERIFY(arrived.size() >= 1);
    // The person chooses another folder while the first is loading.
    m_log.clear();
    m_panel->ListFolder(dir.filePath("small"));
    QCOMPARE(m_panel->Refill(), 3);
    QTRY_VERIFY(m_panel->IsLoaded());
    QTest::qWait(200);  // anything of the first folder still queued would show now
    QCOMPARE(int(m_panel->m_items.size()), 3);
    // The whole log is compared, so a single late "of 300" status from the first folder would fail
    // the test.
    QCOMPARE(m_log, (QStringList{
                         "status:(1 of 3) p000.jpg loaded\r\n" + quenvale::PictureSizeText(
                             200, 150, m_panel->m_items[0]->m_nFileSize),
                         "status:(2 of 3) p001.jpg loaded\r\n" + quenvale::PictureSizeText(
                             200, 150, m_panel->m_items[1]->m_nFileSize),
                         "status:(3 of 3) p002.jpg loaded\r\n" + quenvale::PictureSizeText(
                             200, 150, m_panel->m_items[2]->m_nFileSize),
                     }));
    for (const auto& item : m_panel->m_items)
        QCOMPARE(item->m_thumbnail.size(), QSize(70, 52));
}

void ThumbPanelTest::picturesOnScreenComeFirst()
{
    QTemporaryDir dir;
    MakePictures(dir.path(), 80, 800, 600);
    // Takes the place of the panel from init, so its size has to be set again and signals
    // connected to the new one.
    m_panel = std::make_unique<CThumbPanel>(PanelSettings{80, std::string(), 1});
    m_panel->resize(402, 402);
    // Set before Refill, which takes the visible range from it. This panel is never shown or
    // painted here, so the range cannot depend on an earlier paint.
    m_panel->m_nFirstRow = 10;  // items 40 to 51 on screen
    QList<int> order;
    connect(m_panel.get(), &CThumbPanel::ThumbnailArrived, this,
            [&order](int index) { order.append(index); });
    m_panel->ListFolder(dir.path());
    m_panel->Refill();
    QTRY_VERIFY(m_panel->IsLoaded());
    QCOMPARE(order.size(), 80);
    // The twelve on screen, then the rest in order.
    for (int i = 0; i < 12; ++i)
        QCOMPARE(order.at(i), 40 + i);
    QCOMPARE(order.at(12), 0);
    // Items 0 to 39 take places 12 to 51, then the sequence skips the twelve already loaded and
    // goes on with item 52.
    QCOMPARE(order.at(52), 52);
}

void ThumbPanelTest::openingABrokenPictureSaysWhichAndWhyOnce()
{
    QTemporaryDir dir;
    QFile junk(dir.filePath("torn.jpg"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    // Begins with the two bytes that start a JPEG, so the file fails on what follows them and not
    // on its first bytes.
    junk.write("\xFF\xD8 not a picture");
    junk.close();
    MakePictures(dir.path(), 1, 100, 100);
    QStringList boxes;
    // Takes over from the handler of init for this test, to collect the bare texts of the boxes.
    const auto previous = quenvale::SetMessageBoxHandler(
        [&boxes](const QString& text, quenvale::MessageButtons) {
            boxes.append(text);
            return quenvale::MessageAnswer::Ok;
        });
    m_panel->ListFolder(dir.path());
    m_panel->Refill();
    QTRY_VERIFY(m_panel->IsLoaded());
    QVERIFY(boxes.isEmpty());  // nothing while loading
    QVERIFY(!m_log.join("|").contains("message:"));
    QCOMPARE(m_panel->BrokenCount(), 1);
    // p000.jpg sorts before torn.jpg, so the broken picture is item 1.
    const CPictureItem& torn = *m_panel->m_items[1];
    QCOMPARE(torn.m_strName, QStringLiteral("torn.jpg"));
    QVERIFY(torn.IsBroken());
    // Without an opener, OpenPicture takes its own way, which for a broken picture ends in one box
    // with the file name and the reason.
    CThumbPanel::SetPictureOpener({});  // the real path: no workbench for it
    CThumbPanel::OpenPicture(torn);
    QCOMPARE(boxes, QStringList{QStringLiteral("Cannot open torn.jpg: Can not find image data.")});
    // The handler refers to the local list, so it is replaced before that list goes away.
    quenvale::SetMessageBoxHandler(previous);
}

QTEST_MAIN(ThumbPanelTest)
#include "thumb_panel_test.moc"
