// The photo panes and the progress bar: what they paint at every zoom, the
// marks over changed pixels and the difference view, the upright view of a
// turned picture, and the one view both panes share: panning by dragging in
// either, the wheel, the keys and the scroll bars.
#include "core/view/picture_changes.h"
#include "core/view/view_pyramid.h"
#include "gui/testing/open_workbench.h"
#include "gui/widgets/photo_view.h"
#include "gui/widgets/progress_static.h"
#include "gui/workbench/clean_dlg.h"

#include "core/jpeg/bitmap.h"
#include "core/testing/exif_fixture.h"
#include "gui/platform/message_box.h"
#include "gui/platform/settings.h"
#include "gui/testing/test_pictures.h"

#include <QComboBox>
#include <QImage>
#include <QFile>
#include <QScrollBar>
#include <QSlider>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quenvale;

namespace {

const QColor kFace(200, 200, 200);
const QColor kShadow(128, 128, 128);
const QColor kHighlight(255, 255, 255);
const QColor kBlue(0, 0, 127);
const QColor kBackground(10, 20, 30);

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

    void paneEnlargesPixelForPixelAbove100();
    void paneSmoothsFromReducedLevelsBelow100();
    void marksOutlineChangesUpCloseAndTintThemFromAfar();
    void differenceViewShowsTheAmplifiedDifference();
    void aTurnedPictureIsShownUpright();

    void draggingPansBothPanesWithTheMouse();
    void panningStopsAtTheEdges();
    void largestOffsetsShowTheLastColumnAndRow();
    void aSmallPictureIsCentred();
    void thePictureSizeComesFromTheFile();
    void aMoveOutsideTheStartingPanePansNothing();
    void theDragEndsWhereverTheButtonComesUp();
    void wheelKeysAndScrollBarsMoveBothPanes();

private:
    // The workbench on path, loaded, at 100%.
    std::unique_ptr<CCleanDlg> Open(const QString& path, int w, int h);
    void Drag(QWidget* pane, QPoint from, QPoint to);
    static void SetOffsets(CCleanDlg& dialog, int x, int y);
    static QRect Inner(const CPhotoView& pane) { return pane.viewport()->geometry(); }

    QTemporaryDir m_dir;
    QString m_large;  // 900 x 700
    QString m_small;  // 100 x 80
};

void PhotoPanesTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath("config"));
    OpenSettings()->clear();
    quenvale_test::QuietMouseGrabWarnings();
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
    bar.m_fFraction = fraction;
    const QImage image = bar.grab().toImage();
    QCOMPARE(image.size(), QSize(200, 12));

    for (int y = 1; y < 11; ++y)
        for (int x = 1; x < 199; ++x)
            QCOMPARE(image.pixelColor(x, y), x <= blueColumns ? kBlue : kFace);
    // The sunken frame, intact whatever the fraction.
    for (int x = 0; x < 199; ++x)
        QCOMPARE(image.pixelColor(x, 0), kShadow);
    for (int y = 0; y < 11; ++y)
        QCOMPARE(image.pixelColor(0, y), kShadow);
    for (int y = 0; y < 12; ++y)
        QCOMPARE(image.pixelColor(199, y), kHighlight);
    for (int x = 0; x < 200; ++x)
        QCOMPARE(image.pixelColor(x, 11), kHighlight);
}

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
    bar.installEventFilter(&counter);

    bar.ShowFraction(0.005f);  // half a pixel: nothing to show
    QCOMPARE(counter.paints, 0);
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
    CBitmap bitmap;
    FillPositions(bitmap, 200, 150);
    CPhotoView view;
    view.resize(82, 62);  // inner 80 x 60 inside the one-pixel sunken border
    QCOMPARE(view.contentsRect(), QRect(1, 1, 80, 60));
    view.m_pBitmap = &bitmap;
    view.m_nPictureWidth = 200;
    view.m_nPictureHeight = 150;
    QCOMPARE(view.MaxOffsetX(), 120);
    QCOMPARE(view.MaxOffsetY(), 90);

    for (const QPoint offset : {QPoint(0, 0), QPoint(37, 11), QPoint(120, 90)}) {
        view.m_nOffsetX = offset.x();
        view.m_nOffsetY = offset.y();
        const QImage image = view.grab().toImage();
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
    view.m_nPictureWidth = 30;
    view.m_nPictureHeight = 20;
    view.m_nOffsetX = -50;  // what the centring gives a picture smaller than the pane
    view.m_nOffsetY = -40;
    const QImage image = view.grab().toImage();
    QCOMPARE(image.pixelColor(1 + 50, 1 + 40), PixelOf(bitmap, 0, 0));
    QCOMPARE(image.pixelColor(80, 60), PixelOf(bitmap, 29, 19));
    QCOMPARE(image.pixelColor(1 + 49, 1 + 40), kBackground);
    QCOMPARE(image.pixelColor(5, 5), kBackground);

    CBitmap empty;
    view.m_pBitmap = &empty;  // a picture that failed to load
    view.grab();
    view.m_pBitmap = nullptr;
    view.grab();
}

void PhotoPanesTest::paneEnlargesPixelForPixelAbove100()
{
    CBitmap bitmap;
    FillPositions(bitmap, 200, 150);
    CPhotoView view;
    view.resize(82, 62);
    view.m_pBitmap = &bitmap;
    view.m_nPictureWidth = 200;
    view.m_nPictureHeight = 150;
    for (double scale : {2.0, 3.0, 8.0, 16.0}) {
        const QPoint offset(int(37 * scale) + 3, int(11 * scale) + 1);
        view.SetView({scale, false, offset.x(), offset.y()});
        const QImage image = view.viewport()->grab().toImage();
        // Nearest neighbour: each picture pixel becomes a square of equal pixels.
        for (int y = 0; y < image.height(); y += 5)
            for (int x = 0; x < image.width(); x += 3)
                QCOMPARE(image.pixelColor(x, y),
                         PixelOf(bitmap, int((offset.x() + x) / scale),
                                 int((offset.y() + y) / scale)));
    }
}

void PhotoPanesTest::paneSmoothsFromReducedLevelsBelow100()
{
    // Blocks of 8 x 8 pixels of one colour: any reduction to a quarter that
    // stays inside a block gives that block's colour.
    CBitmap bitmap;
    bitmap.Create(256, 192);
    for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 256; ++x) {
            std::uint8_t* p = bitmap.Bits() + 3 * (std::size_t(y) * 256 + x);
            p[0] = std::uint8_t((x / 8) * 8);
            p[1] = std::uint8_t((y / 8) * 10);
            p[2] = 77;
        }
    const ViewPyramid levels(bitmap.Bits(), 256, 192, 3, Reduction::Average);
    CPhotoView view;
    view.resize(66, 50);
    view.m_pBitmap = &bitmap;
    view.m_pLevels = &levels;
    view.m_nPictureWidth = 256;
    view.m_nPictureHeight = 192;
    view.SetView({0.25, false, 0, 0});
    QVERIFY(!view.horizontalScrollBar()->isVisible());
    const QImage image = view.viewport()->grab().toImage();
    QCOMPARE(image.size(), QSize(64, 48));
    for (int y = 1; y < 48; y += 2)
        for (int x = 1; x < 64; x += 2) {
            const QColor expected = PixelOf(bitmap, x * 4 + 1, y * 4 + 1);
            const QColor got = image.pixelColor(x, y);
            // Only a block's edge may blend with its neighbour.
            if (x % 2 == 1 && y % 2 == 1)
                QVERIFY2(std::abs(got.blue() - expected.blue()) <= 8
                             && std::abs(got.green() - expected.green()) <= 10
                             && got.red() == 77,
                         qPrintable(QString("%1,%2").arg(x).arg(y)));
        }
    // With only a coarser level (the reduced decode shown first), it still paints.
    QVERIFY(levels.Level(2));
    const ViewPyramid first = ViewPyramid::FromLevel(2, *levels.Level(2));
    CBitmap empty;
    view.m_pBitmap = &empty;
    view.m_pLevels = &first;
    QCOMPARE(view.viewport()->grab().toImage().pixelColor(20, 20).red(), 77);
}

namespace {

// An original of grey and a cleaned copy with one pixel changed at (40, 30).
struct ChangedPair {
    CBitmap original, cleaned;
    PictureChanges changes;
    ChangedPair()
    {
        for (CBitmap* b : {&original, &cleaned}) {
            b->Create(96, 64);
            std::memset(b->Bits(), 120, b->ByteCount());
        }
        cleaned.Bits()[3 * (30 * 96 + 40) + 2] = 128;  // red +8
        ComparePictures(original.Bits(), cleaned.Bits(), 96, 64, changes);
    }
    void Show(CPhotoView& view, const CBitmap& shown)
    {
        view.resize(98, 66);
        view.m_pBitmap = const_cast<CBitmap*>(&shown);
        view.m_pOriginal = &original;
        view.m_pCleaned = &cleaned;
        view.m_pChanges = &changes;
        view.m_nPictureWidth = 96;
        view.m_nPictureHeight = 64;
    }
};

bool IsMarkColour(const QColor& c)
{
    return c.red() > 200 && c.green() < 100 && c.blue() > 180;
}

}  // namespace

void PhotoPanesTest::marksOutlineChangesUpCloseAndTintThemFromAfar()
{
    ChangedPair pair;
    QCOMPARE(pair.changes.changed, qint64(1));
    CPhotoView view;
    pair.Show(view, pair.original);

    // 800%, the changed pixel at pane (0..7, 0..7) + (16, 16).
    const QPoint offset(40 * 8 - 16, 30 * 8 - 16);
    view.SetView({8.0, false, offset.x(), offset.y()});
    const QImage plain = view.viewport()->grab().toImage();
    view.m_bShowChanges = true;
    const QImage marked = view.viewport()->grab().toImage();
    // The pixel itself keeps its colour, all of it: the outline lies outside.
    for (int y = 16; y < 24; ++y)
        for (int x = 16; x < 24; ++x)
            QCOMPARE(marked.pixelColor(x, y), plain.pixelColor(x, y));
    // Around it, the outline on every side.
    for (const QPoint at : {QPoint(20, 15), QPoint(20, 24), QPoint(15, 20), QPoint(24, 20)})
        QVERIFY2(IsMarkColour(marked.pixelColor(at)),
                 qPrintable(QString("%1,%2").arg(at.x()).arg(at.y())));
    // Far from it nothing is marked.
    QCOMPARE(marked.pixelColor(60, 40), plain.pixelColor(60, 40));

    // At 25%: a tint over the cell that holds the change, at least a pixel.
    view.SetView({0.25, false, 0, 0});
    const QImage far = view.viewport()->grab().toImage();
    QVERIFY(IsMarkColour(far.pixelColor(10, 7)));
    QVERIFY(!IsMarkColour(far.pixelColor(3, 3)));
    int tinted = 0;
    for (int y = 0; y < far.height(); ++y)
        for (int x = 0; x < far.width(); ++x)
            tinted += IsMarkColour(far.pixelColor(x, y));
    QVERIFY(tinted >= 1 && tinted <= 4);
}

void PhotoPanesTest::differenceViewShowsTheAmplifiedDifference()
{
    ChangedPair pair;
    CPhotoView view;
    pair.Show(view, pair.cleaned);
    view.m_bShowDifference = true;
    view.SetView({1.0, false, 0, 0});
    QImage image = view.viewport()->grab().toImage();
    QCOMPARE(image.pixelColor(40, 30), QColor(8 * kDifferenceGain, 0, 0));
    QCOMPARE(image.pixelColor(41, 30), QColor(Qt::black));
    // Reduced, the change survives in its cell.
    view.SetView({0.25, false, 0, 0});
    image = view.viewport()->grab().toImage();
    QCOMPARE(image.pixelColor(10, 7), QColor(8 * kDifferenceGain, 0, 0));
    QCOMPARE(image.pixelColor(3, 3), QColor(Qt::black));
}

void PhotoPanesTest::aTurnedPictureIsShownUpright()
{
    // Stored 60 x 40, tagged "turn clockwise to view" (orientation 6).
    const std::vector<std::uint8_t> jpeg = quenvale::testing::WithExif(
        quenvale::testing::GradientJpeg(60, 40, 95), {"", "", "", "", 6, {}});
    const QString path = m_dir.filePath("turned.jpg");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(jpeg.data()), qint64(jpeg.size()));
    }
    auto dialog = Open(path, 40, 60);  // the upright size
    QVERIFY(dialog);
    QCOMPARE(dialog->m_nOrientation, 6);
    // The grids keep the stored orientation: cleaning and saving are untouched.
    QCOMPARE(dialog->m_cleaner.m_nWidth, 60);
    QCOMPARE(dialog->m_cleaner.m_nHeight, 40);
    CPhotoView& pane = dialog->m_viewOriginal;
    const QRect inner = Inner(pane);
    const QPoint origin = inner.topLeft() - QPoint(pane.m_nOffsetX, pane.m_nOffsetY);
    const QImage image = pane.grab().toImage();
    const CBitmap& stored = *dialog->m_cleaner.m_pOriginal;
    // Turned clockwise: the stored top left is at the upright top right, the
    // stored bottom left at the upright top left.
    QCOMPARE(image.pixelColor(origin + QPoint(39, 0)), PixelOf(stored, 0, 0));
    QCOMPARE(image.pixelColor(origin + QPoint(0, 0)), PixelOf(stored, 0, 39));
    QCOMPARE(image.pixelColor(origin + QPoint(0, 59)), PixelOf(stored, 59, 39));
}

std::unique_ptr<CCleanDlg> PhotoPanesTest::Open(const QString& path, int w, int h)
{
    auto dialog = quenvale_test::OpenLoadedWorkbench(path, QStringLiteral("picture.jpg"));
    if (!dialog)
        return nullptr;
    if (dialog->m_viewCleaned.m_nPictureWidth != w || dialog->m_viewCleaned.m_nPictureHeight != h)
        return nullptr;
    dialog->SetZoom(1.0);
    return dialog;
}

void PhotoPanesTest::SetOffsets(CCleanDlg& dialog, int x, int y)
{
    dialog.ScrollTo(x, y);
    QCOMPARE(QPoint(dialog.m_viewOriginal.m_nOffsetX, dialog.m_viewOriginal.m_nOffsetY),
             QPoint(x, y));
    QCOMPARE(QPoint(dialog.m_viewCleaned.m_nOffsetX, dialog.m_viewCleaned.m_nOffsetY),
             QPoint(x, y));
}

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
    SetOffsets(*dialog, 100, 0);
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
    const QRect inner = Inner(dialog->m_viewCleaned);
    QCOMPARE(cleaned.pixelColor(inner.topLeft()),
             PixelOf(*dialog->m_cleaner.m_pWorking, 110, 25));
}

void PhotoPanesTest::panningStopsAtTheEdges()
{
    auto dialog = Open(m_large, 900, 700);
    QVERIFY(dialog);
    SetOffsets(*dialog, 20, 5);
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
    const QRect inner = Inner(pane);
    QVERIFY(inner.width() < pane.width());  // the border is really there
    for (int i = 0; i < 4; ++i)
        Drag(&pane, QPoint(pane.width() - 3, pane.height() - 3), QPoint(2, 2));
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

void PhotoPanesTest::aSmallPictureIsCentred()
{
    auto dialog = Open(m_small, 100, 80);
    QVERIFY(dialog);
    CPhotoView& pane = dialog->m_viewOriginal;
    const QRect inner = Inner(pane);
    // A picture smaller than the pane sits in its middle, and dragging it,
    // whichever way, leaves it there.
    const QPoint centred(-((inner.width() - 100) / 2), -((inner.height() - 80) / 2));
    QCOMPARE(QPoint(pane.m_nOffsetX, pane.m_nOffsetY), centred);
    Drag(&pane, QPoint(50, 50), QPoint(52, 49));
    QCOMPARE(QPoint(pane.m_nOffsetX, pane.m_nOffsetY), centred);
    QCOMPARE(QPoint(dialog->m_viewCleaned.m_nOffsetX, dialog->m_viewCleaned.m_nOffsetY),
             centred);
    const QImage image = pane.grab().toImage();
    QCOMPARE(image.pixelColor(inner.topLeft() - centred),
             PixelOf(*dialog->m_cleaner.m_pOriginal, 0, 0));
    QCOMPARE(image.pixelColor(inner.topLeft() - centred + QPoint(99, 79)),
             PixelOf(*dialog->m_cleaner.m_pOriginal, 99, 79));
    QVERIFY(!pane.horizontalScrollBar()->isVisible());
}

void PhotoPanesTest::thePictureSizeComesFromTheFile()
{
    // What a stale catalogue says gives way to the file itself.
    auto dialog = std::make_unique<CCleanDlg>();
    dialog->m_strPath = m_large;
    for (CPhotoView* view : {&dialog->m_viewOriginal, &dialog->m_viewCleaned}) {
        view->m_nPictureWidth = 300;
        view->m_nPictureHeight = 200;
    }
    dialog->show();
    QTRY_VERIFY(!dialog->IsLoading());
    for (CPhotoView* view : {&dialog->m_viewOriginal, &dialog->m_viewCleaned}) {
        QCOMPARE(view->m_nPictureWidth, 900);
        QCOMPARE(view->m_nPictureHeight, 700);
    }
    dialog->SetZoom(1.0);
    SetOffsets(*dialog, 0, 0);
    CPhotoView& pane = dialog->m_viewCleaned;
    Drag(&pane, QPoint(100, 100), QPoint(70, 100));
    QCOMPARE(pane.m_nOffsetX, 30);
}

void PhotoPanesTest::aMoveOutsideTheStartingPanePansNothing()
{
    auto dialog = Open(m_large, 900, 700);
    QVERIFY(dialog);
    CPhotoView& cleaned = dialog->m_viewCleaned;
    CPhotoView& original = dialog->m_viewOriginal;
    SetOffsets(*dialog, 200, 200);
    QTest::mousePress(&cleaned, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(&cleaned, QPoint(90, 100));  // pans to 210
    QCOMPARE(cleaned.m_nOffsetX, 210);
    // Over the other pane: the drag began in the cleaned one, nothing moves.
    QTest::mouseMove(&original, QPoint(50, 50));
    QCOMPARE(cleaned.m_nOffsetX, 210);
    QCOMPARE(cleaned.m_nOffsetY, 200);
    // Back in the cleaned pane it goes on from the last point inside it.
    QTest::mouseMove(&cleaned, QPoint(80, 95));
    QCOMPARE(cleaned.m_nOffsetX, 220);
    QCOMPARE(cleaned.m_nOffsetY, 205);
    QCOMPARE(original.m_nOffsetX, 220);
    QTest::mouseRelease(&cleaned, Qt::LeftButton, {}, QPoint(80, 95));
}

void PhotoPanesTest::theDragEndsWhereverTheButtonComesUp()
{
    auto dialog = Open(m_large, 900, 700);
    QVERIFY(dialog);
    SetOffsets(*dialog, 0, 0);
    CPhotoView& pane = dialog->m_viewCleaned;
    QWindow* window = dialog->windowHandle();
    auto inWindow = [&](QPoint panePoint) {
        return window->mapFromGlobal(pane.mapToGlobal(panePoint));
    };

    // Released outside the dialog: the grab brings the release to it.
    QTest::mousePress(window, Qt::LeftButton, {}, inWindow(QPoint(100, 100)));
    QVERIFY(dialog->IsDragging());
    QCOMPARE(QWidget::mouseGrabber(), dialog.get());
    QTest::mouseMove(window, inWindow(QPoint(60, 100)));
    QCOMPARE(pane.m_nOffsetX, 40);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("outside target window"));
    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(-40, dialog->height() + 40));
    QVERIFY(!dialog->IsDragging());
    QCOMPARE(QWidget::mouseGrabber(), nullptr);

    // Released over another control that keeps the release to itself (a
    // slider): the drag ends there too, and a later move over the pane
    // without the button pans nothing.
    QTest::mousePress(&pane, Qt::LeftButton, {}, QPoint(100, 100));
    QVERIFY(dialog->IsDragging());
    QTest::mouseRelease(dialog->m_sliderQuality, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(!dialog->IsDragging());
    // While the mouse is grabbed every move comes to the dialog itself.
    const QPoint over = pane.mapTo(dialog.get(), QPoint(20, 100));
    QMouseEvent freeMove(QEvent::MouseMove, QPointF(over), QPointF(dialog->mapToGlobal(over)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(dialog.get(), &freeMove);
    QCOMPARE(pane.m_nOffsetX, 40);

    // A release that never arrives: the next move without the button ends the drag.
    QTest::mousePress(&pane, Qt::LeftButton, {}, QPoint(100, 100));
    QVERIFY(dialog->IsDragging());
    QApplication::sendEvent(dialog.get(), &freeMove);
    QVERIFY(!dialog->IsDragging());
    QCOMPARE(pane.m_nOffsetX, 40);
    QCOMPARE(QWidget::mouseGrabber(), nullptr);
    QTest::mouseRelease(&pane, Qt::LeftButton, {}, QPoint(20, 100));  // QTest's own state
}

void PhotoPanesTest::wheelKeysAndScrollBarsMoveBothPanes()
{
    auto dialog = Open(m_large, 900, 700);
    QVERIFY(dialog);
    CPhotoView& cleaned = dialog->m_viewCleaned;
    CPhotoView& original = dialog->m_viewOriginal;
    auto same = [&] {
        return cleaned.View().scale == original.View().scale
               && cleaned.m_nOffsetX == original.m_nOffsetX
               && cleaned.m_nOffsetY == original.m_nOffsetY;
    };
    QCOMPARE(dialog->ViewStatusText(), QString("100%"));

    // The wheel zooms about the cursor: the picture pixel under it stays.
    SetOffsets(*dialog, 100, 50);
    const QPoint cursor(60, 40);
    const QPoint picture(int(PictureAt(100, cursor.x(), 1.0)),
                         int(PictureAt(50, cursor.y(), 1.0)));
    QWheelEvent wheel(QPointF(cursor), original.viewport()->mapToGlobal(QPointF(cursor)),
                      QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(original.viewport(), &wheel);
    QCOMPARE(dialog->View().scale, 3.0);  // two notches: 200%, 300%
    QVERIFY(same());
    QCOMPARE(int(PictureAt(cleaned.m_nOffsetX, cursor.x(), 3.0)), picture.x());
    QCOMPARE(int(PictureAt(cleaned.m_nOffsetY, cursor.y(), 3.0)), picture.y());
    QCOMPARE(dialog->ViewStatusText(), QString("300%"));

    // Keys: + and - step, 1 is 100%, 0 fits; both panes always alike. "+"
    // comes with Shift on most keyboards, and from the keypad without.
    QTest::keyClick(dialog.get(), Qt::Key_Plus, Qt::ShiftModifier);
    QCOMPARE(dialog->View().scale, 4.0);
    QTest::keyClick(dialog.get(), Qt::Key_Plus, Qt::KeypadModifier);
    QCOMPARE(dialog->View().scale, 6.0);
    QTest::keyClick(dialog.get(), Qt::Key_Minus, Qt::KeypadModifier);
    QCOMPARE(dialog->View().scale, 4.0);
    QTest::keyClick(dialog.get(), Qt::Key_Minus);
    QTest::keyClick(dialog.get(), Qt::Key_Minus);
    QCOMPARE(dialog->View().scale, 2.0);
    QVERIFY(same());
    for (int i = 0; i < 10; ++i)
        QTest::keyClick(dialog.get(), Qt::Key_Plus);
    QCOMPARE(dialog->View().scale, 16.0);
    QTest::keyClick(dialog.get(), Qt::Key_1);
    QCOMPARE(dialog->View().scale, 1.0);
    QVERIFY(original.horizontalScrollBar()->isVisible());
    QVERIFY(cleaned.horizontalScrollBar()->isVisible());

    // A scroll bar of either pane moves both.
    original.horizontalScrollBar()->setValue(123);
    original.verticalScrollBar()->setValue(45);
    QCOMPARE(cleaned.m_nOffsetX, 123);
    QCOMPARE(cleaned.m_nOffsetY, 45);
    QCOMPARE(cleaned.horizontalScrollBar()->value(), 123);
    // Dragging at another zoom pans as much as the mouse moved.
    QTest::keyClick(dialog.get(), Qt::Key_Plus);  // 200% about the middle
    const int x = cleaned.m_nOffsetX;
    Drag(&cleaned, QPoint(100, 100), QPoint(80, 100));
    QCOMPARE(cleaned.m_nOffsetX, x + 20);
    QVERIFY(same());

    QTest::keyClick(dialog.get(), Qt::Key_0);
    QVERIFY(dialog->View().fit);
    QVERIFY(same());
    QVERIFY(!original.horizontalScrollBar()->isVisible());
    QVERIFY(!cleaned.verticalScrollBar()->isVisible());
    QVERIFY(dialog->ViewStatusText().startsWith("Fit "));
    // The whole picture in the pane.
    QVERIFY(ScaledLength(900, cleaned.m_dScale) <= cleaned.PaneSize().width());
    QVERIFY(ScaledLength(700, cleaned.m_dScale) <= cleaned.PaneSize().height());
}

QTEST_MAIN(PhotoPanesTest)
#include "photo_panes_test.moc"
