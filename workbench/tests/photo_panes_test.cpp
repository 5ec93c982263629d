// The photo panes and the progress bar: what they paint, and the panning of
// both panes together by dragging in either.
#include "workbench/clean_dlg.h"
#include "workbench/photo_view.h"
#include "workbench/progress_static.h"

#include "photo/bitmap.h"
#include "platform/message_box.h"
#include "test_pictures.h"

#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quenvale;

namespace {

// These three stand for palette roles: the test puts them into the bar's palette, so that the
// result does not depend on the system's theme.
const QColor kFace(200, 200, 200);
const QColor kShadow(128, 128, 128);
const QColor kHighlight(255, 255, 255);
// Not part of any palette set here: it has to equal the fill colour the bar chooses by itself.
const QColor kBlue(0, 0, 127);
const QColor kBackground(10, 20, 30);

// Pixels take three bytes, blue first, in rows from the top without padding. In a picture 200
// wide, (37, 11) starts at byte 3 * (11 * 200 + 37) = 6711. Nothing checks the range, so x and y
// must lie inside the bitmap.
QColor PixelOf(const CBitmap& bitmap, int x, int y)
{
    const std::uint8_t* p = bitmap.Bits() + 3 * (std::size_t(y) * bitmap.Width() + x);
    return QColor(p[2], p[1], p[0]);
}

// A bitmap whose every pixel tells its position.
void FillPositions(CBitmap& bitmap, int w, int h)
{
    bitmap.Create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = bitmap.Bits() + 3 * (std::size_t(y) * w + x);
            // The values wrap at 256, so x and y stay distinct up to 256 columns and rows. The
            // pixel (199, 149) stores 199, 149 and 348 - 256 = 92.
            p[0] = std::uint8_t(x);
            p[1] = std::uint8_t(y);
            p[2] = std::uint8_t(x + y);
        }
}

}  // namespace

class PhotoPanesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void progressBarPaintsTheSplit_data();
    void progressBarPaintsTheSplit();
    void progressBarRepaintsOnlyWhenTheSplitMoves();
    void paneShowsThePictureUnscaledFromItsOffset();
    void paneLeavesNoStalePixelsBeyondThePicture();

    void draggingPansBothPanesWithTheMouse();
    void panningStopsAtTheEdges();
    void largestOffsetsShowTheLastColumnAndRow();
    void aSmallPictureMovesTowardTheFarEdge();
    void anOpenerWithoutASizeLeavesThePictureToBoundPanning();
    void aMoveOutsideTheStartingPanePansNothing();
    void theDragEndsWhereverTheButtonComesUp();

private:
    // The caller gives the picture size to announce, which need not be the real one: one test
    // passes 0 x 0.
    std::unique_ptr<CCleanDlg> Open(const QString& path, int w, int h);
    void Drag(QWidget* pane, QPoint from, QPoint to);

    QTemporaryDir m_dir;
    // Larger than a pane in both directions, so there is something to pan; the small picture below
    // leaves part of a pane uncovered.
    QString m_large;  // 900 x 700
    QString m_small;  // 100 x 80
};

void PhotoPanesTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    RouteCoreMessagesToBoxes();
    quenvale_test::QuietMouseGrabWarnings();
    // Installed once and kept for the whole run, since cleanup() leaves it alone. An unexpected
    // question is answered with No and logged, which keeps a modal box from blocking the run.
    SetMessageBoxHandler([](const QString& text, MessageButtons) {
        qWarning("unexpected message box: %s", qPrintable(text));
        return MessageAnswer::No;
    });
    m_large = m_dir.filePath("large.jpg");
    m_small = m_dir.filePath("small.jpg");
    QVERIFY(quenvale_test::WriteNoisyJpeg(m_large, 900, 700));
    QVERIFY(quenvale_test::WriteNoisyJpeg(m_small, 100, 80));
}

void PhotoPanesTest::cleanup()
{
    // A failed check may leave QTest's idea of a held button behind.
    if (QWidget* grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
}

// The bar is 200 pixels wide and the blue ends before the split. A quarter gives split 50, so
// columns 1 to 49. A full bar gives split 200, but the last column belongs to the frame, which
// leaves 198.
void PhotoPanesTest::progressBarPaintsTheSplit_data()
{
    QTest::addColumn<float>("fraction");
    QTest::addColumn<int>("blueColumns");  // of the 198 inner columns
    QTest::newRow("0") << 0.0f << 0;
    QTest::newRow("0.5") << 0.5f << 99;     // split 100: columns 1..99
    QTest::newRow("0.25") << 0.25f << 49;
    QTest::newRow("1") << 1.0f << 198;
    QTest::newRow("1.02") << 1.02f << 198;  // the purple cleaner's last reports
}

void PhotoPanesTest::progressBarPaintsTheSplit()
{
    QFETCH(float, fraction);
    QFETCH(int, blueColumns);
    CProgressStatic bar;
    QPalette palette = bar.palette();
    palette.setColor(QPalette::Button, kFace);
    palette.setColor(QPalette::Dark, kShadow);
    palette.setColor(QPalette::Light, kHighlight);
    bar.setPalette(palette);
    bar.resize(200, 12);
    // Set directly, without ShowFraction, because this test is about painting alone: the paint
    // code must take the fraction from the member.
    bar.m_fFraction = fraction;
    const QImage image = bar.grab().toImage();
    // Also makes sure that one image pixel stands for one widget pixel; on a scaled screen the
    // grabbed image would be larger and the coordinates below would be wrong.
    QCOMPARE(image.size(), QSize(200, 12));

    for (int y = 1; y < 11; ++y)
        for (int x = 1; x < 199; ++x)
            QCOMPARE(image.pixelColor(x, y), x <= blueColumns ? kBlue : kFace);
    // The sunken frame, intact whatever the fraction.
    for (int x = 0; x < 199; ++x)
        QCOMPARE(image.pixelColor(x, 0), kShadow);
    // The dark edges stop one pixel short, here at row 10 and above at column 198. The corners at
    // the top right and bottom left belong to the light edges, which run the full length.
    for (int y = 0; y < 11; ++y)
        QCOMPARE(image.pixelColor(0, y), kShadow);
    for (int y = 0; y < 12; ++y)
        QCOMPARE(image.pixelColor(199, y), kHighlight);
    for (int x = 0; x < 200; ++x)
        QCOMPARE(image.pixelColor(x, 11), kHighlight);
}

// At 100 pixels wide, the split is the fraction times 100 without its decimals. 0.505 gives 50.5,
// still 50, so no paint; 0.51 reaches 51 and paints again.
void PhotoPanesTest::progressBarRepaintsOnlyWhenTheSplitMoves()
{
    CProgressStatic bar;
    bar.resize(100, 10);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    // Installed once the window is exposed, so that the first paint of the new window is not
    // counted.
    bar.installEventFilter(&counter);

    bar.ShowFraction(0.005f);  // half a pixel: nothing to show
    QCOMPARE(counter.paints, 0);
    // The fraction is stored even when nothing is painted, so a later paint for another reason
    // shows the latest value.
    QCOMPARE(bar.m_fFraction, 0.005f);
    bar.ShowFraction(0.5f);  // painted at once, not at the next event loop
    QCOMPARE(counter.paints, 1);
    bar.ShowFraction(0.505f);
    QCOMPARE(counter.paints, 1);
    bar.ShowFraction(0.51f);
    QCOMPARE(counter.paints, 2);
}

void PhotoPanesTest::paneShowsThePictureUnscaledFromItsOffset()
{
    // Declared before the view, which holds a plain pointer to it: the view is destroyed first and
    // can't be left pointing at a bitmap that has gone.
    CBitmap bitmap;
    FillPositions(bitmap, 200, 150);
    CPhotoView view;
    view.resize(82, 62);  // inner 80 x 60 inside the one-pixel sunken border
    QCOMPARE(view.contentsRect(), QRect(1, 1, 80, 60));
    view.m_pBitmap = &bitmap;
    view.m_nPictureWidth = 200;
    view.m_nPictureHeight = 150;
    // The largest offset is picture size less inner size, without the border: 200 - 80 = 120
    // across and 150 - 60 = 90 down.
    QCOMPARE(view.MaxOffsetX(), 120);
    QCOMPARE(view.MaxOffsetY(), 90);

    for (const QPoint offset : {QPoint(0, 0), QPoint(37, 11), QPoint(120, 90)}) {
        view.m_nOffsetX = offset.x();
        view.m_nOffsetY = offset.y();
        const QImage image = view.grab().toImage();
        // The inner pixel (x, y) shows the picture at offset plus (x, y). With offset (37, 11),
        // the sample x = 3, y = 7 sits at (4, 8) in the widget and must show (40, 18). The steps
        // end at x = 78 and y = 56, which is why the last corner gets its own check.
        for (int y = 0; y < 60; y += 7)
            for (int x = 0; x < 80; x += 3)
                QCOMPARE(image.pixelColor(1 + x, 1 + y),
                         PixelOf(bitmap, offset.x() + x, offset.y() + y));
        // The last inner column and row are painted too.
        QCOMPARE(image.pixelColor(80, 60), PixelOf(bitmap, offset.x() + 79, offset.y() + 59));
    }
    // The largest offsets bring the picture's last column and row into view.
    QCOMPARE(view.grab().toImage().pixelColor(80, 60), PixelOf(bitmap, 199, 149));
}

void PhotoPanesTest::paneLeavesNoStalePixelsBeyondThePicture()
{
    CBitmap bitmap;
    FillPositions(bitmap, 30, 20);
    CPhotoView view;
    QPalette palette = view.palette();
    palette.setColor(QPalette::Window, kBackground);
    view.setPalette(palette);
    view.resize(82, 62);
    view.m_pBitmap = &bitmap;
    // The inner area is 80 x 60 and the picture 30 x 20, so the offsets are 30 - 80 = -50 and 20 -
    // 60 = -40. The picture then fills the bottom right corner, with its first pixel at inner (50,
    // 40).
    view.m_nOffsetX = -50;  // what panning gives a picture narrower than the pane
    view.m_nOffsetY = -40;
    const QImage image = view.grab().toImage();
    QCOMPARE(image.pixelColor(1 + 50, 1 + 40), PixelOf(bitmap, 0, 0));
    QCOMPARE(image.pixelColor(80, 60), PixelOf(bitmap, 29, 19));
    // One pixel left of the picture's first column: the area the picture does not cover has to be
    // filled with the window colour.
    QCOMPARE(image.pixelColor(1 + 49, 1 + 40), kBackground);
    QCOMPARE(image.pixelColor(5, 5), kBackground);

    CBitmap empty;
    view.m_pBitmap = &empty;  // a picture that failed to load
    // No pixels are compared for the empty bitmap and the null pointer; the paint just has to get
    // through both.
    view.grab();
    view.m_pBitmap = nullptr;
    view.grab();
}

std::unique_ptr<CCleanDlg> PhotoPanesTest::Open(const QString& path, int w, int h)
{
    auto dialog = std::make_unique<CCleanDlg>();
    dialog->m_strPath = path;
    dialog->m_strName = "picture.jpg";
    for (CPhotoView* view : {&dialog->m_viewOriginal, &dialog->m_viewCleaned}) {
        view->m_nPictureWidth = w;
        view->m_nPictureHeight = h;
    }
    dialog->show();
    if (!QTest::qWaitForWindowExposed(dialog.get()))
        return nullptr;
    return dialog;
}

// One press, one move and one release at the point of the move. Each offset changes by from minus
// to: a drag from x = 100 to x = 130 lowers it by 30.
void PhotoPanesTest::Drag(QWidget* pane, QPoint from, QPoint to)
{
    QTest::mousePress(pane, Qt::LeftButton, {}, from);
    QTest::mouseMove(pane, to);
    QTest::mouseRelease(pane, Qt::LeftButton, {}, to);
}

void PhotoPanesTest::draggingPansBothPanesWithTheMouse()
{
    auto dialog = Open(m_large, 900, 700);
    QVERIFY(dialog);
    // Starts away from the left edge, so that the drag to the right has room and isn't stopped at
    // 0.
    for (CPhotoView* view : {&dialog->m_viewOriginal, &dialog->m_viewCleaned})
        view->m_nOffsetX = 100;
    // The picture follows the mouse 30 pixels to the right, so the offset goes from 100 to 70 in
    // both panes, although only one was dragged.
    Drag(&dialog->m_viewCleaned, QPoint(100, 100), QPoint(130, 100));
    QCOMPARE(QPoint(dialog->m_viewCleaned.m_nOffsetX, dialog->m_viewCleaned.m_nOffsetY),
             QPoint(70, 0));
    QCOMPARE(QPoint(dialog->m_viewOriginal.m_nOffsetX, dialog->m_viewOriginal.m_nOffsetY),
             QPoint(70, 0));
    QVERIFY(!dialog->IsDragging());

    // From the original pane: the picture follows the mouse left and up.
    Drag(&dialog->m_viewOriginal, QPoint(100, 100), QPoint(60, 75));
    QCOMPARE(dialog->m_viewCleaned.m_nOffsetX, 110);
    QCOMPARE(dialog->m_viewCleaned.m_nOffsetY, 25);
    QCOMPARE(dialog->m_viewOriginal.m_nOffsetX, 110);
    // The cleaned pane shows the same part as the original.
    const QImage cleaned = dialog->m_viewCleaned.grab().toImage();
    const QRect inner = dialog->m_viewCleaned.contentsRect();
    // The first inner pixel must be the picture's pixel at the offset, which ties the numbers
    // above to what is really painted.
    QCOMPARE(cleaned.pixelColor(inner.topLeft()),
             PixelOf(*dialog->m_cleaner.m_pWorking, 110, 25));
}

void PhotoPanesTest::panningStopsAtTheEdges()
{
    auto dialog = Open(m_large, 900, 700);
    QVERIFY(dialog);
    for (CPhotoView* view : {&dialog->m_viewOriginal, &dialog->m_viewCleaned}) {
        view->m_nOffsetX = 20;
        view->m_nOffsetY = 5;
    }
    // Unlimited, this drag would lead to 20 - 140 = -120 and 5 - 110 = -105; both offsets must
    // stop at 0 instead.
    Drag(&dialog->m_viewCleaned, QPoint(10, 10), QPoint(150, 120));
    QCOMPARE(dialog->m_viewCleaned.m_nOffsetX, 0);
    QCOMPARE(dialog->m_viewCleaned.m_nOffsetY, 0);
    QCOMPARE(dialog->m_viewOriginal.m_nOffsetX, 0);
    QCOMPARE(dialog->m_viewOriginal.m_nOffsetY, 0);
}

void PhotoPanesTest::largestOffsetsShowTheLastColumnAndRow()
{
    auto dialog = Open(m_large, 900, 700);
    QVERIFY(dialog);
    CPhotoView& pane = dialog->m_viewCleaned;
    const QRect inner = pane.contentsRect();
    QVERIFY(inner.width() < pane.width());  // the border is really there
    // A single drag inside the pane shifts by the pane's width or height less 5, too little to
    // cross the picture. Several in a row reach the far edge, where the limit takes over.
    for (int i = 0; i < 4; ++i)
        Drag(&pane, QPoint(pane.width() - 3, pane.height() - 3), QPoint(2, 2));
    // Measured with the inner width: using the full pane width would stop too early and leave the
    // last columns hidden behind the border.
    QCOMPARE(pane.m_nOffsetX, 900 - inner.width());
    QCOMPARE(pane.m_nOffsetY, 700 - inner.height());
    QCOMPARE(dialog->m_viewOriginal.m_nOffsetX, pane.m_nOffsetX);

    const QImage image = pane.grab().toImage();
    const CBitmap& picture = *dialog->m_cleaner.m_pWorking;
    for (int row = 0; row < inner.height(); row += 9)
        QCOMPARE(image.pixelColor(inner.right(), inner.top() + row),
                 PixelOf(picture, 899, pane.m_nOffsetY + row));
    for (int column = 0; column < inner.width(); column += 9)
        QCOMPARE(image.pixelColor(inner.left() + column, inner.bottom()),
                 PixelOf(picture, pane.m_nOffsetX + column, 699));
}

void PhotoPanesTest::aSmallPictureMovesTowardTheFarEdge()
{
    auto dialog = Open(m_small, 100, 80);
    QVERIFY(dialog);
    CPhotoView& pane = dialog->m_viewOriginal;
    const QRect inner = pane.contentsRect();
    // The first move of a drag, whichever way, sets the negative difference.
    Drag(&pane, QPoint(50, 50), QPoint(52, 49));
    // The pane is wider than the picture, so the limit 100 - inner width is negative. It decides
    // the offset whatever the length of the drag, and the picture ends up against the right and
    // bottom edges.
    QCOMPARE(pane.m_nOffsetX, 100 - inner.width());
    QCOMPARE(pane.m_nOffsetY, 80 - inner.height());
    QCOMPARE(dialog->m_viewCleaned.m_nOffsetX, 100 - inner.width());
    const QImage image = pane.grab().toImage();
    QCOMPARE(image.pixelColor(inner.bottomRight()),
             PixelOf(*dialog->m_cleaner.m_pOriginal, 99, 79));
}

// With 0 x 0 announced, the panes must take the size from the loaded bitmap. Otherwise the limit
// would be worked out from a width of 0 and the drag at the end could not reach offset 30.
void PhotoPanesTest::anOpenerWithoutASizeLeavesThePictureToBoundPanning()
{
    auto dialog = Open(m_large, 0, 0);
    QVERIFY(dialog);
    CPhotoView& pane = dialog->m_viewCleaned;
    QCOMPARE(pane.m_nPictureWidth, 900);
    QCOMPARE(dialog->m_viewOriginal.m_nPictureHeight, 700);
    Drag(&pane, QPoint(100, 100), QPoint(70, 100));
    QCOMPARE(pane.m_nOffsetX, 30);
}

void PhotoPanesTest::aMoveOutsideTheStartingPanePansNothing()
{
    auto dialog = Open(m_large, 900, 700);
    QVERIFY(dialog);
    CPhotoView& cleaned = dialog->m_viewCleaned;
    CPhotoView& original = dialog->m_viewOriginal;
    for (CPhotoView* view : {&original, &cleaned})
        view->m_nOffsetX = view->m_nOffsetY = 200;
    QTest::mousePress(&cleaned, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(&cleaned, QPoint(90, 100));  // pans to 210
    QCOMPARE(cleaned.m_nOffsetX, 210);
    // Over the other pane: the drag began in the cleaned one, nothing moves.
    QTest::mouseMove(&original, QPoint(50, 50));
    QCOMPARE(cleaned.m_nOffsetX, 210);
    QCOMPARE(cleaned.m_nOffsetY, 200);
    // Back in the cleaned pane it goes on from the last point inside it.
    QTest::mouseMove(&cleaned, QPoint(80, 95));
    // Counted from (90, 100), the last point inside the cleaned pane: 210 + (90 - 80) = 220 and
    // 200 + (100 - 95) = 205.
    QCOMPARE(cleaned.m_nOffsetX, 220);
    QCOMPARE(cleaned.m_nOffsetY, 205);
    QCOMPARE(original.m_nOffsetX, 220);
    QTest::mouseRelease(&cleaned, Qt::LeftButton, {}, QPoint(80, 95));
}

void PhotoPanesTest::theDragEndsWhereverTheButtonComesUp()
{
    auto dialog = Open(m_large, 900, 700);
    QVERIFY(dialog);
    CPhotoView& pane = dialog->m_viewCleaned;
    // Events sent to the window pass through Qt's own delivery, where the mouse grab decides who
    // receives them. Sent straight to a widget they would bypass the grab.
    QWindow* window = dialog->windowHandle();
    auto inWindow = [&](QPoint panePoint) {
        return window->mapFromGlobal(pane.mapToGlobal(panePoint));
    };

    // Released outside the dialog: the grab brings the release to it.
    QTest::mousePress(window, Qt::LeftButton, {}, inWindow(QPoint(100, 100)));
    QVERIFY(dialog->IsDragging());
    // The dialog, not the pane, holds the grab during a drag, so a release outside its borders
    // still reaches it.
    QCOMPARE(QWidget::mouseGrabber(), dialog.get());
    QTest::mouseMove(window, inWindow(QPoint(60, 100)));
    QCOMPARE(pane.m_nOffsetX, 40);
    // QTest warns about a position outside the window. The expected warning has to be announced
    // before the event, and the test fails if it does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("outside target window"));
    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(-40, dialog->height() + 40));
    QVERIFY(!dialog->IsDragging());
    QCOMPARE(QWidget::mouseGrabber(), nullptr);

    // Released over another control that keeps the release to itself (the
    // combo box's edit field): the drag ends there too, and a later move over
    // the pane without the button pans nothing.
    QTest::mousePress(&pane, Qt::LeftButton, {}, QPoint(100, 100));
    QVERIFY(dialog->IsDragging());
    QWidget* edit = dialog->m_comboOperation->lineEdit();
    // A combo box has an edit field only when it is editable; the next step needs one as the
    // target of the release.
    QVERIFY(edit);
    QTest::mouseRelease(edit, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(!dialog->IsDragging());
    // While the mouse is grabbed every move comes to the dialog itself.
    const QPoint over = pane.mapTo(dialog.get(), QPoint(20, 100));
    // A move with no button held, at x = 20 in the pane. If the drag were still going on from x =
    // 100, the offset would grow by 80 to 120 instead of staying at 40.
    QMouseEvent freeMove(QEvent::MouseMove, QPointF(over), QPointF(dialog->mapToGlobal(over)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(dialog.get(), &freeMove);
    QCOMPARE(pane.m_nOffsetX, 40);

    // A release that never arrives: the next move without the button ends the drag.
    QTest::mousePress(&pane, Qt::LeftButton, {}, QPoint(100, 100));
    QVERIFY(dialog->IsDragging());
    // sendEvent does not take the event over, so the same object on the stack can be sent twice.
    // The dialog must see that no button is held and end the drag before it pans.
    QApplication::sendEvent(dialog.get(), &freeMove);
    QVERIFY(!dialog->IsDragging());
    QCOMPARE(pane.m_nOffsetX, 40);
    QCOMPARE(QWidget::mouseGrabber(), nullptr);
    QTest::mouseRelease(&pane, Qt::LeftButton, {}, QPoint(20, 100));  // QTest's own state
}

QTEST_MAIN(PhotoPanesTest)
#include "photo_panes_test.moc"
